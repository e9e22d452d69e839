#include "damaged_bases.h"

#include <algorithm>

namespace {

// The header blocks of the sound base's messages, in order.
constexpr int k_header_blocks[] = {2, 5, 9, 11, 14, 18, 20, 23, 27, 29};

Bytes base_of(const std::vector<MessageSpec>& messages) {
    return base_header(10, 1, 10) + blocks_of(messages);
}

DamagedBase damaged(const char* what, std::vector<MessageSpec> messages, FindingKind kind,
                    std::string line, bool hides) {
    return {what, base_of(messages), sound_index(), kind, std::move(line), hides};
}

}  // namespace

std::vector<MessageSpec> sound_messages() {
    std::vector<MessageSpec> messages;
    for (int i = 1; i <= 10; ++i) {
        MessageSpec spec = message(i, std::string(static_cast<size_t>(1 + i % 3) * 128, 't'));
        if (i == 3 || i == 8) {
            spec = killed(spec);
        }
        messages.push_back(spec);
    }
    return messages;
}

Bytes sound_base() {
    return base_of(sound_messages());
}

Bytes sound_index() {
    std::vector<int64_t> entries;
    for (int i = 0; i < 10; ++i) {
        entries.push_back(i == 2 || i == 7 ? -k_header_blocks[i] : k_header_blocks[i]);
    }
    return index_bytes(entries, 64);
}

std::vector<DamagedBase> damaged_bases() {
    std::vector<DamagedBase> bases;
    std::vector<MessageSpec> m = sound_messages();

    // Message 4 lost its ':' mark: its three blocks belong to no message.
    std::vector<MessageSpec> lost_mark = m;
    lost_mark[3].mark = ' ';
    bases.push_back(damaged("LostMark", lost_mark, FindingKind::stray_blocks,
                            "Blocks 11 to 13 belong to no message", true));
    // A count of 255 on killed message 3 takes messages 4 to 10 for its text.
    std::vector<MessageSpec> count_255 = m;
    count_255[2].block_count = 255;
    bases.push_back(damaged("Count255", count_255, FindingKind::count_over_header,
                            "Message 3 at block 9 counts 255 blocks, over the header at block 11 "
                            "(message 4)",
                            true));
    // A count of 1 on message 5, whose first text block has the mark at byte 20: that block
    // reads as a header whose count ('x', 120) runs over message 6 and the rest.
    std::vector<MessageSpec> count_1 = m;
    count_1[4].block_count = 1;
    count_1[4].text[20] = ':';
    count_1[4].text[9] = 'x';
    count_1[4].text.replace(1, 4, std::string(4, '\0'));
    bases.push_back(damaged("Count1", count_1, FindingKind::count_over_header,
                            "Message 0 at block 15 counts 120 blocks, over the header at block 18 "
                            "(message 6)",
                            true));
    // The base cut 50 bytes short: its last block holds 78 bytes.
    Bytes cut = sound_base();
    cut.resize(cut.size() - 50);
    bases.push_back({"CutInLastBlock", cut, sound_index(), FindingKind::partial_block,
                     "The base ends 78 bytes into block 31", true});
    // Message 10 counts 6 blocks and has 3.
    std::vector<MessageSpec> past_end = m;
    past_end[9].block_count = 6;
    bases.push_back(damaged("PastTheEnd", past_end, FindingKind::cut_off,
                            "Message 10 at block 29 counts 6 blocks, the base ends at block 31",
                            true));
    // Message 7 numbered 3: the numbers go down.
    std::vector<MessageSpec> going_down = m;
    going_down[6].number = 3;
    bases.push_back(damaged("NumbersGoDown", going_down, FindingKind::number_not_increasing,
                            "Message 3 at block 20 comes after message 6", false));
    // The entries of messages 4 and 5 swapped.
    DamagedBase swapped = damaged("EntriesSwapped", m, FindingKind::entry_elsewhere,
                                  "Slot 4 (message 4) points at block 14, the message is at "
                                  "block 11",
                                  false);
    std::swap_ranges(swapped.index.begin() + 12, swapped.index.begin() + 16,
                     swapped.index.begin() + 16);
    bases.push_back(swapped);
    // An index of 8 slots for 10 messages.
    DamagedBase short_index = damaged("IndexTooShort", m, FindingKind::past_index_end,
                                      "Message 9 at block 27 needs slot 9, the index has 8", false);
    short_index.index.resize(32);
    bases.push_back(short_index);
    return bases;
}

LongCountBase long_count_base(const std::string& date) {
    LongCountBase made;
    std::vector<int64_t> entries;
    int64_t block = 2;
    for (int i = 1; i <= 30; ++i) {
        std::string text(static_cast<size_t>(i % 3 + 1) * k_block_size, 't');
        if (i == 25) {
            // The quote falls with its ':' at byte 20 of the first text block; the second text
            // block holds a date at bytes 10 to 17, a time at 18 to 22 and the flag E1h (a
            // code page 437 sharp s) at 120, with text where the number would be.
            text.replace(9, 14, "01-05-94 12:30");
            text.replace(k_block_size, 23, "Call log: 01-05-9412:30");
            text[k_block_size + k_active_flag_offset] = static_cast<char>(k_active);
        }
        MessageSpec spec = message(i, text);
        spec.date = date;
        made.messages.push_back(spec);
        entries.push_back(block);
        block += i % 3 + 2;
    }
    std::vector<MessageSpec> damaged = made.messages;
    damaged[8].block_count = 60;
    made.base = base_header(30, 1, 30) + blocks_of(damaged);
    made.index = index_bytes(entries, 160);
    return made;
}
