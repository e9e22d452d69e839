// The check of a base (--check) as a sysop runs it: the screen and the exit code for a sound base
// and for each damaged base of the shared table, a base packed by ka-vex and the real base found
// sound, nothing changed on the disk; and N on each damaged base, which keeps the backups when
// the damage may hide a message.
#include <algorithm>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "console/exit_codes.h"
#include "damaged_bases.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A folder without a tags file, holding the base and its index.
struct CheckFolder {
    ScopedTempDir dir;
    CheckFolder(const Bytes& base, const Bytes& index) {
        write_file(dir.file("MSGS"), base);
        write_file(dir.file("MSGS.NDX"), index);
    }
};

// The check's count lines, each known by its label and holding its number, in this order.
Screen counts_lines(const std::vector<int64_t>& numbers, bool with_index = true) {
    static const char* k_labels[] = {"Messages",
                                     "Active Messages",
                                     "Killed Messages",
                                     "Blocks Not in Any Message",
                                     "Block Counts Over a Header",
                                     "Messages Cut Off at the End",
                                     "Bytes After the Last Block",
                                     "Numbers Not Increasing",
                                     "Entries Pointing Elsewhere",
                                     "Messages With No Entry",
                                     "Entries With No Message",
                                     "Messages Past the Index"};
    Screen lines;
    for (size_t i = 0; i < numbers.size() && (with_index || i < 8); ++i) {
        lines += Said{"", {std::to_string(numbers[i])}, k_labels[i]};
    }
    return lines;
}

// The check's screen: the base named, its counts, and the verdict naming it.
Screen check_screen(const Screen& counts) {
    return banner_screen() + Said{"Checking", {"MSGS"}} + crlf({""}) + counts + crlf({""}) +
           sound_line("MSGS");
}

TEST(Check, SoundBaseScreenNeedsNoTagsFile) {
    CheckFolder folder(sound_base(), sound_index());
    FolderBefore before = folder_before_with_times(folder.dir.path);

    RunResult run = run_ka_vex(folder.dir.path, {"--check", "msgs"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(
        shows(run.output, check_screen(counts_lines({10, 8, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}))));
    EXPECT_TRUE(untouched(before));
}

TEST(Check, NoIndexLeavesTheIndexOut) {
    CheckFolder folder(sound_base(), {});
    fs::remove(folder.dir.file("MSGS.NDX"));

    RunResult run = run_ka_vex(folder.dir.path, {"msgs", "NOINDEX", "--check"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(shows(run.output, check_screen(counts_lines({10, 8, 2, 0, 0, 0, 0, 0}, false))));
}

class CheckDamaged : public ::testing::TestWithParam<DamagedBase> {};

TEST_P(CheckDamaged, NamesTheDamageExitTwoAndChangesNothing) {
    const DamagedBase& c = GetParam();
    CheckFolder folder(c.base, c.index);
    FolderBefore before = folder_before_with_times(folder.dir.path);

    RunResult run = run_ka_vex(folder.dir.path, {"msgs", "--check"});

    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.output.find("\r\n" + c.place_line + "\r\n"), std::string::npos) << run.output;
    EXPECT_TRUE(ends_saying(run.output, damage_found_line("MSGS")));
    EXPECT_TRUE(untouched(before));
}

// N keeps both backups when the damage may hide a message (exit 96, one line); numbers that do
// not rise and a wrong index do not stop it.
TEST_P(CheckDamaged, BackupsKeptByNOnlyForDamageThatMayHideAMessage) {
    const DamagedBase& c = GetParam();
    Board board;
    board.write("msgs", c.base);
    board.write("msgs.ndx", c.index);

    RunResult run = run_ka_vex(board.dir.path, {"msgs", "S", "N"});

    bool backups = fs::exists(board.file("msgs.bak")) && fs::exists(board.file("msgs.bdx"));
    if (c.hides_messages) {
        EXPECT_EQ(run.exit_code, k_exit_damage_kept);
        EXPECT_TRUE(backups);
        EXPECT_TRUE(same_bytes(board.read("msgs.bak"), c.base));
        EXPECT_TRUE(run.output.ends_with(" : MSGS.BAK and MSGS.BDX\r\n")) << run.output;
        EXPECT_NE(run.output.find("\r\nBackups kept, the old base holds "), std::string::npos);
    } else {
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_FALSE(fs::exists(board.file("msgs.bak")) || fs::exists(board.file("msgs.bdx")));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckDamaged, ::testing::ValuesIn(damaged_bases()),
                         [](const ::testing::TestParamInfo<DamagedBase>& p) {
                             return std::string(p.param.what);
                         });

// A base of random messages (killed or not, of 1 to 12 blocks, with numbers that skip), packed
// by ka-vex with S: the packed base and its index are sound by the check.
TEST(Check, BasePackedByKaVexIsSound) {
    std::mt19937 random(20);
    std::vector<MessageSpec> messages;
    double number = 1;
    for (int i = 0; i < 300; ++i) {
        number += 1 + static_cast<double>(random() % 3 == 0 ? random() % 4 : 0);
        MessageSpec spec = message(number, filler_text(random() % (11 * 128)));
        messages.push_back(random() % 4 == 0 ? killed(spec) : spec);
    }
    Board board;
    board.write("msgs", build_base(messages));
    board.write("msgs.ndx", Bytes(4096, 0));
    ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "S"}).exit_code, 0);

    RunResult run = run_ka_vex(board.dir.path, {"msgs", "--check"});

    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(ends_saying(run.output, sound_line("MSGS")));
}

TEST(Check, RealBaseIsSound) {
    const std::string base = std::string(KA_VEX_REAL_BASE_DIR) + "/test";
    if (!fs::exists(base)) {
        GTEST_SKIP() << "no real base at " << KA_VEX_REAL_BASE_DIR;
    }
    ScopedTempDir dir;

    RunResult run = run_ka_vex(dir.path, {base, "--check"});

    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find(crlf({"Messages                    : 4"})), std::string::npos);
    // The base named by its whole path, upper-cased.
    std::string shown = base;
    std::transform(shown.begin(), shown.end(), shown.begin(), [](char ch) {
        return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
    });
    EXPECT_TRUE(ends_saying(run.output, sound_line(shown)));
}

// What the check cannot check: one line, exit 1.
TEST(Check, CannotCheckEndsWithOneLine) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool index_present;
        Screen line;
    };
    for (const Case& c : {
             Case{"no base", {"other", "--check"}, true, crlf({"Unable to find : OTHER"})},
             Case{"no index", {"msgs", "--check"}, false, crlf({"Unable to find : MSGS.NDX"})},
             Case{"the index named",
                  {"msgs.ndx", "--check", "noindex"},
                  true,
                  index_given_line("MSGS.NDX")},
             Case{"a bad option", {"msgs", "--check", "-x"}, true, unknown_option_line("-x")},
         }) {
        SCOPED_TRACE(c.what);
        CheckFolder folder(sound_base(), sound_index());
        if (!c.index_present) {
            fs::remove(folder.dir.file("MSGS.NDX"));
        }
        RunResult run = run_ka_vex(folder.dir.path, c.arguments);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(shows(run.output, banner_screen() + c.line));
    }
}

TEST(Check, HelpAndVersionStillWinAnywhere) {
    ScopedTempDir dir;
    EXPECT_EQ(run_ka_vex(dir.path, {"--check", "msgs", "--version"}).output.substr(0, 7),
              "ka-vex ");
    RunResult help = run_ka_vex(dir.path, {"msgs", "--check", "-h"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("--check"), std::string::npos);
    EXPECT_EQ(run_ka_vex(dir.path, {"--check"}).output, banner_screen() + usage_screen());
}

}  // namespace
