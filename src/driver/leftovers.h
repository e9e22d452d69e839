// What a run that was cut short (killed, or its power lost) leaves beside the base, and how the
// next run deals with it before it does anything else. The run's own files have temporary names
// (base_names.h); which of them stand, and whether they survived, depends on where the run
// stopped and on which of its unsynced folder changes the file system kept:
//   - no complete commit record: the earlier run had not begun its commit, so the base and
//     index never left their names; whatever stands under a temporary name is deleted, whatever
//     it is (a half-written file, junk, a link, a fifo), and never put anywhere else;
//   - a complete commit record: the earlier run had made its new files and the backup names
//     durable. When the new files still stand (under the names or the temporary names) and the
//     backups hold the old ones, the commit is finished: each new file that is not yet under its
//     name is renamed there. Otherwise the commit is undone: each old file takes its name back
//     from its backup, which keeps it too. The record goes last, after a folder sync, so that a run
//     cut short here too leaves a state the next run still recognises.
// Convention: leftovers_recover returns what it found and did, and shows only the DOS error
// lines of the file layer; the driver says what it means.
#pragma once

#include <string>
#include <vector>

#include "pack/pack_records.h"

enum class LeftoverOutcome {
    none,         // nothing was left
    cleared,      // an earlier run that never began its commit: its files are deleted
    undone,       // an earlier run's cut-off commit undone: the old base and index are back
    finished,     // an earlier run's cut-off commit finished: the packed base is in place
    in_the_way,   // a folder stands under a temporary name (name)
    unreadable,   // the commit record could not be read
    not_settled,  // a rename or sync of the folder failed (its DOS error line shown)
};

struct LeftoverResult {
    LeftoverOutcome outcome = LeftoverOutcome::none;
    std::string name;               // in_the_way: the folder's name
    bool base_backup_kept = false;  // finished with N: a backup that changed was kept
    bool index_backup_kept = false;
};

// Deals with what an earlier run left (see above). With N (options.keep_backups false), a
// finished commit also deletes the backups that are unchanged since that run read them.
LeftoverResult leftovers_recover(const BaseFiles& files, const PackOptions& options);
// The temporary names that something stands under, for the dry run, which touches nothing.
std::vector<std::string> leftovers_found(const BaseFiles& files);
