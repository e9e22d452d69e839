// The dry run's question whether a pack could do its work in a base's folder, asked of real
// folders: permissions, the immutable and append-only flags, the backups that stand already.
// Root passes every permission check and only root may set the flags or mount, so each case
// runs where it can be arranged and says so where it cannot.
#include "driver/folder_check.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base_writer.h"
#include "file_flags.h"
#include "fileio/dos_file.h"
#include "safety/base_names.h"
#include "temp_dir.h"

namespace {

void skipped(const std::string& what, const std::string& why) {
    std::cout << "[ skipped  ] " << what << ": " << why << "\n";
}

// A base, its index and both backups in a folder, under their shown names as a run sets them.
struct BaseFolder {
    explicit BaseFolder(const std::string& folder) : path(folder) {
        files.base_name = folder + "/msgs";
        files.backup_name = folder + "/msgs.bak";
        files.index_name = folder + "/msgs.ndx";
        files.index_backup = folder + "/msgs.bdx";
        base_names_of_run(files);
        for (const std::string* name :
             {&files.base_name, &files.backup_name, &files.index_name, &files.index_backup}) {
            write_file(*name, Bytes(128, 'b'));
        }
        dos_set_shown_name(files.base_name, "MSGS");
        dos_set_shown_name(files.backup_name, "MSGS.BAK");
        dos_set_shown_name(files.index_name, "MSGS.NDX");
        dos_set_shown_name(files.index_backup, "MSGS.BDX");
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
    BaseFiles files;
};

// A small memory file system on a fresh folder, for the life of the object (root only).
struct MountedDisk {
    ScopedTempDir dir;
    bool mounted = false;
    MountedDisk() {
        mounted =
            ::geteuid() == 0 && ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~MountedDisk() {
        if (mounted) {
            ::umount2(dir.path.c_str(), MNT_DETACH);
        }
    }
    MountedDisk(const MountedDisk&) = delete;
    MountedDisk& operator=(const MountedDisk&) = delete;
};

TEST(FolderCheck, AnOrdinaryFolderLetsAPackProceed) {
    ScopedTempDir dir;
    BaseFolder folder(dir.path);
    EXPECT_EQ(folder_check_pack_allowed(folder.files, true), "");
    EXPECT_EQ(folder_check_pack_allowed(folder.files, false), "");
    // Backups that do not stand yet are nothing to look at.
    std::filesystem::remove(folder.files.backup_name);
    std::filesystem::remove(folder.files.index_backup);
    EXPECT_EQ(folder_check_pack_allowed(folder.files, true), "");
}

TEST(FolderCheck, AFlagOnTheFolderOrAFileAPackChangesRefuses) {
    struct {
        const char* what;
        const char* entry;  // "" for the folder itself
        int flag;
        bool with_index;
        const char* reason;  // "" when the pack could proceed
        const char* shown;   // the file's shown name; the folder shows its path
    } const cases[] = {
        {"immutable folder", "", FS_IMMUTABLE_FL, true, "the folder is immutable", nullptr},
        {"append-only folder", "", FS_APPEND_FL, false, "the folder is append-only", nullptr},
        {"immutable base", "msgs", FS_IMMUTABLE_FL, false, "the file is immutable", "MSGS"},
        {"append-only base", "msgs", FS_APPEND_FL, true, "the file is append-only", "MSGS"},
        {"immutable index", "msgs.ndx", FS_IMMUTABLE_FL, true, "the file is immutable", "MSGS.NDX"},
        {"immutable index, NOINDEX", "msgs.ndx", FS_IMMUTABLE_FL, false, "", nullptr},
        {"append-only backup", "msgs.bak", FS_APPEND_FL, false, "the file is append-only",
         "MSGS.BAK"},
        {"immutable index backup", "msgs.bdx", FS_IMMUTABLE_FL, true, "the file is immutable",
         "MSGS.BDX"},
        {"immutable index backup, NOINDEX", "msgs.bdx", FS_IMMUTABLE_FL, false, "", nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        ScopedTempDir dir;
        BaseFolder folder(dir.path);
        std::string entry = *row.entry == '\0' ? folder.path : folder.file(row.entry);
        FileFlagsHeld flags(entry, row.flag);
        if (!flags.set()) {
            skipped(row.what, "the flag cannot be set here");
            continue;
        }
        std::string expected;
        if (*row.reason != '\0') {
            expected = std::string("Unable to pack, ") + row.reason + " : " +
                       (row.shown != nullptr ? std::string(row.shown) : folder.path);
        }
        EXPECT_EQ(folder_check_pack_allowed(folder.files, row.with_index), expected);
    }
}

// A base given without a folder lives in the current one, which the line names in full.
TEST(FolderCheck, TheCurrentFolderIsNamedByItsFullPath) {
    ScopedTempDir dir;
    BaseFolder folder(dir.path);
    FileFlagsHeld flags(dir.path, FS_IMMUTABLE_FL);
    if (!flags.set()) {
        GTEST_SKIP() << "the immutable flag cannot be set here";
    }
    char before[PATH_MAX];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    BaseFiles relative;
    relative.base_name = "msgs";
    std::string line = folder_check_pack_allowed(relative, false);
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(before), 0);
    EXPECT_EQ(line, "Unable to pack, the folder is immutable : " + std::string(here));
}

TEST(FolderCheck, AFolderThisUserMayNotChangeRefuses) {
    struct {
        const char* what;
        mode_t mode;
        const char* reason;
    } const cases[] = {
        {"read-only folder", 0555, "the folder may not be written by this user"},
        {"folder without search permission", 0666, "the folder may not be searched by this user"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        if (::geteuid() == 0) {
            skipped(row.what, "root passes every permission check");
            continue;
        }
        ScopedTempDir dir;
        BaseFolder folder(dir.path);
        ASSERT_EQ(::chmod(folder.path.c_str(), row.mode), 0);
        std::string line = folder_check_pack_allowed(folder.files, true);
        ::chmod(folder.path.c_str(), 0700);
        EXPECT_EQ(line, std::string("Unable to pack, ") + row.reason + " : " + folder.path);
    }
    // A read-only file system refuses root as well.
    MountedDisk disk;
    if (!disk.mounted) {
        skipped("read-only file system", "a memory file system cannot be mounted here");
        return;
    }
    BaseFolder folder(disk.dir.path);
    ASSERT_EQ(::mount("tmpfs", disk.dir.path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"),
              0);
    EXPECT_EQ(folder_check_pack_allowed(folder.files, true),
              "Unable to pack, the folder is on a read-only file system : " + disk.dir.path);
}

TEST(FolderCheck, ABackupThatCannotBeReplacedRefuses) {
    {
        SCOPED_TRACE("a folder under the index backup's name");
        ScopedTempDir dir;
        BaseFolder folder(dir.path);
        std::filesystem::remove(folder.files.index_backup);
        std::filesystem::create_directory(folder.files.index_backup);
        EXPECT_EQ(folder_check_pack_allowed(folder.files, true),
                  "Unable to pack, a folder stands under the backup's name : MSGS.BDX");
        EXPECT_EQ(folder_check_pack_allowed(folder.files, false), "");
    }
    // A backup on another file system: a file of a memory disk bound over the backup's name.
    ScopedTempDir dir;
    BaseFolder folder(dir.path);
    MountedDisk disk;
    if (!disk.mounted) {
        skipped("backup on another file system", "a memory file system cannot be mounted here");
        return;
    }
    write_file(disk.dir.file("elsewhere"), Bytes(128, 'e'));
    if (::mount(disk.dir.file("elsewhere").c_str(), folder.files.backup_name.c_str(), nullptr,
                MS_BIND, nullptr) != 0) {
        skipped("backup on another file system", "a file cannot be bound over another here");
        return;
    }
    std::string line = folder_check_pack_allowed(folder.files, false);
    ::umount2(folder.files.backup_name.c_str(), MNT_DETACH);
    EXPECT_EQ(line, "Unable to pack, the backup is on another file system : MSGS.BAK");
}

}  // namespace
