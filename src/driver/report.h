// The end of a successful run: the space reclaimed, the backups deleted when N was given, the
// four statistics lines, the closing line and the notice box.
#pragma once

#include "pack/pack_records.h"

// Writes the report for the counters; deletes files.backup_name and files.index_backup first
// when the options say so (a file that cannot be deleted stays, without a message).
void report_completion(const PackOptions& options, const PackCounters& counters,
                       const BaseFiles& files);
