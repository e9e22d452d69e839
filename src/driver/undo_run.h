// The run of --undo: the last pack's backups are put back. The backup of the base takes the
// base's name and the base the backup's, and so for the index unless the pack had NOINDEX. The
// note the pack left (BASE.ka-vex-undo, its commit record) says which files the pack made and
// replaced; the undo acts only while the base, index and backups are exactly those. The swap is
// a commit of its own, on the same commit point and folder states as a pack (folder_state.h), so
// that a run cut short anywhere is finished or cleared by the next run, and a second --undo
// redoes the pack.
// Convention: undo_run_main returns the run's ending (run_end.h).
#pragma once

#include <string>

#include "driver/run_end.h"
#include "pack/pack_records.h"
#include "safety/commit.h"

// Puts the backups of the base typed on the command line back, under the run's lock. Done with
// one line saying what stands; a stop with one line, touching nothing, when there are no backups,
// no readable note, or the files are not as the note says.
RunEnd undo_run_main(const std::string& typed_path, const PackOptions& options, RunBase& base);
