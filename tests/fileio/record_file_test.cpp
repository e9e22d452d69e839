#include "fileio/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../console/console_capture.h"
#include "base_writer.h"
#include "fault_counter.h"
#include "fileio/dos_file.h"
#include "handed_failures.h"
#include "temp_dir.h"

namespace {

constexpr size_t k_block = 128;

// Record number i of a test file: its number in the first bytes, then a fill of its own.
Bytes record(size_t i, uint8_t fill = 0) {
    Bytes bytes(k_block, static_cast<uint8_t>(fill != 0 ? fill : 'a' + i % 26));
    std::memcpy(bytes.data(), &i, sizeof i);
    return bytes;
}

Bytes records(size_t first, size_t count) {
    Bytes bytes;
    for (size_t i = first; i < first + count; ++i) {
        bytes = bytes + record(i);
    }
    return bytes;
}

Bytes slice(const Bytes& bytes, size_t record_number) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(record_number * k_block),
                 bytes.begin() + static_cast<std::ptrdiff_t>((record_number + 1) * k_block));
}

class RecordFileTest : public ::testing::Test {
  protected:
    void TearDown() override { record_file_close(file); }

    // Opens name in the folder with 128-byte records, after writing contents when given.
    void open(const std::string& name, size_t capacity, const Bytes* contents = nullptr) {
        path = dir.file(name);
        if (contents != nullptr) {
            write_file(path, *contents);
        }
        record_file_open(file, path, capacity, k_block);
        ASSERT_FALSE(file.failed);
    }
    // The next record, or 0xEE bytes where none was delivered; delivered tells which.
    Bytes read_one(bool* delivered = nullptr) {
        Bytes bytes(k_block, 0xEE);
        bool got = record_file_read(file, bytes.data());
        if (delivered != nullptr) {
            *delivered = got;
        }
        return bytes;
    }

    ScopedTempDir dir;
    ConsoleCapture screen;
    HandedFailures handed;
    RecordFile file;
    std::string path;
};

TEST_F(RecordFileTest, WindowCapacityIsLimitedToTheWindowLimit) {
    write_file(dir.file("any.dat"), Bytes{});
    struct {
        size_t requested;
        size_t record_size;
        size_t capacity;
        size_t buffer_size;
    } const cases[] = {
        {400, 128, 400, 51200},    {3000, 128, 2048, 262144},
        {3000, 200, 1310, 262000}, {2048, 128, 2048, 262144},
        {1, 262144, 1, 262144},    {5, 262145, 0, 0},  // no room for a single record
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << row.requested << " x " << row.record_size);
        RecordFile one;
        record_file_open(one, dir.file("any.dat"), row.requested, row.record_size);
        EXPECT_FALSE(one.failed);
        EXPECT_EQ(one.capacity, row.capacity);
        EXPECT_EQ(one.buffer_size, row.buffer_size);
        EXPECT_NE(one.buffer, nullptr);
        record_file_close(one);
        EXPECT_EQ(one.buffer, nullptr);
    }
}

TEST_F(RecordFileTest, PartialLastRecordIsNeverDelivered) {
    Bytes contents = records(0, 8);
    contents.resize(1000);  // 7 records and 104 bytes
    open("part.dat", 400, &contents);
    bool delivered = false;
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(read_one(&delivered), slice(contents, i)) << i;
        EXPECT_TRUE(delivered);
    }
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(read_one(&delivered), Bytes(k_block, 0xEE)) << "the destination is left alone";
        EXPECT_FALSE(delivered);
        EXPECT_EQ(record_file_position(file), 7u);
    }
    EXPECT_FALSE(file.failed) << "the end of the file is no failure";
}

TEST_F(RecordFileTest, ReadsWalkThroughManyWindows) {
    Bytes contents = records(0, 11);
    open("walk.dat", 4, &contents);
    FaultCounter counter;
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(read_one(), slice(contents, i)) << i;
    }
    bool delivered = true;
    read_one(&delivered);
    EXPECT_FALSE(delivered);
    EXPECT_EQ(counter.count(DosOperation::read), 4);  // 4 + 4 + 3 records, then nothing
    EXPECT_EQ(record_file_position(file), 11u);
}

TEST_F(RecordFileTest, SeekToWindowEndStaysInsideWithoutIo) {
    Bytes contents = records(0, 10);
    open("seek.dat", 4, &contents);
    read_one();
    read_one();
    FaultCounter counter;
    record_file_seek(file, 1);  // back inside the window
    EXPECT_EQ(read_one(), slice(contents, 1));
    record_file_seek(file, 4);  // first_record + valid: the end counts as inside
    EXPECT_EQ(record_file_position(file), 4u);
    EXPECT_EQ(counter.count(DosOperation::seek), 0);
    EXPECT_EQ(counter.count(DosOperation::read), 0);
    EXPECT_EQ(read_one(), slice(contents, 4));  // the next read refills
    EXPECT_EQ(counter.count(DosOperation::read), 1);
    record_file_seek(file, 9);  // outside: the file is moved there
    EXPECT_EQ(counter.count(DosOperation::seek), 1);
    EXPECT_EQ(read_one(), slice(contents, 9));
    EXPECT_EQ(record_file_position(file), 10u);
}

TEST_F(RecordFileTest, WrittenRecordsReadBackFromMemoryBeforeAnyFlush) {
    write_file(dir.file("new.dat"), Bytes{});
    open("new.dat", 400);
    FaultCounter counter;
    for (size_t i = 0; i < 3; ++i) {
        record_file_write(file, record(i).data());
        EXPECT_FALSE(file.failed);
    }
    record_file_seek(file, 0);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read_one(), record(i)) << i;
    }
    EXPECT_EQ(counter.count(DosOperation::read), 0);
    EXPECT_EQ(counter.count(DosOperation::write), 0);
    EXPECT_TRUE(read_file(path).empty()) << "nothing is on disk before a flush";
    record_file_close(file);
    EXPECT_EQ(read_file(path), records(0, 3));
    EXPECT_EQ(counter.count(DosOperation::write), 1);
}

// The pack ends by reading record 0 of the new base back and rewriting it.
TEST_F(RecordFileTest, EndOfPackPatternAfterManyWindows) {
    write_file(dir.file("big.dat"), Bytes{});
    open("big.dat", 4);
    FaultCounter counter;
    for (size_t i = 0; i < 10; ++i) {
        record_file_write(file, record(i).data());
    }
    EXPECT_EQ(counter.count(DosOperation::write), 2);  // full windows at 4 and 8
    record_file_seek(file, 0);                         // outside: the last window goes out
    EXPECT_EQ(counter.count(DosOperation::write), 3);
    EXPECT_EQ(read_file(path), records(0, 10));
    EXPECT_EQ(read_one(), record(0));  // from the file
    EXPECT_EQ(counter.count(DosOperation::read), 1);
    record_file_seek(file, 0);  // inside the window just read
    record_file_write(file, record(0, 'H').data());
    EXPECT_EQ(counter.count(DosOperation::write), 3) << "a clean window is dropped, not written";
    // Record 5 changed on disk behind the file's back: close writes the single record only.
    Bytes changed = record(5, 'X');
    int other = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::pwrite(other, changed.data(), k_block, 5 * k_block), static_cast<ssize_t>(k_block));
    ::close(other);
    record_file_close(file);
    EXPECT_EQ(counter.count(DosOperation::write), 4);
    EXPECT_EQ(read_file(path), record(0, 'H') + records(1, 4) + changed + records(6, 4));
}

// The handle's position is known after the first call: windows written straight through need
// one seek in all, and the header patch reads its single record, not a window.
TEST_F(RecordFileTest, StraightWritesSeekOnceAndTheHeaderPatchReadsOneRecord) {
    write_file(dir.file("big.dat"), Bytes{});
    open("big.dat", 4);
    FaultCounter counter;
    for (size_t i = 0; i < 10; ++i) {
        record_file_write(file, record(i).data());
    }
    EXPECT_EQ(counter.count(DosOperation::write), 2);
    EXPECT_LE(counter.count(DosOperation::seek), 1);
    Bytes header(k_block, 0xEE);
    EXPECT_TRUE(record_file_read_one(file, 0, header.data()));
    EXPECT_EQ(header, record(0));
    EXPECT_EQ(counter.count(DosOperation::write), 3) << "the last window went out first";
    EXPECT_EQ(counter.count(DosOperation::read), 1);
    EXPECT_EQ(file.valid, 1u) << "one record read, not a window";
    record_file_seek(file, 0);
    record_file_write(file, record(0, 'H').data());
    ASSERT_TRUE(record_file_sync(file));
    EXPECT_EQ(read_file(path), record(0, 'H') + records(1, 9));
    EXPECT_EQ(read_one(), record(1)) << "reading goes on after the patched record";

    Bytes beyond(k_block, 0xEE);
    EXPECT_FALSE(record_file_read_one(file, 10, beyond.data())) << "no record there";
    EXPECT_EQ(beyond, Bytes(k_block, 0xEE)) << "the destination is left alone";
    EXPECT_FALSE(file.failed) << "a record past the end is no failure";
    EXPECT_TRUE(record_file_read_one(file, 3, beyond.data()));
    EXPECT_EQ(beyond, record(3));
}

TEST_F(RecordFileTest, EndOfPackPatternWithinOneWindow) {
    write_file(dir.file("small.dat"), Bytes{});
    open("small.dat", 400);
    FaultCounter counter;
    for (size_t i = 0; i < 3; ++i) {
        record_file_write(file, record(i).data());
    }
    record_file_seek(file, 0);
    EXPECT_EQ(read_one(), record(0));  // from memory
    record_file_seek(file, 0);
    record_file_write(file, record(0, 'H').data());
    EXPECT_FALSE(file.failed);
    EXPECT_EQ(counter.count(DosOperation::read), 0);
    EXPECT_EQ(counter.count(DosOperation::write), 0);
    record_file_close(file);
    EXPECT_EQ(counter.count(DosOperation::write), 1);  // the whole window, once
    EXPECT_EQ(read_file(path), record(0, 'H') + records(1, 2));
}

// The first write after reads starts a new window at the current record: the written records
// replace the file's from there, the records after them stay.
TEST_F(RecordFileTest, WriteAfterReadsReplacesFromThePosition) {
    Bytes contents = records(0, 10);
    open("mixed.dat", 4, &contents);
    read_one();
    read_one();
    record_file_write(file, record(2, 'W').data());
    record_file_write(file, record(3, 'W').data());
    EXPECT_EQ(record_file_position(file), 4u);
    EXPECT_EQ(read_one(), slice(contents, 4));  // the window goes out first, then the file
    record_file_close(file);
    Bytes expected = records(0, 2) + record(2, 'W') + record(3, 'W') + records(4, 6);
    EXPECT_EQ(read_file(path), expected);
}

TEST_F(RecordFileTest, RecordNumbersBeyondSixteenBits) {
    write_file(dir.file("wide.dat"), Bytes{});
    open("wide.dat", 400);
    record_file_seek(file, 70000);
    record_file_write(file, record(70000).data());
    EXPECT_EQ(record_file_position(file), 70001u);
    record_file_close(file);
    Bytes on_disk = read_file(path);
    ASSERT_EQ(on_disk.size(), 70001u * k_block);
    EXPECT_EQ(slice(on_disk, 70000), record(70000));
    EXPECT_EQ(slice(on_disk, 69999), Bytes(k_block, 0));
}

TEST_F(RecordFileTest, ViewPassesOnRecordsInTheWindow) {
    Bytes contents = records(0, 6);
    open("view.dat", 4, &contents);
    read_one();  // fills records 0-3
    const uint8_t* view = record_file_view(file, 3);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Bytes(view, view + 3 * k_block), records(1, 3));
    EXPECT_EQ(record_file_position(file), 4u);
    EXPECT_EQ(record_file_view(file, 1), nullptr);  // not in the window yet
    EXPECT_EQ(record_file_position(file), 4u);
    EXPECT_EQ(read_one(), slice(contents, 4));
}

TEST_F(RecordFileTest, MissingFileAndRepeatedClose) {
    FaultCounter counter;
    RecordFile missing;
    record_file_open(missing, dir.file("none.dat"), 400, k_block);
    EXPECT_TRUE(missing.failed);
    EXPECT_EQ(missing.handle, -1);
    EXPECT_EQ(missing.buffer, nullptr);
    EXPECT_EQ(counter.count(DosOperation::allocate), 0);
    counter.reset();
    record_file_close(missing);
    record_file_close(missing);

    Bytes empty;
    open("twice.dat", 400, &empty);
    record_file_close(file);
    EXPECT_EQ(counter.count(DosOperation::close), 1);
    record_file_close(file);
    EXPECT_EQ(counter.count(DosOperation::close), 1);
    EXPECT_EQ(file.buffer, nullptr);
    EXPECT_EQ(screen.text(), "");
}

TEST_F(RecordFileTest, FailedReadEndsTheFileAndMarksIt) {
    Bytes contents = records(0, 3);
    open("bad.dat", 400, &contents);
    FaultCounter counter;
    counter.fail(DosOperation::read, DosFault{EIO, false});
    bool delivered = true;
    EXPECT_EQ(read_one(&delivered), Bytes(k_block, 0xEE));
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(file.failed);
    std::string out = handed.text();
    EXPECT_TRUE(out.ends_with(" on " + path + "\n")) << out;
    read_one(&delivered);
    EXPECT_TRUE(file.failed) << "the flag stays";

    counter.heal();  // only the next open starts the file afresh
    record_file_close(file);
    open("bad.dat", 400);
    EXPECT_EQ(read_one(&delivered), record(0));
    EXPECT_TRUE(delivered);
}

// A full disk: the window counts as written, and the file layer's line names the file.
TEST_F(RecordFileTest, ShortWriteDuringFlushSetsFailed) {
    write_file(dir.file("short.dat"), Bytes{});
    open("short.dat", 400);
    for (size_t i = 0; i < 3; ++i) {
        record_file_write(file, record(i).data());
    }
    EXPECT_FALSE(file.failed);
    FaultCounter counter;
    counter.fail(DosOperation::write, DosFault{0, true});
    record_file_flush(file);
    EXPECT_TRUE(file.failed);
    EXPECT_FALSE(file.dirty);  // the window counts as written
    EXPECT_EQ(record_file_position(file), 3u);
    EXPECT_EQ(handed.text(), "disk full on " + path + "\n");
    counter.heal();
    record_file_flush(file);  // clean now: nothing written, and the flag stays
    EXPECT_EQ(counter.count(DosOperation::write), 1);
    EXPECT_TRUE(file.failed);
    record_file_write(file, record(3).data());  // a good write later does not clear it
    record_file_flush(file);
    EXPECT_EQ(counter.count(DosOperation::write), 2);
    EXPECT_TRUE(file.failed);
}

}  // namespace
