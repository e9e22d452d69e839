// The run of --undo: the last pack's backups are put back. The backup of the base takes the
// base's name and the base the backup's, and so for the index when the index backup is the
// index of the base backup; when the index under its own name is the one of the base backup
// already (after a pack with NOINDEX), the index is left as it is. The swap is a commit of its
// own, on the same commit point and folder states as a pack (folder_state.h), so that a run cut
// short anywhere is finished or cleared by the next run, and a second --undo redoes the pack.
// Convention: undo_run_main never returns; it ends the run through run_end.
#pragma once

#include <string>

#include "driver/commit.h"
#include "pack/pack_records.h"

// Puts the backups of the base typed on the command line back, under the run's lock. Ends with
// exit code 0 and one line saying what stands; with exit code 1 and one line, touching nothing,
// when there are no backups or they are no matched pair.
[[noreturn]] void undo_run_main(const std::string& typed_path, const PackOptions& options,
                                BaseFiles& files, CommitState& commit);
