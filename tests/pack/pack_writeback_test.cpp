// Starting the disk's writeback early changes when bytes reach the disk, never which: a base
// large enough for many writeback starts packs to the same files and screen with it and without.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base_writer.h"
#include "driver/base_prep.h"
#include "fileio/dos_memory.h"
#include "fileio/record_file.h"
#include "pack/pack_loop.h"
#include "pack_files.h"
#include "temp_dir.h"

namespace {

struct PackedFiles {
    PackStatus status = PackStatus::failed;
    Bytes base;
    Bytes index;
    std::string screen;
};

// Packs the base and index as base preparation leaves them, with the writeback as given.
PackedFiles pack_with_writeback(const Bytes& old_base, const Bytes& old_index, bool early) {
    PackedFiles packed;
    ScopedTempDir dir;
    BaseFiles files = pack_files_in(dir);
    write_file(files.base_name, old_base);
    write_file(files.index_name, old_index);
    DosFailure failure;
    if (open_message_bases(files, k_base_window_records, k_base_window_records, failure) !=
        PackStatus::packed) {
        ADD_FAILURE() << "cannot open the bases";
        return packed;
    }

    std::vector<uint8_t> table_bytes(old_index.size(), 0);
    IndexTable table{table_bytes.data(), table_bytes.size()};
    TagList tags;
    tags.tags[tags.tag_count++] = "--- Relay";
    tags.tags[tags.tag_count++] = " * Origin:";
    MessageBuffer buffer;
    dos_getmem(buffer.bytes, k_message_buffer_size);
    PackOptions options;
    options.skip_killed = true;
    options.purge_received = true;
    options.purge_aged = true;
    options.purge_days = 30;
    options.today = date_from_today(0);

    record_file_set_early_writeback(early);
    PackCounters counters;
    testing::internal::CaptureStdout();
    packed.status =
        pack_messages(options, tags, buffer, files, &table, counters, base_prep_progress());
    packed.screen = testing::internal::GetCapturedStdout();
    record_file_set_early_writeback(true);  // as every run has it
    dos_freemem(buffer.bytes);
    packed.base = read_file(files.new_base_name);
    packed.index = read_file(files.new_index_name);
    return packed;
}

TEST(PackWriteback, LargeBasePacksToTheSameFilesWithAndWithoutEarlyWriteback) {
    // About 24 MiB of messages of 1 to 30 blocks: some killed, some received, some old, many
    // ending in tag lines, so that blocks are dropped, cut and kept all through the file.
    std::vector<MessageSpec> messages;
    std::vector<int64_t> entries;
    int64_t block = 2;
    for (int i = 0; i < 15000; ++i) {
        int blocks = 1 + (i * 7) % 30;
        std::string text(static_cast<size_t>(blocks - 1) * k_block_size, 'a' + i % 26);
        if (blocks > 3 && i % 3 != 0) {
            text.replace(text.size() - 300, 40, "--- Relay Board 7\xE3 * Origin: Hub 1\xE3");
        }
        MessageSpec spec = message(1000 + i, text);
        spec.date = date_from_today(-(i % 40));
        if (i % 11 == 0) {
            spec.received = "14:05";
        }
        if (i % 13 == 0) {
            spec = killed(spec);
        }
        entries.push_back(spec.active_flag == k_active ? block : -block);
        block += blocks;
        messages.push_back(spec);
    }
    Bytes base = build_base(messages);
    ASSERT_GT(base.size(), 6 * k_record_writeback_bytes);
    Bytes index = index_bytes(entries, (entries.size() * k_index_entry_size + 4095) / 4096 * 4096);

    PackedFiles late = pack_with_writeback(base, index, false);
    PackedFiles early = pack_with_writeback(base, index, true);
    ASSERT_EQ(late.status, PackStatus::packed);
    ASSERT_EQ(early.status, PackStatus::packed);
    // The packed base still spans several writeback starts and is smaller than the old one.
    EXPECT_GT(late.base.size(), 2 * k_record_writeback_bytes);
    EXPECT_LT(late.base.size(), base.size());
    EXPECT_TRUE(early.base == late.base);
    EXPECT_TRUE(early.index == late.index);
    EXPECT_EQ(early.screen, late.screen);
}

}  // namespace
