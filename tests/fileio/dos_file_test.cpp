#include "fileio/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../console/console_capture.h"
#include "base_writer.h"
#include "console/runtime_error.h"
#include "fault_counter.h"
#include "handed_failures.h"
#include "temp_dir.h"

namespace {

// Asks the system directly, so a test of the layer doesn't lean on the layer's own answers. A
// missing file gives -1, which can't be confused with the 0 of an empty one.
int64_t size_on_disk(const std::string& path) {
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

class DosFile : public ::testing::Test {
  protected:
    ScopedTempDir dir;
    ConsoleCapture screen;
    HandedFailures handed;
    // The layer hands its failures on and writes nothing itself.
    void TearDown() override { EXPECT_EQ(screen.text(), ""); }
};

TEST_F(DosFile, OpenOfMissingFileTriesThreeTimesSilently) {
    FaultCounter counter;
    std::string name = dir.file("MISSING.DAT");
    DosFailure failure;
    EXPECT_EQ(dos_open(name, k_open_read_write, &failure), -1);
    EXPECT_EQ(counter.count(DosOperation::open), 3);
    EXPECT_EQ(failure.operation, DosOperation::open);
    EXPECT_EQ(failure.code, k_dos_file_not_found);
    EXPECT_EQ(failure.system_error, ENOENT);
    EXPECT_EQ(failure.name, name);
    EXPECT_EQ(screen.text(), "");
}

TEST_F(DosFile, OpenSucceedsAtOnceAndHonoursTheMode) {
    write_file(dir.file("a.dat"), Bytes{'a', 'b', 'c'});
    FaultCounter counter;
    int handle = dos_open(dir.file("a.dat"), k_open_read);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(counter.count(DosOperation::open), 1);
    char bytes[3] = {};
    EXPECT_EQ(dos_read(handle, bytes, 3), 3);
    EXPECT_EQ(std::string(bytes, 3), "abc");
    // The raw system call bypasses the layer, which shows that the descriptor itself is read only
    // and leaves the console empty for the check at the end.
    EXPECT_EQ(::write(handle, "x", 1), -1);  // read only
    dos_close(handle);

    // Two failed attempts and a third that works: the caller sees only the handle.
    counter.reset();
    // The fault count runs 2, 1, 0, so the third attempt reaches the system. Refused attempts are
    // counted as well, giving 3; without the reset the open above would make it 4.
    counter.fail(DosOperation::open, DosFault{EACCES, false}, 2);
    handle = dos_open(dir.file("a.dat"), k_open_read_write);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(counter.count(DosOperation::open), 3);
    dos_close(handle);

    // Linux lets a directory be opened for reading, so this refusal has to come from the layer and
    // not from the system call. The injected fault is used up by now and plays no part.
    EXPECT_EQ(dos_open(dir.path, k_open_read), -1);  // a directory is not a file to open
    EXPECT_EQ(screen.text(), "");
}

TEST_F(DosFile, CreateInMissingDirectoryPrintsDirNotFound) {
    std::string name = dir.file("NODIR/NEW.DAT");
    DosFailure failure;
    EXPECT_EQ(dos_create_new(name, &failure), -1);
    EXPECT_EQ(failure.code, k_dos_path_not_found);
    EXPECT_EQ(handed.text(), "dir not found on " + name + "\n");
}

// A new file is never one that stands already, nor reached through a link: the name is refused
// with the DOS error line, and what stood there is left as it was.
TEST_F(DosFile, CreateNewRefusesANameThatIsTaken) {
    std::string file = dir.file("old.dat");
    write_file(file, Bytes(500, 'o'));
    std::string link = dir.file("link.dat");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    std::string dangling = dir.file("dangling.dat");
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
    for (const std::string& name : {file, link, dangling}) {
        EXPECT_EQ(dos_create_new(name), -1) << name;
    }
    EXPECT_EQ(read_file(file), Bytes(500, 'o'));
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
    EXPECT_EQ(handed.text(), "file exists on " + file + "\nfile exists on " + link +
                                 "\nfile exists on " + dangling + "\n");

    int handle = dos_create_new(dir.file("new.dat"));
    ASSERT_GE(handle, 0);
    dos_write(handle, "new", 3);
    dos_close(handle);
    EXPECT_EQ(read_file(dir.file("new.dat")), (Bytes{'n', 'e', 'w'}));
}

TEST_F(DosFile, ReadAtEndGivesZeroSilently) {
    std::string name = dir.file("short.dat");
    write_file(name, Bytes(10, 's'));
    int handle = dos_open(name, k_open_read);
    ASSERT_GE(handle, 0);
    char buffer[64];
    // Asking for 64 bytes of a 10-byte file gives 10: a short read at the end is a plain result,
    // not a failure.
    EXPECT_EQ(dos_read(handle, buffer, sizeof buffer), 10);
    EXPECT_EQ(dos_read(handle, buffer, sizeof buffer), 0);
    // The second zero shows that the end of the file is a lasting state, so a caller may read
    // again without getting an error.
    EXPECT_EQ(dos_read(handle, buffer, sizeof buffer), 0);
    dos_close(handle);
    EXPECT_EQ(screen.text(), "");
}

// A handle that is not open belongs to no file: the failure names none, whatever call named a file
// before it.
TEST_F(DosFile, ReadOnBadHandleNamesNoFile) {
    write_file(dir.file("first.dat"), Bytes(4, 'f'));
    int stale = dos_open(dir.file("first.dat"), k_open_read);
    ASSERT_GE(stale, 0);
    dos_close(stale);
    dos_delete(dir.file("OTHER.DAT"));  // missing: quiet
    char buffer[16];
    DosFailure failure;
    EXPECT_EQ(dos_read(stale, buffer, sizeof buffer, &failure), -1);
    EXPECT_EQ(failure.operation, DosOperation::read);
    EXPECT_EQ(failure.code, k_dos_invalid_handle);
    EXPECT_EQ(failure.system_error, EBADF);
    EXPECT_EQ(failure.name, "");
    EXPECT_EQ(handed.text(), "6 on \n");
}

// A handle call names the file the handle was opened or created as, under its shown name, even
// when another file was named since.
TEST_F(DosFile, HandleCallsNameTheHandlesOwnFile) {
    std::string made = dir.file("made.dat");
    std::string opened = dir.file("opened.dat");
    write_file(opened, Bytes(8, 'o'));
    dos_set_shown_name(opened, "OPENED");
    int made_handle = dos_create_new(made);
    int opened_handle = dos_open(opened, k_open_read_write);
    ASSERT_GE(made_handle, 0);
    ASSERT_GE(opened_handle, 0);
    dos_delete(dir.file("other.dat"));  // names another file, silently
    {
        FaultCounter counter;
        counter.fail(DosOperation::write, DosFault{EIO, false});
        EXPECT_EQ(dos_write(made_handle, "m", 1), -1);
        counter.fail(DosOperation::sync, DosFault{EIO, false});
        EXPECT_EQ(dos_sync(opened_handle), -1);
        counter.fail(DosOperation::read, DosFault{EIO, false});
        char byte = 0;
        EXPECT_EQ(dos_read(opened_handle, &byte, 1), -1);
    }
    dos_close(made_handle);
    dos_close(opened_handle);
    EXPECT_EQ(handed.text(), "input/output error on " + made +
                                 "\ninput/output error on OPENED"
                                 "\ninput/output error on OPENED\n");
}

TEST_F(DosFile, ErrorLinesOfHandleCalls) {
    std::string name = dir.file("f.dat");
    int handle = dos_create_new(name);
    ASSERT_GE(handle, 0);
    {
        FaultCounter counter;
        counter.fail(DosOperation::write, DosFault{EACCES, false});
        DosFailure failure;
        EXPECT_EQ(dos_write(handle, "abc", 3, &failure), -1);
        EXPECT_EQ(failure.code, 5);
        counter.fail(DosOperation::seek, DosFault{ENOENT, false});
        EXPECT_EQ(dos_seek(handle, 0, k_seek_from_start), -1);
    }
    EXPECT_EQ(dos_seek(handle, -5, k_seek_from_start), -1);  // before the start of the file
    dos_close(handle);
    std::string out = handed.text();
    std::string first = "access denied on " + name + "\n";
    std::string second = "file not found on " + name + "\n";
    ASSERT_EQ(out.substr(0, first.size() + second.size()), first + second);
    std::string third = out.substr(first.size() + second.size());
    std::string tail = " on " + name + "\n";
    ASSERT_GT(third.size(), tail.size()) << "a third failure, with its text";
    EXPECT_EQ(third.substr(third.size() - tail.size()), tail) << third;
}

// The path matters for ENOENT alone among these rows: with an empty path, or one whose folder
// exists, the result is file not found, and with a missing folder it is path not found.
TEST(DosErrorCode, SystemErrorsMapToDosCodes) {
    ScopedTempDir dir;
    struct {
        int system_error;
        std::string path;
        int expected;
    } const cases[] = {
        {ENOENT, "", k_dos_file_not_found},
        {ENOENT, dir.file("missing.dat"), k_dos_file_not_found},  // its directory exists
        {ENOENT, dir.file("nodir/missing.dat"), k_dos_path_not_found},
        {ENOTDIR, "", k_dos_path_not_found},
        {EMFILE, "", k_dos_too_many_open_files},
        {ENFILE, "", k_dos_too_many_open_files},
        {EACCES, "", k_dos_access_denied},
        {EPERM, "", k_dos_access_denied},
        {EROFS, "", k_dos_access_denied},
        {EISDIR, "", k_dos_access_denied},
        {EBADF, "", k_dos_invalid_handle},
        {EXDEV, "", k_dos_not_same_device},
        {EIO, "", k_dos_general_failure},
        {EBUSY, "", k_dos_sharing_violation},
        {ENOSPC, "", k_dos_disk_full},  // a full disk, and no inode left
        {EDQUOT, "", k_dos_disk_full},
        {EFBIG, "", k_dos_disk_full},
        {EEXIST, "", k_dos_file_exists},
        {ENOTEMPTY, "", k_dos_file_exists},
        {EINVAL, "", k_dos_invalid_parameter},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(dos_error_code(row.system_error, row.path), row.expected)
            << row.system_error << " " << row.path;
    }
    // Whatever else the system reports is some DOS failure, never "no error".
    for (int other : {EIO, ENOSPC, EINVAL, EEXIST, EBUSY, ENOMEM}) {
        // ENOMEM has no row in the table above, so it stands for the errors without a mapping of
        // their own. The call without a path must work too.
        EXPECT_GT(dos_error_code(other), 0) << other;
    }
}

// The line shows the system's own reason where one DOS code stands for several, and the code's
// text where the code says it all; the code, for the report and the exit, stays the DOS one.
TEST_F(DosFile, TheLineShowsTheSystemsReasonWhereTheCodeHidesIt) {
    std::string name = dir.file("reason.dat");
    int handle = dos_create_new(name);
    ASSERT_GE(handle, 0);
    struct {
        int system_error;
        int code;
        const char* text;
    } const cases[] = {
        {EACCES, k_dos_access_denied, "access denied"},
        {EROFS, k_dos_access_denied, "read-only file system"},
        {EPERM, k_dos_access_denied, "operation not permitted"},
        {EISDIR, k_dos_access_denied, "is a directory"},
        {ENOTDIR, k_dos_path_not_found, "not a directory"},
        {EDQUOT, k_dos_disk_full, "disk quota exceeded"},
        {ENOSPC, k_dos_disk_full, "disk full"},
        {EIO, k_dos_general_failure, "input/output error"},
        {EXDEV, k_dos_not_same_device, "not same drive"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        size_t before = handed.text().size();
        DosFailure failure;
        {
            FaultCounter counter;
            counter.fail(DosOperation::sync, DosFault{row.system_error, false});
            EXPECT_EQ(dos_sync(handle, &failure), -1);
        }
        EXPECT_EQ(failure.operation, DosOperation::sync);
        EXPECT_EQ(failure.code, row.code);
        EXPECT_EQ(failure.system_error, row.system_error);
        EXPECT_EQ(failure.name, name);
        EXPECT_EQ(handed.text().substr(before), std::string(row.text) + " on " + name + "\n");
    }
    dos_close(handle);
}

// The same code is worded twice, in the short line printed at the failure and in the run-time
// error report, and the two tables must not drift apart.
TEST(DosErrorText, EveryCodeTheLayerGivesHasItsText) {
    struct {
        int code;
        const char* line_text;    // in the DOS error line
        const char* report_text;  // in the framed run-time error report
    } const cases[] = {
        {2, "file not found", "DOS ERROR: File not found"},
        {3, "dir not found", "DOS ERROR: Path not found"},
        {4, "too many open files", "DOS ERROR: Too many open files"},
        {5, "access denied", "DOS ERROR: File access denied"},
        {6, "6", "DOS ERROR: Bad file handle"},  // the line shows a bad handle's number
        {17, "not same drive", "DOS ERROR: Can't rename across drives"},
        {31, "general failure", "DOS ERROR: General failure"},
        {32, "sharing violation", "DOS ERROR: Sharing violation"},
        {33, "lock violation", "DOS ERROR: Lock violation"},
        {39, "disk full", "DOS ERROR: Disk full"},
        {80, "file exists", "DOS ERROR: File exists"},
        {87, "invalid parameter", "DOS ERROR: Invalid parameter"},
        {1, "1", "DOS ERROR: 1"},  // codes the layer never gives keep their number
        {18, "18", "DOS ERROR: 18"},
        {255, "255", "UNKNOWN ERROR: 255"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(dos_error_text(row.code), row.line_text) << row.code;
        EXPECT_EQ(runtime_error_text(row.code), row.report_text) << row.code;
    }
    // Whatever the system answers, the code it becomes has a text in both places (6 shows its
    // number in the line).
    for (int system_error = 1; system_error < 256; ++system_error) {
        // No path is passed, so ENOENT counts as file not found in this loop.
        int code = dos_error_code(system_error);
        std::string number = std::to_string(code);
        if (code != k_dos_invalid_handle) {
            EXPECT_NE(dos_error_text(code), number) << "errno " << system_error;
        }
        std::string report = runtime_error_text(code);
        // A report for a code without a text ends in the number itself. EPERM, for example,
        // becomes code 5 and its report ends in "denied", so the last character is "d" and not
        // "5". Code 6 is checked here as well, because only the line shows it as a number.
        EXPECT_NE(report.substr(report.size() - number.size()), number) << "errno " << system_error;
    }
}

// Refused renames and links print the line under the name being made (its shown name when it
// has one), with the system's own reason where the DOS text would hide it. Deletes stay silent.
TEST_F(DosFile, RefusedRenameAndLinkNameTheNameBeingMade) {
    std::string file = dir.file("base");
    std::string other = dir.file("other");
    write_file(file, Bytes(4, 'b'));
    write_file(other, Bytes(4, 'o'));
    dos_set_shown_name(other, "OTHER");
    std::filesystem::create_directory(dir.file("folder"));
    struct {
        const char* what;
        int (*call)(std::string_view, std::string_view, DosFailure*);
        std::string from;
        std::string to;
        std::string line;
    } const cases[] = {
        {"rename into a missing folder", dos_rename, file, dir.file("nodir/base"),
         "dir not found on " + dir.file("nodir/base")},
        {"rename of a missing file", dos_rename, dir.file("gone"), dir.file("new"),
         "file not found on " + dir.file("new")},
        {"rename onto an empty folder", dos_rename, file, dir.file("folder"),
         "is a directory on " + dir.file("folder")},
        {"link onto a name that is taken", dos_link, file, other, "file exists on OTHER"},
        // A rename to a new name never replaces what stands there.
        {"rename to a new name that is taken", dos_rename_new, file, other, "file exists on OTHER"},
        {"link from a missing folder", dos_link, dir.file("nodir/x"), dir.file("y"),
         "dir not found on " + dir.file("y")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        size_t before = handed.text().size();
        DosFailure failure;
        EXPECT_EQ(row.call(row.from, row.to, &failure), -1);
        EXPECT_EQ(handed.text().substr(before), row.line + "\n");
        EXPECT_EQ(failure.name, dos_shown_name(row.to));  // as error lines show it
    }
    size_t before = handed.text().size();
    EXPECT_EQ(dos_link(file, dir.file("second")), 0);
    EXPECT_EQ(dos_rename(dir.file("second"), dir.file("third")), 0);
    EXPECT_EQ(read_file(dir.file("third")), Bytes(4, 'b'));
    EXPECT_EQ(read_file(other), Bytes(4, 'o'));  // the taken name kept its file
    EXPECT_EQ(dos_rename_new(dir.file("third"), dir.file("fourth")), 0);
    EXPECT_EQ(read_file(dir.file("fourth")), Bytes(4, 'b'));
    EXPECT_FALSE(std::filesystem::exists(dir.file("third")));
    EXPECT_EQ(dos_delete(dir.file("nodir/gone")), -1);  // silent
    EXPECT_EQ(handed.text().substr(before), "");
}

TEST_F(DosFile, CopyPermissionsGoesThroughTheSeamAndReportsFailures) {
    std::string model = dir.file("model");
    std::string made = dir.file("made");
    write_file(model, Bytes(1, 'm'));
    ASSERT_EQ(::chmod(model.c_str(), 0640), 0);
    int handle = dos_create_new(made);
    ASSERT_GE(handle, 0);
    {
        FaultCounter counter;
        EXPECT_EQ(dos_copy_permissions(handle, model), 0);
        EXPECT_EQ(counter.count(DosOperation::permissions), 1);
        struct stat info = {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(screen.text(), "");

        counter.fail(DosOperation::permissions, DosFault{EACCES, false});
        DosFailure failure;
        EXPECT_EQ(dos_copy_permissions(handle, model, &failure), -1);
        EXPECT_EQ(failure.code, k_dos_access_denied);
        EXPECT_EQ(handed.text(), "access denied on " + made + "\n");
    }
    // A model that cannot be asked is the file named.
    EXPECT_EQ(dos_copy_permissions(handle, dir.file("gone")), -1);
    dos_close(handle);
    EXPECT_EQ(handed.text(),
              "access denied on " + made + "\nfile not found on " + dir.file("gone") + "\n");
}

// A full disk cuts the write short: the count written comes back, and the line names the file
// and the full disk.
TEST_F(DosFile, ShortWriteReturnsTheCountAndNamesTheFullDisk) {
    std::string name = dir.file("full.dat");
    int handle = dos_create_new(name);
    ASSERT_GE(handle, 0);
    Bytes data(100, 'd');
    {
        FaultCounter counter;
        counter.fail(DosOperation::write, DosFault{0, true});
        DosFailure failure;
        int64_t short_count = dos_write(handle, data.data(), data.size(), &failure);
        EXPECT_GE(short_count, 0);
        EXPECT_LT(short_count, 100);
        EXPECT_EQ(failure.code, k_dos_disk_full);
        EXPECT_EQ(failure.system_error, ENOSPC);
    }
    int64_t written = size_on_disk(name);
    EXPECT_GE(written, 0);
    EXPECT_LT(written, 100);
    EXPECT_EQ(dos_write(handle, data.data(), data.size()), 100);
    dos_close(handle);
    EXPECT_EQ(size_on_disk(name), written + 100);
    EXPECT_EQ(handed.text(), "disk full on " + name + "\n");
}

// The product of record and size must be formed in 64 bits: 20000000 * 128 is 2560000000, more
// than the 2147483647 a signed 32-bit number can hold.
TEST_F(DosFile, SeekRecordTakesTheProductWide) {
    std::string name = dir.file("seek.dat");
    int handle = dos_create_new(name);
    ASSERT_GE(handle, 0);
    struct {
        uint64_t record;
        size_t size;
        int64_t expected;
    } const cases[] = {
        {1000, 128, 128000},    // beyond 16 bits
        {70000, 128, 8960000},  // a record number beyond 16 bits
        {0, 128, 0},           {5, 200, 1000}, {20000000, 128, 2560000000},  // beyond 31 bits
    };
    for (const auto& row : cases) {
        EXPECT_EQ(dos_seek_record(handle, row.record, row.size, k_seek_from_start), row.expected);
        // Asks the system for the position, so a correct return value can't hide a seek that went
        // elsewhere.
        EXPECT_EQ(::lseek(handle, 0, SEEK_CUR), row.expected);
    }
    EXPECT_EQ(dos_seek(handle, 10, k_seek_from_start), 10);
    EXPECT_EQ(dos_seek(handle, 5, k_seek_from_current), 15);
    dos_write(handle, "xy", 2);
    // The two bytes were written at 15, which puts the end at 17 and one before it at 16. The far
    // seeks above added nothing, since seeking alone doesn't lengthen a file.
    EXPECT_EQ(dos_seek(handle, -1, k_seek_from_end), 16);
    dos_close(handle);
    EXPECT_EQ(size_on_disk(name), 17);
    EXPECT_EQ(screen.text(), "");
}

TEST_F(DosFile, DeleteRemovesAndIgnoresMissingFiles) {
    std::string name = dir.file("gone.dat");
    write_file(name, Bytes(1, 'g'));
    dos_delete(name);
    EXPECT_EQ(size_on_disk(name), -1);
    DosFailure failure;
    EXPECT_EQ(dos_delete(name, &failure), -1);
    EXPECT_EQ(failure.code, k_dos_file_not_found);
    EXPECT_EQ(dos_delete(dir.file("nodir/gone.dat"), &failure), -1);
    EXPECT_EQ(failure.code, k_dos_path_not_found);
    EXPECT_EQ(failure.name, dir.file("nodir/gone.dat"));
    EXPECT_EQ(screen.text(), "");
}

TEST_F(DosFile, ZeroByteWriteSetsTheEnd) {
    std::string name = dir.file("cut.dat");
    write_file(name, Bytes(1000, 'c'));
    int handle = dos_open(name, k_open_read_write);
    ASSERT_GE(handle, 0);
    dos_seek(handle, 300, k_seek_from_start);
    // A write of no bytes cuts the file at the current position, here from 1000 bytes to 300, and
    // takes a null pointer because no data is read. A caller must therefore not pass a zero length
    // expecting nothing to happen.
    EXPECT_EQ(dos_write(handle, nullptr, 0), 0);
    EXPECT_EQ(size_on_disk(name), 300);
    dos_seek(handle, 500, k_seek_from_start);  // past the end: the file grows to the position
    dos_write(handle, nullptr, 0);
    dos_close(handle);
    EXPECT_EQ(size_on_disk(name), 500);
    EXPECT_EQ(screen.text(), "");
}

TEST_F(DosFile, LongNamesAreNotCut) {
    std::string name = dir.file(std::string(100, 'L') + ".DAT");
    int handle = dos_create_new(name);
    ASSERT_GE(handle, 0);
    DosFailure failure;
    EXPECT_EQ(dos_seek(handle, -1, k_seek_from_start, &failure), -1);  // before the start
    EXPECT_EQ(failure.name, name);
    dos_close(handle);
    handle = dos_open(name, k_open_read);
    EXPECT_GE(handle, 0);
    dos_close(handle);
    EXPECT_EQ(size_on_disk(name), 0);
}

// Each open of a file holds its own lock: shared locks stand side by side, an exclusive one
// alone, and a refusal is the lock violation the caller waits on, silently.
TEST_F(DosFile, SharedLocksStandTogetherAnExclusiveOneAlone) {
    std::string name = dir.file("base.dat");
    write_file(name, Bytes(128, 'b'));
    int first = dos_open(name, k_open_read);
    int second = dos_open(name, k_open_read);
    int writer = dos_open(name, k_open_read);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(dos_lock(first, DosLockMode::shared), 0);
    EXPECT_EQ(dos_lock(second, DosLockMode::shared), 0);
    DosFailure failure;
    EXPECT_EQ(dos_lock(writer, DosLockMode::exclusive, &failure), -1);
    EXPECT_EQ(failure.code, k_dos_lock_violation);
    EXPECT_EQ(dos_unlock(first), 0);
    EXPECT_EQ(dos_lock(writer), -1);  // the second shared lock still stands
    dos_close(second);                // closing gives a lock up too
    EXPECT_EQ(dos_lock(writer), 0);
    EXPECT_EQ(dos_lock(first, DosLockMode::shared, &failure), -1);
    EXPECT_EQ(failure.code, k_dos_lock_violation);
    EXPECT_EQ(dos_unlock(first), 0);  // none held: no failure
    dos_close(first);
    dos_close(writer);
    EXPECT_EQ(screen.text(), "");
}

}  // namespace
