// Getting a base ready to pack, and putting the packed base in its place. The base and its index
// are found on disk (whatever their letter case) and checked; the run takes the base's lock; what
// an earlier run that was cut short left behind is cleared; the old files get their backup names
// as second names (hard links), so that they never leave their own names; the new base is made
// under a temporary name with the old header as its first block, and the index table is set up.
// At the commit the new base and index take the old names. Until the commit is complete, every
// end of the run puts the folder back as it was.
//
// What stands under which name, at every instant (BASE the base, BASE.NDX its index):
//   before the commit    BASE, BASE.NDX: the old files, untouched. BASE.BAK, BASE.BDX: second
//                        names of the same files. BASE.ka-vex-tmp, BASE.NDX.ka-vex-tmp: the new
//                        base and index being written.
//   during the commit    BASE.ka-vex-tmp (complete, on stable storage) replaces BASE; then
//                        BASE.NDX.ka-vex-tmp (complete, on stable storage) replaces BASE.NDX.
//   after the commit     BASE, BASE.NDX: the new files. BASE.BAK, BASE.BDX: the old ones.
// A run that finds BASE.ka-vex-tmp left over knows the earlier run never committed: the old
// files still stand under their names, and the leftovers are deleted. A run that finds only
// BASE.NDX.ka-vex-tmp knows the earlier run had put its new base in place: it puts the new index
// in place too, and packs that base like any other.
//
// Convention: the routines that get a base ready end the run themselves, through run_end, when
// the base cannot be packed; the others return what they did (a status or true when done).
#pragma once

#include <string>

#include "pack/pack_loop.h"
#include "pack/pack_records.h"

// Records in the window of each base file: 256 KiB, so that the system is called rarely.
constexpr size_t k_base_window_records = 2048;

// The end of every temporary name: a name that no base or backup can have.
constexpr std::string_view k_temporary_suffix = ".ka-vex-tmp";

// Finds the base typed on the command line and the names of its companions, takes the base's
// lock for the rest of the run (waiting while another run holds it), with clear_earlier_run
// clears what an earlier run that was cut short left, and checks that the base (and unless
// NOINDEX its index) can be packed. Ends the run with a line and exit code 1 when a file is
// missing, the base has no header or is too large, or the lock stays taken longer than the wait.
// Changes nothing on the disk unless clear_earlier_run finds something to clear.
void find_message_base(const std::string& typed_path, const PackOptions& options, BaseFiles& files,
                       std::string& display, bool clear_earlier_run);

enum class BasesOpening {
    opened,
    old_base_not_opened,  // files.backup_name could not be opened for reading
    new_base_not_made,    // files.new_base_name could not be made (its DOS error line shown)
    header_not_read,      // the old base's first block could not be read
};

// Opens the bases as the pack takes them: files.old_base on files.backup_name, read only, its
// next record the second block; files.new_base a new file under files.new_base_name with the
// permissions of files.base_name, holding the old base's header as its first record. The
// windows hold the given numbers of records.
BasesOpening open_message_bases(BaseFiles& files, size_t old_window_records,
                                size_t new_window_records);
// Makes the index table as long as the old index (files.index_backup), every byte zero.
void index_table_prepare(IndexTable& index, const BaseFiles& files);

// Prepares files and index for the pack of the base typed on the command line; display is the
// upper-cased path as typed, as every message shows it. Ends the run with a line and exit code
// 1 when a file is missing, the base has no header or is too large, another run holds the base's
// lock for longer than the wait, or a file cannot be opened or made; with the run-time error
// report when a backup name cannot be given. On return the progress text "Ka-Vexing : " and the
// path stand on the screen without a line end.
void prepare_message_base(const std::string& typed_path, const PackOptions& options,
                          BaseFiles& files, IndexTable& index, std::string& display);

// Puts the folder back as it was before the run (but for stale backups deleted) and forgets the
// pack. Returns false when a rename back was refused; the old files then keep their backup
// names, which a line on the screen has named.
bool restore_message_base();

// Puts the new base and index under the old names, each after the other, and makes the folder
// durable; from then on the run keeps the new base. Gives failed (after its DOS error line) or
// interrupted (a signal arrived before the last step) with nothing given up: the caller then
// ends the run through run_end_failed_pack.
PackStatus commit_message_base();
