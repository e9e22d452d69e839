// Putting the packed base in its place. No board name (the base, the index, the backups)
// changes before the commit point; the commit, in order:
//   1. The record of the run is written and synced (commit_record.h): the fingerprints of the
//      new files and of the old ones it read, and the inode, size and modification time of both.
//      The new index must be as long as the old one.
//   2. The old base and index get second names under temporary names (so that the old files
//      always keep a name, whatever the exchange finds), the new base is locked, the folder is
//      synced.
//   3. The base and index still are the files the run read, checked right before the exchange.
//   4. The new base is exchanged with the base in one atomic step, then both sides are checked:
//      the temporary name must now hold the old file the run read (inode, size, modification
//      time, links) and the base the run's new file; else they are exchanged back and the run
//      stops, the other program's file in place. Where the file system has no exchange, the new
//      base is renamed over the base and the old file, under its second name, is checked at
//      once; if it changed it is put back over the run's new file.
//   5. The folder sync: the commit point.
//   6. The index likewise; a changed index is exchanged back, the packed base stays.
//   7. The old files take the backup names, the second names go, the folder is synced. A previous
//      backup is replaced only while it is as the note of the run that left it says; a changed
//      one is set aside with its pair first, and the folder synced.
// After the report, N deletes the backups by the whole-content hash the record holds and the
// record becomes the note of the last pack, with no sync after it, and goes when N left no
// backup (folder_state_finish_end);
// then the old files are looked at once more through the run's handles (commit_check_backups).
// This is the one telling of the commit's steps; what stands where at each step, and how the run
// or the next one deals with it, is in folder_state.h.
// Convention: the routines return what happened and write nothing; the run's ending (run_end.h)
// decides the messages and the exit code.
#pragma once

#include <optional>
#include <string>

#include "fileio/file_query.h"
#include "pack/pack_records.h"
#include "safety/commit_record.h"
#include "safety/folder_state.h"

// How far the run has gone with the files of its base: what its end must roll back or finish.
// The run owns one and passes it to every routine here.
struct CommitState {
    bool under_way = false;         // the run has begun to make its files beside the base
    bool undo = false;              // the run of --undo: its new files are the backups
    bool leaves_unpacked = false;   // the base stands unpacked once the run is done (an undo)
    bool original_damaged = false;  // the unpacked files hold damage that may hide a message
    bool with_index = false;
    bool take_whole_hash = false;    // N: the record holds the hash of the whole old base
    bool delete_backups = false;     // N deletes the backups once the commit is made
    bool index_keeps_length = true;  // the new index is as long as the old one (a pack)
    int old_base_handle = -1;        // the old base, open (the run's lock is on it)
    int old_index_handle = -1;       // the old index, open, when the index is rewritten
    FileIdentity old_base;           // as the run read them
    FileIdentity old_index;
    std::optional<CommitRecord> record;  // once the record is begun
    bool committed = false;              // the new base stands under the base's name
    FolderActed acted;                   // what the commit's last steps found and did
    std::optional<bool> ended;  // once the commit's last steps are taken: whether all went through
    std::string change;         // what the check before or after an exchange found changed
    int refusal = 0;            // the DOS code of a refused commit rename
    std::optional<DosFailure> failure;  // the file call or look that failed, as the layer gave it
    std::string reason;  // why a step failed where no file call did (a file gone, too short)
};

// Why the commit's step failed, as a line gives it: the failure's reason, else the reason.
std::string commit_failure_reason(const CommitState& state);

// Notes the old base (open as base_handle) and index as they stand now, about to be read, for
// the checks before and after the exchange; keeps the index open. False when the run must stop:
// the old index could not be opened (state.failure, an open, says why), the system could not say
// what stands under a name, or the lock is not on the file under it (commit_failure_reason).
bool commit_identify_old_files(CommitState& state, const BaseFiles& files, int base_handle);

enum class CommitOutcome {
    committed,            // the new files stand under the names, durably
    failed,               // a step before the commit point failed (its failure handed on),
                          // or a look at a name got no answer; commit_failure_reason says why
    refused,              // the system refused the commit's exchange or rename (refusal: its code)
    interrupted,          // a signal arrived before the commit point
    base_changed,         // the base is no longer the file the run read (change says how)
    index_changed,        // the index is no longer the file the run read
    index_changed_after,  // the base committed, then the index was found changed
    unfinished,           // the base committed, then a rename, a sync or a look failed
};
// Makes the commit (see the outline above). The new base and index must be complete, synced
// and closed. A signal after the commit point no longer rolls anything back.
CommitOutcome commit_run(CommitState& state, const BaseFiles& files);

// Once the commit's last steps are taken: the old files, now the backups, looked at through the
// handles the run read them by and under the backup names, against what the run read (inode,
// size, modification time). A write another program made to them during the pack is told in
// state.acted (backup_written, index_backup_written), so that the run names the backup that holds
// it; a later run sets such a backup aside instead of replacing it.
void commit_check_backups(CommitState& state, const BaseFiles& files);

// Before the commit point: reads the folder against the run's own record and takes the action
// of its state, so that the old files stand under their names and nothing of the run is left.
// After an outcome of index_changed_after: the same, which leaves the index as it stands.
// Returns the state read, with done false when a step of the action failed.
struct CommitRollback {
    FolderState state = FolderState::clean;
    bool done = true;
};
CommitRollback commit_roll_back(CommitState& state, const BaseFiles& files);
