// The pack loop, in outline:
//  1. Read the next block of the old base into the first block of the message buffer, counting
//     every read for the progress dots (one dot per 10 reads, the final empty read included).
//  2. A block without the header mark is not a message header: pass over it.
//  3. Try the rules S (inactive), P (received) and D (aged) in this order, then the message
//     limit M (the first survivors beyond it, counted before the pass by a walk over the
//     headers alone); the first that applies drops the message: its text blocks are skipped
//     by repositioning, and once a message has been kept its index slot is zeroed.
//  4. Otherwise read the text blocks, cut the text at the second tag found, record the new
//     header block in the index slot (negative for an inactive message) and append the message.
//  5. At the end rewrite the high, low and active fields of the new base header, put the new base
//     on stable storage, close both bases and write the index.
// A dry run does all of it but the writing: it only reads the old base, and counts what a pack
// would drop, cut and keep.
// Any failed file operation, or an interrupt, stops the pass at once with the new files
// incomplete; the caller puts the old files back.
#include "pack/pack_loop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "console/console.h"
#include "console/runtime_error.h"
#include "pack/index_writer.h"
#include "pack/message_age.h"
#include "pack/text_search.h"

namespace {

constexpr uint64_t k_blocks_per_dot = 10;
constexpr std::string_view k_not_received = "     ";
constexpr std::string_view k_statuses_never_purged = "#$*+`~";
constexpr int64_t k_no_position = std::numeric_limits<int64_t>::max();

// Slot numbers. A damaged header can hold a message number of up to 2^127, which moves the
// slot as far; the arithmetic stays exact (128 bits, saturating only past 2^127) so that such a
// slot can never wrap back into the table.
__extension__ typedef __int128 SlotNumber;
constexpr SlotNumber k_slot_max = (SlotNumber{1} << 126) - 1 + (SlotNumber{1} << 126);
constexpr double k_slot_distance_limit = 1.0e38;  // beyond any MbfSingle minus a 32-bit number

struct IndexCursor {
    IndexTable* table = nullptr;
    SlotNumber slot = 0;  // 0 until the first copy; then the slot of message last_number + 1
};

void set_slot(IndexTable* table, SlotNumber slot, const MbfSingle& value) {
    if (table == nullptr || slot < 1 || slot > static_cast<SlotNumber>(index_table_slots(*table))) {
        return;  // nothing outside the table is ever touched
    }
    auto entry = static_cast<size_t>(slot - 1);
    std::memcpy(table->bytes + entry * k_index_entry_size, value.data(), value.size());
}

void next_slot(IndexCursor& cursor) {
    if (cursor.slot < k_slot_max) {
        ++cursor.slot;
    }
}

// The slot moved on by the gap between two message numbers, truncated toward zero, less one.
SlotNumber slot_after_gap(SlotNumber slot, double distance) {
    if (std::isnan(distance)) {
        distance = 0;
    }
    distance = std::clamp(std::trunc(distance), -k_slot_distance_limit, k_slot_distance_limit);
    SlotNumber moved = 0;
    if (__builtin_add_overflow(slot, static_cast<SlotNumber>(distance) - 1, &moved)) {
        return distance > 0 ? k_slot_max : -k_slot_max;
    }
    return moved;
}

bool purged_by_received(const uint8_t* header) {
    std::string_view received(reinterpret_cast<const char*>(header + k_received_offset),
                              k_received_length);
    char status = static_cast<char>(header[k_status_offset]);
    return received != k_not_received &&
           k_statuses_never_purged.find(status) == std::string_view::npos;
}

bool purged_by_age(const uint8_t* header, const PackOptions& options) {
    std::string_view date(reinterpret_cast<const char*>(header + k_date_offset), k_date_length);
    return message_age(date, options.today) > options.purge_days;
}

// The counter of the rule that drops the message, or null when it is kept.
uint32_t* dropping_rule(const uint8_t* header, const PackOptions& options, PackCounters& counters) {
    if (options.skip_killed && header[k_active_flag_offset] != k_active) {
        return &counters.killed_purged;
    }
    if (options.purge_received && purged_by_received(header)) {
        return &counters.received_purged;
    }
    if (options.purge_aged && purged_by_age(header, options)) {
        return &counters.aged_purged;
    }
    return nullptr;
}

bool any_failure(const BaseFiles& files) {
    return files.old_base.failed || files.new_base.failed;
}

// The number of messages that rules S, P and D leave: a walk over the headers alone that passes
// over every message's text blocks by repositioning, just as the pack walks the base, so both
// meet the same headers. The old base is put back where it was.
PackStatus count_survivors(const PackOptions& options, RecordFile& old_base, uint8_t* header,
                           uint64_t& survivors) {
    uint64_t start = record_file_position(old_base);
    PackCounters unused;
    survivors = 0;
    for (;;) {
        if (runtime_signal_pending() != 0) {
            return PackStatus::interrupted;
        }
        record_file_read(old_base, header);
        if (record_file_status()) {
            break;
        }
        if (header[k_header_mark_offset] != k_header_mark) {
            continue;
        }
        size_t blocks = std::max<size_t>(header[k_block_count_offset], 1);
        if (dropping_rule(header, options, unused) == nullptr) {
            ++survivors;
        }
        record_file_seek(old_base, record_file_position(old_base) + blocks - 1);
        if (old_base.failed) {
            return PackStatus::failed;
        }
    }
    record_file_seek(old_base, start);
    return old_base.failed ? PackStatus::failed : PackStatus::packed;
}

}  // namespace

int64_t second_tag_position(std::span<const int64_t> positions) {
    int64_t first_position = k_no_position;
    int64_t cut_position = k_no_position;
    for (int64_t p : positions) {
        if (p == k_not_found) {
            continue;
        }
        if (p < first_position) {
            cut_position = first_position;
            first_position = p;
        } else if (p < cut_position) {
            cut_position = p;
        }
    }
    return cut_position == k_no_position ? k_not_found : cut_position;
}

size_t cut_at_second_tag(uint8_t* text, size_t text_length, std::span<const int64_t> positions) {
    int64_t cut_position = second_tag_position(positions);
    if (cut_position == k_not_found) {
        return 0;
    }
    size_t cut = static_cast<size_t>(cut_position);
    size_t block_end = std::min((cut / k_block_size + 1) * k_block_size, text_length);
    std::memset(text + cut, ' ', block_end - cut);
    return cut / k_block_size + 2;
}

PackStatus pack_messages(const PackOptions& options, const TagList& tags, MessageBuffer& buffer,
                         BaseFiles& files, IndexTable* index, PackCounters& counters) {
    RecordFile& old_base = files.old_base;
    RecordFile& new_base = files.new_base;
    uint8_t* header = buffer.bytes;
    uint8_t* text = buffer.bytes + k_block_size;

    TagSearch search;
    tag_search_prepare(search, std::span<const std::string>(tags.tags.data(), tags.tag_count));
    std::array<int64_t, k_max_tags> positions{};
    std::span<int64_t> tag_positions(positions.data(), tags.tag_count);

    counters = PackCounters{};
    uint64_t blocks_read = 0;
    uint64_t kept_count = 0;
    IndexCursor cursor{index, 0};
    bool first_kept = true;
    int64_t last_number = 0;
    uint64_t new_block = 0;
    uint64_t previous_block_count = 0;
    MbfSingle new_low = {0, 0, 0, 0};
    MbfSingle new_high = {0, 0, 0, 0};
    bool writing = !options.dry_run;
    counters.new_base_blocks = 1;  // the header block

    // With a message limit, the first survivors of S, P and D beyond the limit are dropped too.
    uint64_t limit_excess = 0;
    if (options.limit_messages) {
        uint64_t survivors = 0;
        if (PackStatus status = count_survivors(options, old_base, header, survivors);
            status != PackStatus::packed) {
            return status;
        }
        uint64_t limit = static_cast<uint64_t>(std::max<int32_t>(options.message_limit, 0));
        limit_excess = survivors > limit ? survivors - limit : 0;
    }

    for (;;) {
        if (runtime_signal_pending() != 0) {
            return PackStatus::interrupted;
        }
        record_file_read(old_base, header);
        ++blocks_read;
        if (blocks_read % k_blocks_per_dot == 0) {
            console_write(".");
        }
        if (record_file_status()) {
            break;
        }
        if (header[k_header_mark_offset] != k_header_mark) {
            continue;
        }
        // A block count of 0 is a message of its header alone.
        size_t blocks = std::max<size_t>(header[k_block_count_offset], 1);

        uint32_t* counter = dropping_rule(header, options, counters);
        if (counter == nullptr && limit_excess > 0) {
            --limit_excess;
            counter = &counters.limit_purged;
        }
        if (counter != nullptr) {
            if (cursor.slot > 1) {
                set_slot(cursor.table, cursor.slot, MbfSingle{0, 0, 0, 0});
                next_slot(cursor);
            }
            ++last_number;
            ++*counter;
            record_file_seek(old_base, record_file_position(old_base) + blocks - 1);
            if (any_failure(files)) {
                return PackStatus::failed;
            }
            continue;
        }

        // Keep: take the text blocks that exist, straight from the read window when they all
        // stand in it, else one by one into the message buffer. A base that ends inside the
        // message gives a shorter message, its block count lowered to the blocks read.
        const uint8_t* text_source = blocks > 1 ? record_file_view(old_base, blocks - 1) : text;
        if (text_source == nullptr) {
            text_source = text;
            size_t present = 1;
            while (present < blocks) {
                record_file_read(old_base, buffer.bytes + present * k_block_size);
                if (record_file_status()) {
                    break;
                }
                ++present;
            }
            if (any_failure(files)) {
                return PackStatus::failed;
            }
            if (present < blocks) {
                blocks = present;
                header[k_block_count_offset] = static_cast<uint8_t>(present);
            }
        }

        size_t text_length = (blocks - 1) * k_block_size;
        if (tags.tag_count > 0 && text_length > 0) {
            // Two positions decide the cut: the scan may stop once two tags are found.
            tag_search_first_positions(search, text_source, text_length, tag_positions, 2);
            int64_t cut_position = second_tag_position(tag_positions);
            if (cut_position != k_not_found) {
                // The blanks go into the message buffer, never into the read window.
                size_t kept_text =
                    (static_cast<size_t>(cut_position) / k_block_size + 1) * k_block_size;
                if (text_source != text) {
                    std::memcpy(text, text_source, kept_text);
                    text_source = text;
                }
                blocks = cut_at_second_tag(text, kept_text, tag_positions);
                header[k_block_count_offset] = static_cast<uint8_t>(blocks);
                ++counters.cut_at_tag;
            }
        }

        MbfSingle number_bytes = get_mbf({header, k_block_size}, k_message_number_offset);
        int32_t number = mbf_to_int(number_bytes);
        bool active = header[k_active_flag_offset] == k_active;
        if (first_kept) {
            first_kept = false;
            new_low = number_bytes;
            new_high = number_bytes;
            new_block = 2;
            cursor.slot = 1;
            set_slot(cursor.table, 1, int_to_mbf(active ? 2 : -2));
        } else {
            new_block += previous_block_count;
            if (static_cast<int64_t>(number) != last_number + 1) {
                double distance = mbf_to_real(number_bytes) - static_cast<double>(last_number);
                cursor.slot = slot_after_gap(cursor.slot, distance);
            }
            int64_t entry = static_cast<int64_t>(new_block);
            set_slot(cursor.table, cursor.slot, int_to_mbf(active ? entry : -entry));
            if (active) {
                new_high = number_bytes;
            }
        }
        previous_block_count = blocks;
        last_number = number;
        ++kept_count;
        next_slot(cursor);

        counters.new_base_blocks += blocks;
        if (writing) {
            record_file_write(new_base, header);
            for (size_t j = 1; j < blocks; ++j) {
                record_file_write(new_base, text_source + (j - 1) * k_block_size);
            }
        }
        if (any_failure(files)) {
            return PackStatus::failed;
        }
    }
    if (any_failure(files)) {
        return PackStatus::failed;  // a failed read ends the loop as if the base ended there
    }
    if (!writing) {
        // A dry run: the counts are complete, and nothing is written anywhere.
        record_file_close(old_base);
        if (runtime_signal_pending() != 0) {
            return PackStatus::interrupted;
        }
        return old_base.failed ? PackStatus::failed : PackStatus::packed;
    }

    // Rewrite the counts in the new base header, then make the new base durable.
    std::span<uint8_t> base_header(files.base_header);
    record_file_read_one(new_base, 0, base_header.data());
    put_mbf(base_header, k_active_count_offset, int_to_mbf(static_cast<int64_t>(kept_count)));
    put_mbf(base_header, k_low_number_offset, new_low);
    put_mbf(base_header, k_high_number_offset, new_high);
    record_file_seek(new_base, 0);
    record_file_write(new_base, base_header.data());
    bool synced = record_file_sync(new_base);
    record_file_close(old_base);
    record_file_close(new_base);
    if (!synced || any_failure(files)) {
        return PackStatus::failed;
    }
    if (runtime_signal_pending() != 0) {
        return PackStatus::interrupted;
    }
    if (options.no_index || index == nullptr) {
        return PackStatus::packed;
    }
    switch (write_index(*index, files)) {
        case IndexWriteResult::written:
            return PackStatus::packed;
        case IndexWriteResult::failed:
            return PackStatus::failed;
        case IndexWriteResult::not_made:
            return PackStatus::index_not_made;
    }
    return PackStatus::failed;
}
