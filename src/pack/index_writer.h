// Writes the index built in memory as the base's new index, at the old index's byte length.
// Convention: returns an IndexWriteResult; never ends the process.
#pragma once

#include "pack/pack_records.h"

enum class IndexWriteResult {
    written,   // complete and on stable storage
    failed,    // a write, seek or commit failed; its DOS error line has been shown
    not_made,  // the new file could not be made; its DOS error line has been shown
};

// Makes the new index as a new file under files.new_index_name with the permissions of the old
// one, writes the table at the length of files.index_backup (never more than the table holds) and
// puts it on stable storage.
IndexWriteResult write_index(const IndexTable& table, const BaseFiles& files);
