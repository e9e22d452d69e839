// The damaged original outlives every later night: the pack that found damage that may hide a
// message keeps the old files as its backups, the next pack sets them aside with their pair
// instead of replacing them, and every pack after names them with their size; a check of the
// set-aside base finds its index beside it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "console/exit_codes.h"
#include "damaged_bases.h"

namespace {

TEST(DamagedOriginal, OutlivesThreeNightsAndIsNamedEachNight) {
    for (bool delete_backups : {false, true}) {
        SCOPED_TRACE(delete_backups ? "with N" : "without N");
        LongCountBase damaged = long_count_base(date_days_ago(10));
        Board board;
        board.write("msgs", damaged.base);
        board.write("msgs.ndx", damaged.index);
        std::vector<std::string> night = {"msgs", "s", "p", "d365"};
        if (delete_backups) {
            night.push_back("n");
        }
        const Said set_aside{"the original it found damaged",
                             {"msgs.bak.ka-vex-kept", "msgs.bdx.ka-vex-kept"},
                             "Set aside the backups of the last pack"};
        const Said named{"until you delete it",
                         {"msgs.bak.ka-vex-kept", std::to_string(damaged.base.size())},
                         "Kept aside by an earlier run"};

        RunResult first = run_ka_vex(board.dir.path, night);
        EXPECT_EQ(first.exit_code, k_exit_damage_kept) << first.output;
        EXPECT_TRUE(same_bytes(board.read("msgs.bak"), damaged.base));

        for (int n = 2; n <= 4; ++n) {
            SCOPED_TRACE(testing::Message() << "night " << n);
            node_kills_the_first_message(board);
            RunResult run = run_ka_vex(board.dir.path, night);
            EXPECT_EQ(run.exit_code, 0) << run.output;
            // Set aside once, on the first night after; named on every night after that.
            EXPECT_EQ(line_saying(run.output, set_aside) != "", n == 2) << run.output;
            EXPECT_EQ(line_saying(run.output, named) != "", n > 2) << run.output;
            EXPECT_TRUE(same_bytes(board.read("msgs.bak.ka-vex-kept"), damaged.base));
            EXPECT_TRUE(same_bytes(board.read("msgs.bdx.ka-vex-kept"), damaged.index));
        }

        RunResult check = run_ka_vex(board.dir.path, {"msgs.bak.ka-vex-kept", "--check"});
        EXPECT_EQ(check.exit_code, k_exit_damage_found) << check.output;
        EXPECT_TRUE(ends_saying(check.output, damage_found_line("MSGS.BAK.KA-VEX-KEPT")))
            << check.output;
    }
}

// Damage that cannot hide a message sets nothing aside: its backups are replaced as ever.
TEST(DamagedOriginal, DamageThatHidesNoMessageSetsNothingAside) {
    for (const DamagedBase& c : damaged_bases()) {
        if (c.hides_messages) {
            continue;
        }
        SCOPED_TRACE(c.what);
        Board board;
        board.write("msgs", c.base);
        board.write("msgs.ndx", c.index);
        ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "s"}).exit_code, 0);
        node_kills_the_first_message(board);
        Bytes night_two = board.read("msgs");

        RunResult run = run_ka_vex(board.dir.path, {"msgs", "s"});

        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(run.output.find("ka-vex-kept"), std::string::npos) << run.output;
        EXPECT_TRUE(same_bytes(board.read("msgs.bak"), night_two));
    }
}

}  // namespace
