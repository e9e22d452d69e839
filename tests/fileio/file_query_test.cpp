// Questions about files on a real folder: ordinary files only, sizes, names matched on disk
// whatever their letter case, where links lead, and the flags that keep an entry unchanged.
#include "fileio/file_query.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../console/console_capture.h"
#include "base_writer.h"
#include "file_flags.h"
#include "fileio/dos_file.h"
#include "temp_dir.h"

namespace {

// GoogleTest builds a new fixture object for each test, so each test works through its own
// ScopedTempDir.
class FileQueries : public ::testing::Test {
  protected:
    ScopedTempDir dir;
};

TEST_F(FileQueries, OrdinaryFilesOnly) {
    ConsoleCapture screen;
    write_file(dir.file("ten.dat"), Bytes(10, 'x'));
    write_file(dir.file("empty.dat"), Bytes{});
    write_file(dir.file("locked.dat"), Bytes(3, 'r'));
    // Read-only permission must not change the answer: the file still exists and still has its 3
    // bytes.
    ASSERT_EQ(::chmod(dir.file("locked.dat").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir(dir.file("folder.dat").c_str(), 0755), 0);
    // The relative target is looked up from the link's own folder. The expected size of 10 is that
    // of ten.dat; the link's own length would be 7, the characters of its target.
    ASSERT_EQ(::symlink("ten.dat", dir.file("link.dat").c_str()), 0);
    std::string long_name = std::string(80, 'n') + ".dat";  // longer than DOS allowed
    write_file(dir.file(long_name), Bytes(5, 'l'));

    struct {
        std::string name;
        bool exists;
        int64_t size;
    } const cases[] = {
        {"ten.dat", true, 10},    {"empty.dat", true, 0},    {"locked.dat", true, 3},
        {"folder.dat", false, 0}, {"missing.dat", false, 0}, {"link.dat", true, 10},
        {long_name, true, 5},     {"TEN.DAT", false, 0},  // exact names only
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::string path = dir.file(row.name);
        EXPECT_EQ(file_exists(path), row.exists);
        // Size 0 is the answer for an empty file, a folder and a missing name alike, so only
        // file_exists tells them apart.
        EXPECT_EQ(file_size(path), row.size);
        EXPECT_EQ(screen.text(), "");  // a question shows nothing
    }
}

TEST_F(FileQueries, FindInDirectoryAnyCase) {
    write_file(dir.file("Tags.Kor"), Bytes{});
    // These three names differ in letter case alone, so the folder must be on a case-sensitive
    // file system. In byte order capitals come before small letters: BOTH.ndx precedes Both.Ndx at
    // the second letter, and both.NDX comes last.
    write_file(dir.file("BOTH.ndx"), Bytes{});
    write_file(dir.file("both.NDX"), Bytes{});
    write_file(dir.file("Both.Ndx"), Bytes{});
    ASSERT_EQ(::mkdir(dir.file("FOLDER.BAK").c_str(), 0755), 0);

    struct {
        const char* name;
        std::optional<std::string> expected;
    } const cases[] = {
        {"TAGS.KOR", "Tags.Kor"},     {"tags.kor", "Tags.Kor"},
        {"Tags.Kor", "Tags.Kor"},     {"both.NDX", "both.NDX"},  // the exact name first
        {"BOTH.NDX", "BOTH.ndx"},                                // else the first in byte order
        {"folder.bak", std::nullopt},                            // a directory is not a file
        {"TAGS.KO", std::nullopt},    {"missing", std::nullopt},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(find_in_folder_any_case(dir.path, row.name), row.expected) << row.name;
    }
    // A folder that does not exist gives the same empty answer as a name without a match.
    EXPECT_EQ(find_in_folder_any_case(dir.file("nowhere"), "Tags.Kor"), std::nullopt);
}

TEST_F(FileQueries, ResolvePathAnyCase) {
    ASSERT_EQ(::mkdir(dir.file("Boards").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("Boards/main").c_str(), 0755), 0);
    // Mixed case at each of the three levels makes the lookup match the folders as well as the
    // file name.
    write_file(dir.file("Boards/main/MsgS"), Bytes{});
    write_file(dir.file("Boards/main/exact"), Bytes{});
    // With both spellings on disk, the exact one must win for the last name even when the folders
    // before it had to be matched in another case.
    write_file(dir.file("Boards/main/EXACT"), Bytes{});
    write_file(dir.file("plain"), Bytes{});

    // A path that exists as typed comes back unchanged, double slash included. One that had to be
    // matched is put together from the names on disk, so BOARDS//MAIN/MSGS comes back with single
    // slashes.
    struct {
        std::string typed;
        std::optional<std::string> expected;
    } const cases[] = {
        {dir.file("Boards/main/MsgS"), dir.file("Boards/main/MsgS")},
        {dir.file("BOARDS/MAIN/MSGS"), dir.file("Boards/main/MsgS")},
        {dir.file("boards/Main/msgs"), dir.file("Boards/main/MsgS")},
        {dir.file("BOARDS/MAIN/EXACT"), dir.file("Boards/main/EXACT")},
        {dir.file("boards/main/exact"), dir.file("Boards/main/exact")},
        {dir.file("Boards//main/MsgS"), dir.file("Boards//main/MsgS")},  // as typed, it exists
        {dir.file("BOARDS//MAIN/MSGS"), dir.file("Boards/main/MsgS")},
        {dir.file("BOARDS/MAIN"), std::nullopt},  // a directory is not a base
        {dir.file("BOARDS/MAIN/"), std::nullopt},
        {dir.file("BOARDS/MISSING/MSGS"), std::nullopt},
        {dir.file("BOARDS/MAIN/MSGS/X"), std::nullopt},  // a file used as a directory
        {dir.file("PLAIN"), dir.file("plain")},
        {"", std::nullopt},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(resolve_path_any_case(row.typed), row.expected) << row.typed;
    }
}

TEST_F(FileQueries, ResolveRelativePathAnyCase) {
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    write_file(dir.file("sub/Main"), Bytes{});
    std::string previous(4096, '\0');
    ASSERT_NE(::getcwd(previous.data(), previous.size()), nullptr);
    // getcwd ends the path with a null byte inside the 4096-byte buffer; cutting there leaves the
    // plain path for the chdir back.
    previous.resize(previous.find('\0'));
    // The working directory belongs to the whole process. The four answers are therefore collected
    // first and checked only after the way back, since an ASSERT returning early in between would
    // leave later tests in this folder.
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    std::optional<std::string> typed = resolve_path_any_case("sub/Main");
    std::optional<std::string> other_case = resolve_path_any_case("SUB/MAIN");
    std::optional<std::string> dotted = resolve_path_any_case("./SUB/MAIN");
    std::optional<std::string> missing = resolve_path_any_case("SUB/NONE");
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    EXPECT_EQ(typed, "sub/Main");
    EXPECT_EQ(other_case, "sub/Main");
    // The value is needed before it is dereferenced below. Whether the leading "./" is kept is
    // left open: the result only has to contain sub/Main and name an existing file.
    ASSERT_TRUE(dotted.has_value());
    // The old working directory is back by now, so the relative answer is joined to the test
    // folder before it is looked up.
    EXPECT_TRUE(file_exists(dir.path + "/" + *dotted)) << *dotted;
    EXPECT_NE(dotted->find("sub/Main"), std::string::npos) << *dotted;
    EXPECT_EQ(missing, std::nullopt);
}

// A link is followed to the end of its chain, to a full path; anything else keeps its name as
// given, relative or not.
TEST_F(FileQueries, LinkTarget) {
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
    write_file(dir.file("real/MSGS"), Bytes{});
    ASSERT_EQ(::symlink("real/MSGS", dir.file("once").c_str()), 0);
    // Two steps, twice to once to real/MSGS, show that the whole chain is followed and not just
    // its first link.
    ASSERT_EQ(::symlink("once", dir.file("twice").c_str()), 0);
    ASSERT_EQ(::symlink("real", dir.file("folder").c_str()), 0);
    ASSERT_EQ(::symlink("gone", dir.file("dangling").c_str()), 0);
    char full[PATH_MAX];
    // The expected full path comes from realpath because the temporary folder's own path may
    // itself run through a link, in which case dir.file would spell it differently.
    ASSERT_NE(::realpath(dir.file("real/MSGS").c_str(), full), nullptr);

    struct {
        std::string name;
        std::string expected;
    } const cases[] = {
        {dir.file("once"), full},
        {dir.file("twice"), full},
        {dir.file("folder/MSGS"), dir.file("folder/MSGS")},  // a link on the way, not the name
        {dir.file("real/MSGS"), dir.file("real/MSGS")},
        {dir.file("dangling"), dir.file("dangling")},  // leads to nothing
        {dir.file("missing"), dir.file("missing")},
        {"MSGS", "MSGS"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(file_link_target(row.name), row.expected) << row.name;
    }
}

// A link to a folder has the folder's place when followed, its own when not.
TEST_F(FileQueries, PlaceOfALinkAndOfWhatItLeadsTo) {
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("real", dir.file("link").c_str()), 0);
    std::optional<FilePlace> folder = file_place(dir.file("real"));
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->folder);
    // Both sides are optionals, so this also requires that the link gave a value; folder is known
    // to hold one from the ASSERT above.
    EXPECT_EQ(file_place(dir.file("link")), folder);
    EXPECT_EQ(file_entry_place(dir.file("real")), folder);
    std::optional<FilePlace> link = file_entry_place(dir.file("link"));
    ASSERT_TRUE(link.has_value());
    EXPECT_NE(link, folder);
    EXPECT_FALSE(link->folder);
    // Link and folder share a device and yet compare unequal, so the device alone does not
    // identify a place.
    EXPECT_EQ(link->device, folder->device);
    EXPECT_EQ(file_place(dir.file("missing")), std::nullopt);
    EXPECT_EQ(file_entry_place(dir.file("missing")), std::nullopt);
}

// Each flag is told apart, on a file and on a folder; a link to a flagged file is not followed.
TEST_F(FileQueries, FlagOfAnEntry) {
    write_file(dir.file("file"), Bytes(3, 'f'));
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("file", dir.file("link").c_str()), 0);
    EXPECT_EQ(file_flag(dir.file("file")), FileFlag::none);
    EXPECT_EQ(file_flag(dir.file("folder")), FileFlag::none);
    // A missing entry also answers none, so that value does not show that the entry exists.
    EXPECT_EQ(file_flag(dir.file("missing")), FileFlag::none);
    struct {
        const char* entry;
        int flag;
        FileFlag expected;
    } const cases[] = {
        {"file", FS_IMMUTABLE_FL, FileFlag::immutable},
        {"file", FS_APPEND_FL, FileFlag::append_only},
        {"folder", FS_IMMUTABLE_FL, FileFlag::immutable},
        {"folder", FS_APPEND_FL, FileFlag::append_only},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.entry);
        // Declared inside the loop, the object is destroyed at the end of each pass, before the
        // next row puts another flag on the same entry.
        FileFlagsHeld flags(dir.file(row.entry), row.flag);
        if (!flags.set()) {
            // Setting these flags needs a privilege and a file system that supports them. The skip
            // returns from the whole test, so the remaining rows are not tried either.
            GTEST_SKIP() << "the flags cannot be set here";
        }
        EXPECT_EQ(file_flag(dir.file(row.entry)), row.expected);
        // In the rows for "file" the link leads to the entry flagged at that moment, so following
        // it would give immutable or append_only instead of none.
        EXPECT_EQ(file_flag(dir.file("link")), FileFlag::none);
    }
}

}  // namespace
