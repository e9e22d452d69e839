// Writes the index built in memory as the base's new index, at the old index's byte length.
// Convention: returns the pack's outcome of its step (packed, failed, index_not_made,
// owner_not_kept); never ends the process.
#pragma once

#include "fileio/dos_file.h"
#include "pack/pack_records.h"

// The new index while it is written: its handle (-1 when none), how the writing went so far, and
// the failure of the file layer when it did not go through.
struct IndexWriting {
    int handle = -1;
    PackStatus result = PackStatus::packed;
    DosFailure failure;
};

// Makes the new index as a new file under files.new_index_name with the owner, group and
// permissions of the old one, writes the table at the length of files.index_name (never more
// than the table holds) and asks the system to start writing it to the disk. The file stays
// open for index_write_finish, so that its disk writes overlap the rest of the pack's.
IndexWriting index_write_begin(const IndexTable& table, const BaseFiles& files);
// Puts the index written by index_write_begin on stable storage and closes it. Returns packed,
// or failed, or what index_write_begin left.
PackStatus index_write_finish(IndexWriting& writing);
