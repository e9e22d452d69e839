// Builds message bases, indexes and tags files for tests, benchmarks and the demo: a small
// vocabulary of messages and blocks, written byte for byte in the base's format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pack/base_format.h"

using Bytes = std::vector<uint8_t>;

struct MessageSpec {
    char status = ' ';
    double number = 1;               // stored as MbfSingle
    std::string date = "01-15-95";   // MM-DD-YY
    std::string time = "12:30";      // HH:MM at bytes 18-22 (byte 20 is the mark below)
    uint8_t active_flag = k_active;  // 225 active, anything else killed
    std::string received = "     ";  // five spaces: not received
    std::string text;                // padded with spaces to whole blocks
    int block_count = -1;            // the header's count; -1: header plus the text's blocks
    uint8_t mark = k_header_mark;    // byte 20
    uint8_t filler = 0x20;           // the header bytes the packer never reads
    std::string to;                  // the header's text fields, each written over the filler
    std::string from;                // from its start, cut to its width
    std::string subject;
    std::string password;
};

// A message of the given number with a text, active and unread.
MessageSpec message(double number, std::string text = "Hello, sysop.\r");
// The same message marked killed.
MessageSpec killed(MessageSpec spec);
// The header block and text blocks of a message.
Bytes message_blocks(const MessageSpec& spec);
// A base header block with the three counts and a recognisable rest.
Bytes base_header(double high, double low, double active);
// A block that is not a message header (byte 20 is not ':').
Bytes stray_block(uint8_t fill = 'x');
// The blocks of the messages one after another.
Bytes blocks_of(const std::vector<MessageSpec>& messages);
// The base header followed by the messages' blocks.
Bytes build_base(const std::vector<MessageSpec>& messages);
// An index of the given byte length with the entries (block numbers, negative for inactive).
Bytes index_bytes(const std::vector<int64_t>& entries, size_t length);
// The entry of an index at slot s (from 1) as an integer.
int64_t index_entry(const Bytes& index, size_t slot);
// The MbfSingle field at offset of a block as an integer.
int64_t mbf_field(const Bytes& bytes, size_t offset);

// The local date of the day the given number of days after today (negative: before), as MM-DD-YY.
std::string date_from_today(long days);

Bytes read_file(const std::string& path);
// The file's bytes as tests compare folders: the note a pack leaves for --undo names the old
// files by inode and time, which differ from run to run, so those two lines are left out.
Bytes read_file_compared(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
void write_text_file(const std::string& path, std::string_view text);
// The tags file text of the tags, one per line, CR LF after each.
std::string tags_text(const std::vector<std::string>& tags);

Bytes operator+(Bytes a, const Bytes& b);
