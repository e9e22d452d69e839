// The message limit M<count>: after S, P and D, the first messages of the base beyond the limit
// are dropped, with their own report line; the new base, its header and the index follow as for
// any dropped message.
#include <ostream>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "temp_dir.h"

namespace {

struct LimitCase {
    const char* what;
    std::vector<std::string> options;
    std::vector<int> kept;  // message numbers, in base order
    int64_t high;
    int64_t killed;
    int64_t received;
    int64_t aged;
    int64_t limit_purged;
    std::vector<int64_t> index;  // empty: the index is left as it was
};

void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.what;
}

class MessageLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(MessageLimit, DropsTheFirstSurvivorsBeyondTheLimit) {
    const LimitCase& c = GetParam();
    std::string today = date_days_ago(0);
    // Six two-block messages: 1 is old, 2 is killed, 5 is received; 7 and 8 do not exist.
    std::vector<MessageSpec> messages;
    for (int i = 1; i <= 6; ++i) {
        MessageSpec spec = message(i);
        spec.date = date_days_ago(2);
        messages.push_back(spec);
    }
    messages[0].date = date_days_ago(30);
    messages[1] = killed(messages[1]);
    messages[4].received = "10:10";
    Board board;
    Bytes old_base = build_base(messages);
    Bytes old_index(32, 0xEE);
    board.write("msgs", old_base);
    board.write("msgs.ndx", old_index);
    std::vector<std::string> arguments = {"msgs"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    RunResult run = run_ka_vex(board.dir.path, arguments);
    if (date_days_ago(0) != today) {
        GTEST_SKIP() << "the date changed during the run";
    }

    Bytes expected = c.kept.empty() ? base_header(0, 0, 0) : Bytes{};
    if (!c.kept.empty()) {
        expected = base_header(static_cast<double>(c.high), c.kept.front(),
                               static_cast<double>(c.kept.size()));
    }
    for (int number : c.kept) {
        expected = expected + message_blocks(messages[static_cast<size_t>(number - 1)]);
    }
    int64_t reclaimed = 2 * 128 * static_cast<int64_t>(6 - c.kept.size());
    EXPECT_EQ(run.exit_code, 0);
    // NOINDEX leaves an index that the dropped messages made wrong: a line after the report.
    Screen screen = banner_screen() + progress_text("MSGS", 0) +
                    report_with_counts(c.killed, c.received, c.aged, reclaimed,
                                       limit_purged_line(c.limit_purged));
    if (c.index.empty()) {
        screen += index_left_line("MSGS.NDX");
    }
    EXPECT_TRUE(shows(run.output, screen));
    EXPECT_TRUE(same_bytes(board.read("msgs"), expected));
    EXPECT_TRUE(
        same_bytes(board.read("msgs.ndx"), c.index.empty() ? old_index : index_bytes(c.index, 32)));
    EXPECT_TRUE(same_bytes(board.read("msgs.bak"), old_base));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageLimit,
    ::testing::Values(
        LimitCase{"BelowTheCount", {"M3"}, {4, 5, 6}, 6, 0, 0, 0, 3, {2, 4, 6}},
        LimitCase{"LowerCase", {"m4"}, {3, 4, 5, 6}, 6, 0, 0, 0, 2, {2, 4, 6, 8}},
        // The killed message is kept: its entry is negative and it counts in the limit.
        LimitCase{"AtTheCount", {"M6"}, {1, 2, 3, 4, 5, 6}, 6, 0, 0, 0, 0, {2, -4, 6, 8, 10, 12}},
        LimitCase{
            "AboveTheCount", {"M100"}, {1, 2, 3, 4, 5, 6}, 6, 0, 0, 0, 0, {2, -4, 6, 8, 10, 12}},
        LimitCase{"NoneKept", {"M0"}, {}, 0, 0, 0, 0, 6, {0}},
        // S drops 2 first; of the five left, 1 and 3 go to the limit.
        LimitCase{"AfterS", {"M3", "S"}, {4, 5, 6}, 6, 1, 0, 0, 2, {2, 4, 6}},
        // P drops 5; of 1, 2, 3, 4 and 6, the first three go.
        LimitCase{"AfterP", {"P", "M2"}, {4, 6}, 6, 0, 1, 0, 3, {2, 0, 4}},
        // D drops 1; of the five left, 2 goes; the first kept message is 3.
        LimitCase{"AfterD", {"D10", "M4"}, {3, 4, 5, 6}, 6, 0, 0, 1, 1, {2, 4, 6, 8}},
        LimitCase{"AfterAllRules", {"S", "P", "D10", "M1"}, {6}, 6, 1, 1, 1, 2, {2}},
        // The last M decides.
        LimitCase{
            "LastLimitCounts", {"M1", "M5"}, {2, 3, 4, 5, 6}, 6, 0, 0, 0, 1, {-2, 4, 6, 8, 10}},
        LimitCase{"WithNoIndex", {"NOINDEX", "M3"}, {4, 5, 6}, 6, 0, 0, 0, 3, {}}),
    [](const ::testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.what); });

TEST(MessageLimitWord, WithoutDigitsIsAnUnknownWordAndShowsNoLimitLine) {
    Board board;
    Bytes old_base = build_base({message(1), message(2)});
    board.write("msgs", old_base);
    board.write("msgs.ndx", Bytes(8, 0));

    RunResult run = run_ka_vex(board.dir.path, {"msgs", "M", "MAX", "M2X"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(shows(run.output, with_ignored(banner_screen(), {"M", "MAX", "M2X"}) +
                                      progress_text("MSGS", 0) + report_screen(0, 0, 0, 0)));
    EXPECT_TRUE(same_bytes(board.read("msgs"), old_base));
}

}  // namespace
