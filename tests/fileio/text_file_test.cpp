/*
 * Drives the text file calls through their whole life: assign a name, open, peek and advance one
 * character at a time until the end, then close. The tests share one fixture, which gives each of
 * them a fresh directory, a fresh file and captures of what is printed or reported. File contents
 * are written first and read back through the calls, while a fault counter tells how many DOS
 * operations that took or makes one fail. The end shows in two ways, a peek of -1 and a true eof,
 * and the tests hold both to the same point.
 */
#include "fileio/text_file.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../console/console_capture.h"
#include "base_writer.h"
#include "fault_counter.h"
#include "handed_failures.h"
#include "temp_dir.h"

namespace {

class TextFileTest : public ::testing::Test {
  protected:
    // Runs even when an ASSERT leaves a test early, and also after tests that closed the file
    // themselves or never opened it, so a close must be harmless in each of these states.
    void TearDown() override { text_file_close(file); }

    ScopedTempDir dir;
    ConsoleCapture screen;
    HandedFailures handed;
    TextFile file;
};

TEST_F(TextFileTest, AssignNamesTheFile) {
    text_file_assign(file, "TAGS.KOR2");
    EXPECT_EQ(file.name, "TAGS.KOR2");
    EXPECT_FALSE(file.open);
    EXPECT_EQ(file.handle, -1);
}

// The bytes arrive in reads of 128: a 300-byte file takes reads of 128, 128 and 44 bytes, and a
// fourth that finds nothing ends it; once ended, the file is not read again.
TEST_F(TextFileTest, TransfersOf128Bytes) {
    Bytes contents(300);
    for (size_t i = 0; i < contents.size(); ++i) {
        // Values run from 33 to 122, so no byte is a Ctrl-Z that would end the file early. The
        // period of 90 does not divide 128, so a buffer delivered twice or skipped would show in
        // the comparison.
        contents[i] = static_cast<uint8_t>('!' + i % 90);
    }
    write_file(dir.file("t.txt"), contents);
    text_file_assign(file, dir.file("t.txt"));
    ASSERT_EQ(text_file_open(file), 0);
    FaultCounter counter;
    Bytes seen;
    std::vector<size_t> transfers;
    // No loop condition: the peek that returns -1 must still pass through the body, or the last,
    // empty read would not be recorded.
    for (int c = text_file_peek(file);; c = text_file_peek(file)) {
        // A read count ahead of the recorded transfers means this peek refilled the buffer. After
        // 128 advances the next peek raises the count to 2 with one transfer recorded, so the
        // second size is stored.
        if (counter.count(DosOperation::read) > static_cast<int>(transfers.size())) {
            transfers.push_back(file.buffer_end);
            EXPECT_EQ(file.buffer_position, 0u);
        }
        if (c == -1) {
            break;
        }
        seen.push_back(static_cast<uint8_t>(c));
        text_file_advance(file);
    }
    EXPECT_EQ(transfers, (std::vector<size_t>{128, 128, 44, 0}));
    EXPECT_EQ(seen, contents);
    EXPECT_TRUE(text_file_eof(file));
    EXPECT_EQ(counter.count(DosOperation::read), 4);
    text_file_close(file);
    EXPECT_EQ(counter.count(DosOperation::close), 1);
    EXPECT_EQ(screen.text(), "");
}

TEST_F(TextFileTest, CharactersAcrossBufferBoundaries) {
    std::string contents;
    for (int i = 0; i < 300; ++i) {
        contents += static_cast<char>('a' + i % 26);
    }
    write_text_file(dir.file("t.txt"), contents);
    text_file_assign(file, dir.file("t.txt"));
    ASSERT_EQ(text_file_open(file), 0);
    EXPECT_TRUE(file.open);
    std::string seen;
    while (!text_file_eof(file)) {
        seen += static_cast<char>(text_file_peek(file));
        text_file_advance(file);
    }
    EXPECT_EQ(seen, contents);
    EXPECT_EQ(text_file_peek(file), -1);
}

TEST_F(TextFileTest, EmptyFileIsAtItsEndAtOnce) {
    write_file(dir.file("empty.txt"), Bytes{});
    text_file_assign(file, dir.file("empty.txt"));
    ASSERT_EQ(text_file_open(file), 0);
    EXPECT_TRUE(text_file_eof(file));
    EXPECT_EQ(text_file_peek(file), -1);
}

TEST_F(TextFileTest, CtrlZEndsTheFile) {
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, C and
    // D would become part of it.
    write_text_file(dir.file("z.txt"),
                    "AB\x1A"
                    "CD");
    text_file_assign(file, dir.file("z.txt"));
    ASSERT_EQ(text_file_open(file), 0);
    std::string seen;
    while (!text_file_eof(file)) {
        seen += static_cast<char>(text_file_peek(file));
        text_file_advance(file);
    }
    EXPECT_EQ(seen, "AB");
}

TEST_F(TextFileTest, MissingFileGivesTwoSilently) {
    FaultCounter counter;
    text_file_assign(file, dir.file("NONE.KOR"));
    EXPECT_EQ(text_file_open(file), 2);
    // One call to open a missing file makes three attempts before it gives up with 2.
    EXPECT_EQ(counter.count(DosOperation::open), 3);
    EXPECT_FALSE(file.open);
    EXPECT_TRUE(text_file_eof(file));
    text_file_close(file);
    EXPECT_EQ(counter.count(DosOperation::close), 0);
    EXPECT_EQ(screen.text(), "");
}

// A failed read is reported under the text file's name even when another file was named since.
TEST_F(TextFileTest, FailedReadNamesTheTextFileAndEndsIt) {
    write_text_file(dir.file("tags.kor"), "ONE\r\n");
    text_file_assign(file, dir.file("tags.kor"));
    ASSERT_EQ(text_file_open(file), 0);
    // Serves only to name another file after the open; its result does not matter.
    dos_delete(dir.file("other.dat"));
    FaultCounter counter;
    counter.fail(DosOperation::read, DosFault{EIO, false});
    EXPECT_EQ(text_file_peek(file), -1);
    EXPECT_EQ(file.buffer_end, 0u);
    EXPECT_TRUE(file.read_failed);
    EXPECT_TRUE(text_file_eof(file));
    EXPECT_EQ(counter.count(DosOperation::read), 1) << "the file ends at the failed read";
    std::string out = handed.text();
    EXPECT_TRUE(out.ends_with(" on " + dir.file("tags.kor") + "\n")) << out;
}

}  // namespace
