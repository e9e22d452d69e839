// A small reader for text files over the file layer: the file is opened for reading with the
// layer's three attempts, its bytes arrive in portions of 128, a failed read prints the DOS error
// line under the file's name, and a Ctrl-Z or the physical end ends the file.
// Convention: text_file_open returns 0 or the DOS code of the failed open; the other routines
// answer a question (the next character, the end of the file) or return nothing. A failed read
// ends the file and leaves read_failed set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fileio/dos_file.h"

constexpr size_t k_text_buffer_size = 128;
constexpr uint8_t k_text_end_mark = 0x1A;  // Ctrl-Z

struct TextFile {
    int handle = -1;
    bool open = false;           // opened for reading and not closed since
    size_t buffer_position = 0;  // index of the next character in the buffer
    size_t buffer_end = 0;       // characters in the buffer
    std::string name;
    std::array<uint8_t, k_text_buffer_size> buffer{};
    bool ended = false;        // a transfer found no more bytes
    bool read_failed = false;  // a read failed; the file was taken to end there
    DosFailure failure;        // why the open or the read failed
};

// Binds the record to the name.
void text_file_assign(TextFile& file, std::string_view name);
// Opens a bound file for reading: 0, or the DOS code of the last failed attempt (2: no such
// file); the file then stays closed and nothing is printed.
int text_file_open(TextFile& file);
// The next character without taking it, or -1 at the end of the file (no byte left or a Ctrl-Z).
// Refills the buffer with up to 128 bytes when it is used up.
int text_file_peek(TextFile& file);
// Takes the character that text_file_peek showed.
void text_file_advance(TextFile& file);
// True when the file is at its end.
bool text_file_eof(TextFile& file);
// Closes an open file; a closed one is left alone.
void text_file_close(TextFile& file);
