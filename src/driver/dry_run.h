// A dry run: the whole pack pass over a base that is only read. The base and its index are found
// and checked as for a pack, under the base's lock taken shared (as a check takes it: a pack
// never runs meanwhile), the pass counts what a pack with the same options would drop, cut and
// keep, and the report shows those numbers and the tags as read. No file is created, moved,
// deleted or written.
// Convention: dry_run_main returns the run's ending (run_end.h).
#pragma once

#include <string>

#include "driver/run_end.h"
#include "pack/pack_records.h"

// The line that comes before the progress line of a dry run.
constexpr std::string_view k_dry_run_line = "Dry run : nothing on the disk is changed";

// Runs the dry run for the base typed on the command line (options as read, dry_run set): done
// after the report, which shows the tags with with_tags (a run of a list leaves them to the
// list, which shows them once); a stop with one line when a file is missing, the base has no
// header or is too large, it cannot be opened, or a read fails; interrupted by a signal.
RunEnd dry_run_main(const std::string& typed_path, const PackOptions& options, const TagList& tags,
                    MessageBuffer& buffer, RunBase& base, PackCounters& counters, bool with_tags);
