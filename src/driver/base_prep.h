// Getting a base ready to pack. The base and its index are found on disk and the run takes the
// base's lock; what an earlier run that was cut short left is dealt with (folder_state.h); the
// base is checked, and waited for while a node of the board marks it "LOCKED"; the old files
// are identified as the run reads them (commit.h); the new base is made under a temporary name with
// the old header as its first block, and the index table is set up.
// Convention: the routines return the ending of a run that cannot go on (run_end.h), or none.
#pragma once

#include <optional>
#include <string>

#include "driver/run_end.h"
#include "fileio/dos_file.h"
#include "pack/pack_loop.h"
#include "pack/pack_records.h"
#include "safety/commit.h"

// Checks that the base (and unless NOINDEX its index) can be packed: a stop with its line when
// base_refusal refuses it, the index is missing, the base has no header or is too large.
std::optional<RunEnd> base_prep_check(const PackOptions& options, const RunBase& base);
// The line shown when a newer board's index (.IDX) stands beside the base, or "".
std::string base_prep_newer_index_line(const BaseFiles& files, const std::string& shown);

// Opens files.old_base on files.base_name, read only, with a window of window_records; false
// when it cannot be opened (files.old_base.failure says why).
bool base_prep_open_old(BaseFiles& files, size_t window_records);
// Reads the old base's first block into files.base_header; false when it cannot be read.
bool base_prep_read_header(BaseFiles& files);
// A stop "Unable to find : INDEX" when the index (or the backup's) is missing and the options
// rewrite it; none otherwise.
std::optional<RunEnd> base_prep_index_present(const PackOptions& options,
                                              const std::string& index_name);

// Opens the bases as the pack takes them: files.old_base on files.base_name, read only, its
// next record the second block; files.new_base a new file under files.new_base_name with the
// owner, group and permissions of files.base_name, holding the old base's header as its first
// record. The windows hold the given numbers of records. packed, or base_not_opened,
// base_not_made, owner_not_kept, or failed (the permissions or the header); failure says why.
PackStatus open_message_bases(BaseFiles& files, size_t old_window_records,
                              size_t new_window_records, DosFailure& failure);
// The pack's progress on the screen: a dot for every tenth block read, the output flushed before
// the syncs; each false when the screen could not take it (its error pending in the console).
PackProgress base_prep_progress();
// Makes the index table size bytes long (the old index's size, as the run identified it), every
// byte zero. Without memory it ends the run as dos_getmem does.
void base_prep_index_table(IndexTable& index, int64_t size);

// Prepares the base typed on the command line for the pack, and its index table: the base's
// files found and locked, an earlier run's leftovers settled, the base checked, its owner's and
// folder's rights and the room asked, the old files identified and the new base made. The ending of
// a run that cannot pack (a file missing, the base with no header or too large, the lock or the
// mark held past the wait, a file that cannot be opened, made or looked at: what was made is
// rolled back), or of one that finished an earlier run's commit; none when the pack can begin.
// base.commit is the run's commit state from then on. On return the progress text
// "Ka-Vexing : " and the path stand on the screen without a line end.
std::optional<RunEnd> prepare_message_base(const std::string& typed_path,
                                           const PackOptions& options, RunBase& base,
                                           IndexTable& index);
