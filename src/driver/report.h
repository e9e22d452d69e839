// The end of a successful run: the space reclaimed, the deletion of the backups, the statistics
// lines, the closing line and the notice box; and the same screen for a dry run, with the tags as
// read after it.
// Convention: the routines write or return their value; nothing here fails.
#pragma once

#include <string>

#include "pack/pack_records.h"

// Writes the report: the statistics lines for the counters and the space reclaimed, the closing
// line and the notice box.
void report_completion(const PackOptions& options, const PackCounters& counters, int64_t reclaimed);

// Writes the report of a dry run: the statistics for the counters and the space a pack would
// reclaim from a base of old_base_bytes, the count of messages cut at a tag, the closing line
// and the box, then the tags as read. Deletes nothing.
void report_dry_run(const PackOptions& options, const PackCounters& counters,
                    int64_t old_base_bytes, const TagList& tags);

// A tag as the dry run shows it: control characters (00h to 1Fh, 7Fh) as a caret and a
// character (^M for CR, ^J for LF, ^? for 7Fh), every other byte as it is.
std::string report_visible_tag(std::string_view tag);
