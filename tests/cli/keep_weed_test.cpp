// The least count K<count> (D never brings the kept messages below it: the last aged messages
// stay) and the weed W (a later exact copy of a kept message goes): each checked against the new
// base, its header and index built by hand, and the report's lines.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

// The line of a K option above the M option, naming both words.
Said k_above_limit(std::string_view k, std::string_view m) {
    return {"K keeps more", {std::string(k), std::string(m)}};
}

const std::string k_total_label = "Total Space      Reclaimed  : ";
const std::string k_aged_label = "Aged Messages    Purged     : ";

Said kept_back_line(int64_t n) {
    return {"Kept Back", {std::to_string(n)}};
}
Said duplicate_line(int64_t n) {
    return {"Duplicate Messages", {std::to_string(n)}};
}

// The expected base: the header's three counts and the kept messages' blocks, in base order.
Bytes packed_base(const std::vector<MessageSpec>& written, int64_t high) {
    if (written.empty()) {
        return base_header(0, 0, 0);
    }
    return base_header(static_cast<double>(high), written.front().number,
                       static_cast<double>(written.size())) +
           blocks_of(written);
}

// The report's counts; -1 where the option is not given and its line is not shown.
struct Counts {
    int64_t killed = 0;
    int64_t received = 0;
    int64_t aged = 0;
    int64_t kept_back = -1;
    int64_t limit = -1;
    int64_t duplicates = -1;
};

// The screen of the run: the Kept Back line after the Aged line, the Limit and Duplicate lines
// before the space line.
Screen expected_screen(size_t dots, const Counts& n, int64_t reclaimed) {
    std::string run = run_screen("MSGS", dots, n.killed, n.received, n.aged, reclaimed);
    size_t after_aged = run.find("\r\n", run.find(k_aged_label)) + 2;
    size_t total = run.find(k_total_label);
    Screen screen = run.substr(0, after_aged);
    if (n.kept_back >= 0) {
        screen += kept_back_line(n.kept_back);
    }
    screen += run.substr(after_aged, total - after_aged);
    if (n.limit >= 0) {
        screen += limit_purged_line(n.limit);
    }
    if (n.duplicates >= 0) {
        screen += duplicate_line(n.duplicates);
    }
    return screen + run.substr(total);
}

// Writes the base and the index as msgs and msgs.ndx and packs them with the option words.
RunResult pack_board(const Board& board, const Bytes& base, const Bytes& index,
                     const std::vector<std::string>& options) {
    board.write("msgs", base);
    board.write("msgs.ndx", index);
    std::vector<std::string> arguments = {"msgs"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return run_ka_vex(board.dir.path, arguments);
}

// ---------------------------------------------------------------------------------------------
// K. Eight two-block messages: 2 is killed, 4 received, 1, 2, 3, 5 and 7 are 30 days old (D10
// drops them), the rest 2 days old. S, P and D10 leave 6 and 8; D alone drops 1, 3, 5 and 7.

struct KeepCase {
    const char* what;
    std::vector<std::string> options;
    std::vector<int> kept;  // message numbers, in base order
    int64_t high;
    Counts counts;
    std::vector<int64_t> index;
};

void PrintTo(const KeepCase& c, std::ostream* out) {
    *out << c.what;
}

class KeepLeast : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepLeast, KeepsTheLastAgedMessagesBackUpToTheCount) {
    const KeepCase& c = GetParam();
    std::string today = date_days_ago(0);
    std::vector<MessageSpec> messages;
    for (int i = 1; i <= 8; ++i) {
        MessageSpec spec = message(i);
        bool old = i == 1 || i == 2 || i == 3 || i == 5 || i == 7;
        spec.date = date_days_ago(old ? 30 : 2);
        messages.push_back(spec);
    }
    messages[1] = killed(messages[1]);
    messages[3].received = "10:10";
    Board board;
    Bytes old_base = build_base(messages);

    RunResult run = pack_board(board, old_base, Bytes(32, 0xEE), c.options);
    if (date_days_ago(0) != today) {
        GTEST_SKIP() << "the date changed during the run";
    }

    std::vector<MessageSpec> written;
    for (int number : c.kept) {
        written.push_back(messages[static_cast<size_t>(number - 1)]);
    }
    int64_t reclaimed = 2 * 128 * static_cast<int64_t>(8 - c.kept.size());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(shows(run.output, expected_screen(0, c.counts, reclaimed)));
    EXPECT_TRUE(same_bytes(board.read("msgs"), packed_base(written, c.high)));
    EXPECT_TRUE(same_bytes(board.read("msgs.ndx"), index_bytes(c.index, 32)));
    EXPECT_TRUE(same_bytes(board.read("msgs.bak"), old_base));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepLeast,
    ::testing::Values(
        // Counts: killed, received, aged, kept back, limit, duplicates (-1: no line).
        // S, P and D leave two: K at or below that keeps nothing back.
        KeepCase{
            "BelowWhatTheRulesLeave", {"S", "P", "D10", "K1"}, {6, 8}, 8, {1, 1, 4, 0}, {2, 0, 4}},
        KeepCase{
            "AtWhatTheRulesLeave", {"s", "p", "d10", "k2"}, {6, 8}, 8, {1, 1, 4, 0}, {2, 0, 4}},
        // Two more are needed: the last two aged messages, 7 and 5, stay.
        KeepCase{"AboveWhatTheRulesLeave",
                 {"S", "P", "D10", "K4"},
                 {5, 6, 7, 8},
                 8,
                 {1, 1, 2, 2},
                 {2, 4, 6, 8}},
        KeepCase{"OneAboveKeepsTheLastAged",
                 {"S", "P", "D10", "K3"},
                 {6, 7, 8},
                 8,
                 {1, 1, 3, 1},
                 {2, 4, 6}},
        // Every aged message is kept back, and S and P still drop theirs.
        KeepCase{"AboveEveryAgedMessage",
                 {"S", "P", "D10", "K100"},
                 {1, 3, 5, 6, 7, 8},
                 8,
                 {1, 1, 0, 4},
                 {2, 0, 4, 0, 6, 8, 10, 12}},
        // Without S and P the killed and received messages count among those kept.
        KeepCase{"WithDAlone", {"D10", "K5"}, {4, 5, 6, 7, 8}, 8, {0, 0, 3, 2}, {2, 4, 6, 8, 10}},
        // M acts after K: at K's count it drops none; when S, P and D leave more than K, M
        // drops the first of them.
        KeepCase{"WithALimitAtTheCount",
                 {"S", "P", "D10", "K4", "M4"},
                 {5, 6, 7, 8},
                 8,
                 {1, 1, 2, 2, 0},
                 {2, 4, 6, 8}},
        KeepCase{"WithALimitBelowWhatTheRulesLeave",
                 {"S", "P", "D10", "K1", "M1"},
                 {8},
                 8,
                 {1, 1, 4, 0, 1},
                 {2}},
        // Without D nothing is kept back.
        KeepCase{"WithoutD",
                 {"S", "P", "K10"},
                 {1, 3, 5, 6, 7, 8},
                 8,
                 {1, 1, 0, 0},
                 {2, 0, 4, 0, 6, 8, 10, 12}},
        // W acts after K and may leave fewer: the aged 5 and 7 are copies of each other, and so
        // are the recent 6 and 8 (same fields, date and text).
        KeepCase{
            "WithTheWeed", {"S", "P", "D10", "K4", "W"}, {5, 6}, 6, {1, 1, 2, 2, -1, 2}, {2, 4}}),
    [](const ::testing::TestParamInfo<KeepCase>& p) { return std::string(p.param.what); });

TEST(KeepLeastWord, AboveTheLimitStopsTheRunBeforeAnythingIsMade) {
    Board board;
    board.write("msgs", build_base({message(1), message(2)}));
    board.write("msgs.ndx", Bytes(8, 0));
    FolderBefore before = folder_before_with_times(board.dir.path);

    RunResult run = run_ka_vex(board.dir.path, {"msgs", "k3", "S", "M2"});

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(shows(run.output, banner_screen() + k_above_limit("k3", "M2")));
    EXPECT_TRUE(untouched(before));
}

TEST(KeepLeastWord, WithoutDigitsIsAnUnknownWordAndShowsNoKeptBackLine) {
    Board board;
    Bytes old_base = build_base({message(1), message(2)});
    board.write("msgs", old_base);
    board.write("msgs.ndx", Bytes(8, 0));

    RunResult run = run_ka_vex(board.dir.path, {"msgs", "K", "KEEP"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(shows(run.output, with_ignored(banner_screen(), {"K", "KEEP"}) +
                                      progress_text("MSGS", 0) + report_screen(0, 0, 0, 0)));
    EXPECT_TRUE(same_bytes(board.read("msgs"), old_base));
}

// ---------------------------------------------------------------------------------------------
// W. Eleven messages, each to, from and subject filled in:
//   1  A                      2  a copy of 1
//   3  A, one text byte other 4  A at another time
//   5  B, cut at its tags     6  B of three blocks, other only after its second tag
//   7  C, killed              8  C, active
//   9, 10, 11  three copies of E

const std::vector<std::string> k_tags = {"--- Relay", " * Origin:"};
const std::string k_b_body = "Text of B.\r--- Relay 1.0\r";
const std::string k_b_text = k_b_body + " * Origin: the board (1:2/3)\r";

MessageSpec addressed(int number, std::string text, std::string subject) {
    MessageSpec spec = message(number, std::move(text));
    spec.to = "ALL";
    spec.from = "ANN SMITH";
    spec.subject = std::move(subject);
    spec.date = "03-01-26";
    return spec;
}

std::vector<MessageSpec> weed_messages() {
    std::vector<MessageSpec> m;
    m.push_back(addressed(1, "Text of A.\r", "A"));
    m.push_back(addressed(2, "Text of A.\r", "A"));
    m.push_back(addressed(3, "Text of A!\r", "A"));
    m.push_back(addressed(4, "Text of A.\r", "A"));
    m.back().time = "12:31";
    m.push_back(addressed(5, k_b_text, "B"));
    m.push_back(addressed(6,
                          k_b_body + " * Origin: another board, by another route, with a "
                                     "longer line that runs past the first text block\r",
                          "B"));
    m.push_back(killed(addressed(7, "Text of C.\r", "C")));
    m.push_back(addressed(8, "Text of C.\r", "C"));
    for (int number : {9, 10, 11}) {
        m.push_back(addressed(number, "Text of E.\r", "E"));
    }
    return m;
}

// A message as the pack writes it: 5 and 6 cut where their second tag begins.
MessageSpec as_written(const MessageSpec& spec) {
    MessageSpec written = spec;
    if (spec.number == 5 || spec.number == 6) {
        written.text = k_b_body;
    }
    return written;
}

struct WeedCase {
    const char* what;
    std::vector<std::string> options;
    std::vector<int> kept;
    int64_t high;
    Counts counts;
    std::vector<int64_t> index;  // empty: the index is left as it was
};

void PrintTo(const WeedCase& c, std::ostream* out) {
    *out << c.what;
}

class Weed : public ::testing::TestWithParam<WeedCase> {};

TEST_P(Weed, DropsTheLaterExactCopiesOfKeptMessages) {
    const WeedCase& c = GetParam();
    std::vector<MessageSpec> messages = weed_messages();
    Board board(k_tags);
    Bytes old_base = build_base(messages);
    Bytes old_index(64, 0xEE);

    RunResult run = pack_board(board, old_base, old_index, c.options);

    std::vector<MessageSpec> written;
    for (int number : c.kept) {
        written.push_back(as_written(messages[static_cast<size_t>(number - 1)]));
    }
    Bytes expected = packed_base(written, c.high);
    int64_t reclaimed = static_cast<int64_t>(old_base.size() - expected.size());
    Screen screen = expected_screen(1, c.counts, reclaimed);
    if (c.index.empty()) {
        screen += index_left_line("MSGS.NDX");
    }
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(shows(run.output, screen));
    EXPECT_TRUE(same_bytes(board.read("msgs"), expected));
    EXPECT_TRUE(
        same_bytes(board.read("msgs.ndx"), c.index.empty() ? old_index : index_bytes(c.index, 64)));
    EXPECT_TRUE(same_bytes(board.read("msgs.bak"), old_base));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Weed,
    ::testing::Values(
        // Counts: killed, received, aged, kept back, limit, duplicates (-1: no line).
        // The first of each stays; 3 (one byte) and 4 (the time) are no copies; 6 is a copy of
        // 5 once both are cut; the killed 7, kept without S, is no copy of the active 8 (the
        // board would lose 8's readers with it).
        WeedCase{"CopiesGoTheFirstStays",
                 {"W"},
                 {1, 3, 4, 5, 7, 8, 9},
                 9,
                 {0, 0, 0, -1, -1, 4},
                 {2, 0, 4, 6, 8, 0, -10, 12, 14, 0, 0, 0, 0, 0, 0, 0}},
        // S drops the killed 7: its copy 8 is the one kept.
        WeedCase{"TheCopyOfAKilledMessageStays",
                 {"w", "S"},
                 {1, 3, 4, 5, 8, 9},
                 9,
                 {1, 0, 0, -1, -1, 4},
                 {2, 0, 4, 6, 8, 0, 0, 10, 12, 0, 0, 0, 0, 0, 0, 0}},
        // M drops 1 first: its copy 2 is the one kept, and W leaves fewer than M's count.
        WeedCase{"AfterTheLimit",
                 {"M10", "W"},
                 {2, 3, 4, 5, 7, 8, 9},
                 9,
                 {0, 0, 0, -1, 1, 3},
                 {2, 4, 6, 8, 0, -10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0}},
        WeedCase{
            "WithNoIndex", {"NOINDEX", "W"}, {1, 3, 4, 5, 7, 8, 9}, 9, {0, 0, 0, -1, -1, 4}, {}}),
    [](const ::testing::TestParamInfo<WeedCase>& p) { return std::string(p.param.what); });

TEST(WeedList, NamesEachCopyWithTheMessageItRepeats) {
    Board board(k_tags);
    board.write("msgs", build_base(weed_messages()));
    board.write("msgs.ndx", Bytes(64, 0));
    FolderBefore before = folder_before(board.dir.path);

    SplitRun run = run_split(board.dir.path, {"msgs", "S", "W", "--list", "--dry-run", "--quiet"});

    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string fields = "  03-01-26  From: ANN SMITH  To: ALL  Subject: ";
    for (const std::string& line : {
             "Dropped by W : 2" + fields + "A  Copy of: 1",
             "Dropped by W : 6" + fields + "B  Copy of: 5",
             "Dropped by S : 7" + fields + "C",
             "Dropped by W : 10" + fields + "E  Copy of: 9",
             "Dropped by W : 11" + fields + "E  Copy of: 9",
         }) {
        EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n" << run.out;
    }
    EXPECT_NE(line_saying(run.out, piped(duplicate_line(4))), "") << run.out;
    EXPECT_EQ(run.out.find("Dropped by W : 8"), std::string::npos);
    EXPECT_TRUE(untouched(before));  // a dry run
}

TEST(KeepWeedEach, AListLineTakesBothWordsAndRefusesKAboveM) {
    Board board;
    for (const char* folder : {"a", "b"}) {
        std::filesystem::create_directory(board.file(folder));
        board.write(std::string(folder) + "/msgs", build_base(weed_messages()));
        board.write(std::string(folder) + "/msgs.ndx", Bytes(64, 0));
    }
    write_text_file(board.file("good"), "a/msgs S W K3 d10\n");
    write_text_file(board.file("refused"), "b/msgs W K5 M4\n");
    FolderBefore b_before = folder_before(board.file("b"));

    SplitRun good = run_split(board.dir.path, {"--each", "good"});
    SplitRun refused = run_split(board.dir.path, {"--each", "refused"});

    EXPECT_EQ(good.exit_code, 0) << good.err;
    // D10 drops them all but the three last, which K keeps; of them 10 and 11 are copies of 9.
    Bytes a_base = board.read("a/msgs");
    ASSERT_EQ(a_base.size(), 3u * k_block_size);
    EXPECT_EQ(mbf_field(a_base, k_block_size + k_message_number_offset), 9);
    EXPECT_EQ(refused.exit_code, 1);
    // The list's line named by its number and its words, then the list refused as a whole.
    Said above = k_above_limit("K5", "M4");
    above.begins = "line 1: ";
    EXPECT_TRUE(shows(refused.err,
                      on_stderr(above, "refused") + on_stderr({"list is refused", {}}, "refused")));
    EXPECT_TRUE(untouched(b_before));
}

}  // namespace
