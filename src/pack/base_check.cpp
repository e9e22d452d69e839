// The check, in outline (base_check_run):
//  1. The index, when asked for, is read whole; a bit per slot records which slots a message
//     claimed.
//  2. The base is walked as the pack walks it: a block with the header mark is a message header
//     spanning its block count, any other block belongs to no message. Each message's text
//     blocks are read (from the window when they stand in it) and looked at for a header beyond
//     doubt: the message ends before it, and the walk goes on there, so that the messages after
//     a damaged count are read and checked as the pack copies them. A count that runs past the
//     end of the base is found, and so is a number that does not rise.
//  3. Each message's slot is compared with the index entry there; after the walk, every entry
//     that no message claimed and that is not 0 stands where no message is.
//  4. The header's three fields are compared with what a pack would write into them.
#include "pack/base_check.h"

#include <algorithm>
#include <cstdlib>

#include "console/runtime_signal.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"
#include "fileio/record_file.h"

namespace {

constexpr size_t k_content_window_records = 64;
constexpr uint8_t k_date_separator = '-';

bool two_digits_within(const uint8_t* digits, int low, int high) {
    if (digits[0] < '0' || digits[0] > '9' || digits[1] < '0' || digits[1] > '9') {
        return false;
    }
    int value = (digits[0] - '0') * 10 + (digits[1] - '0');
    return value >= low && value <= high;
}

// The state of one walk over a base.
struct CheckWalk {
    BaseCheck& check;
    RecordFile base{};
    std::array<uint8_t, k_block_size> base_header{};
    std::vector<uint8_t> buffer = std::vector<uint8_t>(k_message_buffer_size);
    HeaderNumbers numbers{};   // the numbers a header beyond doubt carries
    uint64_t last_block = 1;   // the number of the block read last
    uint64_t stray_start = 0;  // the first block of the run of stray blocks under way, or 0
    bool any_message = false;
    int64_t first_number = 0;
    int64_t previous_number = 0;
    int64_t high_number = 0;       // what a pack writes: the last active number, else the first
    std::vector<uint8_t> index{};  // the index's bytes, when checked
    std::vector<bool> claimed{};   // by slot - 1: a message has this slot
};

void add_finding(BaseCheck& check, const FindingPlace& place, uint64_t amount = 1) {
    auto kind = static_cast<size_t>(place.kind);
    if (check.places_found[kind]++ < k_places_kept) {
        check.places.push_back(place);
    }
    check.counts[kind] += amount;
}

// Ends the run of stray blocks under way, whose last block is end.
void end_stray_run(CheckWalk& walk, uint64_t end) {
    if (walk.stray_start == 0) {
        return;
    }
    add_finding(walk.check,
                {.kind = FindingKind::stray_blocks, .block = walk.stray_start, .other_block = end},
                end - walk.stray_start + 1);
    walk.stray_start = 0;
}

int64_t entry_value(const CheckWalk& walk, uint64_t slot) {
    const uint8_t* entry = walk.index.data() + (slot - 1) * k_index_entry_size;
    return mbf_to_int(std::span<const uint8_t, 4>(entry, 4));
}

// The index entry of the message at block, numbered number.
void check_entry(CheckWalk& walk, uint64_t block, int64_t number, bool active) {
    BaseCheck& check = walk.check;
    int64_t slot = number - walk.first_number + 1;
    FindingPlace place{.block = block, .number = number};
    if (slot < 1) {
        place.kind = FindingKind::message_without_entry;
        add_finding(check, place);
        return;
    }
    place.slot = static_cast<uint64_t>(slot);
    if (place.slot > check.index_slots) {
        place.kind = FindingKind::past_index_end;
        place.count = check.index_slots;
        add_finding(check, place);
        return;
    }
    walk.claimed[place.slot - 1] = true;
    int64_t entry = entry_value(walk, place.slot);
    place.other_block = static_cast<uint64_t>(std::llabs(entry));
    if (entry == 0) {
        place.kind = FindingKind::message_without_entry;
        add_finding(check, place);
    } else if (place.other_block != block) {
        place.kind = FindingKind::entry_elsewhere;
        add_finding(check, place);
    } else if ((entry > 0) != active) {
        place.kind = FindingKind::entry_sign;
        place.negative = entry < 0;
        add_finding(check, place);
    }
}

int64_t header_number(const uint8_t* header) {
    return mbf_to_int(get_mbf({header, k_block_size}, k_message_number_offset));
}

// The message whose header was read last: its text, its number and its index entry.
void check_message(CheckWalk& walk) {
    BaseCheck& check = walk.check;
    const uint8_t* header = walk.buffer.data();
    uint64_t block = walk.last_block;
    size_t blocks = base_message_blocks(header);
    int64_t number = header_number(header);
    bool active = header[k_active_flag_offset] == k_active;
    TakenText taken =
        base_take_text(walk.base, blocks - 1, walk.buffer.data() + k_block_size, walk.numbers);
    const uint8_t* text = taken.text;
    size_t present = taken.blocks;
    FindingPlace place{.block = block, .number = number, .count = blocks};
    if (taken.end == TextEnd::before_header) {
        // The message ends before that header, which the walk reads next.
        place.kind = FindingKind::count_over_header;
        place.other_block = block + 1 + present;
        place.other_number = header_number(text + present * k_block_size);
        add_finding(check, place);
    } else if (taken.end == TextEnd::at_base_end) {
        place.kind = FindingKind::cut_off;
        place.other_block = walk.last_block + present;
        add_finding(check, place);
    }
    if (walk.any_message && number <= walk.previous_number) {
        add_finding(check, {.kind = FindingKind::number_not_increasing,
                            .block = block,
                            .number = number,
                            .other_number = walk.previous_number});
    }
    if (!walk.any_message) {
        walk.any_message = true;
        walk.first_number = number;
        walk.high_number = number;
    } else if (active) {
        walk.high_number = number;
    }
    walk.last_block += present;
    walk.previous_number = number;
    ++check.messages;
    check.active += active ? 1 : 0;
    if (check.index_checked) {
        check_entry(walk, block, number, active);
    }
}

// Walks the blocks after the header to the end of the base.
CheckResult walk_messages(CheckWalk& walk) {
    for (;;) {
        if (runtime_signal_pending() != 0) {
            return CheckResult::interrupted;
        }
        if (!record_file_read(walk.base, walk.buffer.data())) {
            break;
        }
        ++walk.last_block;
        if (walk.buffer[k_header_mark_offset] != k_header_mark) {
            if (walk.stray_start == 0) {
                walk.stray_start = walk.last_block;
            }
            continue;
        }
        end_stray_run(walk, walk.last_block - 1);
        check_message(walk);
    }
    end_stray_run(walk, walk.last_block);
    return walk.base.failed ? CheckResult::base_unreadable : CheckResult::checked;
}

// Every entry that is not 0 and that no message claimed.
void check_unclaimed_entries(CheckWalk& walk, int64_t low) {
    for (uint64_t slot = 1; slot <= walk.check.index_slots; ++slot) {
        if (walk.claimed[slot - 1]) {
            continue;
        }
        int64_t entry = entry_value(walk, slot);
        if (entry != 0) {
            add_finding(walk.check, {.kind = FindingKind::entry_without_message,
                                     .other_block = static_cast<uint64_t>(std::llabs(entry)),
                                     .number = low + static_cast<int64_t>(slot) - 1,
                                     .slot = slot});
        }
    }
}

// The header's fields against what a pack of this base would write into them.
void check_header_fields(CheckWalk& walk) {
    std::span<const uint8_t> header(walk.base_header);
    struct Field {
        FindingKind kind;
        size_t offset;
        int64_t expected;
    };
    int64_t messages = static_cast<int64_t>(walk.check.messages);
    const std::array<Field, 3> fields = {{
        {FindingKind::header_high, k_high_number_offset, walk.high_number},
        {FindingKind::header_low, k_low_number_offset, walk.first_number},
        {FindingKind::header_count, k_active_count_offset, messages},
    }};
    for (const Field& field : fields) {
        int64_t value = mbf_to_int(get_mbf(header, field.offset));
        if (value != field.expected) {
            add_finding(walk.check, {.kind = field.kind,
                                     .other_number = value,
                                     .count = static_cast<uint64_t>(field.expected)});
        }
    }
}

bool read_index(CheckWalk& walk, const std::string& index_name) {
    DosFailure& failure = walk.check.failure;
    int handle = dos_open(index_name, k_open_read, &failure);
    if (handle == -1) {
        return false;
    }
    walk.index.resize(static_cast<size_t>(std::max<int64_t>(file_size(index_name), 0)));
    int64_t got = dos_read(handle, walk.index.data(), walk.index.size(), &failure);
    dos_close(handle);
    if (got != static_cast<int64_t>(walk.index.size())) {
        if (got >= 0) {
            failure = dos_failure_of(DosOperation::read, EIO, index_name);  // it shrank
        }
        return false;
    }
    walk.check.index_checked = true;
    walk.check.index_slots = walk.index.size() / k_index_entry_size;
    walk.claimed.assign(walk.check.index_slots, false);
    return true;
}

}  // namespace

size_t base_message_blocks(const uint8_t* header) {
    return std::max<size_t>(header[k_block_count_offset], 1);
}

HeaderNumbers base_header_numbers(const uint8_t* base_header) {
    std::span<const uint8_t> header(base_header, k_block_size);
    return {.low = mbf_to_int(get_mbf(header, k_low_number_offset)),
            .high = mbf_to_int(get_mbf(header, k_high_number_offset))};
}

bool base_certain_header(const uint8_t* block, const HeaderNumbers& numbers) {
    const uint8_t* date = block + k_date_offset;
    const uint8_t* time = block + k_time_offset;
    uint8_t flag = block[k_active_flag_offset];
    if (block[k_header_mark_offset] != k_header_mark || !two_digits_within(date, 1, 12) ||
        date[2] != k_date_separator || !two_digits_within(date + 3, 1, 31) ||
        date[5] != k_date_separator || !two_digits_within(date + 6, 0, 99) ||
        !two_digits_within(time, 0, 23) || !two_digits_within(time + 3, 0, 59) ||
        (flag != k_active && flag != k_killed)) {
        return false;
    }
    int64_t number = mbf_to_int(get_mbf({block, k_block_size}, k_message_number_offset));
    return number >= numbers.low && number <= numbers.high;
}

bool base_damage_may_hide_messages(const PackCounters& counters) {
    return counters.stray_blocks != 0 || counters.counts_over_header != 0 ||
           counters.cut_off_messages != 0 || counters.partial_block_bytes != 0;
}

CheckResult base_check_run(const std::string& base_name, const std::string& index_name,
                           BaseCheck& check) {
    check = BaseCheck{};
    CheckWalk walk{.check = check};
    if (!index_name.empty() && !read_index(walk, index_name)) {
        return CheckResult::index_unreadable;
    }
    record_file_open(walk.base, base_name, k_base_window_records, k_block_size, k_open_read);
    if (walk.base.failed) {
        check.failure = walk.base.failure;
        return CheckResult::base_unreadable;
    }
    auto size = static_cast<uint64_t>(std::max<int64_t>(file_size(base_name), 0));
    check.header_present = record_file_read(walk.base, walk.base_header.data());
    walk.numbers = base_header_numbers(walk.base_header.data());
    CheckResult result = check.header_present ? walk_messages(walk) : CheckResult::checked;
    bool failed = walk.base.failed;
    record_file_close(walk.base);
    if (failed) {
        check.failure = walk.base.failure;
        return CheckResult::base_unreadable;
    }
    if (result != CheckResult::checked || !check.header_present) {
        return result;
    }
    if (size % k_block_size != 0) {
        add_finding(check,
                    {.kind = FindingKind::partial_block,
                     .block = size / k_block_size + 1,
                     .count = size % k_block_size},
                    size % k_block_size);
    }
    if (check.index_checked) {
        check_unclaimed_entries(
            walk, walk.any_message ? walk.first_number
                                   : mbf_to_int(get_mbf(walk.base_header, k_low_number_offset)));
    }
    check_header_fields(walk);
    return CheckResult::checked;
}

BaseContent base_check_content(const std::string& base_name, DosFailure* failure) {
    RecordFile base;
    // A small window: the first message header of a base stands in its second block.
    record_file_open(base, base_name, k_content_window_records, k_block_size, k_open_read);
    if (failure != nullptr) {
        *failure = base.failure;
    }
    if (base.failed) {
        return BaseContent::not_opened;
    }
    std::vector<uint8_t> block(k_block_size);
    BaseContent content = BaseContent::header_alone;
    if (record_file_read(base, block.data())) {
        while (content != BaseContent::messages && record_file_read(base, block.data())) {
            content = block[k_header_mark_offset] == k_header_mark ? BaseContent::messages
                                                                   : BaseContent::no_message;
        }
    }
    bool failed = base.failed;
    record_file_close(base);
    if (failure != nullptr) {
        *failure = base.failure;
    }
    return failed ? BaseContent::unreadable : content;
}

bool base_check_damaged(const BaseCheck& check) {
    if (!check.header_present) {
        return true;
    }
    for (size_t kind = 0; kind < static_cast<size_t>(k_first_remark); ++kind) {
        if (check.counts[kind] != 0) {
            return true;
        }
    }
    return false;
}
