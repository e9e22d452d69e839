#include "pack/duplicate_weed.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base_writer.h"
#include "fileio/file_query.h"
#include "temp_dir.h"

namespace {

// A base on disk and the weed set up over it, as the pass sets it up.
struct WeedBase {
    ScopedTempDir dir;
    std::string name = dir.file("BASE");
    Bytes bytes;
    std::vector<uint64_t> header_blocks;  // of each message, in base order
    DuplicateWeed weed;
    int handle = -1;  // the base open as the pass holds it

    ~WeedBase() { ::close(handle); }

    explicit WeedBase(const std::vector<MessageSpec>& messages) {
        bytes = base_header(1, 1, 1);
        for (const MessageSpec& spec : messages) {
            header_blocks.push_back(bytes.size() / k_block_size + 1);
            Bytes blocks = message_blocks(spec);
            bytes.insert(bytes.end(), blocks.begin(), blocks.end());
        }
        write_file(name, bytes);
        handle = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(handle, 0);
        duplicate_weed_start(weed, handle);
    }

    // Message i (from 0) as the pass would write it, uncut, taken from the base's bytes.
    WrittenMessage written(size_t i) const {
        const uint8_t* header = bytes.data() + (header_blocks[i] - 1) * k_block_size;
        return {.header = header,
                .text = header + k_block_size,
                .last_block = nullptr,
                .blocks = header[k_block_count_offset],
                .last_kept = k_block_size,
                .header_block = header_blocks[i]};
    }

    WeedResult try_message(size_t i, int64_t& repeats) {
        return duplicate_weed_try(weed, written(i), repeats);
    }
};

MessageSpec numbered(int number, const std::string& text) {
    MessageSpec spec = message(number, text);
    spec.subject = "Subject " + std::to_string(number % 7);
    return spec;
}

// Many distinct messages (the table grows several times on the way), then a copy of each: every
// copy is found, with the number of its first.
TEST(DuplicateWeed, FindsEveryCopyAcrossTheTablesGrowth) {
    constexpr int k_distinct = 5000;
    std::vector<MessageSpec> messages;
    for (int i = 1; i <= 2 * k_distinct; ++i) {
        int original = (i - 1) % k_distinct + 1;
        MessageSpec spec = numbered(i, "Text " + std::to_string(original) + "\r");
        spec.subject = "Subject " + std::to_string(original % 7);
        messages.push_back(spec);
    }
    WeedBase base(messages);
    for (size_t i = 0; i < messages.size(); ++i) {
        int64_t repeats = 0;
        WeedResult result = base.try_message(i, repeats);
        if (i < k_distinct) {
            ASSERT_EQ(result, WeedResult::kept) << i;
        } else {
            ASSERT_EQ(result, WeedResult::duplicate) << i;
            EXPECT_EQ(repeats, static_cast<int64_t>(i) - k_distinct + 1);
        }
    }
    EXPECT_EQ(base.weed.used, static_cast<size_t>(k_distinct));
    EXPECT_LE(base.weed.slots.size() * sizeof(WeedSlot),
              base.weed.used * k_weed_bytes_per_kept_message);
}

// The hash only points at a candidate: what decides is the earlier message as the base holds it.
// Here the weed is told that block 2 holds the text of the second message, which it does not:
// the second message, same hash, is compared with the base's block 2 and kept.
TEST(DuplicateWeed, NeverDropsOnTheHashAlone) {
    WeedBase base({numbered(1, "First text\r"), numbered(2, "Second text\r")});
    WrittenMessage claimed = base.written(1);
    claimed.header_block = base.header_blocks[0];
    int64_t repeats = 0;
    ASSERT_EQ(duplicate_weed_try(base.weed, claimed, repeats), WeedResult::kept);
    EXPECT_EQ(base.try_message(1, repeats), WeedResult::kept);
    EXPECT_EQ(base.weed.used, 2u);
}

// The compare reads the last block as the cut left it: blanks after what the cut kept.
TEST(DuplicateWeed, ComparesTheEarlierLastBlockAsItsCutLeftIt) {
    WeedBase base({numbered(1, "Body\r--- tag\r * Origin: one\r"),
                   numbered(1, "Body\r--- tag\r * Origin: two\r")});
    size_t kept = std::string("Body\r--- tag\r").size();
    std::vector<uint8_t> cut_block(k_block_size, ' ');
    std::copy_n(base.written(0).text, kept, cut_block.begin());
    int64_t repeats = 0;
    for (size_t i : {0, 1}) {
        WrittenMessage cut = base.written(i);
        cut.last_block = cut_block.data();
        cut.last_kept = kept;
        EXPECT_EQ(duplicate_weed_try(base.weed, cut, repeats),
                  i == 0 ? WeedResult::kept : WeedResult::duplicate);
    }
    // Uncut, the second differs from the first as its cut left it.
    EXPECT_EQ(base.try_message(1, repeats), WeedResult::kept);
}

TEST(DuplicateWeed, ReadsOnlyTheFileThePassReads) {
    std::vector<MessageSpec> copies = {numbered(1, "Same\r"), numbered(8, "Same\r")};
    {
        // Another file under the name changes nothing: the pass's own file is read.
        WeedBase base(copies);
        write_file(base.name + ".other", Bytes(base.bytes.size(), 'o'));
        ASSERT_EQ(::rename((base.name + ".other").c_str(), base.name.c_str()), 0);
        int64_t repeats = 0;
        EXPECT_EQ(base.try_message(0, repeats), WeedResult::kept);
        EXPECT_EQ(base.try_message(1, repeats), WeedResult::duplicate);
        EXPECT_EQ(repeats, 1);
    }
    {
        // The base cannot be read again: a failure with its reason, for the pass to end on.
        WeedBase base(copies);
        ::close(base.handle);
        base.handle = -1;
        int64_t repeats = 0;
        EXPECT_EQ(base.try_message(0, repeats), WeedResult::kept);
        EXPECT_EQ(base.try_message(1, repeats), WeedResult::failed);
        EXPECT_EQ(base.weed.failure.system_error, EBADF);
    }
}

// A killed copy and an active one are not the same message: the active one would go with it.
TEST(DuplicateWeed, AKilledCopyIsNotTheSameAsAnActiveOne) {
    MessageSpec active = numbered(1, "Same\r");
    WeedBase base({killed(active), numbered(8, "Same\r")});
    int64_t repeats = 0;
    EXPECT_EQ(base.try_message(0, repeats), WeedResult::kept);
    EXPECT_EQ(base.try_message(1, repeats), WeedResult::kept);
}

}  // namespace
