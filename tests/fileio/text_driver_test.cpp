/*
 * Checks buffered reading of text files, both through the driver calls that open a file and refill
 * its buffer and through the character calls that walk over that buffer. A test assigns a name
 * first, then opens or resets the file, and only then reads. The tests share the TextFile of the
 * fixture, whose buffer_end and buffer_position show what a refill brought. Faults and operation
 * counts come from a FaultCounter, and the captured screen shows whether an error was reported.
 */
#include "fileio/text_driver.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../console/console_capture.h"
#include "base_writer.h"
#include "fault_counter.h"
#include "temp_dir.h"

namespace {

class TextDriver : public ::testing::Test {
  protected:
    // Runs after every test, also where the file was never opened or is closed already, so closing
    // has to bear both.
    void TearDown() override { text_file_close(file); }

    ScopedTempDir dir;
    ConsoleCapture screen;
    TextFile file;
};

TEST_F(TextDriver, AssignNamesTheFile) {
    text_driver_assign(file, "TAGS.KOR2");
    EXPECT_EQ(file.name, "TAGS.KOR2");
    EXPECT_EQ(dos_file_name(), "TAGS.KOR2");
    EXPECT_EQ(file.mode, k_text_mode_closed);
    EXPECT_EQ(file.handle, -1);
}

TEST_F(TextDriver, TransfersOf128Bytes) {
    Bytes contents(300);
    for (size_t i = 0; i < contents.size(); ++i) {
        // The values run from 33 to 122, so no Ctrl-Z gets in. The pattern of 90 does not fit
        // evenly into 128: the second transfer starts with 'G', and a repeated or swapped one
        // would show.
        contents[i] = static_cast<uint8_t>('!' + i % 90);
    }
    write_file(dir.file("t.txt"), contents);
    text_driver_assign(file, dir.file("t.txt"));
    ASSERT_EQ(text_driver_open(file), 0);
    Bytes seen;
    std::vector<size_t> transfers;
    // Three calls bring the 300 bytes; the other two show that asking again at the end still
    // returns 0 with an empty buffer.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(text_driver_input(file), 0);
        transfers.push_back(file.buffer_end);
        EXPECT_EQ(file.buffer_position, 0u);
        seen.insert(seen.end(), file.buffer.begin(),
                    file.buffer.begin() + static_cast<std::ptrdiff_t>(file.buffer_end));
    }
    EXPECT_EQ(transfers, (std::vector<size_t>{128, 128, 44, 0, 0}));
    EXPECT_EQ(seen, contents);
    text_driver_close(file);
    EXPECT_EQ(screen.text(), "");
}

TEST_F(TextDriver, CharactersAcrossBufferBoundaries) {
    std::string contents;
    for (int i = 0; i < 300; ++i) {
        // Byte 128 is 'y', since 128 % 26 is 24, so a character lost or doubled at the buffer's
        // edge breaks the alphabet.
        contents += static_cast<char>('a' + i % 26);
    }
    write_text_file(dir.file("t.txt"), contents);
    text_driver_assign(file, dir.file("t.txt"));
    ASSERT_EQ(text_file_reset(file), 0);
    EXPECT_EQ(file.mode, k_text_mode_input);
    std::string seen;
    while (!text_file_eof(file)) {
        seen += static_cast<char>(text_file_peek(file));
        text_file_advance(file);
    }
    EXPECT_EQ(seen, contents);
    EXPECT_EQ(text_file_peek(file), -1);
}

TEST_F(TextDriver, EmptyFileIsAtItsEndAtOnce) {
    write_file(dir.file("empty.txt"), Bytes{});
    text_driver_assign(file, dir.file("empty.txt"));
    ASSERT_EQ(text_file_reset(file), 0);
    EXPECT_TRUE(text_file_eof(file));
    EXPECT_EQ(text_file_peek(file), -1);
}

TEST_F(TextDriver, CtrlZEndsTheFile) {
    // The literal is split because a hex escape takes in every hex digit that follows, and C and D
    // are hex digits.
    write_text_file(dir.file("z.txt"),
                    "AB\x1A"
                    "CD");
    text_driver_assign(file, dir.file("z.txt"));
    ASSERT_EQ(text_file_reset(file), 0);
    std::string seen;
    while (!text_file_eof(file)) {
        seen += static_cast<char>(text_file_peek(file));
        text_file_advance(file);
    }
    EXPECT_EQ(seen, "AB");
}

TEST_F(TextDriver, MissingFileGivesTwoSilently) {
    FaultCounter counter;
    text_driver_assign(file, dir.file("NONE.KOR"));
    EXPECT_EQ(text_file_reset(file), 2);
    // One reset of a missing file makes three attempts to open it.
    EXPECT_EQ(counter.count(DosOperation::open), 3);
    EXPECT_EQ(file.mode, k_text_mode_closed);
    EXPECT_TRUE(text_file_eof(file));
    text_file_close(file);
    EXPECT_EQ(counter.count(DosOperation::close), 0);
    EXPECT_EQ(screen.text(), "");
}

// A failed read is reported under the text file's name even when another file was named since.
TEST_F(TextDriver, FailedReadNamesTheTextFileAndEndsIt) {
    write_text_file(dir.file("tags.kor"), "ONE\r\n");
    text_driver_assign(file, dir.file("tags.kor"));
    ASSERT_EQ(text_file_reset(file), 0);
    dos_delete(dir.file("other.dat"));
    FaultCounter counter;
    counter.fail(DosOperation::read, DosFault{EIO, false});
    // The call returns 0 even though the read failed; the failure shows only in read_failed and
    // the empty buffer.
    EXPECT_EQ(text_driver_input(file), 0);
    EXPECT_EQ(file.buffer_end, 0u);
    EXPECT_TRUE(file.read_failed);
    std::string out = screen.text();
    EXPECT_EQ(out.rfind("DOS error [", 0), 0u) << out;
    EXPECT_NE(out.find("] on " + dir.file("tags.kor") + "\r\n"), std::string::npos) << out;
}

}  // namespace
