// The index after a pack, told when it does not match the packed base: with NOINDEX once the
// pack dropped or moved messages (the old index still points at the old blocks), and for an
// old index too short for the kept messages (the new one keeps its length). Each case is
// checked against --check, so that the line stands exactly when the check finds damage.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

// A text of three blocks with both tags in its first block: a cut leaves the message two blocks.
std::string tagged_text() {
    return "Hello, sysop.\r--- Relay\r * Origin: here\r" + filler_text(300);
}

// Four messages of two blocks each, numbered 1 to 4; the one at kill_at (0: none) killed, the
// one at tag_at (0: none) with the tagged text.
std::vector<MessageSpec> four_messages(int kill_at, int tag_at) {
    std::vector<MessageSpec> messages;
    for (int n = 1; n <= 4; ++n) {
        MessageSpec spec = message(n, n == tag_at ? tagged_text() : "Hello, sysop.\r");
        messages.push_back(n == kill_at ? killed(spec) : spec);
    }
    return messages;
}

// The index that matches the base, slots entries long: each message's header block, negative
// for a killed one.
Bytes true_index(const std::vector<MessageSpec>& messages, size_t slots) {
    std::vector<int64_t> entries;
    int64_t block = 2;
    for (const MessageSpec& spec : messages) {
        entries.push_back(spec.active_flag == k_active ? block : -block);
        block += static_cast<int64_t>(message_blocks(spec).size() / 128);
    }
    return index_bytes(entries, slots * 4);
}

TEST(IndexLines, TheIndexIsToldExactlyWhenItNoLongerMatchesThePackedBase) {
    struct Case {
        const char* what;
        std::vector<MessageSpec> messages;
        size_t slots;
        std::vector<std::string> words;
        std::optional<Said> line;  // the one line on standard error, if any
    };
    const std::vector<Case> cases = {
        {"NOINDEX, a message dropped before others: they move",
         four_messages(2, 0),
         4,
         {"s", "noindex"},
         index_left_line("msgs.ndx")},
        {"NOINDEX, the last message dropped: its entry stays",
         four_messages(4, 0),
         4,
         {"s", "noindex"},
         index_left_line("msgs.ndx")},
        {"NOINDEX, the first message cut at a tag: the others move",
         four_messages(0, 1),
         4,
         {"noindex"},
         index_left_line("msgs.ndx")},
        {"NOINDEX, only the last message cut: nothing moves",
         four_messages(0, 4),
         4,
         {"noindex"},
         std::nullopt},
        {"NOINDEX, nothing dropped or cut", four_messages(2, 0), 4, {"noindex"}, std::nullopt},
        {"an index of 2 slots for 4 kept messages",
         four_messages(0, 0),
         2,
         {"s"},
         too_short_line("2 slots", "2 kept messages", "msgs.ndx")},
        {"an empty index, 3 kept",
         four_messages(2, 0),
         0,
         {"s"},
         too_short_line("0 slots", "3 kept messages", "msgs.ndx")},
        {"an index of 1 slot, 2 kept by M2",
         four_messages(0, 0),
         1,
         {"m2"},
         too_short_line("1 slot", "1 kept message", "msgs.ndx")},
        {"an index of 3 slots, the first of 4 dropped: slots count from the first kept",
         four_messages(1, 0),
         3,
         {"s"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board({"--- Relay", " * Origin:"});
        board.write("msgs", build_base(c.messages));
        board.write("msgs.ndx", true_index(c.messages, c.slots));
        // Sound before, but for messages past the end of an index too short for them.
        int check_before = c.slots >= c.messages.size() ? 0 : 2;
        ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "--check"}).exit_code, check_before);
        std::vector<std::string> words = {"msgs", "--quiet"};
        words.insert(words.end(), c.words.begin(), c.words.end());

        SplitRun run = run_split(board.dir.path, words);

        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(shows(run.err, c.line ? on_stderr(*c.line, "msgs") : Screen(std::string())));
        EXPECT_EQ(run_ka_vex(board.dir.path, {"msgs", "--check"}).exit_code, c.line ? 2 : 0);
    }
}

// On the screen the line follows the report.
TEST(IndexLines, OnTheScreenTheLineFollowsTheReport) {
    Board board({"--- Relay", " * Origin:"});
    std::vector<MessageSpec> messages = four_messages(2, 0);
    board.write("msgs", build_base(messages));
    board.write("msgs.ndx", true_index(messages, 4));

    RunResult run = run_ka_vex(board.dir.path, {"msgs", "s", "noindex"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(
        shows(run.output, run_screen("MSGS", 0, 1, 0, 0, 256) + index_left_line("MSGS.NDX")));
}

}  // namespace
