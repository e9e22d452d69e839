#include "fileio/record_file.h"

#include <algorithm>
#include <cstring>

#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"

namespace {

bool g_status = false;

void seek_to(RecordFile& file, uint64_t record) {
    if (dos_seek_record(file.handle, record, file.record_size, k_seek_from_start) < 0) {
        file.failed = true;
    }
}

}  // namespace

bool record_file_status() {
    return g_status;
}

bool record_file_create(std::string_view name) {
    int handle = dos_create(name);
    if (handle < 0) {
        return false;
    }
    dos_close(handle);
    return true;
}

namespace {

void set_up_window(RecordFile& file, std::string_view name, size_t capacity, size_t record_size) {
    size_t limit = record_size == 0 ? 0 : k_record_window_limit / record_size;
    file = RecordFile{};
    file.capacity = std::min(capacity, limit);
    file.record_size = record_size;
    file.buffer_size = file.capacity * file.record_size;
    file.name.assign(name);
}

}  // namespace

void record_file_open(RecordFile& file, std::string_view name, size_t capacity, size_t record_size,
                      uint8_t mode) {
    set_up_window(file, name, capacity, record_size);
    file.handle = dos_open(name, mode);
    g_status = file.handle == -1;
    if (file.handle == -1) {
        return;
    }
    dos_getmem(file.buffer, file.buffer_size);
}

void record_file_adopt(RecordFile& file, int handle, std::string_view name, size_t capacity,
                       size_t record_size) {
    set_up_window(file, name, capacity, record_size);
    file.handle = handle;
    g_status = false;
    dos_getmem(file.buffer, file.buffer_size);
}

void record_file_flush(RecordFile& file) {
    if (file.dirty) {
        seek_to(file, file.first_record);
        dos_write(file.handle, file.buffer, file.valid * file.record_size);
        file.dirty = false;
        g_status = dos_short_write();
        if (g_status) {
            file.failed = true;
        }
    } else {
        g_status = false;
    }
    file.first_record += file.current;
    file.current = 0;
    file.valid = 0;
    seek_to(file, file.first_record);
}

void record_file_seek(RecordFile& file, uint64_t record) {
    if (record >= file.first_record && record <= file.first_record + file.valid) {
        file.current = static_cast<size_t>(record - file.first_record);
        return;
    }
    if (file.dirty) {
        record_file_flush(file);
    }
    file.first_record = record;
    file.current = 0;
    file.valid = 0;
    seek_to(file, record);
}

uint64_t record_file_position(const RecordFile& file) {
    return file.first_record + file.current;
}

bool record_file_fill(RecordFile& file) {
    if (file.current < file.valid) {
        return false;
    }
    if (file.dirty) {
        record_file_flush(file);
    }
    file.first_record += file.valid;
    file.current = 0;
    file.valid = 0;
    if (file.buffer_size == 0) {
        return true;
    }
    int64_t got = dos_read(file.handle, file.buffer, file.buffer_size);
    if (got < 0) {
        file.failed = true;  // taken as the end of the file; the caller sees the failure flag
        return true;
    }
    file.valid = static_cast<size_t>(got) / file.record_size;
    return file.valid == 0;
}

void record_file_read(RecordFile& file, uint8_t* destination) {
    g_status = record_file_fill(file);
    if (g_status) {
        return;
    }
    std::memcpy(destination, file.buffer + file.current * file.record_size, file.record_size);
    ++file.current;
}

const uint8_t* record_file_view(RecordFile& file, size_t count) {
    if (file.buffer == nullptr || count > file.valid - file.current) {
        return nullptr;
    }
    const uint8_t* records = file.buffer + file.current * file.record_size;
    file.current += count;
    g_status = false;
    return records;
}

void record_file_write(RecordFile& file, const uint8_t* source) {
    if (file.dirty && file.current < file.capacity) {
        g_status = false;
    } else {
        record_file_flush(file);
    }
    if (file.capacity == 0) {
        file.failed = true;  // no room in the window: nothing can be stored
        return;
    }
    std::memcpy(file.buffer + file.current * file.record_size, source, file.record_size);
    ++file.current;
    if (file.valid < file.current) {
        ++file.valid;
    }
    file.dirty = true;
}

bool record_file_sync(RecordFile& file) {
    if (file.buffer == nullptr) {
        return false;
    }
    record_file_flush(file);
    if (dos_commit(file.handle) != 0) {
        file.failed = true;
    }
    return !file.failed;
}

void record_file_close(RecordFile& file) {
    if (file.buffer == nullptr) {
        return;
    }
    record_file_flush(file);
    dos_close(file.handle);
    file.handle = -1;
    dos_freemem(file.buffer);
}
