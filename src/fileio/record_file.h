// A file read and written as a row of fixed-size records through one memory window, so that the
// caller moves one record at a time while the system is called with up to 256 KiB at once.
// The window is refilled when reading runs past it and written back when it is full, when a seek
// leaves it, and at close.
// Convention: a file's one failure channel is its sticky failed flag, with the failure that set it.
// A failed open, a failed read, write, seek or sync, and a write that came short all set it, and
// nothing clears it but the next open; a caller tests it once after a run of operations. The reads
// return whether they delivered a record: false at the end of the file (which is no failure) and
// after a failed read. So a caller asks the read's answer whether a record came, and the flag
// whether anything failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fileio/dos_file.h"

// The window of a record file never exceeds this many bytes.
constexpr size_t k_record_window_limit = 262144;
// Once this many bytes have been written to a file since the last start, the system is asked
// to begin writing them to the disk (see record_file_set_early_writeback).
constexpr uint64_t k_record_writeback_bytes = uint64_t{4} << 20;

struct RecordFile {
    int handle = -1;              // -1 when the open failed
    size_t capacity = 0;          // records the window holds
    size_t record_size = 0;       // bytes per record
    size_t buffer_size = 0;       // capacity x record_size
    uint8_t* buffer = nullptr;    // null when the open failed and after close
    uint64_t first_record = 0;    // record number of the window's first record
    size_t current = 0;           // index in the window of the next record to read or write
    size_t valid = 0;             // records at the start of the window that hold file data
    bool dirty = false;           // the window holds written records not yet in the file
    bool failed = false;          // the open, a read, write, seek or sync failed (or a write
                                  // came short); stays set until the next open
    DosFailure failure;           // the first of those failures, as the file layer gave it
    int64_t handle_offset = -1;   // byte offset of the handle's position; -1 when not known
    uint64_t unstarted_low = 0;   // the bytes written but not yet handed to the disk lie in
    uint64_t unstarted_high = 0;  // [unstarted_low, unstarted_high)
};

// Opens the file for reading and writing (or in the access mode of dos_open) with a window of the
// capacity (limited to k_record_window_limit bytes). When the open failed, failed is set, the
// file stays closed and takes no memory, and nothing is printed.
void record_file_open(RecordFile& file, std::string_view name, size_t capacity, size_t record_size,
                      uint8_t mode = k_open_read_write);
// Makes a record file of a handle that is already open (a file just made with dos_create_new),
// as record_file_open would; the record file owns the handle from now on.
void record_file_adopt(RecordFile& file, int handle, size_t capacity, size_t record_size);
// Copies the next record into destination and returns true. At the end of the file, or after a
// failed read (failed set), returns false and leaves the destination and the position as they
// were; every further read at the end does the same.
bool record_file_read(RecordFile& file, uint8_t* destination);
// The next count records as they stand in the window, when all of them are there already: the
// position moves past them. Otherwise null, and nothing changes (the caller then reads them one
// by one). Saves copying records that are only passed on.
const uint8_t* record_file_view(RecordFile& file, size_t count);
// Stores the record at the current position; a full window is written out first (a failed or
// short write sets failed).
void record_file_write(RecordFile& file, const uint8_t* source);
// Makes record the current position; inside the window (its end included) no I/O takes place.
void record_file_seek(RecordFile& file, uint64_t record);
// The number of the next record to read or write.
uint64_t record_file_position(const RecordFile& file);
// Writes out a dirty window and starts an empty one at the current record; a failed or short
// write sets failed, and the window counts as written either way.
void record_file_flush(RecordFile& file);
// Flushes the window and puts the file's data on stable storage. Returns !failed: false after
// any failure of the file, this one or an earlier one (and for a file not open).
bool record_file_sync(RecordFile& file);
// Flushes, closes and releases the window; a file not open (or closed already) is left alone.
void record_file_close(RecordFile& file);
// Reads the one record of that number straight into destination, without filling the window
// (for a single record far from where the work goes on, such as a header to patch). A dirty
// window is written out first; afterwards the window holds that one record and the position is
// the record after it, as if the record had been read with record_file_seek and
// record_file_read. Returns whether it delivered the record, as record_file_read does.
bool record_file_read_one(RecordFile& file, uint64_t record, uint8_t* destination);
// Whether written windows are handed to the disk early, every k_record_writeback_bytes, so
// that the disk works while the program goes on (on by default). The bytes in the file and
// every sync stay the same either way; tests turn it off to compare.
void record_file_set_early_writeback(bool early);
