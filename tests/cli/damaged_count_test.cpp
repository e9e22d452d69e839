// A base whose block count runs over the headers after it, packed and checked as a sysop runs
// ka-vex: the messages after the damage survive, the check says where it is, and one warning
// line says that the backups keep the old base.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "console/exit_codes.h"
#include "damaged_bases.h"
#include "split_run.h"

namespace {

namespace fs = std::filesystem;

const Said k_warning = damage_line("MSGS", k_damage_hides);

// A board holding the base of 30 messages whose message 9 counts 60 blocks, dated ten days ago,
// under an upper-case name, which every line shows as it is.
struct LongCountBoard {
    LongCountBase made = long_count_base(date_days_ago(10));
    Board board;
    LongCountBoard() {
        board.write("MSGS", made.base);
        board.write("MSGS.NDX", made.index);
    }
};

TEST(DamagedCount, PackKeepsTheMessagesAfterItAndWarnsOnce) {
    LongCountBoard b;

    SplitRun run = run_split(b.board.dir.path, {"MSGS", "s", "p", "d365", "--quiet"});

    EXPECT_EQ(run.exit_code, k_exit_damage_kept);
    EXPECT_TRUE(shows(run.err, on_stderr(k_warning, "MSGS")));
    EXPECT_NE(run.out.find("\nBlock Counts Over a Header  : 1\n"), std::string::npos) << run.out;
    EXPECT_TRUE(same_bytes(b.board.read("MSGS.BAK"), b.made.base));
    // The packed base holds all 30 messages, message 9 with the count of the blocks copied.
    Bytes packed = b.board.read("MSGS");
    EXPECT_TRUE(same_bytes(packed, base_header(30, 1, 30) + blocks_of(b.made.messages)));
    EXPECT_TRUE(same_bytes(b.board.read("MSGS.NDX"), b.made.index));

    SplitRun check = run_split(b.board.dir.path, {"MSGS", "--check", "--quiet"});
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_NE(check.out.find("\nMessages                    : 30\n"), std::string::npos);
}

TEST(DamagedCount, CheckOfTheDamagedBaseReadsEveryMessage) {
    LongCountBoard b;

    RunResult run = run_ka_vex(b.board.dir.path, {"MSGS", "--check"});

    EXPECT_EQ(run.exit_code, 2);
    for (const char* line : {
             "Messages                    : 30",
             "Active Messages             : 30",
             "Block Counts Over a Header  : 1",
             "Messages With No Entry      : 0",
             "Entries With No Message     : 0",
             "Message 9 at block 27 counts 60 blocks, over the header at block 29 (message 10)",
         }) {
        EXPECT_NE(run.output.find("\r\n" + std::string(line) + "\r\n"), std::string::npos)
            << line << "\n"
            << run.output;
    }
    EXPECT_TRUE(ends_saying(run.output, damage_found_line("MSGS")));
}

// On the screen the warning comes after the box; with N the backups' line says it alone.
TEST(DamagedCount, WarningFollowsTheBoxAndNSaysItInItsOwnLine) {
    LongCountBoard screen;
    RunResult run = run_ka_vex(screen.board.dir.path, {"MSGS", "s"});
    EXPECT_EQ(run.exit_code, k_exit_damage_kept);
    std::string box_bottom = "  └";
    for (int i = 0; i < 66; ++i) {
        box_bottom += "─";
    }
    box_bottom += "┘";
    size_t box_end = run.output.rfind(box_bottom);
    ASSERT_NE(box_end, std::string::npos) << run.output;
    EXPECT_TRUE(shows(run.output.substr(box_end), crlf({box_bottom, "", ""}) + k_warning));

    LongCountBoard with_n;
    SplitRun n = run_split(with_n.board.dir.path, {"MSGS", "s", "n", "--quiet"});
    EXPECT_EQ(n.exit_code, k_exit_damage_kept);
    EXPECT_TRUE(shows(
        n.err, on_stderr({k_damage_hides, {"MSGS.BAK", "MSGS.BDX"}, "Backups kept"}, "MSGS")));
    EXPECT_TRUE(fs::exists(with_n.board.file("MSGS.BAK")));
}

}  // namespace
