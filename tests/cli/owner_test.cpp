// Whose the packed files are: a user who owns neither the base nor its index is refused in one
// line before anything is made, in any folder and whatever the files' modes; root, and the owner,
// pack, and the packed base and index keep the old files' owner, group and mode; a run that
// cannot give the new files the old owner and group puts the old files back, with one line.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "other_user.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

// The refusal of a file of another user, naming it as shown.
Said not_owner_line(std::string_view shown) {
    return {"belongs to another user", {"root", std::string(shown)}, "Unable to pack"};
}
// The roll-back of a pack whose files could not keep their owner: the system's reason, and the
// base named.
Said owner_not_kept_line(std::string_view shown) {
    return {"could not keep the old files' owner",
            {"operation not permitted", "root", std::string(shown)},
            "Unable to pack"};
}

// Stays root but gives up the right to give files away, as a service without CAP_CHOWN runs:
// dropped from the bounding set, it is not among the rights the program gets when it starts.
bool become_root_without_chown() {
    return ::prctl(PR_CAPBSET_DROP, CAP_CHOWN, 0, 0, 0) == 0;
}

void give(const std::string& path, const Owner& owner) {
    ASSERT_EQ(::chown(path.c_str(), owner.user, owner.group), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), owner.mode), 0) << path;
}

class OwnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root, to run ka-vex as another user and to give files away";
        }
        if (!program.unusable.empty()) {
            GTEST_SKIP() << program.unusable;
        }
    }
    ReachableProgram program;
};

// A user who owns neither file gets one line naming the base and whom to run as, exit code 1,
// and the folder as it was: the pack and the dry run alike, in a sticky folder and a plain one,
// with the files readable to all or writable by all (the kernel would let such a user write
// them, and the packed files would then be that user's).
TEST_F(OwnerTest, AUserWhoOwnsNeitherFileIsRefusedBeforeAnythingIsMade) {
    for (mode_t folder_mode : {mode_t{0777}, mode_t{01777}}) {
        for (mode_t file_mode : {mode_t{0644}, mode_t{0666}}) {
            SCOPED_TRACE(::testing::Message()
                         << std::oct << "folder " << folder_mode << ", files " << file_mode);
            ScopedTempDir dir;
            write_small_board(dir.path);
            ASSERT_EQ(::chmod(dir.path.c_str(), folder_mode), 0);
            for (const char* name : {"msgs", "msgs.ndx", "TAGS.KOR"}) {
                give(dir.file(name), {0, 0, file_mode});
            }
            FolderBefore before = folder_before_with_times(dir.path);

            for (bool dry_run : {false, true}) {
                std::vector<std::string> words = {"msgs", "s"};
                if (dry_run) {
                    words.push_back("--dry-run");
                }
                RunResult run = run_as_other_user(program, dir.path, words);

                EXPECT_EQ(run.exit_code, 1) << run.output;
                EXPECT_TRUE(shows(run.output, banner_screen() + not_owner_line("MSGS")));
            }
            EXPECT_TRUE(untouched(before));
        }
    }
}

// The index counts as well as the base; with NOINDEX the index is not touched, so only the
// base's owner matters.
TEST_F(OwnerTest, TheIndexOfAnotherUserIsRefusedUnlessItIsLeftAlone) {
    ScopedTempDir dir;
    write_small_board(dir.path);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
    Owner other = {k_other_user, k_other_group, 0644};
    give(dir.file("msgs"), other);
    give(dir.file("TAGS.KOR"), other);
    give(dir.file("msgs.ndx"), {0, 0, 0666});
    FolderBefore before = folder_before_with_times(dir.path);

    RunResult refused = run_as_other_user(program, dir.path, {"msgs", "s"});

    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(shows(refused.output, banner_screen() + not_owner_line("MSGS.NDX")));
    EXPECT_TRUE(untouched(before));

    RunResult packed = run_as_other_user(program, dir.path, {"msgs", "s", "noindex"});

    EXPECT_EQ(packed.exit_code, 0) << packed.output;
    EXPECT_EQ(owner_of(dir.file("msgs")), other);
    EXPECT_EQ(owner_of(dir.file("msgs.ndx")), (Owner{0, 0, 0666}));
}

// Root and the owner pack; the new base and index have the old files' owner, group and mode,
// and the backups are the old files themselves.
TEST_F(OwnerTest, RootAndTheOwnerPackAndThePackedFilesKeepOwnerGroupAndMode) {
    struct Case {
        const char* what;
        bool as_owner;
        mode_t mode;
    };
    for (const Case& c : {Case{"root, files writable by all", false, 0666},
                          Case{"root, files of the owner and group alone", false, 0640},
                          Case{"the owner, files readable by all", true, 0644}}) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        write_small_board(dir.path);
        ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
        Owner old = {k_other_user, k_other_group, c.mode};
        for (const char* name : {"msgs", "msgs.ndx", "TAGS.KOR"}) {
            give(dir.file(name), old);
        }

        RunResult run = c.as_owner ? run_as_other_user(program, dir.path, {"msgs", "s"})
                                   : run_ka_vex(dir.path, {"msgs", "s"});

        ASSERT_EQ(run.exit_code, 0) << run.output;
        for (const char* name : {"msgs", "msgs.ndx", "msgs.bak", "msgs.bdx"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(owner_of(dir.file(name)), old);
        }
        EXPECT_NE(read_file(dir.file("msgs")), read_file(dir.file("msgs.bak")));
    }
}

// A run that may pack but cannot give a new file the old one's owner and group is rolled back:
// one line with the reason and whom to run as, exit code 1, the old files under their names as
// they were, nothing of the run left. The base's owner fails before the pass, the index's after.
TEST_F(OwnerTest, AnOwnerThatCannotBeKeptPutsTheOldFilesBack) {
    struct Case {
        const char* what;
        Owner base;
        Owner index;
        std::function<bool()> become;
        bool after_the_pass;
    };
    Owner of_nobody = {k_other_user, k_other_group, 0644};
    Owner of_root = {0, 0, 0644};
    Owner of_nobody_in_root_group = {k_other_user, 0, 0664};
    const std::vector<Case> cases = {
        {"root without the right to give files away, files of another user", of_nobody, of_nobody,
         become_root_without_chown, false},
        {"the same, only the index of another user", of_root, of_nobody, become_root_without_chown,
         true},
        {"the owner, files in a group that is not the owner's", of_nobody_in_root_group,
         of_nobody_in_root_group, become_other_user, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        write_small_board(dir.path);
        ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
        give(dir.file("msgs"), c.base);
        give(dir.file("msgs.ndx"), c.index);
        give(dir.file("TAGS.KOR"), {0, 0, 0644});
        FolderBefore before = folder_before(dir.path);

        RunResult run = run_reachable(program, dir.path, {"msgs", "s"}, c.become);

        EXPECT_EQ(run.exit_code, 1) << run.output;
        Screen screen = banner_screen();
        if (c.after_the_pass) {
            // The progress line, its dots and then the line: the pack had read the whole base.
            size_t dots = read_file(dir.file("msgs")).size() / 128 / 10;
            screen += progress_text("MSGS", dots) + "\r\n";
        }
        EXPECT_TRUE(shows(run.output, screen + owner_not_kept_line("MSGS")));
        EXPECT_TRUE(untouched(before));
        EXPECT_EQ(owner_of(dir.file("msgs")), c.base);
        EXPECT_EQ(owner_of(dir.file("msgs.ndx")), c.index);
    }
}

}  // namespace
