// The states the folder of a base can be in when a run of ka-vex begins or ends, what each
// means and what a run does about it. One routine reads the folder and names its state; one
// table gives, for each state, the action, the line a run shows and how it goes on; there is
// one routine per action. A run that is cut short (killed, its power lost) leaves one of these
// states, and so does a run that ends after a failure: both end through the same reading and
// the same actions, the first in the next run, the second in the run itself.
//
// The commit point is the rename of the new base over the base, made durable by the folder sync
// right after it. Before it the board's files never left their names; after it the packed base
// is the board's. What stands under the base's name, told by content against the commit record,
// says on which side of it a run stopped: the new base means the commit was made, the old base
// that it was not, anything else that another program put its own file there.
//
// Never over a newer file: an action deletes or renames over a file under a board's name (the
// base, the index, the backups) only when it is, at that instant, one the run can name (the old
// file by the record's hash, or the new one); whatever else stands there is left as it stands.
//
// Convention: folder_state_read returns what it found and changes nothing; the actions return
// whether every step went through, and show only the DOS error lines of the file layer; the
// driver shows the table's line and ends the run.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "driver/commit_record.h"
#include "pack/pack_records.h"

enum class FolderState {
    clean,              // nothing of a run stands beside the base
    folder_in_the_way,  // a folder stands under a temporary name
    record_unreadable,  // the commit record is there but cannot be read
    cut_before_commit,  // the files of a run (no commit record, or the old base still in place)
    committed,          // the new base and the new index stand under the board's names
    index_pending,      // the new base in place; the new index under its temporary name, the
                        // old index still under its own
    base_changed,       // a commit record, and under the base's name neither the old base nor
                        // the new: another program's file (or none)
    index_changed,      // the new base in place, and under the index's name neither the new
                        // index nor the old one with the new beside it
};

enum class FolderAction {
    nothing,  // nothing to do
    stop,     // the run stops, touching nothing
    remove,   // the run's own files go: its temporaries, the commit record and the backup
              // names that are second names of files still under their own names
    finish,   // the commit is finished: the new index takes its name, then as remove; with
              // N the backups go when they hash as the record's old files
};

// What a run that finds the state does once the action is done.
enum class FolderGoOn {
    pack,  // it packs what stands
    done,  // it ends with exit code 0: the earlier run's pack is complete
    stop,  // it ends with exit code 1
};

struct FolderStateRow {
    FolderState state;
    FolderAction action;
    std::string_view line;  // what the next run shows, before " : " and the file; "" for none
    FolderGoOn go_on;
};

// The table, one row per state, in the order of the enumeration.
extern const std::array<FolderStateRow, 8> k_folder_states;
// The row of the state.
const FolderStateRow& folder_state_row(FolderState state);

struct FolderReading {
    FolderState state = FolderState::clean;
    std::string name;     // folder_in_the_way: the folder in the way
    bool record = false;  // the state was read against a commit record
    CommitRecord commit;  // that record
};

// Reads the folder of the base. own_record is the record of the run that reads, when it has one
// in memory (then the one on disk, complete or not, counts as one of its temporaries); null
// reads the record on disk.
FolderReading folder_state_read(const BaseFiles& files, const CommitRecord* own_record);

// Which backups the N option kept.
struct BackupsKept {
    bool base = false;
    bool index = false;
};

// The action remove: deletes the run's temporary files, the backup names that are second names
// of the base or index under their own names, then the commit record, syncing the folder before
// and after the record goes. With the record read, an old file that stands only under a backup's
// temporary name (past the commit point of an undo) first takes its backup name. False when a
// rename or a folder sync failed.
bool folder_state_remove(const BaseFiles& files, const CommitRecord* record);
// The action finish for a reading of committed or index_pending: the new index renamed over the
// old one (when the old one is, right before the rename, the file the record names), the folder
// synced, with delete_backups each backup deleted that hashes as the record's old file (kept
// names it otherwise), then as folder_state_remove. False when a step failed.
bool folder_state_finish(const BaseFiles& files, const FolderReading& reading, bool delete_backups,
                         BackupsKept& kept);
// Takes the action of the reading's state (folder_state_row): nothing for nothing and stop,
// else folder_state_remove or folder_state_finish. False when a step of it failed.
bool folder_state_act(const BaseFiles& files, const FolderReading& reading, bool delete_backups,
                      BackupsKept& kept);
// Deletes the commit record and syncs the folder: the last step of a run that committed. False
// when the record stays, or the sync failed.
bool folder_state_remove_record(const BaseFiles& files);

// The temporary names that something stands under, for the dry run, which touches nothing.
std::vector<std::string> folder_state_leftovers(const BaseFiles& files);
