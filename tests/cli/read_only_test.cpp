// A base or index that its owner may not write (a conference kept as it is) is not packed: one
// line naming the file, exit code 1, the folder as it was; a dry run says that a pack would be
// refused, an undo is refused the same way, a check reads it as any base. In a list the base is
// named as not packed (read-only) and the other bases are packed.
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "fileio/file_query.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

constexpr const char* k_read_only = "the file is read-only (its owner may not write it) : ";

void set_mode(const std::string& path, mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

TEST(ReadOnly, AFileItsOwnerMayNotWriteIsRefusedBeforeAnythingIsMade) {
    struct Case {
        const char* what;
        const char* file;  // the file made read-only
        mode_t mode;
        std::vector<std::string> words;
        int exit_code;
        std::string line;  // after the banner
    };
    const std::string pack = std::string("Unable to pack, ") + k_read_only;
    const std::string dry = std::string("A pack would be refused, ") + k_read_only;
    const std::vector<Case> cases = {
        {"the base", "msgs", 0444, {"msgs", "s"}, 1, pack + "MSGS"},
        {"the index", "msgs.ndx", 0444, {"msgs", "s", "n"}, 1, pack + "MSGS.NDX"},
        // The owner's bit alone counts, not whether others may write it.
        {"the base, writable by its group and others",
         "msgs",
         0466,
         {"msgs", "s"},
         1,
         pack + "MSGS"},
        {"a dry run", "msgs", 0444, {"msgs", "s", "--dry-run"}, 1, dry + "MSGS"},
        {"a dry run, the index", "msgs.ndx", 0444, {"msgs", "--dry-run"}, 1, dry + "MSGS.NDX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        write_small_board(dir.path);
        set_mode(dir.file(c.file), c.mode);
        FolderBefore before = folder_before_with_times(dir.path);

        RunResult run = run_ka_vex(dir.path, c.words);

        EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
        EXPECT_EQ(run.output, banner_screen() + crlf({c.line}));
        EXPECT_TRUE(untouched(before));
    }
}

// A check only reads: a read-only base is checked as the same base writable is.
TEST(ReadOnly, ACheckReadsAReadOnlyBaseAsAnyOther) {
    ScopedTempDir dir;
    write_small_board(dir.path);
    RunResult writable = run_ka_vex(dir.path, {"msgs", "--check"});
    set_mode(dir.file("msgs"), 0444);
    set_mode(dir.file("msgs.ndx"), 0444);

    RunResult read_only = run_ka_vex(dir.path, {"msgs", "--check"});

    EXPECT_EQ(read_only.exit_code, writable.exit_code);
    EXPECT_EQ(read_only.output, writable.output);
    EXPECT_NE(read_only.output.find("Damage found : MSGS"), std::string::npos) << read_only.output;
}

// With NOINDEX the index is left as it is, so its mode does not matter.
TEST(ReadOnly, AReadOnlyIndexLeftAloneByNoindexIsNoHindrance) {
    ScopedTempDir dir;
    write_small_board(dir.path);
    set_mode(dir.file("msgs.ndx"), 0444);

    RunResult run = run_ka_vex(dir.path, {"msgs", "s", "noindex"});

    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(same_bytes(read_file(dir.file("msgs.bak")), small_board().base));
}

// An undo would put the backups in the place of a base made read-only since its pack: refused
// while the base or the index is read-only, done once the owner may write them again.
TEST(ReadOnly, AnUndoOfABaseMadeReadOnlySinceItsPackIsRefused) {
    for (const char* file : {"msgs", "msgs.ndx"}) {
        SCOPED_TRACE(file);
        ScopedTempDir dir;
        write_small_board(dir.path);
        ASSERT_EQ(run_ka_vex(dir.path, {"msgs", "s"}).exit_code, 0);
        set_mode(dir.file(file), 0444);
        FolderBefore before = folder_before_with_times(dir.path);

        RunResult refused = run_ka_vex(dir.path, {"msgs", "--undo"});

        EXPECT_EQ(refused.exit_code, 1) << refused.output;
        std::string shown = std::string(file) == "msgs" ? "MSGS" : "MSGS.NDX";
        EXPECT_EQ(refused.output,
                  banner_screen() + crlf({std::string("Unable to undo, ") + k_read_only + shown}));
        EXPECT_TRUE(untouched(before));

        set_mode(dir.file(file), 0644);
        RunResult undone = run_ka_vex(dir.path, {"msgs", "--undo"});

        EXPECT_EQ(undone.exit_code, 0) << undone.output;
        EXPECT_TRUE(same_bytes(read_file(dir.file("msgs")), small_board().base));
    }
}

// A list packs its other bases and names the read-only one, whose line its own run would write
// stands on standard error (the base as the list names it); the list ends with 1. A dry run of the
// list says the same.
TEST(ReadOnly, AListPassesOverAReadOnlyBaseAndNamesIt) {
    for (bool dry_run : {false, true}) {
        SCOPED_TRACE(dry_run ? "dry run" : "pack");
        ScopedTempDir dir;
        write_text_file(dir.file("TAGS.KOR"), tags_text({"--- tag"}));
        for (const char* folder : {"a", "b"}) {
            ASSERT_EQ(::mkdir(dir.file(folder).c_str(), 0755), 0);
            write_small_board(dir.file(folder));
        }
        set_mode(dir.file("b/msgs"), 0444);
        write_text_file(dir.file("bases"), "b/msgs s\na/msgs s\n");
        FolderBefore b_before = folder_before_with_times(dir.file("b"));
        std::vector<std::string> words = {"--each", "bases"};
        if (dry_run) {
            words.push_back("--dry-run");
        }

        SplitRun run = run_split(dir.path, words);

        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        static const std::regex lines(
            "ka-vex: [-0-9]{10} [:0-9]{8} b/msgs: not packed \\(read-only\\)\n"
            "(.|\n)*ka-vex: [-0-9]{10} [:0-9]{8} a/msgs: (packed|dry run done, nothing "
            "changed) \\(exit 0\\)\n");
        EXPECT_TRUE(std::regex_search(run.out, lines)) << run.out;
        std::string line = std::string(dry_run ? "A pack would be refused, " : "Unable to pack, ") +
                           k_read_only + "b/msgs";
        EXPECT_EQ(run.err, "ka-vex: b/msgs: " + line + "\n");
        EXPECT_TRUE(untouched(b_before));
        EXPECT_EQ(file_exists(dir.file("a/msgs.bak")), !dry_run);
    }
}

}  // namespace
