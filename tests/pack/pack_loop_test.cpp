#include "pack/pack_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base_writer.h"
#include "console/console.h"
#include "damaged_bases.h"
#include "driver/base_prep.h"
#include "fileio/dos_memory.h"
#include "fileio/record_file.h"
#include "pack/text_search.h"
#include "pack_files.h"
#include "reference_search.h"
#include "temp_dir.h"

namespace {

constexpr size_t k_guard = 64;  // bytes watched on each side of the index table
constexpr uint8_t k_guard_byte = 0xAB;
constexpr size_t k_window_records = 400;

struct PackSetup {
    PackOptions options;
    std::vector<std::string> tags;
    std::optional<size_t> index_length = 40;  // the old index's length; none: NOINDEX
};

struct PackResult {
    PackStatus status = PackStatus::failed;
    PackCounters counters;
    Bytes new_base;
    Bytes table;                     // the index table as the pack left it in memory
    std::optional<Bytes> new_index;  // the index file written, if any
    bool guards_intact = true;
    std::string screen;
};

PackSetup setup_with(PackOptions options = {}) {
    PackSetup setup;
    setup.options = std::move(options);
    if (setup.options.today.empty()) {
        setup.options.today = "06-15-95";
    }
    return setup;
}

// Sets up the old and new base as base preparation leaves them (old base read up to block 2,
// new base holding the copied header) and runs the pack on them.
PackResult pack(const Bytes& old_base, const PackSetup& setup) {
    PackResult result;
    ScopedTempDir dir;
    BaseFiles files = pack_files_in(dir);
    write_file(files.base_name, old_base);
    if (setup.index_length) {
        write_file(files.index_name, Bytes(*setup.index_length, 0x77));
    }
    DosFailure failure;
    if (open_message_bases(files, k_window_records, k_window_records, failure) !=
        PackStatus::packed) {
        ADD_FAILURE() << "cannot open the bases";
        return result;
    }

    size_t index_length = setup.index_length.value_or(0);
    std::vector<uint8_t> storage(k_guard + index_length + k_guard, k_guard_byte);
    std::fill_n(storage.begin() + k_guard, index_length, 0);
    IndexTable table{storage.data() + k_guard, index_length};

    TagList tags;
    for (const std::string& tag : setup.tags) {
        tags.tags[tags.tag_count++] = tag;
    }
    MessageBuffer buffer;
    dos_getmem(buffer.bytes, k_message_buffer_size);

    testing::internal::CaptureStdout();
    result.status =
        pack_messages(setup.options, tags, buffer, files, setup.index_length ? &table : nullptr,
                      result.counters, base_prep_progress());
    result.screen = testing::internal::GetCapturedStdout();
    dos_freemem(buffer.bytes);
    if (result.status != PackStatus::packed) {
        record_file_close(files.old_base);  // a pass that did not complete leaves them open
        record_file_close(files.new_base);
    }

    result.new_base = read_file(files.new_base_name);
    result.table.assign(table.bytes, table.bytes + table.size);
    if (std::filesystem::exists(files.new_index_name)) {
        result.new_index = read_file(files.new_index_name);
    }
    auto is_guard = [](uint8_t b) { return b == k_guard_byte; };
    result.guards_intact = std::all_of(storage.begin(), storage.begin() + k_guard, is_guard) &&
                           std::all_of(storage.end() - k_guard, storage.end(), is_guard);
    return result;
}

// The header block of a base with the three counts rewritten.
Bytes header_with(const Bytes& base, int64_t high, int64_t low, int64_t active) {
    Bytes header(base.begin(), base.begin() + k_block_size);
    put_mbf(header, k_high_number_offset, int_to_mbf(high));
    put_mbf(header, k_low_number_offset, int_to_mbf(low));
    put_mbf(header, k_active_count_offset, int_to_mbf(active));
    return header;
}

// The message numbers of a packed base, walking it header by header.
std::vector<int64_t> message_numbers(const Bytes& base) {
    std::vector<int64_t> numbers;
    size_t block = 1;
    while ((block + 1) * k_block_size <= base.size()) {
        size_t offset = block * k_block_size;
        EXPECT_EQ(base[offset + k_header_mark_offset], k_header_mark) << "block " << block + 1;
        numbers.push_back(mbf_field(base, offset + k_message_number_offset));
        block += std::max<size_t>(base[offset + k_block_count_offset], 1);
    }
    return numbers;
}

std::vector<int64_t> slots(const Bytes& table) {
    std::vector<int64_t> entries;
    for (size_t s = 1; s * k_index_entry_size <= table.size(); ++s) {
        entries.push_back(index_entry(table, s));
    }
    return entries;
}

// A text of whole blocks whose bytes no tag of these tests matches by chance.
std::string filler_text(size_t blocks) {
    std::string text;
    for (size_t i = 0; i < blocks * k_block_size; ++i) {
        text.push_back(static_cast<char>('a' + i % 26));
    }
    return text;
}

MessageSpec received(MessageSpec spec, char status = ' ') {
    spec.received = "06-01";
    spec.status = status;
    return spec;
}

MessageSpec dated(MessageSpec spec, std::string date) {
    spec.date = std::move(date);
    return spec;
}

TEST(PackMessages, BuildsTheIndexAcrossDroppedAndMissingNumbers) {
    // Messages 1-3 and 5 are received and dropped, 6 and 7 do not exist; all are 3 blocks.
    auto three_blocks = [](int n) {
        return message(n, std::string(200, static_cast<char>('0' + n)));
    };
    std::vector<MessageSpec> messages = {received(three_blocks(1)), received(three_blocks(2)),
                                         received(three_blocks(3)), three_blocks(4),
                                         received(three_blocks(5)), three_blocks(8)};
    Bytes old_base = build_base(messages);
    PackOptions options;
    options.purge_received = true;
    PackResult r = pack(old_base, setup_with(options));

    ASSERT_EQ(r.status, PackStatus::packed);
    EXPECT_EQ(r.new_base, header_with(old_base, 8, 4, 2) + blocks_of({messages[3], messages[5]}));
    EXPECT_EQ(slots(r.table), (std::vector<int64_t>{2, 0, 0, 0, 5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.new_index, r.table);
    EXPECT_EQ(r.counters.received_purged, 4u);
    EXPECT_EQ(r.counters.killed_purged, 0u);
    EXPECT_EQ(r.counters.aged_purged, 0u);

    // Without the index the base comes out the same and no index is written.
    PackSetup no_index = setup_with(options);
    no_index.options.no_index = true;
    no_index.index_length.reset();
    PackResult n = pack(old_base, no_index);
    ASSERT_EQ(n.status, PackStatus::packed);
    EXPECT_EQ(n.new_base, r.new_base);
    EXPECT_FALSE(n.new_index.has_value());
}

TEST(PackMessages, InactiveMessagesGetNegativeEntriesAndLeaveTheHighNumber) {
    std::vector<MessageSpec> messages = {killed(message(10)), killed(message(11)), message(12),
                                         killed(message(13))};
    Bytes old_base = build_base(messages);
    PackResult r = pack(old_base, setup_with());
    ASSERT_EQ(r.status, PackStatus::packed);
    EXPECT_EQ(r.new_base, header_with(old_base, 12, 10, 4) + blocks_of(messages));
    EXPECT_EQ(slots(r.table), (std::vector<int64_t>{-2, -4, 6, -8, 0, 0, 0, 0, 0, 0}));

    // Only inactive messages: the first one's number is both low and high.
    Bytes all_killed = build_base({killed(message(10)), killed(message(11))});
    PackResult k = pack(all_killed, setup_with());
    ASSERT_EQ(k.status, PackStatus::packed);
    EXPECT_EQ(mbf_field(k.new_base, k_high_number_offset), 10);
    EXPECT_EQ(mbf_field(k.new_base, k_low_number_offset), 10);
    EXPECT_EQ(mbf_field(k.new_base, k_active_count_offset), 2);
}

TEST(PackMessages, FirstRuleThatAppliesCountsTheDrop) {
    const std::string old_date = "01-01-90";
    std::vector<MessageSpec> messages = {
        dated(received(killed(message(1))), old_date),  // S, P and D apply: killed
        dated(received(message(2)), old_date),          // P and D apply: received
        dated(message(3), old_date),                    // D alone: aged
        dated(message(4, "kept"), "06-10-95"),          // 5 days old: kept
    };
    PackOptions options;
    options.skip_killed = options.purge_received = options.purge_aged = true;
    options.purge_days = 30;
    PackResult r = pack(build_base(messages), setup_with(options));
    ASSERT_EQ(r.status, PackStatus::packed);
    EXPECT_EQ(r.counters.killed_purged, 1u);
    EXPECT_EQ(r.counters.received_purged, 1u);
    EXPECT_EQ(r.counters.aged_purged, 1u);
    EXPECT_EQ(message_numbers(r.new_base), (std::vector<int64_t>{4}));
    // Drops before the first kept message leave no trace in the index.
    EXPECT_EQ(slots(r.table)[0], 2);
    EXPECT_EQ(slots(r.table)[1], 0);
}

TEST(PackMessages, TextOfADroppedMessageIsPassedOverUnread) {
    // The killed message's text blocks look like message headers; they must not be taken as such.
    Bytes look_alike = message_blocks(message(99)) + message_blocks(message(98));
    MessageSpec dropped = killed(message(1, std::string(look_alike.begin(), look_alike.end())));
    std::vector<MessageSpec> messages = {dropped, message(2)};
    PackOptions options;
    options.skip_killed = true;
    PackResult r = pack(build_base(messages), setup_with(options));
    ASSERT_EQ(r.status, PackStatus::packed);
    EXPECT_EQ(message_numbers(r.new_base), (std::vector<int64_t>{2}));
    EXPECT_EQ(r.counters.killed_purged, 1u);
    EXPECT_EQ(slots(r.table)[0], 2);
    EXPECT_EQ(slots(r.table)[1], 0);
}

TEST(PackMessages, ReceivedRuleSparesSixStatusesAndUnreceivedMessages) {
    struct Row {
        char status;
        std::string received;
        bool kept;
    };
    const Row rows[] = {
        {'#', "06-01", true},  {'$', "06-01", true}, {'*', "06-01", true},  {'+', "06-01", true},
        {'`', "06-01", true},  {'~', "06-01", true}, {' ', "06-01", false}, {'-', "06-01", false},
        {'N', "06-01", false}, {' ', "     ", true},  // never received
        {'-', "    x", false},                        // one byte is enough
    };
    std::vector<MessageSpec> messages;
    std::vector<int64_t> expected;
    uint32_t dropped = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        MessageSpec spec = message(static_cast<double>(i + 1));
        spec.status = rows[i].status;
        spec.received = rows[i].received;
        messages.push_back(spec);
        if (rows[i].kept) {
            expected.push_back(static_cast<int64_t>(i + 1));
        } else {
            ++dropped;
        }
    }
    PackOptions options;
    options.purge_received = true;
    PackResult r = pack(build_base(messages), setup_with(options));
    ASSERT_EQ(r.status, PackStatus::packed);
    EXPECT_EQ(message_numbers(r.new_base), expected);
    EXPECT_EQ(r.counters.received_purged, dropped);

    // Without P nothing is dropped.
    PackResult all = pack(build_base(messages), setup_with());
    EXPECT_EQ(message_numbers(all.new_base).size(), messages.size());
}

TEST(PackMessages, AgeRuleDropsOnlyMessagesOlderThanTheLimit) {
    struct Row {
        const char* today;
        int32_t purge_days;
        const char* date;
        bool kept;
    } const rows[] = {
        {"06-15-95", 10, "06-05-95", true},   // age equal to the limit
        {"06-15-95", 10, "06-04-95", false},  // one day older
        {"06-15-95", 0, "06-15-95", true},    // today's message with a bare D
        {"06-15-95", 0, "06-14-95", false},
        {"06-15-95", 0, "07-01-95", true},  // a date after today
        {"01-05-00", 5, "12-31-99", true},  // across the century: 5 days
        {"01-05-00", 4, "12-31-99", false},
        {"06-15-26", 11488, "01-01-95", true},  // a 1990s message read in 2026
        {"06-15-26", 11487, "01-01-95", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.date << " on " << row.today << ", D" << row.purge_days);
        PackOptions options;
        options.purge_aged = true;
        options.purge_days = row.purge_days;
        options.today = row.today;
        PackResult r = pack(build_base({dated(message(7), row.date)}), setup_with(options));
        ASSERT_EQ(r.status, PackStatus::packed);
        EXPECT_EQ(message_numbers(r.new_base).size(), row.kept ? 1u : 0u);
        EXPECT_EQ(r.counters.aged_purged, row.kept ? 0u : 1u);
    }
}

TEST(PackMessages, DotsCountTopOfLoopReadsAndStrayBlocksAreSkipped) {
    std::vector<MessageSpec> messages;
    for (int n = 1; n <= 25; ++n) {
        messages.push_back(message(n, "two blocks in all"));
    }
    Bytes old_base = build_base(messages);
    PackResult r = pack(old_base, setup_with());
    ASSERT_EQ(r.status, PackStatus::packed);
    EXPECT_EQ(r.screen, "..");  // 26 reads: the 10th and the 20th
    EXPECT_EQ(r.new_base, header_with(old_base, 25, 1, 25) + blocks_of(messages));

    // Five stray blocks between the messages: 31 reads, three dots, nothing of them copied.
    Bytes with_strays(old_base.begin(), old_base.begin() + k_block_size);
    for (size_t i = 0; i < messages.size(); ++i) {
        with_strays = with_strays + message_blocks(messages[i]);
        if (i % 5 == 2) {
            with_strays = with_strays + stray_block(static_cast<uint8_t>('p' + i % 7));
        }
    }
    PackResult s = pack(with_strays, setup_with());
    ASSERT_EQ(s.status, PackStatus::packed);
    EXPECT_EQ(s.screen, "...");
    EXPECT_EQ(s.new_base, r.new_base);
    EXPECT_EQ(slots(s.table), slots(r.table));

    // Nine messages: the final read, which finds nothing, is the tenth and shows a dot.
    messages.resize(9);
    EXPECT_EQ(pack(build_base(messages), setup_with()).screen, ".");
}

// A screen that cannot take the dots ends the pass with console_failed, not the process: the
// error stays pending in the console for the driver.
TEST(PackMessages, AScreenThatCannotTakeTheDotsEndsThePassNotTheProcess) {
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    console_clear_pending_error();
    console_set_output_fd(full);
    std::vector<MessageSpec> messages;
    for (int n = 1; n <= 25; ++n) {
        messages.push_back(message(n, "two blocks in all"));
    }
    PackResult r = pack(build_base(messages), setup_with());
    int pending = console_pending_error();
    console_set_output_fd(STDOUT_FILENO);
    console_clear_pending_error();
    ::close(full);
    EXPECT_EQ(r.status, PackStatus::console_failed);
    EXPECT_EQ(pending, 101);
}

TEST(PackMessages, BaseOfOnlyTheHeaderAndIndexOfNoBytes) {
    Bytes old_base = base_header(99, 50, 49);
    PackResult r = pack(old_base, setup_with());
    ASSERT_EQ(r.status, PackStatus::packed);
    EXPECT_EQ(r.screen, "");
    EXPECT_EQ(r.new_base, header_with(old_base, 0, 0, 0));
    EXPECT_EQ(Bytes(r.new_base.begin(), r.new_base.begin() + 12), Bytes(12, 0));
    EXPECT_EQ(r.new_index, Bytes(40, 0));

    // An old index of length 0 gives a new one of length 0.
    PackSetup empty_index = setup_with();
    empty_index.index_length = 0;
    PackResult e = pack(build_base({message(1)}), empty_index);
    ASSERT_EQ(e.status, PackStatus::packed);
    EXPECT_EQ(e.new_index, Bytes{});
}

TEST(PackMessages, BlockCountZeroIsAHeaderAlone) {
    MessageSpec empty = message(1, "");
    empty.block_count = 0;
    std::vector<MessageSpec> messages = {empty, message(2, "after it")};
    Bytes old_base = build_base(messages);
    PackResult r = pack(old_base, setup_with());
    ASSERT_EQ(r.status, PackStatus::packed);
    // Copied as one block, its count byte as read.
    EXPECT_EQ(r.new_base, header_with(old_base, 2, 1, 2) + blocks_of(messages));
    EXPECT_EQ(slots(r.table)[0], 2);
    EXPECT_EQ(slots(r.table)[1], 3);

    // Dropped, it takes only its own block with it.
    PackOptions options;
    options.skip_killed = true;
    PackResult d = pack(build_base({killed(empty), message(2, "after it")}), setup_with(options));
    ASSERT_EQ(d.status, PackStatus::packed);
    EXPECT_EQ(message_numbers(d.new_base), (std::vector<int64_t>{2}));
    EXPECT_EQ(d.counters.killed_purged, 1u);
}

// A text of whole blocks with tags written in at the offsets.
std::string text_with(size_t blocks, const std::vector<std::pair<size_t, std::string>>& tags) {
    std::string text = filler_text(blocks);
    for (const auto& [offset, tag] : tags) {
        text.replace(offset, tag.size(), tag);
    }
    return text;
}

TEST(PackMessages, LongMessagesAreSearchedAndCutToTheirEnd) {
    // 200 blocks: both tags in the last blocks of the text.
    std::string text = text_with(199, {{25000, "ALPHA"}, {25100, "OMEGA"}});
    MessageSpec long_message = message(1, text);
    PackSetup setup = setup_with();
    setup.tags = {"none", "OMEGA", "ALPHA"};
    PackResult r = pack(build_base({long_message, message(2)}), setup);
    ASSERT_EQ(r.status, PackStatus::packed);

    MessageSpec expected = long_message;
    expected.block_count = 198;  // 25100 div 128 + 2
    expected.text = text.substr(0, 25100) + std::string(197 * k_block_size - 25100, ' ');
    Bytes expected_blocks = message_blocks(expected) + message_blocks(message(2));
    EXPECT_EQ(Bytes(r.new_base.begin() + k_block_size, r.new_base.end()), expected_blocks);
    EXPECT_EQ(slots(r.table)[1], 200);

    // 255 blocks, the second tag past offset 32000: still a real position, and a cut that
    // keeps the block count blanks the rest of the last block.
    std::string full = text_with(254, {{32400, "ALPHA"}, {32450, "OMEGA"}});
    MessageSpec largest = message(3, full);
    PackResult l = pack(build_base({largest}), setup);
    ASSERT_EQ(l.status, PackStatus::packed);
    MessageSpec cut = largest;
    cut.text = full.substr(0, 32450) + std::string(full.size() - 32450, ' ');
    EXPECT_EQ(Bytes(l.new_base.begin() + k_block_size, l.new_base.end()), message_blocks(cut));
}

TEST(PackMessages, MessageAcrossTheReadWindowIsCopiedAndCut) {
    // 199 messages of 2 blocks fill blocks 2 to 399; the next one starts in the window's last
    // record and runs past it.
    std::vector<MessageSpec> messages;
    for (int n = 1; n <= 199; ++n) {
        messages.push_back(message(n, "filler " + std::to_string(n)));
    }
    std::string text = text_with(4, {{10, "ALPHA"}, {300, "OMEGA"}});
    messages.push_back(message(200, text));
    messages.push_back(message(201, "last"));
    PackSetup setup = setup_with();
    setup.tags = {"ALPHA", "OMEGA"};
    setup.index_length = 1024;
    PackResult r = pack(build_base(messages), setup);
    ASSERT_EQ(r.status, PackStatus::packed);

    std::vector<MessageSpec> expected = messages;
    expected[199].block_count = 4;
    expected[199].text = text.substr(0, 300) + std::string(84, ' ');
    EXPECT_EQ(Bytes(r.new_base.begin() + k_block_size, r.new_base.end()), blocks_of(expected));
    EXPECT_EQ(index_entry(r.table, 200), 400);
    EXPECT_EQ(index_entry(r.table, 201), 404);
}

TEST(PackMessages, BaseEndingInsideAMessageKeepsTheBlocksThatExist) {
    MessageSpec first = message(1, std::string(300, 'F'));  // 4 blocks, left in the buffer
    MessageSpec cut_short = message(2, std::string(4 * k_block_size, 'T'));  // 5 blocks
    Bytes whole = build_base({first, cut_short});
    struct {
        size_t missing;  // blocks of the second message not in the file
        int count;       // its block count in the new base
    } const cases[] = {{2, 3}, {4, 1}, {1, 4}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.missing);
        Bytes old_base(whole.begin(), whole.end() - row.missing * k_block_size);
        PackResult r = pack(old_base, setup_with());
        ASSERT_EQ(r.status, PackStatus::packed);
        MessageSpec expected = cut_short;
        expected.block_count = row.count;
        expected.text.resize((row.count - 1) * k_block_size);
        EXPECT_EQ(r.new_base, header_with(whole, 2, 1, 2) + blocks_of({first, expected}));
    }
}

// A block count that runs over the next header ends its message before it: the count byte is
// lowered to the blocks copied, and the messages it ran over are packed as messages. Text that
// only looks like a header (the quote in message 25) stays text.
TEST(PackMessages, DamagedBlockCountEndsAtTheNextHeader) {
    LongCountBase damaged = long_count_base("01-15-95");
    PackOptions options;
    options.skip_killed = true;
    options.purge_received = true;
    PackSetup setup = setup_with(options);
    setup.index_length = 160;
    PackResult r = pack(damaged.base, setup);
    ASSERT_EQ(r.status, PackStatus::packed);
    EXPECT_EQ(r.counters.counts_over_header, 1u);
    EXPECT_EQ(r.counters.cut_off_messages, 0u);
    EXPECT_EQ(r.counters.stray_blocks, 0u);
    EXPECT_EQ(r.new_base, header_with(damaged.base, 30, 1, 30) + blocks_of(damaged.messages));
    EXPECT_EQ(r.table, damaged.index);

    // The same base with message 9 dropped: the header after it is still read as one.
    PackOptions killing;
    killing.skip_killed = true;
    std::vector<MessageSpec> messages = damaged.messages;
    messages[8] = killed(messages[8]);
    messages[8].block_count = 60;
    PackResult k = pack(base_header(30, 1, 30) + blocks_of(messages), setup_with(killing));
    ASSERT_EQ(k.status, PackStatus::packed);
    EXPECT_EQ(k.counters.killed_purged, 1u);
    EXPECT_EQ(k.counters.counts_over_header, 1u);
    EXPECT_EQ(message_numbers(k.new_base).size(), 29u);
}

TEST(PackMessages, SlotsOutsideTheTableAreNotTouched) {
    // A number below the first kept one: its slot lies before the table; the numbers after it
    // find their slots again.
    std::vector<MessageSpec> below = {message(10), message(5), message(11)};
    PackResult b = pack(build_base(below), setup_with());
    ASSERT_EQ(b.status, PackStatus::packed);
    EXPECT_TRUE(b.guards_intact);
    EXPECT_EQ(slots(b.table), (std::vector<int64_t>{2, 6, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(message_numbers(b.new_base), (std::vector<int64_t>{10, 5, 11}));

    // A table of 14 bytes: 3 slots and 2 spare bytes. Message 4's slot would overlap the spare
    // bytes and the guard; 5 is dropped past the end; 7 lies beyond.
    PackOptions options;
    options.skip_killed = true;
    PackSetup setup = setup_with(options);
    setup.index_length = 14;
    std::vector<MessageSpec> past = {message(1), message(4), killed(message(5)), message(7)};
    PackResult p = pack(build_base(past), setup);
    ASSERT_EQ(p.status, PackStatus::packed);
    EXPECT_TRUE(p.guards_intact);
    EXPECT_EQ(p.table, index_bytes({2}, 14));
    EXPECT_EQ(p.new_index, p.table);
    EXPECT_EQ(message_numbers(p.new_base), (std::vector<int64_t>{1, 4, 7}));
}

TEST(PackMessages, HugeMessageNumbersNeverBringTheSlotBackIntoTheTable) {
    // Damaged headers: one number moves the slot far past the table, the next far before it.
    // Exact slot arithmetic keeps every later message out of the table; in a clamped or wrapped
    // width the two jumps would cancel and overwrite slot 1.
    std::vector<MessageSpec> messages = {message(1), message(1e24), message(-7e27), message(3),
                                         message(4)};
    PackResult r = pack(build_base(messages), setup_with());
    ASSERT_EQ(r.status, PackStatus::packed);
    EXPECT_TRUE(r.guards_intact);
    EXPECT_EQ(slots(r.table), (std::vector<int64_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(message_numbers(r.new_base).size(), 5u);
}

TEST(PackMessages, IndexLongerThan65520Bytes) {
    PackSetup setup = setup_with();
    setup.index_length = 70001;  // 17500 slots and one spare byte
    std::vector<MessageSpec> messages = {message(1), message(17000), message(17500),
                                         message(17501)};
    PackResult r = pack(build_base(messages), setup);
    ASSERT_EQ(r.status, PackStatus::packed);
    EXPECT_TRUE(r.guards_intact);
    ASSERT_TRUE(r.new_index.has_value());
    EXPECT_EQ(r.new_index->size(), 70001u);
    EXPECT_EQ(*r.new_index, r.table);
    EXPECT_EQ(index_entry(r.table, 1), 2);
    EXPECT_EQ(index_entry(r.table, 17000), 4);
    EXPECT_EQ(index_entry(r.table, 17500), 6);
    EXPECT_EQ(r.table.back(), 0);
    std::vector<int64_t> entries = slots(r.table);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), 0), 17500 - 3);
}

// Cuts of a 6-block message (640 bytes of text) by the tags found in it.
struct CutCase {
    const char* what;
    std::vector<std::string> tags;
    std::vector<std::pair<size_t, std::string>> planted;
    int64_t cut;        // -1: unchanged
    size_t new_blocks;  // header included
};

const CutCase k_cut_cases[] = {
    {"two tags, the later one listed first", {"AAA", "BBB"}, {{300, "AAA"}, {100, "BBB"}}, 300, 4},
    {"three tags: the second smallest",
     {"AAA", "BBB", "CCC"},
     {{100, "AAA"}, {200, "BBB"}, {300, "CCC"}},
     200,
     3},
    {"one tag, however often", {"AAA"}, {{100, "AAA"}, {400, "AAA"}}, -1, 6},
    {"two tags at offset 0", {"TAG", "TAGLINE"}, {{0, "TAGLINE"}}, 0, 2},
    {"cut at the last byte of a block", {"AAA", "BBB"}, {{5, "AAA"}, {127, "BBB"}}, 127, 2},
    {"the same tag twice in the list", {"AAA", "AAA"}, {{300, "AAA"}}, 300, 4},
    {"an empty tag never matches", {"", "AAA"}, {{0, "AAA"}}, -1, 6},
    {"case counts", {"AAA", "bbb"}, {{10, "AAA"}, {20, "BBB"}}, -1, 6},
    {"no tags at all", {}, {{0, "AAA"}, {10, "AAA"}}, -1, 6},
};

std::string cut_text(const std::string& text, int64_t cut, size_t new_blocks) {
    if (cut < 0) {
        return text;
    }
    std::string result = text.substr(0, (new_blocks - 1) * k_block_size);
    std::fill(result.begin() + cut, result.end(), ' ');
    return result;
}

TEST(CutAtTheSecondTag, CutsOfASixBlockMessage) {
    for (const CutCase& row : k_cut_cases) {
        SCOPED_TRACE(row.what);
        std::string text = text_with(5, row.planted);
        std::vector<int64_t> positions;
        for (const std::string& tag : row.tags) {
            positions.push_back(
                reference_find(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                               reinterpret_cast<const uint8_t*>(tag.data()), tag.size()));
        }
        EXPECT_EQ(second_tag_position(positions), row.cut);
        std::string buffer = text;
        size_t count = row.cut < 0 ? 0
                                   : cut_text_at(reinterpret_cast<uint8_t*>(buffer.data()),
                                                 buffer.size(), second_tag_position(positions));
        EXPECT_EQ(count, row.cut < 0 ? 0 : row.new_blocks);
        std::string kept = buffer.substr(0, (row.new_blocks - 1) * k_block_size);
        EXPECT_EQ(kept, cut_text(text, row.cut, row.new_blocks));
    }
}

TEST(PackMessages, CutsEachKeptMessageAtTheSecondTag) {
    for (const CutCase& row : k_cut_cases) {
        SCOPED_TRACE(row.what);
        std::string text = text_with(5, row.planted);
        PackSetup setup = setup_with();
        setup.tags = row.tags;
        MessageSpec spec = message(1, text);
        PackResult r = pack(build_base({spec, message(2)}), setup);
        ASSERT_EQ(r.status, PackStatus::packed);
        MessageSpec expected = spec;
        expected.block_count = static_cast<int>(row.new_blocks);
        expected.text = cut_text(text, row.cut, row.new_blocks);
        EXPECT_EQ(Bytes(r.new_base.begin() + k_block_size, r.new_base.end()),
                  message_blocks(expected) + message_blocks(message(2)));
        EXPECT_EQ(index_entry(r.table, 2), static_cast<int64_t>(2 + row.new_blocks));
    }
}

}  // namespace
