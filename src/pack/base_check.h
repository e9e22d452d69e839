// Reading a base as the pack reads it, to find the damage that can hide a message from a pack,
// and checking an index against the messages of its base. The pack shares the reading of the
// blocks (what is a message header and how many blocks it spans) and the test for a header that
// stands inside another message; the check walks a base and its index alone, reading only.
// A block count that runs over a block that is a message header beyond doubt ends the message
// before that block, in the pack and in the check alike, and the block is read as the next
// message's header. Beyond doubt means all of: the header mark ':' at byte 20, a date MM-DD-YY
// at bytes 10 to 17 (month 01 to 12, day 01 to 31, two-digit year, hyphens between), a time HH:MM
// at bytes 18 to 22 (hours 00 to 23, minutes 00 to 59), the active flag E1h or E2h at byte 120,
// and a message number (bytes 1 to 4) from the base header's low number to its high number. A
// quoted date and time in a message's text can fall at the offsets of the first three; the flag
// and the number rule it out.
// Convention: the block routines are pure and return their value; base_check_run returns a
// CheckResult and fills the BaseCheck, writing nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pack/pack_records.h"

// The blocks of the message whose header this is, header included: its block count, with a
// count of 0 taken as 1.
size_t base_message_blocks(const uint8_t* header);
// The message numbers a header of the base may carry: its base header's low to high number.
struct HeaderNumbers {
    int64_t low = 0;
    int64_t high = 0;
};
HeaderNumbers base_header_numbers(const uint8_t* base_header);
// Whether the block is a message header beyond doubt (see above). The mark is tested first.
bool base_certain_header(const uint8_t* block, const HeaderNumbers& numbers);
// The position (from 0) of the first of the count blocks that is a message header beyond doubt,
// or count when none is. Inline: the pack asks it of every message, and the mark alone, one
// byte, rules out nearly every text block before the rest of the test runs.
inline size_t base_first_certain_header(const uint8_t* blocks, size_t count,
                                        const HeaderNumbers& numbers) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* block = blocks + i * k_block_size;
        if (block[k_header_mark_offset] == k_header_mark && base_certain_header(block, numbers)) {
            return i;
        }
    }
    return count;
}
// Where a message's text ended: at its block count, before a message header beyond doubt that the
// count ran over, or where the base ended.
enum class TextEnd { at_count, before_header, at_base_end };
// A message's text as every walk over a base takes it (the pack and the check alike), from the
// block after its header: the wanted blocks straight from the read window when they all stand in
// it, else read one by one into `into`. The text ends early before a message header beyond doubt
// among them (the base is set back to read that header next) or where the base ends. text points
// at the blocks taken, blocks says how many; a failed read shows in base.failed.
struct TakenText {
    const uint8_t* text = nullptr;
    size_t blocks = 0;
    TextEnd end = TextEnd::at_count;
};
// Inline: the pack takes the text of every message, and nearly always the window holds it whole.
inline TakenText base_take_text(RecordFile& base, size_t wanted, uint8_t* into,
                                const HeaderNumbers& numbers) {
    TakenText taken{.text = record_file_view(base, wanted), .blocks = wanted};
    if (taken.text == nullptr) {
        size_t present = 0;
        while (present < wanted && record_file_read(base, into + present * k_block_size)) {
            ++present;
        }
        taken = {.text = into, .blocks = present};
    }
    size_t over = base_first_certain_header(taken.text, taken.blocks, numbers);
    if (over < taken.blocks) {
        record_file_seek(base, record_file_position(base) - (taken.blocks - over));
        taken.blocks = over;
        taken.end = TextEnd::before_header;
    } else if (taken.blocks < wanted) {
        taken.end = TextEnd::at_base_end;
    }
    return taken;
}
// Whether the counters of a pass show damage that may hide a message from the pack: blocks of
// no message, a block count over a header, a message cut off by the end of the base,
// or bytes after its last whole block.
bool base_damage_may_hide_messages(const PackCounters& counters);

// The kinds of what a check finds, damage first, then the remarks: what may be a board's own habit
// and not damage.
enum class FindingKind : uint8_t {
    stray_blocks,           // blocks of no message (one place per run of them)
    count_over_header,      // a block count that runs over a message header, which ends it
    cut_off,                // a block count that runs past the end of the base
    partial_block,          // bytes after the last whole block
    number_not_increasing,  // a message number not above the one before it
    entry_elsewhere,        // an index entry that does not point at its message's header
    message_without_entry,  // a message whose slot holds 0, or that has no slot (number too low)
    entry_without_message,  // an index entry where no message has the slot's number
    past_index_end,         // a message whose slot lies past the end of the index
    entry_sign,             // remark: an entry's sign against the message's active flag
    header_high,            // remark: the header's high number against what a pack writes
    header_low,             // remark: the header's low number against what a pack writes
    header_count,           // remark: the header's message count against the messages
};
constexpr size_t k_finding_kinds = 13;
constexpr FindingKind k_first_remark = FindingKind::entry_sign;

// Where one finding is; the fields a kind does not use stay 0.
struct FindingPlace {
    FindingKind kind = FindingKind::stray_blocks;
    uint64_t block = 0;        // the message's header block, or the first block of a run
    uint64_t other_block = 0;  // the last block of a run, the header run over, the block an
                               // entry points at, or the last block of the base
    int64_t number = 0;        // the message's number (for a slot, the number it stands for)
    int64_t other_number = 0;  // the number before it, the number of the header run over, or
                               // the header's field
    uint64_t slot = 0;         // the index slot (from 1)
    uint64_t count = 0;        // the message's block count, the bytes after the last block, the
                               // index's slots, or what a pack writes into a header field
    bool negative = false;     // entry_sign: the entry is negative
};

// The places kept of each kind; the counts go on beyond them.
constexpr size_t k_places_kept = 10;

// What a check found.
struct BaseCheck {
    bool header_present = false;  // the base holds at least its first block
    bool index_checked = false;
    uint64_t messages = 0;
    uint64_t active = 0;
    uint64_t index_slots = 0;
    std::array<uint64_t, k_finding_kinds> counts{};  // by kind: blocks for stray_blocks, bytes
                                                     // for partial_block, else findings
    std::array<uint64_t, k_finding_kinds> places_found{};  // by kind: places, kept or not
    std::vector<FindingPlace> places;  // up to k_places_kept of each kind, in the order found
    DosFailure failure;                // why the base or the index could not be read
};

enum class CheckResult {
    checked,
    base_unreadable,   // the base could not be opened or read (its failure handed on)
    index_unreadable,  // the index could not be opened or read
    interrupted,       // a signal arrived
};

// Reads the base (and, when index_name is not empty, the index) and fills check. The base is
// walked as the pack walks it; message n belongs in slot n - low + 1, low being the number of
// the first message, as a pack writes the index. Nothing is written.
CheckResult base_check_run(const std::string& base_name, const std::string& index_name,
                           BaseCheck& check);
// What the blocks after a base's header hold, as far as the pack reads message headers in them.
enum class BaseContent {
    header_alone,  // no whole block after the header: an empty base
    messages,      // a block with the header mark (the pack's first message header)
    no_message,    // whole blocks, none of them with the header mark: no message base
    not_opened,    // the file could not be opened
    unreadable,    // a read failed (its failure handed on)
};
// Reads the base from its second block up to the first block with the header mark; failure, when
// given, says why it could not be opened or read.
BaseContent base_check_content(const std::string& base_name, DosFailure* failure = nullptr);
// Whether the check found damage (a finding that is not a remark).
bool base_check_damaged(const BaseCheck& check);
