// W, the weed of exact duplicates: a message that the pack would keep is dropped when a message
// it kept earlier in the base has the same to, from, subject, date and time and the same text as
// written (after the cut at the tags). The weed remembers each kept message in a table of 12
// bytes a slot (its header block in the old base, its written block count, how much of its last
// block the cut kept, 48 bits of its hash); a message whose hash finds a slot is compared byte by
// byte with the earlier message, read again from the old base through a handle of the weed's
// own, so that no message is ever dropped on a hash alone.
// Convention: duplicate_weed_try returns what it found; a failed open, seek or read of the old
// base is a failure (the file layer has recorded it); nothing here writes to the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
    std::string base_name;    // the old base, opened again by name for the compare
    uint64_t base_inode = 0;  // the old base's identity: another file under the name is not read
    int64_t base_size = 0;
    std::vector<WeedSlot> slots;  // empty until the first kept message
    size_t used = 0;
    int handle = -1;               // the weed's own handle on the old base, opened at the first
                                   // compare; closed by duplicate_weed_end
    bool other_file = false;       // the name led to another file: no message is weeded
    std::vector<uint8_t> earlier;  // the earlier message as read, for the compare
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
    kept,       // no earlier kept message is the same: the message is noted as kept
    duplicate,  // a copy of an earlier kept message; repeats holds that message's number
    failed,     // the old base could not be read again (the file layer recorded why)
};

// Sets the weed up for a pass over the old base of that name and identity.
void duplicate_weed_start(DuplicateWeed& weed, const std::string& base_name, uint64_t base_inode,
                          int64_t base_size);
// Looks for an earlier kept message that the message repeats; when there is none, notes the
// message as kept. repeats is set for a duplicate.
WeedResult duplicate_weed_try(DuplicateWeed& weed, const WrittenMessage& message, int64_t& repeats);
// Closes the weed's handle on the old base, if it opened one; the table stays as it is.
void duplicate_weed_end(DuplicateWeed& weed);
// The 64-bit hash of a message as written: its compared header fields and its text.
uint64_t duplicate_weed_hash(const WrittenMessage& message);
