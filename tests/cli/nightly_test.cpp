// What a run says before it packs, for a sysop reading a nightly log: every word it ignores, a
// tags file it cuts, a base in a folder that would refuse the pack; and the room the pack needs.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "other_user.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

// The line of a second base path, which the run ignores.
Said second_base_line(std::string_view typed) {
    return {"one base per run", {std::string(typed)}};
}

// Everything before the progress line.
std::string before_progress(const std::string& out) {
    // When a run stops before the progress line, find returns npos and substr hands back the whole
    // output, so a comparison that fails shows everything that was printed.
    return out.substr(0, out.find("Ka-Vexing : "));
}

// The lines in order.
Screen screen_lines(const std::vector<Said>& lines) {
    Screen screen;
    for (const Said& line : lines) {
        screen += line;
    }
    return screen;
}

struct IgnoredCase {
    std::vector<std::string> words;  // after the base path
    std::vector<Said> named;         // the lines that name the ignored words
    int64_t killed, received, aged;  // what the words understood still do
};

TEST(IgnoredWords, EachIsNamedBeforeTheProgressLineAndTheRunGoesOn) {
    for (const IgnoredCase& c : {
             IgnoredCase{{"s", "p", "30"}, {ignored_line("30")}, 1, 1, 0},
             IgnoredCase{{"sp", "d365"}, {ignored_line("sp")}, 0, 0, 3},
             IgnoredCase{{"/s", "/p", "/d30"},
                         {ignored_line("/s"), ignored_line("/p"), ignored_line("/d30")},
                         0,
                         0,
                         0},
             IgnoredCase{{"s,p,d30"}, {ignored_line("s,p,d30")}, 0, 0, 0},
             IgnoredCase{{"b/msgs2", "s"}, {second_base_line("b/msgs2")}, 1, 0, 0},
         }) {
        SCOPED_TRACE(c.words[0]);
        for (bool dry_run : {false, true}) {
            ScopedTempDir dir;
            write_small_board(dir.path);
            ::mkdir(dir.file("b").c_str(), 0755);
            write_small_board(dir.path + "/b");
            ::rename(dir.file("b/msgs").c_str(), dir.file("b/msgs2").c_str());
            std::vector<std::string> arguments = {"msgs"};
            arguments.insert(arguments.end(), c.words.begin(), c.words.end());
            if (dry_run) {
                arguments.push_back("--dry-run");
            }

            SplitRun run = run_split(dir.path, arguments);

            EXPECT_EQ(run.exit_code, 0) << run.out;
            Screen expected = banner_screen() + screen_lines(c.named);
            if (dry_run) {
                expected += room_line(dir.path, "msgs", true) + dry_run_line();
            }
            EXPECT_TRUE(shows(before_progress(run.out), expected));
            std::string counts =
                crlf({"Killed Messages  Purged     : " + std::to_string(c.killed),
                      "Private/Received Purged     : " + std::to_string(c.received),
                      "Aged Messages    Purged     : " + std::to_string(c.aged)});
            EXPECT_NE(run.out.find(counts), std::string::npos) << run.out;
            EXPECT_EQ(read_file(dir.file("b/msgs2")), small_board().base) << "never packed";
        }
    }
}

TEST(IgnoredWords, QuietRunNamesThemOnStandardError) {
    ScopedTempDir dir;
    write_small_board(dir.path);

    SplitRun run = run_split(dir.path, {"msgs", "sp", "--quiet"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(shows(run.err, on_stderr(ignored_line("sp"), "msgs")));
    EXPECT_EQ(run.out.rfind("Ka-Vexing : msgs\n", 0), 0u) << run.out;
}

TEST(TagsCut, OneWarningBeforeTheProgressLineAndTheTagsAsToday) {
    std::vector<std::string> tags = {std::string(30, 'x')};  // line 1: cut to 25
    for (int i = 2; i <= 27; ++i) {
        tags.push_back("tag " + std::to_string(i));
    }
    // The line names the file, the lines left out of how many, and the line cut.
    const Said warning{"only the first 25 lines", {"26", "27", "27", "1"}, "TAGS.KOR"};
    for (bool dry_run : {false, true}) {
        SCOPED_TRACE(dry_run ? "dry run" : "pack");
        ScopedTempDir dir;
        write_small_board(dir.path, tags);
        std::vector<std::string> arguments = {"msgs"};
        if (dry_run) {
            arguments.push_back("--dry-run");
        }

        SplitRun run = run_split(dir.path, arguments);

        EXPECT_EQ(run.exit_code, 0);
        Screen expected = banner_screen() + warning;
        if (dry_run) {
            expected += room_line(dir.path, "msgs", true) + dry_run_line();
            // The tags as read stand after the notice box and its two empty lines.
            const std::string box_end = "┘\r\n\r\n\r\n";
            size_t tags_read = run.out.find(box_end) + box_end.size();
            std::vector<std::string> shown = {std::string(25, 'x')};
            for (int i = 2; i <= 25; ++i) {
                shown.push_back("tag " + std::to_string(i));
            }
            EXPECT_TRUE(shows(run.out.substr(tags_read), tags_read_lines(shown) + crlf({""})));
        }
        EXPECT_TRUE(shows(before_progress(run.out), expected));
    }
}

// In a sticky folder that is not the user's, only the owner of a file may rename or delete it:
// a backup that belongs to someone else, beside a base and index of the user's own, is refused
// in one line by the pack and the dry run alike, before anything is touched.
TEST(StickyFolder, BackupOfAnotherUserIsRefusedBeforeAnythingIsTouched) {
    ReachableProgram program;
    if (!program.unusable.empty()) {
        GTEST_SKIP() << program.unusable;
    }
    ScopedTempDir dir;
    write_small_board(dir.path);
    write_file(dir.file("msgs.bak"), small_board().base);
    for (const char* name : {"msgs", "msgs.ndx", "TAGS.KOR"}) {
        ASSERT_EQ(::chown(dir.file(name).c_str(), k_other_user, k_other_group), 0);
    }
    ASSERT_EQ(::chmod(dir.path.c_str(), 01777), 0);
    FolderBefore before = folder_before(dir.path);

    RunResult dry = run_as_other_user(program, dir.path, {"msgs", "s", "--dry-run"});
    RunResult run = run_as_other_user(program, dir.path, {"msgs", "s"});

    const Said line{"belongs to another user", {"MSGS.BAK"}, "Unable to pack"};
    for (const RunResult* result : {&dry, &run}) {
        EXPECT_EQ(result->exit_code, 1);
        EXPECT_TRUE(shows(result->output, banner_screen() + line));
    }
    EXPECT_TRUE(untouched(before));
    // The owner of the folder may pack there.
    ASSERT_EQ(::chown(dir.path.c_str(), k_other_user, k_other_group), 0);
    EXPECT_EQ(run_as_other_user(program, dir.path, {"msgs", "s", "--dry-run"}).exit_code, 0);
}

struct RefusalCase {
    const char* what;
    std::function<void(const ScopedTempDir&)> set_up;
    std::string typed;  // the base path
    bool as_other_user;
    Said line;
};

// What is wrong is said in one line, by the pack and the dry run alike, before anything is
// touched.
TEST(Refusals, SayWhatIsWrongBeforeAnythingIsTouched) {
    ReachableProgram program;
    for (const RefusalCase& c : {
             RefusalCase{"a folder as the base",
                         [](const ScopedTempDir& dir) { ::mkdir(dir.file("main").c_str(), 0755); },
                         "main", false, folder_given_line("MAIN", "main")},
             RefusalCase{"a base that may not be read",
                         [](const ScopedTempDir& dir) { ::chmod(dir.file("msgs").c_str(), 0); },
                         "msgs",
                         true,
                         {"Unable to open", {"MSGS", "access denied"}}},
             RefusalCase{"a tags file that may not be read",
                         [](const ScopedTempDir& dir) { ::chmod(dir.file("TAGS.KOR").c_str(), 0); },
                         "msgs",
                         true,
                         {"Unable to read", {"TAGS.KOR", "access denied"}}},
         }) {
        SCOPED_TRACE(c.what);
        if (c.as_other_user && !program.unusable.empty()) {
            std::cout << "[ skipped  ] " << c.what << ": " << program.unusable << "\n";
            continue;
        }
        ScopedTempDir dir;
        write_small_board(dir.path);
        ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
        c.set_up(dir);
        FolderBefore before = folder_before(dir.path);
        auto run_case = [&](const std::vector<std::string>& words) {
            return c.as_other_user ? run_as_other_user(program, dir.path, words)
                                   : run_ka_vex(dir.path, words);
        };

        RunResult run = run_case({c.typed, "s"});
        RunResult dry = run_case({c.typed, "s", "--dry-run"});

        for (const RunResult* result : {&run, &dry}) {
            EXPECT_EQ(result->exit_code, 1);
            EXPECT_TRUE(shows(result->output, banner_screen() + c.line));
        }
        EXPECT_TRUE(untouched(before));
    }
}

}  // namespace
