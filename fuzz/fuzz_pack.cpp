// Packs an arbitrary base, index and tags file in-process and checks that the new base is
// well-formed. Input layout:
//   byte 0       options: bit 0 S, bit 1 P, bit 2 D, bit 3 NOINDEX
//   byte 1       days of the age rule
//   bytes 2-3    byte length of the old index (little-endian); its contents are never read
//   byte 4       records in the old base's window, byte 5 in the new base's (0: the 2048 of a run);
//                small windows bring refills, flushes and messages split across windows
//                within inputs of a few blocks
//   byte 6       length t of the tags file text
//   bytes 7..    t bytes of tags file text, then the old base (at least one block)
// The new base must be a row of messages reachable from block 2 by their block counts, each
// header with its mark, its header counting the messages; every non-zero entry of the new index
// must point at a header whose activity matches the entry's sign.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "driver/base_prep.h"
#include "driver/tag_list.h"
#include "fileio/dos_memory.h"
#include "fileio/record_file.h"
#include "pack/base_format.h"
#include "pack/message_age.h"
#include "pack/pack_loop.h"
#include "pack/pack_records.h"

namespace {

constexpr size_t k_prefix = 7;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_pack: %s\n", what);
    std::abort();
}

std::string temp_root() {
    // fsync on a memory file system costs nothing: fuzzing runs far faster there.
    if (const char* dir = std::getenv("TMPDIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail("cannot write an input file");
    }
    size_t done = 0;
    while (done < size) {
        ssize_t put = ::write(fd, data + done, size - done);
        if (put <= 0) {
            fail("cannot write an input file");
        }
        done += static_cast<size_t>(put);
    }
    ::close(fd);
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int64_t entry_at(const std::vector<uint8_t>& bytes, size_t offset) {
    return mbf_to_int(std::span<const uint8_t, 4>(bytes.data() + offset, 4));
}

// Aborts unless the new base and index hold together.
void check_packed(const std::vector<uint8_t>& old_base, const std::vector<uint8_t>& base,
                  const std::vector<uint8_t>* index, size_t index_length) {
    if (base.size() < k_block_size || base.size() % k_block_size != 0) {
        fail("the new base is not a row of whole blocks");
    }
    if (base.size() > old_base.size() / k_block_size * k_block_size) {
        fail("the new base is larger than the old one");
    }
    // What each block is, reached from block 2 by the block counts.
    enum : uint8_t { k_text_block, k_active_header, k_inactive_header };
    uint64_t blocks = base.size() / k_block_size;
    std::vector<uint8_t> kind(blocks + 1, k_text_block);
    int64_t messages = 0;
    const uint8_t* first_number = nullptr;  // number bytes of the first message
    const uint8_t* high_number = nullptr;   // of the last active message, else of the first
    uint64_t block = 2;
    while (block <= blocks) {
        const uint8_t* header = base.data() + (block - 1) * k_block_size;
        if (header[k_header_mark_offset] != k_header_mark) {
            fail("a block reached by the block counts is not a message header");
        }
        kind[block] =
            header[k_active_flag_offset] == k_active ? k_active_header : k_inactive_header;
        ++messages;
        const uint8_t* number = header + k_message_number_offset;
        if (first_number == nullptr) {
            first_number = high_number = number;
        } else if (kind[block] == k_active_header) {
            high_number = number;
        }
        uint64_t count = header[k_block_count_offset] == 0 ? 1 : header[k_block_count_offset];
        block += count;
    }
    if (block != blocks + 1) {
        fail("the last message runs past the end of the new base");
    }
    if (entry_at(base, k_active_count_offset) != messages) {
        fail("the header's message count is not the number of messages");
    }
    static constexpr uint8_t k_zero[4] = {0, 0, 0, 0};
    if (std::memcmp(base.data() + k_low_number_offset, first_number ? first_number : k_zero, 4) !=
            0 ||
        std::memcmp(base.data() + k_high_number_offset, high_number ? high_number : k_zero, 4) !=
            0) {
        fail("the header's low or high number is not that of the first or last active message");
    }
    constexpr size_t k_header_rest = k_active_count_offset + 4;
    if (std::memcmp(base.data() + k_header_rest, old_base.data() + k_header_rest,
                    k_block_size - k_header_rest) != 0) {
        fail("the rest of the base header was not copied unchanged");
    }
    if (index == nullptr) {
        return;
    }
    if (index->size() != index_length) {
        fail("the new index does not have the old index's length");
    }
    for (size_t offset = 0; offset + k_index_entry_size <= index->size();
         offset += k_index_entry_size) {
        int64_t entry = entry_at(*index, offset);
        if (entry == 0) {
            continue;
        }
        uint64_t target = static_cast<uint64_t>(entry < 0 ? -entry : entry);
        if (target > blocks || kind[target] == k_text_block) {
            fail("an index entry points at no message header");
        }
        if ((kind[target] == k_active_header) != (entry > 0)) {
            fail("an index entry's sign does not match the message's activity");
        }
    }
    for (size_t offset = index->size() / k_index_entry_size * k_index_entry_size;
         offset < index->size(); ++offset) {
        if ((*index)[offset] != 0) {
            fail("the bytes after the last whole index entry are not zero");
        }
    }
}

// True when the old message is dropped by the rules the options ask for.
bool dropped_by_rules(const uint8_t* header, const PackOptions& options) {
    if (options.skip_killed && header[k_active_flag_offset] != k_active) {
        return true;
    }
    if (options.purge_received) {
        std::string_view received(reinterpret_cast<const char*>(header + k_received_offset),
                                  k_received_length);
        std::string_view kept_statuses = "#$*+`~";
        if (received != "     " && kept_statuses.find(static_cast<char>(header[k_status_offset])) ==
                                       std::string_view::npos) {
            return true;
        }
    }
    if (options.purge_aged) {
        std::string_view date(reinterpret_cast<const char*>(header + k_date_offset), k_date_length);
        return message_age(date, options.today) > options.purge_days;
    }
    return false;
}

// Aborts unless the new base holds exactly the old messages that no rule drops, in their order:
// each header as it was but for a block count that may only fall, each text the old text or the
// old text cut at the end of a block or blanked from some offset of its last block to its end.
void check_kept_messages(const std::vector<uint8_t>& old_base, const std::vector<uint8_t>& base,
                         const PackOptions& options) {
    uint64_t old_blocks = old_base.size() / k_block_size;
    uint64_t new_block = 2;
    for (uint64_t block = 2; block <= old_blocks;) {
        const uint8_t* header = old_base.data() + (block - 1) * k_block_size;
        if (header[k_header_mark_offset] != k_header_mark) {
            ++block;  // not a message: passed over
            continue;
        }
        uint64_t count = header[k_block_count_offset] == 0 ? 1 : header[k_block_count_offset];
        uint64_t present = std::min(count, old_blocks - block + 1);
        if (!dropped_by_rules(header, options)) {
            if ((new_block - 1) * k_block_size >= base.size()) {
                fail("a message that no rule drops is missing from the new base");
            }
            const uint8_t* copy = base.data() + (new_block - 1) * k_block_size;
            uint64_t copied = copy[k_block_count_offset] == 0 ? 1 : copy[k_block_count_offset];
            bool same_header =
                std::memcmp(copy, header, k_block_count_offset) == 0 &&
                std::memcmp(copy + k_block_count_offset + 1, header + k_block_count_offset + 1,
                            k_block_size - k_block_count_offset - 1) == 0;
            // The count byte stays as read (0 included) unless it was lowered.
            bool count_kept = copy[k_block_count_offset] == header[k_block_count_offset];
            bool count_lowered = copy[k_block_count_offset] != 0 && copied < count;
            if (!same_header || copied > present || !(count_kept || count_lowered)) {
                fail("a copied header differs from the old one");
            }
            const uint8_t* old_text = header + k_block_size;
            const uint8_t* new_text = copy + k_block_size;
            size_t text_length = (copied - 1) * k_block_size;
            size_t same = 0;
            while (same < text_length && new_text[same] == old_text[same]) {
                ++same;
            }
            // What differs can only be the blanked end of the last copied block.
            if (same < text_length) {
                if (same < text_length - k_block_size) {
                    fail("a copied text differs before its last block");
                }
                for (size_t i = same; i < text_length; ++i) {
                    if (new_text[i] != ' ') {
                        fail("a copied text differs other than by a blanked end");
                    }
                }
            }
            new_block += copied;
        }
        block += present;
    }
    if ((new_block - 1) * k_block_size != base.size()) {
        fail("the new base holds more than the messages that no rule drops");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The progress dots go nowhere.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        console_set_output_fd(null_fd);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < k_prefix) {
        return 0;
    }
    size_t tags_length = data[6];
    if (size < k_prefix + tags_length + k_block_size) {
        return 0;  // the driver refuses a base without a header before anything happens
    }
    PackOptions options;
    options.skip_killed = (data[0] & 1) != 0;
    options.purge_received = (data[0] & 2) != 0;
    options.purge_aged = (data[0] & 4) != 0;
    options.no_index = (data[0] & 8) != 0;
    options.purge_days = data[1];
    options.today = "03-15-26";
    size_t index_length = static_cast<size_t>(data[2]) | static_cast<size_t>(data[3]) << 8;
    size_t old_window = data[4] == 0 ? k_base_window_records : data[4];
    size_t new_window = data[5] == 0 ? k_base_window_records : data[5];
    const uint8_t* tags_text = data + k_prefix;
    const uint8_t* base_bytes = tags_text + tags_length;
    size_t base_length = size - k_prefix - tags_length;

    std::string folder = temp_root() + "/ka-vex-fuzz-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        fail("cannot make a temporary folder");
    }
    BaseFiles files;
    files.base_name = folder + "/msgs";
    files.backup_name = folder + "/msgs.bak";
    files.index_name = folder + "/msgs.ndx";
    files.index_backup = folder + "/msgs.bdx";
    files.new_index_name = files.index_name + ".new";
    std::string tags_name = folder + "/tags.kor";
    write_bytes(files.base_name, base_bytes, base_length);
    write_bytes(tags_name, tags_text, tags_length);
    std::vector<uint8_t> old_index(index_length, 0xA5);  // never read: any contents do
    if (!options.no_index) {
        write_bytes(files.index_name, old_index.data(), old_index.size());
    }

    TagList tags;
    if (!load_tag_list(tags, tags_name)) {
        fail("the tags file could not be read");
    }
    MessageBuffer buffer;
    dos_getmem(buffer.bytes, k_message_buffer_size);

    // The files as the driver leaves them: the old base open at block 2, the new base holding
    // the old header, the index table zeroed at the old index's length.
    files.new_base_name = files.base_name + ".new";
    DosFailure failure;
    if (open_message_bases(files, old_window, new_window, failure) != PackStatus::packed) {
        fail("cannot open the bases");
    }
    IndexTable index;
    if (!options.no_index) {
        base_prep_index_table(index, static_cast<int64_t>(old_index.size()));
    }

    PackCounters counters;
    PackStatus status =
        pack_messages(options, tags, buffer, files, options.no_index ? nullptr : &index, counters);
    if (status != PackStatus::packed) {
        fail("the pack did not complete");
    }
    if (files.old_base.buffer != nullptr || files.new_base.buffer != nullptr) {
        fail("a base file was left open");
    }

    std::vector<uint8_t> old_base(base_bytes, base_bytes + base_length);
    std::vector<uint8_t> new_base = read_bytes(files.new_base_name);
    std::vector<uint8_t> new_index;
    if (!options.no_index) {
        new_index = read_bytes(files.new_index_name);
    }
    check_packed(old_base, new_base, options.no_index ? nullptr : &new_index, index_length);
    check_kept_messages(old_base, new_base, options);

    dos_freemem(buffer.bytes);
    dos_freemem(index.bytes);
    for (const std::string& name : {files.base_name, files.new_base_name, files.index_name,
                                    files.new_index_name, tags_name}) {
        ::unlink(name.c_str());
    }
    if (::rmdir(folder.c_str()) != 0) {
        fail("the temporary folder was not left empty");
    }
    return 0;
}
