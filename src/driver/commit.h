// Putting the packed base in its place. The old base and index get their backup names as
// second names (hard links), so that they never leave their own names before the commit. The
// commit, in order:
//   1. The new index is as long as the old one; the new base is locked (the lock stays on what
//      stands under the base's name); the commit record is written and synced
//      (commit_record.h), and the folder synced: the backup names, the new files and the record
//      are durable before anything takes a board's name.
//   2. The base and index still are the files the run read (inode, size, modification and
//      change times, links), checked right before the rename; else the run is undone.
//   3. The new base is renamed over the base: the commit point, made durable by a folder sync.
//   4. The index is checked once more, the new index renamed over it, the folder synced.
// After the report the record is deleted and the folder synced once more. What stands where at
// each step, and how the run or the next one deals with it, is in folder_state.h.
// Convention: the routines return what happened and show nothing but the DOS error lines of
// the file layer; the driver decides the messages and the exit code.
#pragma once

#include <optional>
#include <string>

#include "driver/commit_record.h"
#include "driver/folder_state.h"
#include "fileio/file_query.h"
#include "pack/pack_records.h"

// How far the run has gone with the files of its base: what its end must undo or finish. The
// run owns one and passes it to every routine here.
struct CommitState {
    bool under_way = false;  // the run has begun to make its files beside the base
    bool undo = false;       // the run of --undo
    bool with_index = false;
    bool take_whole_hash = false;    // N: the record holds the hash of the whole old base
    std::string old_base_at;         // where the old files are read for the record: their backup
    std::string old_index_at;        // names (a pack), or their second temporary names (an undo)
    bool index_keeps_length = true;  // the new index is as long as the old one (a pack)
    int old_base_handle = -1;        // the old base, open (the run's lock is on it)
    int old_index_handle = -1;       // the old index, open, when the index is rewritten
    FileIdentity old_base;           // as noted just after the backup names were given
    FileIdentity old_index;
    std::optional<CommitRecord> record;  // once the record is begun
    bool committed = false;              // the new base stands under the base's name
    FileIdentity old_base_after;         // the old files as the renames left them (for N)
    FileIdentity old_index_after;
    std::string change;  // what the check before a rename found changed ("its size", ...)
    int refusal = 0;     // the DOS code of a refused commit rename
};

// Gives the old base (and with the index the old index) its backup name as a second name; a
// stale backup under that name is replaced. 0, or the DOS code of the refused step; index tells
// which file it was.
int commit_give_backup_names(const BaseFiles& files, bool with_index, bool& index);
enum class OldFilesNoted {
    noted,
    index_not_opened,  // the old index could not be opened
    not_told,          // the system could not say what stands under a name: the run must stop
};
// Notes the old base (open as base_handle) and index as they stand now, just read, for the
// checks before the commit; keeps the index open.
OldFilesNoted commit_note_old_files(CommitState& state, const BaseFiles& files, int base_handle);

enum class CommitOutcome {
    committed,            // the new files stand under the names, durably
    failed,               // a step before the commit point failed (its DOS error line shown)
    refused,              // the system refused the commit rename (refusal: its DOS code)
    interrupted,          // a signal arrived before the commit point
    base_changed,         // the base is no longer the file the run read
    index_changed,        // the index is no longer the file the run read
    index_changed_after,  // the base committed, then the index was changed before its rename
    unfinished,           // the base committed, then a rename or sync failed
};
// Makes the commit (see the outline above). The new base and index must be complete, synced
// and closed. A signal after the commit point no longer undoes anything.
CommitOutcome commit_run(CommitState& state, const BaseFiles& files);

// Before the commit point: reads the folder against the run's own record and takes the action
// of its state, so that the old files stand under their names and nothing of the run is left.
// After an outcome of index_changed_after: the same, which leaves the index as it stands.
// Returns the state read, with done false when a step of the action failed.
struct CommitUndo {
    FolderState state = FolderState::clean;
    bool done = true;
};
CommitUndo commit_undo(CommitState& state, const BaseFiles& files);

// The N option after this run's commit: deletes each backup whose identity is, right before
// its deletion, the one the commit left it with; one that is missing counts as deleted. Without
// the index, an index backup of an earlier run goes whatever it holds.
BackupsKept commit_delete_backups(const CommitState& state, const BaseFiles& files);
