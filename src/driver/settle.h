// Before a run touches its base: the base's names found and its lock taken, what an earlier run
// that was cut short left beside it settled by the table of folder states (folder_state.h), and
// the mark "LOCKED" of a node of the board waited for. The lines of the waits and of the folder's
// state are shown here.
// Convention: each routine returns the ending of a run that cannot go on (run_end.h), or none.
#pragma once

#include <optional>
#include <string>

#include "driver/run_end.h"
#include "fileio/dos_file.h"
#include "pack/pack_records.h"
#include "safety/folder_state.h"

// Settles the names of the base typed on the command line and takes its lock for the rest of
// the run; handle is then the base, open for reading, that holds the lock. While another run
// holds the lock it says so in one line and waits. A stop with its line when the base is missing,
// the lock stays taken longer than the wait, or this run had to wait (the other run's result is
// not packed again); none when the lock is held. Changes nothing on the disk. A run that only
// reads takes the lock shared (base_lock_take).
std::optional<RunEnd> settle_find_and_lock(const std::string& typed_path, RunBase& base,
                                           int& handle, DosLockMode mode = DosLockMode::exclusive);
// Deals with what an earlier run left beside the base: reads the folder's state, takes its
// action and shows its line (folder_state.h). The ending the state's row gives the run (for the
// run of --undo, which goes on to undo a pack whose commit it finished, undo_run), or none when
// the run goes on.
std::optional<RunEnd> settle_earlier_run(const RunBase& base, const PackOptions& options,
                                         bool undo_run);
// Waits while a node of an older board marks the base header "LOCKED", saying so in one line;
// a stop with its line when the mark stays longer than the wait.
std::optional<RunEnd> settle_wait_while_marked(const RunBase& base);
