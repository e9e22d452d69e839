#include "fileio/text_file.h"

#include "fileio/dos_file.h"

namespace {

// Refills the buffer with up to 128 bytes. At the end of the file, or after a failed read (its
// line printed under the file's name, its failure kept), the buffer stays empty.
void refill(TextFile& file) {
    int64_t got = dos_read(file.handle, file.buffer.data(), file.buffer.size(), &file.failure);
    if (got < 0) {
        file.read_failed = true;
        got = 0;
    }
    file.buffer_end = static_cast<size_t>(got);
    file.buffer_position = 0;
}

}  // namespace

void text_file_assign(TextFile& file, std::string_view name) {
    file = TextFile{};
    file.name.assign(name);
}

int text_file_open(TextFile& file) {
    file.buffer_position = 0;
    file.buffer_end = 0;
    file.handle = dos_open(file.name, k_open_read, &file.failure);
    if (file.handle == -1) {
        return file.failure.code;
    }
    file.open = true;
    return 0;
}

int text_file_peek(TextFile& file) {
    if (!file.open) {
        return -1;
    }
    if (file.buffer_position >= file.buffer_end) {
        if (file.ended) {
            return -1;
        }
        refill(file);
        if (file.buffer_end == 0) {
            file.ended = true;
            return -1;
        }
    }
    uint8_t byte = file.buffer[file.buffer_position];
    return byte == k_text_end_mark ? -1 : byte;
}

void text_file_advance(TextFile& file) {
    if (file.buffer_position < file.buffer_end) {
        ++file.buffer_position;
    }
}

bool text_file_eof(TextFile& file) {
    return text_file_peek(file) == -1;
}

void text_file_close(TextFile& file) {
    if (!file.open) {
        return;
    }
    dos_close(file.handle);
    file.handle = -1;
    file.buffer_position = 0;
    file.buffer_end = 0;
    file.open = false;
}
