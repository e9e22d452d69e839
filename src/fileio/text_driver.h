// A small reader for text files over the file layer: the file is opened for reading with the
// layer's three attempts, its bytes arrive in portions of 128, a failed read prints the DOS error
// line under the file's name, and a Ctrl-Z or the physical end ends the file.
// Convention: the driver routines (text_driver_) return 0 or the I/O error, a DOS code, as the
// text-file machinery expects of them; the reader's routines (text_file_) answer a question
// (the next character, the end of the file) or return that I/O error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr uint16_t k_text_mode_closed = 0xD7B0;
constexpr uint16_t k_text_mode_input = 0xD7B1;
constexpr size_t k_text_buffer_size = 128;
constexpr uint8_t k_text_end_mark = 0x1A;  // Ctrl-Z

struct TextFile {
    int handle = -1;
    uint16_t mode = k_text_mode_closed;
    size_t buffer_size = k_text_buffer_size;
    size_t buffer_position = 0;  // index of the next character in the buffer
    size_t buffer_end = 0;       // characters in the buffer
    std::string name;
    std::array<uint8_t, k_text_buffer_size> buffer{};
    bool ended = false;        // a transfer found no more bytes
    bool read_failed = false;  // a read failed; the file was taken to end there
};

// Binds the record to the name and makes it the current file name of the file layer.
void text_driver_assign(TextFile& file, std::string_view name);
// Opens the file for reading; 0, or the DOS code of the last failed attempt (2: no such file).
int text_driver_open(TextFile& file);
// Refills the buffer with up to 128 bytes; at the end of the file (or after a failed read,
// which printed its line) the buffer stays empty. Returns 0.
int text_driver_input(TextFile& file);
// Closes the handle and empties the buffer; returns 0.
int text_driver_close(TextFile& file);

// Opens a bound file for reading: 0, or the I/O error (the file then stays closed).
int text_file_reset(TextFile& file);
// The next character without taking it, or -1 at the end of the file (no byte left or a Ctrl-Z).
int text_file_peek(TextFile& file);
// Takes the character that text_file_peek showed.
void text_file_advance(TextFile& file);
// True when the file is at its end.
bool text_file_eof(TextFile& file);
// Closes an open file; a closed one is left alone.
void text_file_close(TextFile& file);
