/*
 * Serves a text file byte by byte from a small buffer. Assigning comes first, since it wipes the
 * whole record, then the reset; peeking refills a used-up buffer through the driver, and advancing
 * only moves the index. The mode gates peeking and closing, so neither touches the handle of a
 * closed file.
 */
#include "fileio/text_driver.h"

#include "fileio/dos_file.h"

void text_driver_assign(TextFile& file, std::string_view name) {
    file = TextFile{};
    file.name.assign(name);
    dos_set_file_name(name);
}

int text_driver_open(TextFile& file) {
    file.handle = dos_open(file.name, k_open_read);
    file.buffer_position = 0;
    file.buffer_end = 0;
    if (file.handle == -1) {
        return static_cast<int>(dos_call_block().result);
    }
    return 0;
}

int text_driver_input(TextFile& file) {
    dos_set_file_name(file.name);
    int64_t got = dos_read(file.handle, file.buffer.data(), file.buffer_size);
    if (got < 0) {
        file.read_failed = true;
        // Zero bytes make the peek see an end; only read_failed tells the two apart.
        got = 0;
    }
    file.buffer_end = static_cast<size_t>(got);
    file.buffer_position = 0;
    return 0;
}

int text_driver_close(TextFile& file) {
    dos_set_file_name(file.name);
    dos_close(file.handle);
    file.handle = -1;
    file.buffer_position = 0;
    file.buffer_end = 0;
    return 0;
}

int text_file_reset(TextFile& file) {
    file.mode = k_text_mode_input;
    file.buffer_position = 0;
    file.buffer_end = 0;
    int result = text_driver_open(file);
    if (result != 0) {
        // Keeps text_file_close from passing handle -1 to dos_close.
        file.mode = k_text_mode_closed;
    }
    return result;
}

int text_file_peek(TextFile& file) {
    if (file.mode != k_text_mode_input) {
        return -1;
    }
    if (file.buffer_position >= file.buffer_end) {
        if (file.ended) {
            return -1;
        }
        text_driver_input(file);
        if (file.buffer_end == 0) {
            file.ended = true;
            return -1;
        }
    }
    uint8_t byte = file.buffer[file.buffer_position];
    // The index stays on the mark, so peeking again gives -1 without a read.
    return byte == k_text_end_mark ? -1 : byte;
}

void text_file_advance(TextFile& file) {
    // Does nothing on a used-up buffer: only a peek refills it.
    if (file.buffer_position < file.buffer_end) {
        ++file.buffer_position;
    }
}

bool text_file_eof(TextFile& file) {
    return text_file_peek(file) == -1;
}

void text_file_close(TextFile& file) {
    if (file.mode == k_text_mode_closed) {
        return;
    }
    text_driver_close(file);
    file.mode = k_text_mode_closed;
}
