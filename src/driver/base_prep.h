// Getting a base ready to pack. The base and its index are found on disk and the run takes the
// base's lock; what an earlier run that was cut short left is dealt with (folder_state.h); the
// base is checked, and waited for while a node of the board marks it "LOCKED"; the old files
// are noted as the run reads them (commit.h); the new base is made under a temporary name with
// the old header as its first block, and the index table is set up.
// Convention: the routines that get a base ready end the run themselves, through run_end, when
// the base cannot be packed; open_message_bases returns what it did.
#pragma once

#include <string>

#include "driver/commit.h"
#include "fileio/dos_file.h"
#include "pack/pack_loop.h"
#include "pack/pack_records.h"

// Settles the names of the base typed on the command line and takes its lock for the rest of
// the run; returns the handle of the base, open for reading, that holds the lock. While another
// run holds the lock it says so in one line and waits; ends the run with a line and exit code 1
// when the base is missing, the lock stays taken longer than the wait, or this run had to wait
// (the other run's result is not packed again). Changes nothing on the disk. A run that only
// reads takes the lock shared (base_lock_take).
int base_prep_find_and_lock(const std::string& typed_path, BaseFiles& files, std::string& display,
                            DosLockMode mode = DosLockMode::exclusive);
// Deals with what an earlier run left beside the base: reads the folder's state, takes its
// action and shows its line (folder_state.h). Ends the run when the state's row says so; for the
// run of --undo (undo_run), not after finishing a pack's commit, which it goes on to undo.
void base_prep_settle(const BaseFiles& files, const PackOptions& options,
                      const std::string& display, bool undo_run);
// The lines about what a commit's last steps found: a write into the old base during the commit,
// files moved aside because they stand under no other name.
void base_prep_say_acted(const FolderActed& acted, const BaseFiles& files);
// Waits while a node of an older board marks the base header "LOCKED", saying so in one line;
// ends the run with a line and exit code 1 when the mark stays longer than the wait.
void base_prep_wait_while_marked(const BaseFiles& files, const std::string& display);
// Checks that the base (and unless NOINDEX its index) can be packed: ends the run with a line
// and exit code 1 when base_refusal refuses it, the index is missing, the base has no header or
// is too large.
void base_prep_check(const PackOptions& options, const BaseFiles& files,
                     const std::string& display);
// The line shown when a newer board's index (.IDX) stands beside the base, or "".
std::string base_prep_newer_index_line(const BaseFiles& files, const std::string& display);

enum class BasesOpening {
    opened,
    old_base_not_opened,  // files.base_name could not be opened for reading
    new_base_not_made,    // files.new_base_name could not be made (its DOS error line shown)
    owner_not_kept,       // the new base could not take the old one's owner and group
    permissions_not_set,  // the new base could not take the old one's permissions
    header_not_read,      // the old base's first block could not be read
};

// Opens the bases as the pack takes them: files.old_base on files.base_name, read only, its
// next record the second block; files.new_base a new file under files.new_base_name with the
// owner, group and permissions of files.base_name, holding the old base's header as its first
// record. The windows hold the given numbers of records.
BasesOpening open_message_bases(BaseFiles& files, size_t old_window_records,
                                size_t new_window_records);
// Makes the index table size bytes long (the old index's size, as the run noted it), every byte
// zero. Without memory it ends the run as dos_getmem does.
void base_prep_index_table(IndexTable& index, int64_t size);

// Prepares files and index for the pack of the base typed on the command line; display is the
// upper-cased path as typed, as every message shows it. Ends the run with a line and exit code
// 1 when a file is missing, the base has no header or is too large, another run held the
// base's lock, a node keeps the base marked "LOCKED" for longer than the wait, or a file cannot
// be opened, made or looked at (the pack under way undone); with exit code 0 after finishing an
// earlier run's cut-off commit; with the run-time error report when a backup name cannot be
// given. commit is the run's commit state from then on. On return the progress text "Ka-Vexing : "
// and the path stand on the screen without a line end.
void prepare_message_base(const std::string& typed_path, const PackOptions& options,
                          BaseFiles& files, IndexTable& index, CommitState& commit,
                          std::string& display);
