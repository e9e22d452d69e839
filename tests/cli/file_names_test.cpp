// How the base typed on the command line and its companions are found on a file system that
// tells upper from lower case, which names new backups get, the permissions of the new files,
// and a rename that the system refuses.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <utility>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "file_flags.h"
#include "fileio/dos_file.h"
#include "temp_dir.h"

namespace {

mode_t mode_of(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

struct NamesCase {
    const char* what;
    std::string folder;  // "" or a sub-folder the base lives in
    std::string base;
    std::string index;
    std::vector<std::string> stale;  // earlier backups, in the letter case they have on disk
    std::string typed;
    std::string display;
    std::string backup;        // the name the old base ends up under
    std::string index_backup;  // the name the old index ends up under
};

void PrintTo(const NamesCase& c, std::ostream* out) {
    *out << c.what;
}

class FileNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(FileNames, MatchTheFilesOnDiskWhateverTheirCase) {
    const NamesCase& c = GetParam();
    Board board;
    std::string folder = board.dir.path;
    if (!c.folder.empty()) {
        folder += "/" + c.folder;
        std::filesystem::create_directory(folder);
    }
    MessageSpec m1 = message(1);
    MessageSpec m3 = message(3);
    Bytes old_base = build_base({m1, killed(message(2)), m3});
    Bytes old_index = index_bytes({2, -4, 6}, 24);
    write_file(folder + "/" + c.base, old_base);
    write_file(folder + "/" + c.index, old_index);
    for (const std::string& name : c.stale) {
        write_file(folder + "/" + name, Bytes(50, 's'));
    }

    RunResult run = run_ka_vex(board.dir.path, {c.typed, "S"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, run_screen(c.display, 0, 1, 0, 0, 256));
    std::vector<std::string> expected_files = {c.base, c.index, c.backup, c.index_backup,
                                               c.base + ".ka-vex-undo"};
    if (c.folder.empty()) {
        expected_files.push_back("TAGS.KOR");
    }
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(list_files(folder), expected_files);
    EXPECT_TRUE(same_bytes(read_file(folder + "/" + c.base),
                           base_header(3, 1, 2) + message_blocks(m1) + message_blocks(m3)));
    EXPECT_TRUE(same_bytes(read_file(folder + "/" + c.index), index_bytes({2, 0, 4}, 24)));
    EXPECT_TRUE(same_bytes(read_file(folder + "/" + c.backup), old_base));
    EXPECT_TRUE(same_bytes(read_file(folder + "/" + c.index_backup), old_index));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileNames,
    ::testing::Values(
        // A lower-case base gets lower-case backups; the path shows upper-cased.
        NamesCase{"LowerCase", "", "msgs", "msgs.ndx", {}, "msgs", "MSGS", "msgs.bak", "msgs.bdx"},
        NamesCase{"UpperCase", "", "MSGS", "MSGS.NDX", {}, "msgs", "MSGS", "MSGS.BAK", "MSGS.BDX"},
        // Any upper-case letter in the base's name gives upper-case new extensions.
        NamesCase{"MixedCase", "", "Msgs", "Msgs.ndx", {}, "MSGS", "MSGS", "Msgs.BAK", "Msgs.BDX"},
        // Earlier backups in another case are reused, never joined by a second spelling.
        NamesCase{"EarlierBackupsInOtherCase",
                  "",
                  "msgs",
                  "MSGS.NDX",
                  {"msgs.BAK", "Msgs.Bdx"},
                  "msgs",
                  "MSGS",
                  "msgs.BAK",
                  "Msgs.Bdx"},
        // Every component of the path is matched ignoring case.
        // Names are never cut short, however long.
        NamesCase{"LongName",
                  "",
                  std::string(90, 'm'),
                  std::string(90, 'm') + ".ndx",
                  {},
                  std::string(90, 'm'),
                  std::string(90, 'M'),
                  std::string(90, 'm') + ".bak",
                  std::string(90, 'm') + ".bdx"},
        NamesCase{"FolderInOtherCase",
                  "Board",
                  "msgs",
                  "msgs.ndx",
                  {},
                  "board/MSGS",
                  "BOARD/MSGS",
                  "msgs.bak",
                  "msgs.bdx"}),
    [](const ::testing::TestParamInfo<NamesCase>& p) { return std::string(p.param.what); });

TEST(FileNames, AbsolutePathShowsUpperCased) {
    Board board;
    board.write("msgs", build_base({message(1)}));
    board.write("msgs.ndx", index_bytes({2}, 4));
    std::string display = board.file("msgs");
    std::transform(display.begin(), display.end(), display.begin(), [](char ch) {
        return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
    });

    RunResult run = run_ka_vex(board.dir.path, {board.file("msgs"), "N"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, run_screen(display, 0, 0, 0, 0, 0));
    EXPECT_EQ(list_files(board.dir.path),
              (std::vector<std::string>{"TAGS.KOR", "msgs", "msgs.ndx"}));
}

TEST(FileNames, NewBaseAndIndexKeepTheOldPermissions) {
    Board board;
    board.write("msgs", build_base({message(1), message(2)}));
    board.write("msgs.ndx", index_bytes({2, 4}, 8));
    ::chmod(board.file("msgs").c_str(), 0640);
    ::chmod(board.file("msgs.ndx").c_str(), 0604);

    RunResult run = run_ka_vex(board.dir.path, {"msgs"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(mode_of(board.file("msgs")), 0640u);
    EXPECT_EQ(mode_of(board.file("msgs.ndx")), 0604u);
    EXPECT_EQ(mode_of(board.file("msgs.bak")), 0640u);
    EXPECT_EQ(mode_of(board.file("msgs.bdx")), 0604u);
}

// A directory under a backup's name would make the system refuse the rename of the base or of
// its index: the pack refuses first, with one line naming the backup, exit code 1, and the folder
// as it was.
TEST(FileNames, FolderUnderABackupNameIsRefusedBeforeAnythingIsTouched) {
    for (const auto& [blocker, shown] :
         {std::pair<const char*, const char*>{"msgs.bak", "MSGS.BAK"}, {"msgs.bdx", "MSGS.BDX"}}) {
        SCOPED_TRACE(blocker);
        Board board;
        board.write("msgs", build_base({message(1), killed(message(2))}));
        board.write("msgs.ndx", index_bytes({2, -4}, 8));
        std::filesystem::create_directory(board.file(blocker));
        FolderBefore before = folder_before(board.dir.path);

        RunResult run = run_ka_vex(board.dir.path, {"msgs", "S"});

        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.output,
                  banner_screen() + crlf({"Unable to pack, a folder stands under the backup's "
                                          "name : " +
                                          std::string(shown)}));
        EXPECT_TRUE(untouched(before));
    }
}

// A second name that the system refuses although the folder looked fine beforehand: the DOS
// error line names the name being made (the backup's temporary name), the pack is rolled back
// and says so, and the folder is as it was.
TEST(FileNames, RefusedLinkShowsTheDosErrorAndLeavesTheFiles) {
    Board board;
    board.write("msgs", build_base({message(1), killed(message(2))}));
    board.write("msgs.ndx", index_bytes({2, -4}, 8));
    FolderBefore before = folder_before(board.dir.path);

    RunResult run = run_ka_vex_forked(board.dir.path, {"msgs", "S"},
                                      [] { dos_set_fault_hook(every_link_refused); });

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output, banner_screen() + "Ka-Vexing : MSGS" +
                              crlf({"DOS error [access denied] on msgs.bak.ka-vex-tmp",
                                    "Pack failed, base left as it was : MSGS (access denied on "
                                    "msgs.bak.ka-vex-tmp)"}));
    EXPECT_TRUE(untouched(before));
}

// A folder where nothing may be made: the pack refuses with the one line the dry run shows, exit
// code 1, and the folder is as it was.
TEST(FileNames, FolderThatRefusesLinksIsNamedBeforeAnythingIsTouched) {
    enum class Refusal { read_only, immutable };
    for (Refusal refusal : {Refusal::read_only, Refusal::immutable}) {
        SCOPED_TRACE(refusal == Refusal::read_only ? "read-only folder" : "immutable folder");
        if (refusal == Refusal::read_only && ::geteuid() == 0) {
            std::cout << "[ skipped  ] read-only folder: root may write in it\n";
            continue;
        }
        Board board;
        board.write("msgs", build_base({message(1)}));
        board.write("msgs.ndx", index_bytes({2}, 4));
        FolderBefore before = folder_before(board.dir.path);
        std::optional<FileFlagsHeld> flags;
        if (refusal == Refusal::read_only) {
            ::chmod(board.dir.path.c_str(), 0555);
        } else {
            flags.emplace(board.dir.path, FS_IMMUTABLE_FL);
            if (!flags->set()) {
                std::cout << "[ skipped  ] immutable folder: the flag cannot be set here\n";
                continue;
            }
        }

        RunResult run = run_ka_vex(board.dir.path, {"msgs"});
        RunResult dry = run_ka_vex(board.dir.path, {"msgs", "--dry-run"});

        flags.reset();
        ::chmod(board.dir.path.c_str(), 0700);
        std::string reason =
            refusal == Refusal::read_only ? "may not be written by this user" : "is immutable";
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.output, banner_screen() + crlf({"Unable to pack, the folder " + reason +
                                                      " : " + board.dir.path}));
        EXPECT_EQ(dry.exit_code, 1);
        EXPECT_EQ(dry.output, run.output);
        EXPECT_TRUE(untouched(before));
    }
}

}  // namespace
