// Command lines as a sysop types them, slips and their correct forms: a D split from its days,
// --help, --version and --dry-run before or after the base path, an unknown word that begins
// with "-" in the place of the base path. Each gives its exit code and its screen, and only a
// pack changes the folder.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "temp_dir.h"

namespace {

// A board of four messages of two blocks each: 1 from today, 2 from five days ago, 3 from sixty
// days ago, 4 from today but killed.
struct CommandBoard : Board {
    CommandBoard() : Board({"--- Relay"}) {
        std::vector<MessageSpec> messages = {message(1), message(2), message(3),
                                             killed(message(4))};
        messages[0].date = date_days_ago(0);
        messages[1].date = date_days_ago(5);
        messages[2].date = date_days_ago(60);
        messages[3].date = date_days_ago(0);
        write("msgs", build_base(messages));
        write("msgs.ndx", Bytes(16, 0));
    }
};

struct StopCase {
    std::vector<std::string> arguments;
    Screen screen_after_banner;
    bool tags_file = true;
};

// Each stops with exit code 1 after the banner and its screen, every file as it was.
TEST(CommandLine, SlipsStopBeforeAnythingIsTouched) {
    const Screen usage = usage_screen();
    const StopCase cases[] = {
        // A D split from its days would purge all but today's messages: refused, both words named.
        {{"msgs", "d", "30"}, split_days_line("d", "30")},
        {{"msgs", "S", "D", "365", "N"}, split_days_line("D", "365")},
        {{"msgs", "d", "007", "--dry-run"}, split_days_line("d", "007")},
        {{"msgs", "D7", "d", "30"}, split_days_line("d", "30")},
        // The D error as it was: no words named, no line end.
        {{"msgs", "DX"}, std::string("Error in Purge Days Specification")},
        // The tags file is looked for before any option word.
        {{"msgs", "d", "30"}, std::string("(the line naming the folder looked in)"), false},
        // An unknown word that begins with "-" where the base path stands.
        {{"-x"}, unknown_option_line("-x")},
        {{"-x", "msgs"}, unknown_option_line("-x")},
        {{"--dry-run", "-msgs"}, unknown_option_line("-msgs")},
        {{"-msgs", "--dry-run"}, unknown_option_line("-msgs")},
        // No base path at all.
        {{"--dry-run"}, usage},
        {{"--DRY-RUN", "--dry-run"}, usage},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        CommandBoard board;
        if (!c.tags_file) {
            std::filesystem::remove(board.file("TAGS.KOR"));
        }
        FolderBefore before = folder_before(board.dir.path);

        RunResult run = run_ka_vex(board.dir.path, c.arguments);

        EXPECT_EQ(run.exit_code, 1);
        Screen screen = c.tags_file ? c.screen_after_banner : no_tags_line(board.dir.path);
        EXPECT_TRUE(shows(run.output, banner_screen() + screen));
        EXPECT_TRUE(untouched(before));
    }
}

struct SameCase {
    std::vector<std::string> slip;
    std::vector<std::string> correct;
    int exit_code;
    std::string shown;  // a line the screen holds, so that both cannot fail alike
};

// The long words stand anywhere: each command line gives the screen and exit code of its correct
// form, and neither changes the folder.
TEST(CommandLine, LongWordsStandAnywhere) {
    const SameCase cases[] = {
        {{"--dry-run", "msgs", "s", "d30"}, {"msgs", "s", "d30", "--dry-run"}, 0, "Dry run : "},
        {{"--DRY-RUN", "msgs"}, {"msgs", "--dry-run"}, 0, "Dry run : "},
        {{"msgs", "--dry-run", "s"}, {"msgs", "s", "--dry-run"}, 0, "Dry run : "},
        {{"--help", "msgs"}, {"--help"}, 0, "What p drops"},
        {{"msgs", "s", "--help"}, {"--help"}, 0, "What p drops"},
        {{"-h", "msgs"}, {"--help"}, 0, "What p drops"},
        // --help and --version come before the words are read: a faulty one does not speak.
        {{"msgs", "DX", "-x", "--Help"}, {"--help"}, 0, "What p drops"},
        {{"--version", "msgs"}, {"--version"}, 0, "ka-vex " KA_VEX_VERSION "\r\n"},
        {{"msgs", "N", "--version"}, {"--version"}, 0, "ka-vex " KA_VEX_VERSION "\r\n"},
        // The first of the two decides.
        {{"--version", "--help"}, {"--version"}, 0, "ka-vex " KA_VEX_VERSION "\r\n"},
        {{"--help", "--version"}, {"--help"}, 0, "What p drops"},
        // A base path that begins with "-" is given with its folder.
        {{"--dry-run", "./-msgs"}, {"./-msgs", "--dry-run"}, 0, "Ka-Vexing : ./-MSGS"},
    };
    for (const SameCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.slip));
        CommandBoard board;
        std::filesystem::copy_file(board.file("msgs"), board.file("-msgs"));
        std::filesystem::copy_file(board.file("msgs.ndx"), board.file("-msgs.ndx"));
        FolderBefore before = folder_before(board.dir.path);

        RunResult correct = run_ka_vex(board.dir.path, c.correct);
        RunResult slip = run_ka_vex(board.dir.path, c.slip);

        EXPECT_EQ(correct.exit_code, c.exit_code);
        EXPECT_NE(correct.output.find(c.shown), std::string::npos) << correct.output;
        EXPECT_EQ(slip.exit_code, correct.exit_code);
        EXPECT_EQ(slip.output, correct.output);
        EXPECT_TRUE(untouched(before));
    }
}

// A bare D with no word of digits after it stays 0 days: the pack drops all but today's
// messages, as it did before.
TEST(CommandLine, BareDStaysZeroDaysAndD30IsItsCorrectForm) {
    struct PackCase {
        std::vector<std::string> arguments;
        int64_t aged;
    } const cases[] = {
        {{"msgs", "s", "d"}, 2},
        {{"msgs", "d", "s"}, 2},
        {{"msgs", "d", "3O", "s"}, 2},  // a letter O among the digits: an unknown word, ignored
        {{"msgs", "s", "d30"}, 1},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        std::string today = date_days_ago(0);
        CommandBoard board;
        const size_t old_size = board.read("msgs").size();

        RunResult run = run_ka_vex(board.dir.path, c.arguments);
        if (date_days_ago(0) != today) {
            GTEST_SKIP() << "the date changed during the run";
        }

        const int64_t dropped_blocks = 2 * (1 + c.aged);
        EXPECT_EQ(run.exit_code, 0);
        Screen screen = banner_screen();
        if (c.arguments.size() == 4) {
            screen += ignored_line(c.arguments[2]);
        }
        screen += progress_text("MSGS", 0) + report_screen(1, 0, c.aged, dropped_blocks * 128);
        EXPECT_TRUE(shows(run.output, screen));
        EXPECT_EQ(board.read("msgs").size(), old_size - static_cast<size_t>(dropped_blocks) * 128);
        EXPECT_EQ(board.read("msgs.bak").size(), old_size);
    }
}

}  // namespace
