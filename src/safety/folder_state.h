// The states the folder of a base can be in when a run of ka-vex begins or ends, what each
// means and what a run does about it. The folder is read once into a value (folder_view_read):
// for every name a run uses, what stands there, or that the system could not say. A pure
// routine names the state from that value (folder_state_classify); one table gives, for each
// state, the action, the line a run shows and how it goes on; there is one routine per action,
// and each looks again at the one name it deletes or renames over, right before it. A run that
// is cut short (killed, its power lost) leaves one of these states, and so does a run that ends
// after a failure: both end through the same reading and the same actions, the first in the
// next run, the second in the run itself.
//
// The commit point (commit.h tells the commit's steps) is the exchange of the new base with the
// base (or, where the file system has no exchange, the rename of the new base over it), checked
// and made durable by the folder sync right after it. Before it no board name (the base, the index,
// the backups) changed; after it the packed base is the board's, and only then do the old files
// take the backup names.
//
// No last copy is deleted: an action deletes a file, or renames over one, only when its content
// stands under another name too (a second name the run gave it), when it is the run's own new
// file that never stood under a board's name, when it is a previous backup that the new backups
// replace after the commit point, or when N deletes a backup whose whole content hashes as the
// record says. Anything else under a run's name is moved to a name of its own (NAME.ka-vex-kept)
// and named in a line.
//
// Convention: folder_view_read and folder_state_classify change nothing; the actions return
// whether every step went through and write nothing; the caller shows the table's line and
// ends the run.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/file_query.h"
#include "pack/pack_records.h"
#include "safety/commit_record.h"

enum class FolderState {
    clean,              // nothing of a run stands beside the base
    folder_in_the_way,  // a folder stands under a run's name
    record_unreadable,  // the commit record is there but cannot be read
    unreadable,         // the system could not say what stands under a name the reading needs,
                        // and the commit is not known to be made
    unreadable_after,   // the same, with the new base known to stand under the base's name
    cut_before_commit,  // the files of a run (no commit record, or the old base still in place)
    committed,          // the new base and the new index stand under the board's names
    index_pending,      // the new base in place, the old index still under its name and the
                        // new one under its temporary name
    base_changed,       // a commit record, and under the base's name neither the old base nor
                        // the new: another program's file (or none)
    index_changed,      // the new base in place, and under the index's name neither the new
                        // index nor the old one with the new beside it
};

enum class FolderAction {
    nothing,       // nothing to do
    delete_own,    // the run's own files go (see above), then the commit record
    finish,        // the commit is finished: the old files take the backup names, with N the
                   // backups go when they hash as the record's old files, and the record becomes
                   // the note of the last pack (BASE.ka-vex-undo)
    finish_index,  // the same, the new index first taking the index's name (the old one checked
                   // to be still there and given a second name)
};

// How each kind of run goes on once the action is done.
enum class FolderGoOn {
    pack,        // it packs (or undoes, or dry-runs) what stands
    done,        // it ends with exit code 0 (1 when N kept a backup): the earlier run's work
                 // is complete
    stop,        // it ends with exit code 1
    stop_after,  // it ends with the code of a packed run whose later step failed
};

// The file a state's line names after " : ".
enum class FolderNamed {
    base,                     // the base, as typed
    index,                    // the base's index
    reading_name,             // the run's name the reading is about
    reading_name_and_reason,  // the same, with the system's reason for giving no answer
};

struct FolderStateRow {
    FolderState state;
    FolderAction action;
    std::string_view line;  // what a run shows, before " : " and the file; "" for none
    FolderNamed named;      // the file the line names
    FolderGoOn pack;        // how a run goes on after a record of its own kind (a pack's record
                            // met by a pack, an undo's by --undo), or without a record
    FolderGoOn crossed;     // how it goes on after a record of the other kind: --undo finishes a
                            // cut-off pack and then undoes it, a pack finishes a cut-off undo and
                            // then packs
};

// The table, one row per state, in the order of the enumeration.
extern const std::array<FolderStateRow, 10> k_folder_states;
// The row of the state.
const FolderStateRow& folder_state_row(FolderState state);

// The names a run uses beside its base, in the order the view holds them.
enum class RunName {
    base,
    index,
    backup,
    index_backup,
    new_base,    // the new base while it is written; the old base after the exchange
    new_index,   // likewise for the index
    base_link,   // the old base's second name, made just before the commit
    index_link,  // the old index's second name
    commit_record,
};
constexpr size_t k_run_names = 9;

// The name of the base's files that BaseFiles holds for the run's name.
const std::string& folder_run_name(const BaseFiles& files, RunName name);

// What one look at a name found.
enum class NameKind {
    absent,
    file,        // an ordinary file: its identity and the fingerprints the record compares
    folder,      // a folder
    other,       // a symbolic link, a fifo or a device: no file of a run
    unreadable,  // the system gave no answer, or the file could not be hashed: error says why
};

struct NameLook {
    NameKind kind = NameKind::absent;
    FileIdentity identity;
    int error = 0;
    std::optional<FileFingerprint> ends;   // taken only against a record, where sizes match
    std::optional<FileFingerprint> whole;  // likewise
};

struct FolderView {
    std::array<NameLook, k_run_names> looks;
    bool record = false;  // a complete commit record (the run's own, or the one on disk)
    bool record_unreadable = false;
    CommitRecord commit;
};

// Reads every name once. own_record is the record of the run that reads, when it has one in
// memory (then the one on disk counts as one of its own files); null reads the record on disk.
FolderView folder_view_read(const BaseFiles& files, const CommitRecord* own_record);

struct FolderReading {
    FolderState state = FolderState::clean;
    RunName name = RunName::base;  // the name the line is about
    FolderView view;
};

// Names the state of the view: a pure function of it.
FolderReading folder_state_classify(const FolderView& view);
// Both at once.
FolderReading folder_state_read(const BaseFiles& files, const CommitRecord* own_record);

// Which backups the N option kept, and what the action moved aside or left.
struct FolderActed {
    bool base_kept = false;    // N kept the base's backup
    bool index_kept = false;   // N kept the index's backup
    bool kept_unread = false;  // a kept backup could not be read to be told (else it changed)
    std::optional<DosFailure> deletion_failure;  // why a backup told as the record's stayed
    std::vector<std::string> moved_aside;        // files of no other name, under their new names
    bool backup_written = false;                 // the old base changed during the commit
    bool index_backup_written = false;           // the old index likewise
    // The previous backups, set aside under names of their own because they were no longer as
    // the note of the run that left them says (written to since, or another file), or because
    // that note marks them as the damaged original of its pack (set_aside_damaged).
    std::vector<std::string> set_aside;
    bool set_aside_damaged = false;
};

// Whether an ordinary file stands under the name as the run (or an earlier one) recorded it:
// the same inode, size and modification time. unknown when the look got no answer, which is no
// sign of a change and none of its absence.
enum class AsRecorded { same, changed, unknown };
AsRecorded folder_state_as_recorded(const std::string& name, const RecordedFile& file);

// The action delete_own, for the record of the reading (null: none). False when a step failed.
bool folder_state_delete(const BaseFiles& files, const CommitRecord* record, FolderActed& acted);
// The steps of finish that give names: the new index in place (finish_index), the old files
// under the backup names, the run's second names gone. False when a step failed.
bool folder_state_finish_names(const BaseFiles& files, const FolderReading& reading,
                               FolderActed& acted);
// The last steps of finish: with delete_backups each backup deleted that hashes as the record's
// old file, then the record becomes the note of the last pack (unsynced: a lost rename leaves the
// record, which the next run finishes again), which is deleted when no backup is left. False
// when the record stays.
bool folder_state_finish_end(const BaseFiles& files, const CommitRecord& record,
                             bool delete_backups, FolderActed& acted);
// For N in a pack that changed nothing: the backups of the last pack that its note vouches for
// by their whole hashes (a pack with N whose deletions were cut short or lost) go as its N would
// have deleted them; the note stays for the caller. Nothing when the note cannot be read or
// holds no whole hash.
void folder_state_finish_earlier_n(const BaseFiles& files, FolderActed& acted);
// Takes the action of the reading's state. False when a step of it failed.
bool folder_state_act(const BaseFiles& files, const FolderReading& reading, bool delete_backups,
                      FolderActed& acted);

// The run's names something stands under, for the dry run and the check, which touch nothing.
std::vector<std::string> folder_state_leftovers(const BaseFiles& files);
// The names, apart by ", ", as a line lists them.
std::string folder_state_names_text(const std::vector<std::string>& names);
// How a run goes on after the reading (undo_run: the run of --undo), by its state's row.
FolderGoOn folder_go_on(const FolderReading& reading, bool undo_run);
// The line a run shows for the reading, before " : " and the file ("" for none): the row's line,
// or, where a crossed record's finish is followed by the run's own work, that it was finished.
std::string_view folder_state_line(const FolderReading& reading, bool undo_run);
// How a pack goes on, in the words of the dry run's line ("a pack deals with it first").
std::string_view folder_go_on_words(FolderGoOn go_on);
