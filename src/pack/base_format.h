// The on-disk formats of a message base and its index, and the MbfSingle numbers they hold.
//
// Message base: 128-byte blocks numbered from 1 (block b at byte (b - 1) x 128).
// Block 1, the base header:
//   offset  width  field
//        0      4  high_number   MbfSingle  high message number
//        4      4  low_number    MbfSingle  low message number
//        8      4  active_count  MbfSingle  number of messages in the base
//       12      4  (copied unchanged)
//       16      6  lock mark     "LOCKED" while a node of an older board writes to the base
//       22    106  (copied unchanged)
// Every later block belongs to a message: a message header, then block_count - 1 text blocks.
// Message header, fields the packer uses:
//   offset  width  field
//        0      1  status          character, tested by the received rule
//        1      4  message_number  MbfSingle
//        9      1  block_count     unsigned, header included (0 is taken as 1)
//       10      8  date            MM-DD-YY
//       18      5  time            HH:MM (byte 20, its colon, is the header mark)
//       20      1  header mark     ':' in every message header
//       23     25  to              the addressee, filled with blanks
//       52      5  received        five spaces while not received
//       58     25  from            the writer, filled with blanks
//       83     25  subject         filled with blanks
//      108     12  password        never read
//      120      1  active_flag     225 active, anything else inactive (killed; a board writes 226)
//
// Index (.NDX): 4-byte MbfSingle entries, no header. Entry k belongs to message low_number + k:
// +b active at block b, -b inactive at block b, 0 no message.
//
// MbfSingle, little-endian: bytes 0-1 fraction bits 0-15; byte 2 bit 7 sign, bits 0-6 fraction
// bits 16-22; byte 3 exponent biased by 129 (0 means the value 0). Value: (-1)^sign x
// (1 + fraction / 2^23) x 2^(exponent - 129).
//
// Convention: pure routines on bytes and numbers; each returns its value and none fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

using MbfSingle = std::array<uint8_t, 4>;

constexpr size_t k_block_size = 128;

constexpr size_t k_high_number_offset = 0;
constexpr size_t k_low_number_offset = 4;
constexpr size_t k_active_count_offset = 8;
constexpr size_t k_lock_mark_offset = 16;

constexpr size_t k_status_offset = 0;
constexpr size_t k_message_number_offset = 1;
constexpr size_t k_block_count_offset = 9;
constexpr size_t k_date_offset = 10;
constexpr size_t k_date_length = 8;
constexpr size_t k_time_offset = 18;
constexpr size_t k_header_mark_offset = 20;
constexpr size_t k_to_offset = 23;
constexpr size_t k_received_offset = 52;
constexpr size_t k_received_length = 5;
constexpr size_t k_from_offset = 58;
constexpr size_t k_subject_offset = 83;
constexpr size_t k_name_field_length = 25;  // to, from and subject alike
constexpr size_t k_password_offset = 108;
constexpr size_t k_password_length = 12;
constexpr size_t k_active_flag_offset = 120;

constexpr uint8_t k_header_mark = ':';
constexpr uint8_t k_active = 225;
constexpr uint8_t k_killed = 226;  // the inactive flag a board writes
constexpr size_t k_index_entry_size = 4;

// The largest block number an index entry holds exactly (2^24); larger bases are refused.
constexpr uint64_t k_max_base_blocks = uint64_t{1} << 24;

// The real number the four bytes encode, exactly.
double mbf_to_real(std::span<const uint8_t, 4> bytes);
// The MbfSingle of a real number, its magnitude truncated to 24 significant bits.
MbfSingle real_to_mbf(double value);
// The integer an MbfSingle holds: truncated toward zero, kept within the signed 32-bit range.
int32_t mbf_to_int(std::span<const uint8_t, 4> bytes);
// The MbfSingle of an integer.
MbfSingle int_to_mbf(int64_t value);

// Reads the MbfSingle at offset of a block.
MbfSingle get_mbf(std::span<const uint8_t> block, size_t offset);
// Stores an MbfSingle at offset of a block.
void put_mbf(std::span<uint8_t> block, size_t offset, const MbfSingle& value);
