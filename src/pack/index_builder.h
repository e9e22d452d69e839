// The new index and the counts of the new base header, as the pack loop builds them message by
// message: a kept message's slot gets its new header block (negative when it is inactive), a
// dropped one's slot is zeroed once a message has been kept, and slots skip the message numbers
// that are missing from the base.
// Convention: the routines change the builder and its table and never fail; no slot outside the
// table is ever touched.
#pragma once

#include <cstdint>

#include "pack/base_format.h"
#include "pack/pack_records.h"

// Slot numbers. A damaged header can hold a message number of up to 2^127, which moves the
// slot as far; the arithmetic stays exact (128 bits, saturating only past 2^127) so that such a
// slot can never wrap back into the table.
__extension__ typedef __int128 SlotNumber;

struct IndexBuilder {
    IndexTable* table = nullptr;  // null when the index is not rewritten
    bool any_kept = false;
    SlotNumber slot = 0;      // 0 until the first copy; then the slot of message last_number + 1
    int64_t last_number = 0;  // the message number last accounted for
    uint64_t new_block = 0;   // new base block of the header of the message kept last
    uint64_t previous_block_count = 0;  // blocks of the message kept last, after any cut
    uint64_t kept_count = 0;
    uint64_t kept_past_end = 0;         // kept messages whose slot lies past the end of the table
    MbfSingle new_low = {0, 0, 0, 0};   // the number bytes of the first message kept
    MbfSingle new_high = {0, 0, 0, 0};  // of the last active message kept (else the first)
};

// A dropped message: once a message has been kept, its slot is zeroed; it uses up its number.
void index_drop(IndexBuilder& index);
// A kept message of the given blocks (after any cut), header the message's header: its slot gets
// its new header block, negative when it is inactive, after the slots of the numbers missing
// before it.
void index_keep(IndexBuilder& index, const uint8_t* header, uint64_t blocks);
