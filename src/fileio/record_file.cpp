#include "fileio/record_file.h"

#include <algorithm>
#include <cstring>

#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"

namespace {

bool g_early_writeback = true;

// Puts the handle at the record. The file keeps track of where its handle stands, so that the
// windows of a file read or written straight through cost no seek at all.
// The file fails with the failure (the first one stays).
void fail(RecordFile& file, const DosFailure& failure) {
    if (!file.failed) {
        file.failure = failure;
    }
    file.failed = true;
}

void seek_to(RecordFile& file, uint64_t record) {
    uint64_t wanted = record * file.record_size;
    if (file.handle_offset >= 0 && static_cast<uint64_t>(file.handle_offset) == wanted) {
        return;
    }
    DosFailure failure;
    int64_t at =
        dos_seek_record(file.handle, record, file.record_size, k_seek_from_start, &failure);
    if (at < 0) {
        fail(file, failure);
    }
    file.handle_offset = at < 0 ? -1 : at;
}

// Reads up to count bytes at the handle into the window's start, keeping track of where the
// handle stands. Returns the bytes read, or -1 after a failed read (the file's failed flag set).
int64_t read_into_window(RecordFile& file, size_t count) {
    DosFailure failure;
    int64_t got = dos_read(file.handle, file.buffer, count, &failure);
    if (got < 0) {
        fail(file, failure);
        file.handle_offset = -1;
    } else if (file.handle_offset >= 0) {
        file.handle_offset += got;
    }
    return got;
}

// Notes bytes just written; once enough have gathered, the system starts writing them to the
// disk while the program goes on, instead of all of them waiting for the sync at the end.
void note_written(RecordFile& file, uint64_t offset, uint64_t count) {
    if (!g_early_writeback || count == 0) {
        return;
    }
    uint64_t end = offset + count;
    if (file.unstarted_high == file.unstarted_low) {
        file.unstarted_low = offset;
        file.unstarted_high = end;
    } else {
        file.unstarted_low = std::min(file.unstarted_low, offset);
        file.unstarted_high = std::max(file.unstarted_high, end);
    }
    if (file.unstarted_high - file.unstarted_low >= k_record_writeback_bytes) {
        dos_start_writeback(file.handle, file.unstarted_low,
                            file.unstarted_high - file.unstarted_low);
        file.unstarted_low = 0;
        file.unstarted_high = 0;
    }
}

void set_up_window(RecordFile& file, size_t capacity, size_t record_size) {
    size_t limit = record_size == 0 ? 0 : k_record_window_limit / record_size;
    file = RecordFile{};
    file.capacity = std::min(capacity, limit);
    file.record_size = record_size;
    file.buffer_size = file.capacity * file.record_size;
}

}  // namespace

void record_file_open(RecordFile& file, std::string_view name, size_t capacity, size_t record_size,
                      uint8_t mode) {
    set_up_window(file, capacity, record_size);
    DosFailure failure;
    file.handle = dos_open(name, mode, &failure);
    if (file.handle == -1) {
        fail(file, failure);
        return;
    }
    dos_getmem(file.buffer, file.buffer_size);
}

void record_file_adopt(RecordFile& file, int handle, size_t capacity, size_t record_size) {
    set_up_window(file, capacity, record_size);
    file.handle = handle;
    dos_getmem(file.buffer, file.buffer_size);
}

void record_file_flush(RecordFile& file) {
    if (file.dirty) {
        seek_to(file, file.first_record);
        size_t count = file.valid * file.record_size;
        DosFailure failure;
        int64_t written = dos_write(file.handle, file.buffer, count, &failure);
        file.dirty = false;
        if (written != static_cast<int64_t>(count)) {
            fail(file, failure);
            file.handle_offset = -1;  // a write that came short leaves the position unknown
        } else if (file.handle_offset >= 0) {
            note_written(file, static_cast<uint64_t>(file.handle_offset), count);
            file.handle_offset += static_cast<int64_t>(count);
        }
    }
    file.first_record += file.current;
    file.current = 0;
    file.valid = 0;
    seek_to(file, file.first_record);
}

namespace {

// Writes out a dirty window and starts an empty one at the record.
void start_window_at(RecordFile& file, uint64_t record) {
    if (file.dirty) {
        record_file_flush(file);
    }
    file.first_record = record;
    file.current = 0;
    file.valid = 0;
    seek_to(file, record);
}

}  // namespace

void record_file_seek(RecordFile& file, uint64_t record) {
    if (record >= file.first_record && record <= file.first_record + file.valid) {
        file.current = static_cast<size_t>(record - file.first_record);
        return;
    }
    start_window_at(file, record);
}

uint64_t record_file_position(const RecordFile& file) {
    return file.first_record + file.current;
}

namespace {

// Makes sure a record stands at the current position of the window, refilling an empty window
// from the file. True when a record is available.
bool window_has_record(RecordFile& file) {
    if (file.current < file.valid) {
        return true;
    }
    if (file.dirty) {
        record_file_flush(file);
    }
    file.first_record += file.valid;
    file.current = 0;
    file.valid = 0;
    if (file.buffer_size == 0) {
        return false;
    }
    seek_to(file, file.first_record);
    int64_t got = read_into_window(file, file.buffer_size);
    if (got < 0) {
        return false;  // taken as the end of the file; the caller sees the failure flag
    }
    file.valid = static_cast<size_t>(got) / file.record_size;
    return file.valid > 0;
}

}  // namespace

bool record_file_read(RecordFile& file, uint8_t* destination) {
    if (!window_has_record(file)) {
        return false;
    }
    std::memcpy(destination, file.buffer + file.current * file.record_size, file.record_size);
    ++file.current;
    return true;
}

const uint8_t* record_file_view(RecordFile& file, size_t count) {
    if (file.buffer == nullptr || count > file.valid - file.current) {
        return nullptr;
    }
    const uint8_t* records = file.buffer + file.current * file.record_size;
    file.current += count;
    return records;
}

void record_file_write(RecordFile& file, const uint8_t* source) {
    if (!file.dirty || file.current >= file.capacity) {
        record_file_flush(file);
    }
    if (file.capacity == 0) {
        // No room in the window: nothing can be stored.
        fail(file, dos_failure_of(DosOperation::write, EINVAL, {}));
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
    if (DosFailure failure; dos_sync(file.handle, &failure) != 0) {
        fail(file, failure);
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

bool record_file_read_one(RecordFile& file, uint64_t record, uint8_t* destination) {
    if (file.buffer == nullptr || file.capacity == 0) {
        return false;
    }
    if (record >= file.first_record && record < file.first_record + file.valid) {
        file.current = static_cast<size_t>(record - file.first_record);
        return record_file_read(file, destination);
    }
    start_window_at(file, record);
    // Into the window, so that a record cut short at the end of the file leaves the
    // destination untouched, as a read at the end of the file does.
    int64_t got = read_into_window(file, file.record_size);
    if (got < static_cast<int64_t>(file.record_size)) {
        return false;
    }
    std::memcpy(destination, file.buffer, file.record_size);
    file.valid = 1;
    file.current = 1;
    return true;
}

void record_file_set_early_writeback(bool early) {
    g_early_writeback = early;
}
