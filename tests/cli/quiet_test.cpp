// --quiet: the same pack, files and exit codes as without it, with output fit for a log: text
// alone with LF line ends on standard output, and each warning or error as one line on standard
// error that names the base.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "console/console.h"
#include "console/runtime_error.h"
#include "fileio/dos_file.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

// Neither CR, ESC nor BEL: nothing a log should not hold.
bool plain_text(const std::string& text) {
    // LF is not in the set, so the log's line ends pass. The hex escape ends at the next
    // backslash, which leaves \a as a character of its own.
    return text.find_first_of("\r\x1b\a") == std::string::npos;
}

// The console calls run in a forked child, so the quiet mode and the terminal flag set there do
// not reach the other tests of this process.
TEST(Quiet, ConsoleWritesTextAloneAndAlertsToStandardError) {
    SplitRun run = run_split_forked(".", {}, [] {
        console_set_terminal(true);  // even a terminal gets no colour or clearing
        // This prefix is expected before both alerts on standard error and before none of the text
        // on standard output.
        console_set_quiet("ka-vex: X: ");
        console_clear_screen();
        console_set_attribute(k_banner_attribute);
        console_write("Ka-Vexing : X");
        // The expected output holds no dot at all: progress marks are dropped, while the line they
        // would follow stays open.
        for (int i = 0; i < 30; ++i) {
            console_write(".");
        }
        console_beep();
        console_new_lines(2);  // ends the open line, adds no empty one
        console_write_line("");
        console_write_line("Count : 3");
        // This line gets no end of its own. The LF expected after it has to come from the alert,
        // which ends an open line first.
        console_write("Open line");
        console_write_alert("Something went wrong", false);
        console_write_alert("And this too");
        // Ends the child before ka-vex itself would run with the empty word list. No stdio buffer
        // is flushed here, so the console calls must have written their text out by now.
        _exit(0);
    });
    EXPECT_EQ(run.out, "Ka-Vexing : X\nCount : 3\nOpen line\n");
    EXPECT_EQ(run.err, "ka-vex: X: Something went wrong\nka-vex: X: And this too\n");
}

TEST(Quiet, SamePackAsOnTheScreenWithTheCountsAlone) {
    for (const std::vector<std::string>& words : {
             std::vector<std::string>{"msgs", "s", "p", "d365", "--quiet"},
             std::vector<std::string>{"--QUIET", "msgs", "s", "p", "d365", "n"},  // first, N
             std::vector<std::string>{"msgs", "--quiet", "--dry-run", "s"},
         }) {
        SCOPED_TRACE(words[0] + " " + words[1]);
        // A pack changes its folder, so each run gets its own copy of the same board.
        ScopedTempDir screen_dir;
        ScopedTempDir quiet_dir;
        write_small_board(screen_dir.path, {"---"});
        write_small_board(quiet_dir.path, {"---"});
        std::vector<std::string> screen_words;
        for (const std::string& word : words) {
            // These are the two spellings used in the cases above. Another one would have to be
            // added here, or the run for the screen would be quiet as well.
            if (word != "--quiet" && word != "--QUIET") {
                screen_words.push_back(word);
            }
        }

        SplitRun screen = run_split(screen_dir.path, screen_words);
        SplitRun quiet = run_split(quiet_dir.path, words);

        EXPECT_EQ(quiet.exit_code, 0);
        EXPECT_EQ(screen.exit_code, quiet.exit_code);
        // Comparing the two folders with each other lets one check serve the pack, the pack with N
        // and the dry run.
        EXPECT_EQ(snapshot(quiet_dir.path), snapshot(screen_dir.path));
        EXPECT_EQ(quiet.err, "");
        EXPECT_TRUE(plain_text(quiet.out)) << quiet.out;
        // Every line of the log stands, with a CR LF, on the screen; the log holds the progress
        // line, ended, and the counts.
        EXPECT_NE(quiet.out.find("Ka-Vexing : msgs\n"), std::string::npos) << quiet.out;
        EXPECT_NE(quiet.out.find("\nTotal Space      Reclaimed  : "), std::string::npos);
        size_t start = 0;
        // The step moves start past the LF before it searches again. With "A\nBC\n" the pairs are
        // 0 and 1, then 2 and 4, and the search from 5 ends the loop.
        for (size_t end = quiet.out.find('\n'); end != std::string::npos;
             start = end + 1, end = quiet.out.find('\n', start)) {
            std::string line = quiet.out.substr(start, end - start);
            // True for a line that does not begin with this word. The progress line is passed over
            // because it was matched whole above.
            if (line.rfind("Ka-Vexing", 0) != 0) {
                // The CR LF on both sides makes the match a whole line, not a part of a longer
                // one.
                EXPECT_NE(screen.out.find("\r\n" + line + "\r\n"), std::string::npos) << line;
            }
        }
        EXPECT_EQ(quiet.out.find("Thanks for using"), std::string::npos);
    }
}

// One failing run: its words, the state of the board and what each output stream must hold. A null
// hook means that no fault is injected.
struct FailureCase {
    const char* what;
    std::vector<std::string> words;
    bool tags_file;
    DosFaultHook hook;
    int exit_code;
    std::vector<Said> error_lines;  // the lines of standard error, each naming the base first
    std::string out;                // standard output, whole
};

TEST(Quiet, EveryFailureIsOneLineOnStandardErrorNamingTheBase) {
    const Said pack_failed{"left as it was", {"msgs"}, "ka-vex: msgs: Pack failed"};
    // The first three cases stop before the progress line, so standard output stays empty. The two
    // with a hook fail once the pack has begun: the progress line stands, and the DOS error is
    // followed by pack_failed.
    for (const FailureCase& c : {
             FailureCase{"no tags file",
                         {"msgs", "--quiet"},
                         false,
                         nullptr,
                         1,
                         {{"", {}, "ka-vex: msgs: Unable to find : TAGS.KOR"}},
                         ""},
             FailureCase{"bad days",
                         {"msgs", "dx", "--quiet"},
                         true,
                         nullptr,
                         1,
                         {{"", {}, "ka-vex: msgs: Error in Purge Days Specification"}},
                         ""},
             FailureCase{"no base",
                         {"--quiet", "nope"},
                         true,
                         nullptr,
                         1,
                         {{"", {}, "ka-vex: nope: Unable to find : nope"}},
                         ""},
             FailureCase{"disk full",
                         {"msgs", "--quiet"},
                         true,
                         first_write_full,
                         1,
                         {{"", {}, "ka-vex: msgs: DOS error [disk full] on msgs"}, pack_failed},
                         "Ka-Vexing : msgs\n"},
             FailureCase{
                 "backup name refused",
                 {"msgs", "--quiet"},
                 true,
                 every_link_refused,
                 1,
                 {{"", {}, "ka-vex: msgs: DOS error [access denied] on msgs.bak.ka-vex-tmp"},
                  pack_failed},
                 "Ka-Vexing : msgs\n"},
         }) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        write_small_board(dir.path);
        if (!c.tags_file) {
            ::unlink(dir.file("TAGS.KOR").c_str());
        }
        // Taken after the tags file is removed, so that its absence counts as the state to be
        // kept.
        FolderBefore before = folder_before(dir.path);

        // A hook is set inside the forked child, so it cannot stay in force for the next case.
        SplitRun run = c.hook == nullptr ? run_split(dir.path, c.words)
                                         : run_split_forked(dir.path, c.words,
                                                            [&] { dos_set_fault_hook(c.hook); });

        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(plain_text(run.err)) << run.err;
        Screen err;
        for (const Said& line : c.error_lines) {
            err += piped(line);
        }
        EXPECT_TRUE(shows(run.err, err));
        // For the two cases with a hook this also bears out the "left as it was" they report: no
        // half-made file or backup may remain.
        EXPECT_TRUE(untouched(before));
    }
}

}  // namespace
