// Bases past the limits of 16-bit block numbers and counters, with an index of more than
// 65520 bytes (twenty 4096-byte index blocks, 20480 slots).
#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "temp_dir.h"

namespace {

void append(Bytes& bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

constexpr size_t k_index_length = 20 * 4096;

TEST(LargeBase, SeventyThousandOneBlockMessages) {
    // Every tenth message is killed and dropped by S: 63000 are kept, more than a 16-bit
    // counter holds, and 7000 killed ones are counted.
    constexpr int k_messages = 70000;
    Board board;
    Bytes old_base = base_header(k_messages, 1, k_messages);
    Bytes expected = base_header(k_messages - 1, 1, 63000);  // the last message is killed
    std::vector<int64_t> entries;
    int64_t block = 2;
    for (int i = 1; i <= k_messages; ++i) {
        MessageSpec spec = message(i, "");
        if (i % 10 == 0) {
            spec = killed(spec);
            entries.push_back(0);
        } else {
            entries.push_back(block++);
            append(expected, message_blocks(spec));
        }
        append(old_base, message_blocks(spec));
    }
    board.write("msgs", old_base);
    board.write("msgs.ndx", Bytes(k_index_length, 0x55));

    RunResult run = run_ka_vex(board.dir.path, {"msgs", "S"});

    EXPECT_EQ(run.exit_code, 0);
    // 70001 reads at the top of the loop: 7000 dots. The index's 20480 slots leave out the
    // kept messages numbered 20481 to 70000: 49520 less the 4952 killed ones.
    EXPECT_TRUE(
        shows(run.output, run_screen("MSGS", 7000, 7000, 0, 0, 7000 * 128) +
                              too_short_line("20480 slots", "44568 kept messages", "MSGS.NDX")));
    Bytes packed = board.read("msgs");
    EXPECT_TRUE(same_bytes(packed, expected));
    EXPECT_EQ(mbf_field(packed, 8), 63000);
    Bytes index = board.read("msgs.ndx");
    ASSERT_EQ(index.size(), k_index_length);
    for (size_t slot = 1; slot <= k_index_length / 4; ++slot) {
        ASSERT_EQ(index_entry(index, slot), entries[slot - 1]) << "slot " << slot;
    }
}

TEST(LargeBase, IndexEntriesPastBlock65536) {
    // 17000 four-block messages: 68001 blocks, the last headers beyond block 65536; message
    // numbers start at 100 and skip every hundredth number.
    Board board;
    std::string text(3 * 128, 't');
    std::vector<MessageSpec> messages;
    int number = 100;
    for (int i = 0; i < 17000; ++i) {
        messages.push_back(message(number, text));
        number += (i % 100 == 99) ? 2 : 1;
    }
    Bytes old_base = build_base(messages);
    board.write("msgs", old_base);
    board.write("msgs.ndx", Bytes(k_index_length + 3, 0x55));  // 3 bytes past the last slot

    RunResult run = run_ka_vex(board.dir.path, {"msgs"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, run_screen("MSGS", 1700, 0, 0, 0, 0));
    EXPECT_TRUE(same_bytes(board.read("msgs"), old_base));
    Bytes index = board.read("msgs.ndx");
    ASSERT_EQ(index.size(), k_index_length + 3);
    std::vector<int64_t> entries(k_index_length / 4, 0);
    for (size_t i = 0; i < messages.size(); ++i) {
        size_t slot = static_cast<size_t>(messages[i].number) - 100 + 1;
        entries[slot - 1] = 2 + 4 * static_cast<int64_t>(i);
    }
    EXPECT_EQ(entries.back(), 0);  // the numbers end before the last slot
    for (size_t slot = 1; slot <= entries.size(); ++slot) {
        ASSERT_EQ(index_entry(index, slot), entries[slot - 1]) << "slot " << slot;
    }
    EXPECT_EQ(Bytes(index.end() - 3, index.end()), Bytes(3, 0));
}

}  // namespace
