// The weed keeps one slot for each message the pack kept, in an open-addressed table probed in
// line from the slot its hash picks. A message is looked up before it is kept: every slot on its
// way that carries the same hash tag and block count is a candidate, and the candidate's header
// and text are read again from the old base and compared with the message as it would be
// written; the first that is the same makes the message a duplicate. A message that none
// repeats takes the first empty slot on its way. The old base is read at the message's place
// through the pass's own handle, which leaves its position, and the pack's read window, alone.
#include "pack/duplicate_weed.h"

#include <bit>
#include <cstring>

#include "fileio/dos_file.h"

namespace {

// The compared header fields: date, time and to (bytes 10 to 47); from and subject (58 to 107).
constexpr size_t k_first_field_start = k_date_offset;
constexpr size_t k_first_field_end = k_to_offset + k_name_field_length;
constexpr size_t k_second_field_start = k_from_offset;
constexpr size_t k_second_field_end = k_subject_offset + k_name_field_length;
static_assert(k_time_offset == k_date_offset + k_date_length && k_to_offset == k_time_offset + 5);
static_assert(k_subject_offset == k_from_offset + k_name_field_length);

constexpr uint64_t k_multiplier = 0x9E3779B97F4A7C15ULL;
constexpr size_t k_lane_count = 4;
constexpr size_t k_lane_step = k_lane_count * sizeof(uint64_t);  // 32 bytes a round
static_assert(k_block_size % k_lane_step == 0);

uint64_t load_word(const uint8_t* bytes) {
    uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Four independent lanes, so that the multiplications of one round overlap.
struct HashLanes {
    uint64_t lane[k_lane_count] = {0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL,
                                   0xA4093822299F31D0ULL, 0x082EFA98EC4E6C89ULL};
};

// Mixes length bytes (a multiple of 32) into the lanes.
void hash_add(HashLanes& lanes, const uint8_t* bytes, size_t length) {
    for (size_t at = 0; at < length; at += k_lane_step) {
        for (size_t i = 0; i < k_lane_count; ++i) {
            uint64_t mixed =
                (lanes.lane[i] ^ load_word(bytes + at + i * sizeof(uint64_t))) * k_multiplier;
            lanes.lane[i] = mixed ^ (mixed >> 29);
        }
    }
}

uint64_t hash_finish(const HashLanes& lanes) {
    uint64_t hash = lanes.lane[0] ^ std::rotl(lanes.lane[1], 16) ^ std::rotl(lanes.lane[2], 32) ^
                    std::rotl(lanes.lane[3], 48);
    // The last mix of a well-known 64-bit finaliser: every input bit reaches every output bit.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53ULL;
    hash ^= hash >> 33;
    return hash;
}

// The text block j (from 0) of the message as written.
const uint8_t* written_block(const WrittenMessage& message, size_t j) {
    bool last = j + 2 == message.blocks;
    return last && message.last_block != nullptr ? message.last_block
                                                 : message.text + j * k_block_size;
}

bool same_header_fields(const uint8_t* header, const uint8_t* earlier) {
    // A killed copy and an active one are not the same message for the board: the active one
    // would go, and its readers with it.
    return header[k_active_flag_offset] == earlier[k_active_flag_offset] &&
           std::memcmp(header + k_first_field_start, earlier + k_first_field_start,
                       k_first_field_end - k_first_field_start) == 0 &&
           std::memcmp(header + k_second_field_start, earlier + k_second_field_start,
                       k_second_field_end - k_second_field_start) == 0;
}

enum class Compare { same, different, failed };

// Reads the slot's message from the old base and compares it with the message as written: the
// header fields, then every text block, the earlier one's last block blanked after what its cut
// kept. The number of the earlier message goes into repeats when they are the same.
Compare compare_with(DuplicateWeed& weed, const WeedSlot& slot, const WrittenMessage& message,
                     int64_t& repeats) {
    size_t length = size_t{slot.blocks} * k_block_size;
    weed.earlier.resize(k_message_buffer_size);
    int64_t got = dos_read_at(weed.handle, weed.earlier.data(), length,
                              uint64_t{slot.header_block - 1} * k_block_size, &weed.failure);
    if (got < 0) {
        return Compare::failed;
    }
    if (static_cast<size_t>(got) != length) {
        return Compare::different;  // the base is shorter than when the pass read it
    }
    const uint8_t* earlier = weed.earlier.data();
    if (!same_header_fields(message.header, earlier)) {
        return Compare::different;
    }
    if (message.blocks > 1) {
        uint8_t* last = weed.earlier.data() + (message.blocks - 1) * k_block_size;
        std::memset(last + slot.last_kept, ' ', k_block_size - slot.last_kept);
    }
    for (size_t j = 0; j + 1 < message.blocks; ++j) {
        if (std::memcmp(written_block(message, j), earlier + (j + 1) * k_block_size,
                        k_block_size) != 0) {
            return Compare::different;
        }
    }
    repeats = mbf_to_int(get_mbf({earlier, k_block_size}, k_message_number_offset));
    return Compare::same;
}

// Moves every slot into a table of the given size (a power of two), each from the place its hash
// picks.
void weed_resize(DuplicateWeed& weed, size_t slot_count) {
    std::vector<WeedSlot> slots(slot_count);
    size_t mask = slot_count - 1;
    for (const WeedSlot& slot : weed.slots) {
        if (slot.header_block == 0) {
            continue;
        }
        size_t at = slot.hash_low & mask;
        while (slots[at].header_block != 0) {
            at = (at + 1) & mask;
        }
        slots[at] = slot;
    }
    weed.slots = std::move(slots);
}

// Notes the message in the empty slot found at at, and grows the table past three quarters.
void weed_note(DuplicateWeed& weed, size_t at, uint64_t hash, const WrittenMessage& message) {
    weed.slots[at] = {.header_block = static_cast<uint32_t>(message.header_block),
                      .hash_low = static_cast<uint32_t>(hash),
                      .hash_tag = static_cast<uint16_t>(hash >> 48),
                      .blocks = static_cast<uint8_t>(message.blocks),
                      .last_kept = static_cast<uint8_t>(message.last_kept)};
    ++weed.used;
    if (weed.used * 4 > weed.slots.size() * 3) {
        weed_resize(weed, weed.slots.size() * 2);
    }
}

}  // namespace

void duplicate_weed_start(DuplicateWeed& weed, int handle) {
    weed.handle = handle;
}

uint64_t duplicate_weed_hash(const WrittenMessage& message) {
    HashLanes lanes;
    uint8_t fields[3 * k_lane_step] = {};
    constexpr size_t first = k_first_field_end - k_first_field_start;
    constexpr size_t second = k_second_field_end - k_second_field_start;
    static_assert(first + second + 1 <= sizeof fields);
    std::memcpy(fields, message.header + k_first_field_start, first);
    std::memcpy(fields + first, message.header + k_second_field_start, second);
    fields[first + second] = static_cast<uint8_t>(message.blocks);
    hash_add(lanes, fields, sizeof fields);
    for (size_t j = 0; j + 1 < message.blocks; ++j) {
        hash_add(lanes, written_block(message, j), k_block_size);
    }
    return hash_finish(lanes);
}

WeedResult duplicate_weed_try(DuplicateWeed& weed, const WrittenMessage& message,
                              int64_t& repeats) {
    if (weed.slots.empty()) {
        weed.slots.resize(k_weed_first_slots);
    }
    uint64_t hash = duplicate_weed_hash(message);
    auto tag = static_cast<uint16_t>(hash >> 48);
    size_t mask = weed.slots.size() - 1;
    size_t at = static_cast<uint32_t>(hash) & mask;
    for (; weed.slots[at].header_block != 0; at = (at + 1) & mask) {
        const WeedSlot& slot = weed.slots[at];
        if (slot.hash_tag != tag || slot.blocks != message.blocks ||
            slot.hash_low != static_cast<uint32_t>(hash)) {
            continue;
        }
        switch (compare_with(weed, slot, message, repeats)) {
            case Compare::same:
                return WeedResult::duplicate;
            case Compare::failed:
                return WeedResult::failed;
            case Compare::different:
                break;  // a message of the same hash that is not the same: the search goes on
        }
    }
    weed_note(weed, at, hash, message);
    return WeedResult::kept;
}
