// The pack loop, in outline (pack_messages; one routine for each step):
//  1. read_next_block: the next block of the old base goes into the first block of the message
//     buffer, and every tenth read shows a dot (the final read that finds nothing included). A
//     block without the header mark is not a message header: it is passed over, and counted.
//  2. rule_that_drops: the rules S (inactive), P (received) and D (aged), in this order, D held
//     back by the least count K (the last aged messages kept where too few would stay), then the
//     message limit M (the first survivors beyond it). What K and M need is counted before the
//     pass by a walk over the messages as the pass meets them (count_survivors).
//  3. read_text takes the message's text blocks, kept or not. A block count that runs over a
//     message header beyond doubt (pack/base_check) ends the message before it: the count byte
//     is lowered to the blocks taken and the pass reads that header next, so that the messages
//     after a damaged count are packed as messages. That, and a count past the end of the base,
//     is counted: damage that can hide a message, for which N keeps the backups. A dropped
//     message's blocks nearly always stand in the read window already; one that runs past it
//     makes the next window start at its next block instead of after the message.
//  4. drop_message: the first rule that applies counts the message (and with --list lists its
//     number, date, from, to and subject for the report); index_drop (in pack/index_builder)
//     zeroes its slot once a message has been kept.
//  5. Otherwise cut_at_tags cuts the text at the second tag
//     found (tag_search_first_positions, second_tag_position and cut_text_at); with W a message
//     that repeats one kept earlier is dropped then (pack/duplicate_weed), else index_keep
//     records the new header block in its slot (negative for an inactive message), and
//     append_message appends it to the new base.
//  6. complete_new_files rewrites the high, low and active fields of the new base header, has the
//     new index written, puts the new base and the new index on stable storage and closes the
//     files.
// A dry run does all of it but the writing: it only reads the old base, and counts what a pack
// would drop, cut and keep. Any failed file operation, an interrupt, or a dot the screen cannot
// take stops the pass at once with the new files incomplete; the caller puts the old files back
// and ends the run.
#include "pack/pack_loop.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "console/runtime_signal.h"
#include "fileio/file_query.h"
#include "pack/base_check.h"
#include "pack/duplicate_weed.h"
#include "pack/index_builder.h"
#include "pack/index_writer.h"
#include "pack/keep_least.h"
#include "pack/message_age.h"
#include "pack/text_search.h"

namespace {

constexpr uint64_t k_blocks_per_dot = 10;
constexpr std::string_view k_not_received = "     ";
constexpr std::string_view k_statuses_never_purged = "#$*+`~";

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

// The rules S, P and D, in the order they are tried, the message limit M and the weed W after
// them.
enum class PurgeRule { none, killed, received, aged, limit, duplicate };

// The first of the rules S, P and D that drops the message, or none when they keep it.
PurgeRule purge_rule_that_applies(const uint8_t* header, const PackOptions& options) {
    if (options.skip_killed && header[k_active_flag_offset] != k_active) {
        return PurgeRule::killed;
    }
    if (options.purge_received && purged_by_received(header)) {
        return PurgeRule::received;
    }
    if (options.purge_aged && purged_by_age(header, options)) {
        return PurgeRule::aged;
    }
    return PurgeRule::none;
}

// The counter of the rule, or null for none.
uint32_t* purge_counter(PurgeRule rule, PackCounters& counters) {
    switch (rule) {
        case PurgeRule::killed:
            return &counters.killed_purged;
        case PurgeRule::received:
            return &counters.received_purged;
        case PurgeRule::aged:
            return &counters.aged_purged;
        case PurgeRule::limit:
            return &counters.limit_purged;
        case PurgeRule::duplicate:
            return &counters.duplicate_purged;
        case PurgeRule::none:
            break;
    }
    return nullptr;
}

// The letter of the rule's option word, as --list shows it.
char purge_letter(PurgeRule rule) {
    switch (rule) {
        case PurgeRule::killed:
            return 'S';
        case PurgeRule::received:
            return 'P';
        case PurgeRule::aged:
            return 'D';
        case PurgeRule::limit:
            return 'M';
        case PurgeRule::duplicate:
            return 'W';
        case PurgeRule::none:
            break;
    }
    return ' ';
}

bool any_failure(const BaseFiles& files) {
    return files.old_base.failed || files.new_base.failed;
}

// The state of one pass over the old base.
struct PackPass {
    const PackOptions& options;
    BaseFiles& files;
    PackCounters& counters;
    uint8_t* header;  // the first block of the message buffer
    uint8_t* text;    // the rest of it
    TagSearch search{};
    size_t tag_count = 0;
    std::array<int64_t, k_max_tags> positions{};
    IndexBuilder index{};
    HeaderNumbers numbers{};  // the numbers a header beyond doubt carries (old base header's)
    uint64_t blocks_read = 0;
    uint64_t limit_excess = 0;        // survivors of S, P and D still to drop for the message limit
    bool count_after_rules = false;   // K or M: what S, P and D leave is counted before the pass
    uint64_t aged_to_drop = 0;        // with K: aged messages D still drops before K keeps the rest
    size_t last_kept = k_block_size;  // bytes of the last written block the cut kept
    DuplicateWeed weed{};             // with W: the messages kept so far
    PackProgress progress;            // shown by the caller
    int64_t repeats = 0;              // with W: the number of the message the last copy repeats
};

enum class NextBlock { message_header, other_block, end, screen_failed };

// Reads the next block into the header slot, with a dot for every tenth read (the final read
// that finds nothing included); screen_failed when the screen could not take the dot.
NextBlock read_next_block(PackPass& pass) {
    bool read = record_file_read(pass.files.old_base, pass.header);
    if (++pass.blocks_read % k_blocks_per_dot == 0 && pass.progress.dot != nullptr &&
        !pass.progress.dot()) {
        return NextBlock::screen_failed;  // the dot could not be shown
    }
    if (!read) {
        return NextBlock::end;
    }
    return pass.header[k_header_mark_offset] == k_header_mark ? NextBlock::message_header
                                                              : NextBlock::other_block;
}

// The first rule that drops the message (S, P, D as K lets it, then the limit), or none.
PurgeRule rule_that_drops(PackPass& pass) {
    PurgeRule rule = purge_rule_that_applies(pass.header, pass.options);
    if (!pass.count_after_rules) {
        return rule;  // neither K nor M: S, P and D decide alone
    }
    if (rule == PurgeRule::aged && pass.options.keep_least) {
        if (pass.aged_to_drop > 0) {
            --pass.aged_to_drop;
        } else {
            ++pass.counters.aged_kept_back;  // one of the last aged messages: K keeps it
            rule = PurgeRule::none;
        }
    }
    if (rule == PurgeRule::none && pass.limit_excess > 0) {
        --pass.limit_excess;
        rule = PurgeRule::limit;
    }
    return rule;
}

template <size_t width>
void copy_field(const uint8_t* header, size_t offset, std::array<char, width>& field) {
    std::memcpy(field.data(), header + offset, width);
}

// Drops the message: counted, its index slot zeroed, and with --list listed for the report (for
// W with the number of the message it repeats); its text blocks are read already.
void drop_message(PackPass& pass, PurgeRule rule) {
    index_drop(pass.index);
    ++*purge_counter(rule, pass.counters);
    if (!pass.options.list_dropped) {
        return;
    }
    const uint8_t* header = pass.header;
    DroppedMessage& dropped = pass.counters.dropped.emplace_back();
    dropped.number = mbf_to_int(get_mbf({header, k_block_size}, k_message_number_offset));
    dropped.rule = purge_letter(rule);
    dropped.repeats = rule == PurgeRule::duplicate ? pass.repeats : 0;
    copy_field(header, k_date_offset, dropped.date);
    copy_field(header, k_from_offset, dropped.from);
    copy_field(header, k_to_offset, dropped.to);
    copy_field(header, k_subject_offset, dropped.subject);
}

// The text blocks of the message (base_take_text); a message that ended early takes the block
// count it had, in blocks and in the header's count byte. Null when a read failed.
inline const uint8_t* take_text(PackPass& pass, size_t& blocks, TextEnd& end) {
    end = TextEnd::at_count;
    if (blocks == 1) {
        return pass.text;
    }
    TakenText taken = base_take_text(pass.files.old_base, blocks - 1, pass.text, pass.numbers);
    if (taken.text == pass.text && any_failure(pass.files)) {
        return nullptr;  // read one by one (a view of the window reads nothing), and a read failed
    }
    end = taken.end;
    if (end != TextEnd::at_count) {
        blocks = taken.blocks + 1;
        pass.header[k_block_count_offset] = static_cast<uint8_t>(blocks);
    }
    return taken.text;
}

// take_text, with the damage counted where the message ended early.
const uint8_t* read_text(PackPass& pass, size_t& blocks) {
    TextEnd end = TextEnd::at_count;
    const uint8_t* text = take_text(pass, blocks, end);
    if (end == TextEnd::before_header) {
        ++pass.counters.counts_over_header;
    } else if (end == TextEnd::at_base_end) {
        ++pass.counters.cut_off_messages;
    }
    return text;
}

// Cuts the text at the second tag found; returns the block count after the cut. The blanks go
// into the message buffer, never into the read window: when the text stands in the window, only
// the block that holds the cut is copied out, and last_block then points at it.
size_t cut_at_tags(PackPass& pass, const uint8_t* text, size_t blocks, const uint8_t*& last_block) {
    last_block = nullptr;
    pass.last_kept = k_block_size;
    size_t text_length = (blocks - 1) * k_block_size;
    if (pass.tag_count == 0 || text_length == 0) {
        return blocks;
    }
    std::span<int64_t> positions(pass.positions.data(), pass.tag_count);
    // Two positions decide the cut: the scan stops once they are certain.
    tag_search_first_positions(pass.search, text, text_length, positions);
    int64_t cut_position = second_tag_position(positions);
    if (cut_position == k_not_found) {
        return blocks;
    }
    auto cut = static_cast<size_t>(cut_position);
    size_t cut_block_start = cut / k_block_size * k_block_size;
    uint8_t* cut_block = pass.text + cut_block_start;
    if (text != pass.text) {
        cut_block = pass.text;
        std::memcpy(cut_block, text + cut_block_start, k_block_size);
        last_block = cut_block;
    }
    // Blocks before the cut block, plus what the cut leaves of a text that starts there.
    size_t cut_blocks =
        cut_block_start / k_block_size +
        cut_text_at(cut_block, k_block_size, static_cast<int64_t>(cut - cut_block_start));
    pass.header[k_block_count_offset] = static_cast<uint8_t>(cut_blocks);
    pass.last_kept = cut - cut_block_start;
    ++pass.counters.cut_at_tag;
    return cut_blocks;
}

// Appends the header and the text blocks to the new base (a dry run only counts them); the
// last text block comes from last_block when it is given.
bool append_message(PackPass& pass, const uint8_t* text, size_t blocks, const uint8_t* last_block) {
    pass.counters.new_base_blocks += blocks;
    if (pass.options.dry_run) {
        return !any_failure(pass.files);
    }
    record_file_write(pass.files.new_base, pass.header);
    for (size_t j = 1; j < blocks; ++j) {
        bool last = j + 1 == blocks;
        record_file_write(pass.files.new_base, last && last_block != nullptr
                                                   ? last_block
                                                   : text + (j - 1) * k_block_size);
    }
    return !any_failure(pass.files);
}

// Rewrites the high, low and active fields of the new base header, writes the new index, puts the
// new base and then the new index on stable storage and closes all three.
PackStatus complete_new_files(PackPass& pass, std::optional<DosFailure>& failure) {
    BaseFiles& files = pass.files;
    IndexTable* index = pass.index.table;
    if (pass.options.dry_run) {
        record_file_close(files.old_base);  // the counts are complete; nothing was written
        return runtime_signal_pending() != 0 ? PackStatus::interrupted : PackStatus::packed;
    }
    std::span<uint8_t> base_header(files.base_header);
    // Block 1 is there (the pass began by writing it); a failed read shows in the failed flag,
    // which is tested below with the rest.
    record_file_read_one(files.new_base, 0, base_header.data());
    put_mbf(base_header, k_active_count_offset,
            int_to_mbf(static_cast<int64_t>(pass.index.kept_count)));
    put_mbf(base_header, k_low_number_offset, pass.index.new_low);
    put_mbf(base_header, k_high_number_offset, pass.index.new_high);
    record_file_seek(files.new_base, 0);
    record_file_write(files.new_base, base_header.data());
    // The index is written before the new base is synced, so that the disk writes both at once.
    IndexWriting writing;
    if (index != nullptr) {
        writing = index_write_begin(*index, files);
    }
    bool shown = pass.progress.flush == nullptr || pass.progress.flush();
    bool synced = writing.result != PackStatus::index_not_made && record_file_sync(files.new_base);
    record_file_close(files.old_base);
    record_file_close(files.new_base);
    PackStatus index_result = index_write_finish(writing);
    if (index_result != PackStatus::packed) {
        failure = writing.failure;
    }
    if (!shown) {
        return PackStatus::console_failed;  // the progress shown before the sync did not go out
    }
    if (index_result != PackStatus::packed && index_result != PackStatus::failed) {
        return index_result;  // the index not made, or its owner not kept
    }
    if (!synced || any_failure(files) || index_result == PackStatus::failed) {
        return PackStatus::failed;
    }
    if (runtime_signal_pending() != 0) {
        return PackStatus::interrupted;
    }
    return PackStatus::packed;
}

// The number of messages that rules S, P and D leave, and of those that D alone drops: a walk
// that takes each message's text as the pass takes it (take_text), so both meet the same
// headers, also after a damaged count. The old base is put back where it was. Returns the status
// that ends the pass when the walk could not complete (failed after a failed read or seek,
// interrupted by a signal), else nothing.
std::optional<PackStatus> count_survivors(PackPass& pass, uint64_t& survivors, uint64_t& aged) {
    RecordFile& old_base = pass.files.old_base;
    uint64_t start = record_file_position(old_base);
    survivors = 0;
    aged = 0;
    for (;;) {
        if (runtime_signal_pending() != 0) {
            return PackStatus::interrupted;
        }
        if (!record_file_read(old_base, pass.header)) {
            break;
        }
        if (pass.header[k_header_mark_offset] != k_header_mark) {
            continue;
        }
        PurgeRule rule = purge_rule_that_applies(pass.header, pass.options);
        survivors += rule == PurgeRule::none ? 1 : 0;
        aged += rule == PurgeRule::aged ? 1 : 0;
        size_t blocks = base_message_blocks(pass.header);
        TextEnd end = TextEnd::at_count;
        if (take_text(pass, blocks, end) == nullptr || old_base.failed) {
            return PackStatus::failed;
        }
    }
    record_file_seek(old_base, start);
    return old_base.failed ? std::optional(PackStatus::failed) : std::nullopt;
}

// For the least count K: how many aged messages D drops before the last ones are kept back; for
// the message limit M: how many survivors of S, P and D (K's included) the pass drops, the first
// ones beyond the limit. Returns the status that ends the pass when the walk could not complete.
std::optional<PackStatus> set_limit_excess(PackPass& pass) {
    uint64_t survivors = 0;
    uint64_t aged = 0;
    std::optional<PackStatus> stop = count_survivors(pass, survivors, aged);
    if (pass.options.keep_least) {
        uint64_t kept_back = keep_least_kept_back(survivors, aged, pass.options.keep_count);
        pass.aged_to_drop = aged - kept_back;
        survivors += kept_back;
    }
    if (!pass.options.limit_messages) {
        return stop;
    }
    uint64_t limit = static_cast<uint64_t>(std::max<int32_t>(pass.options.message_limit, 0));
    pass.limit_excess = survivors > limit ? survivors - limit : 0;
    return stop;
}

}  // namespace

size_t cut_text_at(uint8_t* text, size_t text_length, int64_t cut_position) {
    size_t cut = static_cast<size_t>(cut_position);
    size_t block_end = std::min((cut / k_block_size + 1) * k_block_size, text_length);
    std::memset(text + cut, ' ', block_end - cut);
    return cut / k_block_size + 2;
}

namespace {

// With W: whether the message as it would be written (cut, its last block from last_block when
// that is given) repeats one kept earlier (duplicate, pass.repeats its number; its cut is then not
// counted, as it is no kept message), else it is remembered as kept; failed when the old base could
// not be read again for the compare. Kept out of the loop's code, which a pack without W runs
// alone.
__attribute__((noinline)) WeedResult weed_message(PackPass& pass, const uint8_t* text,
                                                  size_t blocks, const uint8_t* last_block,
                                                  uint64_t header_block) {
    WeedResult weed = duplicate_weed_try(pass.weed,
                                         {.header = pass.header,
                                          .text = text,
                                          .last_block = last_block,
                                          .blocks = blocks,
                                          .last_kept = pass.last_kept,
                                          .header_block = header_block},
                                         pass.repeats);
    if (weed == WeedResult::duplicate && pass.last_kept != k_block_size) {
        --pass.counters.cut_at_tag;
    }
    return weed;
}

// The loop of the pass: each message of the old base read, then dropped or kept (cut at its
// tags, indexed, appended). Returns the status that ends the pass when the loop could not reach
// the base's end (a screen that failed, a failed read or write, a signal), else nothing.
std::optional<PackStatus> copy_messages(PackPass& pass) {
    for (;;) {
        if (runtime_signal_pending() != 0) {
            return PackStatus::interrupted;
        }
        NextBlock next = read_next_block(pass);
        if (next == NextBlock::screen_failed) {
            return PackStatus::console_failed;
        }
        if (next == NextBlock::end) {
            return std::nullopt;
        }
        if (next == NextBlock::other_block) {
            ++pass.counters.stray_blocks;
            continue;
        }
        uint64_t header_block = record_file_position(pass.files.old_base);  // the block just read
        size_t blocks = base_message_blocks(pass.header);
        PurgeRule rule = rule_that_drops(pass);
        const uint8_t* text = read_text(pass, blocks);
        if (text == nullptr) {
            return PackStatus::failed;
        }
        const uint8_t* last_block = nullptr;
        if (rule == PurgeRule::none) {
            blocks = cut_at_tags(pass, text, blocks, last_block);
            if (pass.options.weed_duplicates) {
                WeedResult weed = weed_message(pass, text, blocks, last_block, header_block);
                if (weed == WeedResult::failed) {
                    return PackStatus::failed;
                }
                rule = weed == WeedResult::duplicate ? PurgeRule::duplicate : rule;
            }
        }
        if (rule != PurgeRule::none) {
            drop_message(pass, rule);
            continue;
        }
        index_keep(pass.index, pass.header, blocks);
        pass.counters.kept_moved += pass.index.new_block != header_block ? 1 : 0;
        if (!append_message(pass, text, blocks, last_block)) {
            return PackStatus::failed;
        }
    }
}

// The pass itself; failure receives the index's failure when the index failed.
PackStatus pack_pass(const PackOptions& options, const TagList& tags, MessageBuffer& buffer,
                     BaseFiles& files, IndexTable* index, PackCounters& counters,
                     const PackProgress& progress, std::optional<DosFailure>& failure) {
    counters = PackCounters{};
    counters.new_base_blocks = 1;  // the header block
    // The read takes whole blocks only: bytes after the last one are no message of the pack's.
    // A look without an answer is no answer: bytes after the last block may be damage.
    FileIdentity old_base;
    if (DosFailure look; !file_identity_of_handle(files.old_base.handle, old_base, &look)) {
        failure = look;
        return PackStatus::failed;
    }
    counters.partial_block_bytes = static_cast<uint64_t>(old_base.size) % k_block_size;
    PackPass pass{.options = options,
                  .files = files,
                  .counters = counters,
                  .header = buffer.bytes,
                  .text = buffer.bytes + k_block_size,
                  .progress = progress};
    tag_search_prepare(pass.search, std::span<const std::string>(tags.tags.data(), tags.tag_count));
    pass.tag_count = tags.tag_count;
    pass.index.table = options.no_index ? nullptr : index;
    pass.numbers = base_header_numbers(files.base_header.data());
    if (options.weed_duplicates) {
        duplicate_weed_start(pass.weed, files.old_base.handle);
    }
    pass.count_after_rules = options.limit_messages || (options.keep_least && options.purge_aged);
    if (pass.count_after_rules) {
        if (std::optional<PackStatus> stop = set_limit_excess(pass)) {
            return *stop;
        }
    }
    if (std::optional<PackStatus> stop = copy_messages(pass)) {
        if (pass.weed.failure.code != 0) {
            failure = pass.weed.failure;
        }
        return *stop;
    }
    if (any_failure(files)) {
        return PackStatus::failed;  // a failed read ends the loop as if the base ended there
    }
    counters.kept_without_entry = pass.index.kept_past_end;
    return complete_new_files(pass, failure);
}

}  // namespace

PackStatus pack_messages(const PackOptions& options, const TagList& tags, MessageBuffer& buffer,
                         BaseFiles& files, IndexTable* index, PackCounters& counters,
                         const PackProgress& progress, DosFailure* failure) {
    // A dot that cannot be shown ends the pass: it returns console_failed.
    std::optional<DosFailure> failed;
    PackStatus status = pack_pass(options, tags, buffer, files, index, counters, progress, failed);
    if (!failed && files.old_base.failed) {
        failed = files.old_base.failure;
    } else if (!failed && files.new_base.failed) {
        failed = files.new_base.failure;
    }
    if (failure != nullptr && failed) {
        *failure = *failed;
    }
    return status;
}
