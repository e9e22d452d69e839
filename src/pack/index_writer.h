// Writes the index built in memory as the base's new index, at the old index's byte length.
#pragma once

#include "pack/pack_records.h"

enum class IndexWriteResult { written, failed };

// Makes the new index as a new file under files.new_index_name with the permissions of the old
// one, writes the table at the length of files.index_backup (never more than the table holds) and
// puts it on stable storage. A failed write, seek or commit gives failed after its DOS error line.
// When the new file cannot be made (its DOS error line shown): bell, an empty line, "Error Opening
// New Index file!" and exit code 1.
IndexWriteResult write_index(const IndexTable& table, const BaseFiles& files);
