/*
 * Tracks where each kept message's header lands in the new base and puts that block number into
 * the index table. Keeps and drops must be reported in base order, since each call works from the
 * slot and last number the calls before it left. The slot may run past the table's end, where
 * writes are ignored.
 */
#include "pack/index_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr SlotNumber k_slot_max = (SlotNumber{1} << 126) - 1 + (SlotNumber{1} << 126);
constexpr double k_slot_distance_limit = 1.0e38;  // beyond any MbfSingle minus a 32-bit number

void set_slot(IndexTable* table, SlotNumber slot, const MbfSingle& value) {
    if (table == nullptr || slot < 1 || slot > static_cast<SlotNumber>(index_table_slots(*table))) {
        return;  // nothing outside the table is ever touched
    }
    auto entry = static_cast<size_t>(slot - 1);
    std::memcpy(table->bytes + entry * k_index_entry_size, value.data(), value.size());
}

void next_slot(IndexBuilder& index) {
    if (index.slot < k_slot_max) {
        ++index.slot;
    }
}

// The slot moved on by the gap between two message numbers, truncated toward zero, less one.
SlotNumber slot_after_gap(SlotNumber slot, double distance) {
    if (std::isnan(distance)) {
        distance = 0;
    }
    // The limit lies below 2^127 (about 1.7e38), so the cast to 128 bits below stays defined; NaN
    // is replaced first because the clamp would let it through.
    distance = std::clamp(std::trunc(distance), -k_slot_distance_limit, k_slot_distance_limit);
    SlotNumber moved = 0;
    if (__builtin_add_overflow(slot, static_cast<SlotNumber>(distance) - 1, &moved)) {
        return distance > 0 ? k_slot_max : -k_slot_max;
    }
    return moved;
}

}  // namespace

void index_drop(IndexBuilder& index) {
    // The slot is 0 until the first keep, which leaves it at 2, so drops before that write
    // nothing.
    if (index.slot > 1) {
        set_slot(index.table, index.slot, MbfSingle{0, 0, 0, 0});
        next_slot(index);
    }
    ++index.last_number;
}

void index_keep(IndexBuilder& index, const uint8_t* header, uint64_t blocks) {
    MbfSingle number_bytes = get_mbf({header, k_block_size}, k_message_number_offset);
    int32_t number = mbf_to_int(number_bytes);
    bool active = header[k_active_flag_offset] == k_active;
    if (!index.any_kept) {
        index.any_kept = true;
        index.new_low = number_bytes;
        index.new_high = number_bytes;
        index.new_block = 2;
        index.slot = 1;
    } else {
        // A first message of 3 blocks starts at block 2, so the next kept one starts at 5.
        index.new_block += index.previous_block_count;
        // With last_number 10 and slot 11, message 15 moves the slot by 5 - 1 to 15; slots 11 to
        // 14 keep their bytes.
        if (static_cast<int64_t>(number) != index.last_number + 1) {
            double distance = mbf_to_real(number_bytes) - static_cast<double>(index.last_number);
            index.slot = slot_after_gap(index.slot, distance);
        }
        if (active) {
            index.new_high = number_bytes;
        }
    }
    int64_t entry = static_cast<int64_t>(index.new_block);
    set_slot(index.table, index.slot, int_to_mbf(active ? entry : -entry));
    if (index.table != nullptr &&
        index.slot > static_cast<SlotNumber>(index_table_slots(*index.table))) {
        ++index.kept_past_end;  // an old index too short: the new one keeps its length
    }
    index.previous_block_count = blocks;
    index.last_number = number;
    ++index.kept_count;
    next_slot(index);
}
