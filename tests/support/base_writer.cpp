/*
 * Turns message descriptions into the exact bytes of a base and its index, and reads and writes
 * such bytes as whole files. A MessageSpec becomes one header block plus its text blocks; these
 * are joined in order and put behind a base header to make a base. Index entries are packed
 * separately, so the caller must give block numbers that match the base. Nothing checks that the
 * pieces agree, which lets a test build a damaged base on purpose. No state is kept between calls.
 */
#include "base_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

MessageSpec message(double number, std::string text) {
    MessageSpec spec;
    spec.number = number;
    spec.text = std::move(text);
    return spec;
}

MessageSpec killed(MessageSpec spec) {
    spec.active_flag = 0xE2;
    return spec;
}

// The text is rounded up to whole 128-byte blocks: 130 bytes give two text blocks, so 384 bytes
// with the header and a count of 3. An empty text gives the header alone.
Bytes message_blocks(const MessageSpec& spec) {
    size_t text_blocks = (spec.text.size() + k_block_size - 1) / k_block_size;
    Bytes bytes((1 + text_blocks) * k_block_size, 0x20);
    // The filler covers only the header block and must go in before the fields, which are written
    // over it. The text blocks keep the spaces that pad the last one.
    std::memset(bytes.data(), spec.filler, k_block_size);
    bytes[k_status_offset] = static_cast<uint8_t>(spec.status);
    MbfSingle number = real_to_mbf(spec.number);
    std::memcpy(bytes.data() + k_message_number_offset, number.data(), number.size());
    // A count given by the spec goes in as it stands and does not change how many blocks are
    // built, so a header can claim 255 blocks and have two. It is stored in one byte.
    int count = spec.block_count >= 0 ? spec.block_count : static_cast<int>(1 + text_blocks);
    bytes[k_block_count_offset] = static_cast<uint8_t>(count);
    std::string date = spec.date;
    date.resize(k_date_length, ' ');
    std::memcpy(bytes.data() + k_date_offset, date.data(), k_date_length);
    std::memcpy(bytes.data() + k_time_offset, spec.time.data(),
                std::min<size_t>(spec.time.size(), 5));
    // Must follow the time: the ':' of "12:30" also lands on byte 20, and would otherwise hide a
    // mark set to something else.
    bytes[k_header_mark_offset] = spec.mark;
    struct Field {
        const std::string& value;
        size_t offset;
        size_t width;
    };
    for (const Field& field : {Field{spec.to, k_to_offset, k_name_field_length},
                               Field{spec.from, k_from_offset, k_name_field_length},
                               Field{spec.subject, k_subject_offset, k_name_field_length},
                               Field{spec.password, k_password_offset, k_password_length}}) {
        // A longer value is cut to its field; after a shorter one the filler stays, not spaces.
        std::memcpy(bytes.data() + field.offset, field.value.data(),
                    std::min(field.value.size(), field.width));
    }
    std::string received = spec.received;
    received.resize(k_received_length, ' ');
    std::memcpy(bytes.data() + k_received_offset, received.data(), k_received_length);
    bytes[k_active_flag_offset] = spec.active_flag;
    std::memcpy(bytes.data() + k_block_size, spec.text.data(), spec.text.size());
    return bytes;
}

Bytes base_header(double high, double low, double active) {
    Bytes bytes(k_block_size);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>('A' + i % 26);
    }
    put_mbf(bytes, k_high_number_offset, real_to_mbf(high));
    put_mbf(bytes, k_low_number_offset, real_to_mbf(low));
    put_mbf(bytes, k_active_count_offset, real_to_mbf(active));
    return bytes;
}

Bytes stray_block(uint8_t fill) {
    return Bytes(k_block_size, fill);
}

Bytes blocks_of(const std::vector<MessageSpec>& messages) {
    Bytes bytes;
    for (const MessageSpec& spec : messages) {
        Bytes blocks = message_blocks(spec);
        bytes.insert(bytes.end(), blocks.begin(), blocks.end());
    }
    return bytes;
}

// The high and low numbers come from the last and first message, not from a search, and the active
// count takes in killed messages too. No messages give three zeros.
Bytes build_base(const std::vector<MessageSpec>& messages) {
    double high = messages.empty() ? 0 : messages.back().number;
    double low = messages.empty() ? 0 : messages.front().number;
    return base_header(high, low, static_cast<double>(messages.size())) + blocks_of(messages);
}

// Entries that do not fit whole in the length are dropped, and slots without an entry stay zero:
// ten entries in 64 bytes fill 40 and leave 24 zero.
Bytes index_bytes(const std::vector<int64_t>& entries, size_t length) {
    Bytes bytes(length, 0);
    for (size_t i = 0; i < entries.size() && (i + 1) * k_index_entry_size <= length; ++i) {
        put_mbf(bytes, i * k_index_entry_size, int_to_mbf(entries[i]));
    }
    return bytes;
}

// Slots count from 1, so slot 3 is read at byte 8.
int64_t index_entry(const Bytes& index, size_t slot) {
    return mbf_field(index, (slot - 1) * k_index_entry_size);
}

int64_t mbf_field(const Bytes& bytes, size_t offset) {
    if (offset + 4 > bytes.size()) {
        throw std::out_of_range("field past the end of the bytes");
    }
    return mbf_to_int(std::span<const uint8_t, 4>(bytes.data() + offset, 4));
}

// A file that cannot be opened gives empty bytes, just as an empty file does.
Bytes read_file(const std::string& path) {
    // In one read of the file's size: a byte at a time is slow under the sanitizers.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    std::streamoff size = in.tellg();
    if (size < 0) {
        return {};
    }
    Bytes bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Drops the zero bytes at the end if the read brought fewer than the size promised.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

Bytes read_file_compared(const std::string& path) {
    Bytes bytes = read_file(path);
    if (!path.ends_with(".ka-vex-undo")) {
        return bytes;
    }
    Bytes kept;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = start;
        while (end < bytes.size() && bytes[end] != '\n') {
            ++end;
        }
        std::string line(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                         bytes.begin() + static_cast<std::ptrdiff_t>(end));
        if (!line.starts_with("old-base-file") && !line.starts_with("old-index-file") &&
            !line.starts_with("new-base-file") && !line.starts_with("new-index-file")) {
            // A kept line keeps its newline; min stops at the end of the bytes when the last line
            // has none.
            kept.insert(
                kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
                bytes.begin() + static_cast<std::ptrdiff_t>(std::min(end + 1, bytes.size())));
        }
        start = end + 1;
    }
    return kept;
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void write_text_file(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string tags_text(const std::vector<std::string>& tags) {
    std::string text;
    for (const std::string& tag : tags) {
        text += tag + "\r\n";
    }
    return text;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string date_from_today(long days) {
    std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    local.tm_mday += static_cast<int>(days);
    local.tm_hour = 12;  // midday: no change of clocks moves it to another date
    // Brings a day outside the month back into the calendar: January 30 plus 3 is day 33, which
    // becomes February 2.
    std::mktime(&local);
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100);
    return text;
}
