// W, the weed of exact duplicates: a message that the pack would keep is dropped when a message
// it kept earlier in the base has the same to, from, subject, date and time and the same text as
// written (after the cut at the tags). The weed remembers each kept message in a table of 12
// bytes a slot (its header block in the old base, its written block count, how much of its last
// block the cut kept, 48 bits of its hash); a message whose hash finds a slot is compared byte by
// byte with the earlier message, read again from the old base through the pass's own handle at
// its place (which leaves the pass's position alone), so that no message is ever dropped on a
// hash alone.
// Convention: duplicate_weed_try returns what it found; a failed read of the old base is a
// failure, kept in the weed; nothing here writes to the screen but the file layer's line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fileio/dos_file.h"
#include "pack/base_format.h"
#include "pack/pack_records.h"

// One kept message: 0 in header_block marks an empty slot (block 1 is the base header).
struct WeedSlot {
    uint32_t header_block = 0;  // block number of its header in the old base
    uint32_t hash_low = 0;      // the low 32 bits of its hash: where it goes in the table
    uint16_t hash_tag = 0;      // the top 16 bits of its hash
    uint8_t blocks = 0;         // its block count as written, header included
    uint8_t last_kept = 0;      // bytes of its last block the cut kept (the rest blanks)
};
static_assert(sizeof(WeedSlot) == 12);

// The table starts with this many slots and grows to twice its slots once more than three
// quarters are used: then at most 8/3 slots a kept message, and 4 while the slots move into the
// larger table (the old one still held), which makes the bound of k_weed_bytes_per_kept_message.
constexpr size_t k_weed_first_slots = 1024;
constexpr size_t k_weed_bytes_per_kept_message = 4 * sizeof(WeedSlot);
// Besides the table: the first table's slots, and the buffer the earlier message is read into.
constexpr size_t k_weed_fixed_bytes = k_weed_first_slots * sizeof(WeedSlot) + k_message_buffer_size;

struct DuplicateWeed {
    int handle = -1;              // the old base, as the pass reads it (not the weed's to close)
    std::vector<WeedSlot> slots;  // empty until the first kept message
    size_t used = 0;
    std::vector<uint8_t> earlier;  // the earlier message as read, for the compare
    DosFailure failure;            // why the old base could not be read again (failed)
};

// A message as the pack would write it: the header, the text blocks (blocks - 1 of them), the
// last of which comes from last_block when that is not null, and of whose last block the cut
// kept last_kept bytes (128 when no cut fell in it).
struct WrittenMessage {
    const uint8_t* header = nullptr;
    const uint8_t* text = nullptr;
    const uint8_t* last_block = nullptr;
    size_t blocks = 1;
    size_t last_kept = k_block_size;
    uint64_t header_block = 0;  // block number of its header in the old base
};

enum class WeedResult {
    kept,       // no earlier kept message is the same: the message is remembered as kept
    duplicate,  // a copy of an earlier kept message; repeats holds that message's number
    failed,     // the old base could not be read again (weed.failure says why)
};

// Sets the weed up for a pass over the old base open as handle.
void duplicate_weed_start(DuplicateWeed& weed, int handle);
// Looks for an earlier kept message that the message repeats; when there is none, remembers the
// message as kept. repeats is set for a duplicate.
WeedResult duplicate_weed_try(DuplicateWeed& weed, const WrittenMessage& message, int64_t& repeats);
// The 64-bit hash of a message as written: its compared header fields and its text.
uint64_t duplicate_weed_hash(const WrittenMessage& message);
