// Putting the packed base in its place, and putting the folder back when the run cannot. The
// old base and index get their backup names as second names (hard links), so that they never
// leave their own names before the commit. The commit, in order:
//   1. The base and index still are the files the run read (a node of the board may have
//      written to them); else the run is undone.
//   2. The new base is locked (the lock stays on what stands under the base's name), the
//      commit record is written and synced (commit_record.h), and the folder is synced: the
//      backup names, the new files and the record are durable before anything takes a name.
//   3. The new base is renamed over the base (the commit point), the new index over the index,
//      and the folder is synced: the commit is durable.
// After a successful run the record is deleted and the folder synced once more (commit_finish).
// What stands where at each step, and how a later run finishes or undoes a cut-off commit, is
// in leftovers.h.
// Convention: the routines return what happened and show nothing but the DOS error lines of
// the file layer; the driver decides the messages and the exit code.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fileio/file_query.h"
#include "pack/pack_records.h"

// From now on every end of the run puts the folder back (commit_end_of_run), until the commit.
// display is the base as the messages show it.
void commit_track(BaseFiles& files, const std::string& display, bool with_index);

// Gives the old base (and with the index the old index) its backup name as a second name; a
// stale backup under that name is replaced. 0, or the DOS code of the refused step; index tells
// which file it was.
int commit_give_backup_names(bool& index);
// Gives the old file under the backup name its own name back, as a second name (a link under a
// temporary name, renamed over what stands there), so that the backup keeps it: 0, or the DOS
// code of the refused step.
int commit_put_back(const std::string& backup, const std::string& name);
// Notes the old base and index as they stand now, just read, for the checks before the commit.
void commit_note_old_files();

enum class CommitOutcome {
    committed,      // the new files stand under the names, durably
    failed,         // a step failed (its DOS error line shown)
    interrupted,    // a signal arrived before the commit point
    base_changed,   // the base is no longer the file the run read
    index_changed,  // the index is no longer the file the run read
};
// Makes the commit (see the outline above). The new base and index must be complete, synced
// and closed. A signal after the commit point no longer undoes anything.
CommitOutcome commit_run();
// What changed about the file the commit found changed ("its size", "replaced", ...).
std::string commit_change_text();

// How the end of a run left the folder.
struct RunEnding {
    bool undone = false;             // a pack under way was put back
    std::vector<std::string> where;  // where an old file stands that could not be put back
    std::string display;             // the base as the messages show it
};
// Ends what the run began: before the commit is durable, puts the folder back (the old files
// under their own names, no new file left, no new backup name); after it, finishes the run
// (commit_finish). Does nothing when nothing is tracked (any more).
RunEnding commit_end_of_run();
// Deletes the commit record and syncs the folder: the last step of a run that committed.
void commit_finish();

// Which backups the N option kept.
struct BackupsKept {
    bool base = false;
    bool index = false;
};

// Whether the backup under the name (of the index when index is true) still holds the old file.
using BackupTest = std::function<bool(const std::string& name, bool index)>;
// The N option: deletes each backup that holds_old says still holds the old file; one that is
// missing counts as deleted, one that changed is kept. Without the index, an index backup of an
// earlier run goes whatever it holds.
BackupsKept commit_delete_backups_holding_old(const BaseFiles& files, bool with_index,
                                              const BackupTest& holds_old);
// The N option after this run's commit: deletes the backups that are unchanged since the run
// read them.
BackupsKept commit_delete_backups();
