#include "safety/folder_state.h"

#include <cerrno>

#include "fileio/dos_file.h"
#include "safety/base_names.h"

const std::array<FolderStateRow, 10> k_folder_states = {{
    {FolderState::clean, FolderAction::nothing, "", FolderNamed::base, FolderGoOn::pack,
     FolderGoOn::pack},
    {FolderState::folder_in_the_way, FolderAction::nothing,
     "Remove this folder by hand, it is in the way", FolderNamed::reading_name, FolderGoOn::stop,
     FolderGoOn::stop},
    {FolderState::record_unreadable, FolderAction::nothing,
     "Unable to read the commit record of an earlier run", FolderNamed::base, FolderGoOn::stop,
     FolderGoOn::stop},
    {FolderState::unreadable, FolderAction::nothing,
     "Unable to tell what an earlier run left, the system gave no answer for this name; "
     "nothing was changed",
     FolderNamed::reading_name_and_reason, FolderGoOn::stop, FolderGoOn::stop},
    {FolderState::unreadable_after, FolderAction::nothing,
     "An earlier run packed the base, but the system gave no answer for this name; run ka-vex "
     "again to finish its commit",
     FolderNamed::reading_name_and_reason, FolderGoOn::stop_after, FolderGoOn::stop_after},
    {FolderState::cut_before_commit, FolderAction::delete_own,
     "Deleted the files of an earlier run that was cut short before its commit", FolderNamed::base,
     FolderGoOn::pack, FolderGoOn::pack},
    {FolderState::committed, FolderAction::finish,
     "Finished the cut-off commit of an earlier run, nothing more to do", FolderNamed::base,
     FolderGoOn::done, FolderGoOn::pack},
    {FolderState::index_pending, FolderAction::finish_index,
     "Finished the cut-off commit of an earlier run, nothing more to do", FolderNamed::base,
     FolderGoOn::done, FolderGoOn::pack},
    {FolderState::base_changed, FolderAction::delete_own,
     "Deleted the files of an earlier run that was cut short; the base is as another program "
     "left it",
     FolderNamed::base, FolderGoOn::pack, FolderGoOn::pack},
    {FolderState::index_changed, FolderAction::finish,
     "Deleted the files of an earlier run that was cut short after its commit; the packed base is "
     "in place, the index as another program left it",
     FolderNamed::index, FolderGoOn::pack, FolderGoOn::pack},
}};

const FolderStateRow& folder_state_row(FolderState state) {
    return k_folder_states[static_cast<size_t>(state)];
}

const std::string& folder_run_name(const BaseFiles& files, RunName name) {
    static constexpr std::array<std::string BaseFiles::*, k_run_names> k_members = {
        &BaseFiles::base_name,    &BaseFiles::index_name,    &BaseFiles::backup_name,
        &BaseFiles::index_backup, &BaseFiles::new_base_name, &BaseFiles::new_index_name,
        &BaseFiles::backup_link,  &BaseFiles::index_link,    &BaseFiles::commit_record};
    return files.*k_members[static_cast<size_t>(name)];
}

namespace {

constexpr std::array<RunName, 4> k_board_names = {RunName::base, RunName::index, RunName::backup,
                                                  RunName::index_backup};
// The run's own names, in the order their files go: an index before its base, so that a run cut
// short between the two still finds the base.
constexpr std::array<RunName, 4> k_own_names = {RunName::new_index, RunName::index_link,
                                                RunName::base_link, RunName::new_base};

size_t at(RunName name) {
    return static_cast<size_t>(name);
}

bool is_index_name(RunName name) {
    return name == RunName::index || name == RunName::index_backup || name == RunName::new_index ||
           name == RunName::index_link;
}

// One look at a name: what stands there, without following a link.
NameLook look_at(const std::string& name) {
    NameLook look;
    DosFailure failure;
    switch (file_look(name, look.identity, &failure)) {
        case FileLook::none:
            return look;
        case FileLook::failed:
            look.kind = NameKind::unreadable;
            look.error = failure.system_error;
            return look;
        case FileLook::found:
            break;
    }
    look.kind = look.identity.regular  ? NameKind::file
                : look.identity.folder ? NameKind::folder
                                       : NameKind::other;
    return look;
}

bool size_of(const std::optional<FileFingerprint>& fingerprint, int64_t size) {
    return fingerprint && fingerprint->size == size;
}

// The fingerprint the record could compare, taken where the size matches one of its files; a
// hash that cannot be taken makes the look unreadable.
void take_fingerprints(NameLook& look, const std::string& name, bool index,
                       const CommitRecord& record) {
    if (look.kind != NameKind::file) {
        return;
    }
    int64_t size = look.identity.size;
    bool ends = !index && (size == record.new_base.size || size == record.old_base.size);
    bool whole = index ? size_of(record.new_index, size) || size_of(record.old_index, size)
                       : size_of(record.old_base_whole, size);
    DosFailure failure{.operation = DosOperation::read, .code = 0, .system_error = EIO, .name = {}};
    if (ends) {
        look.ends = fingerprint_take(name, FingerprintOf::ends, &failure);
    }
    if (whole && (!ends || look.ends)) {
        look.whole = fingerprint_take(name, FingerprintOf::whole, &failure);
    }
    if ((ends && !look.ends) || (whole && !look.whole)) {
        look.kind = NameKind::unreadable;
        look.error = failure.system_error;
    }
}

bool holds_ends(const NameLook& look, const FileFingerprint& fingerprint) {
    return look.kind == NameKind::file && look.ends == fingerprint;
}

bool holds_whole(const NameLook& look, const std::optional<FileFingerprint>& fingerprint) {
    return fingerprint && look.kind == NameKind::file && look.whole == fingerprint;
}

bool same_file(const NameLook& look, const std::optional<RecordedFile>& file) {
    return file && look.kind == NameKind::file && commit_record_file(look.identity) == *file;
}

bool same_inode(const NameLook& look, const std::optional<RecordedFile>& file) {
    return file && look.kind == NameKind::file && look.identity.inode == file->inode;
}

// The old base, as the run read it.
bool holds_old_base(const NameLook& look, const CommitRecord& record) {
    return same_file(look, record.old_base_file) || holds_ends(look, record.old_base);
}

bool holds_old_index(const NameLook& look, const CommitRecord& record) {
    return same_file(look, record.old_index_file) || holds_whole(look, record.old_index);
}

// The old file, or the old file written to since (the same inode): what belongs under the
// backup's name once the commit is made.
bool is_old(const NameLook& look, RunName name, const CommitRecord& record) {
    return is_index_name(name)
               ? same_inode(look, record.old_index_file) || holds_old_index(look, record)
               : same_inode(look, record.old_base_file) || holds_old_base(look, record);
}

bool is_new(const NameLook& look, RunName name, const CommitRecord& record) {
    return is_index_name(name) ? holds_whole(look, record.new_index)
                               : holds_ends(look, record.new_base);
}

FolderReading with(FolderReading reading, FolderState state, RunName name) {
    reading.state = state;
    reading.name = name;
    return reading;
}

// The first of the names the system gave no answer for.
std::optional<RunName> unreadable_among(const FolderView& view,
                                        std::initializer_list<RunName> names) {
    for (RunName name : names) {
        if (view.looks[at(name)].kind == NameKind::unreadable) {
            return name;
        }
    }
    return std::nullopt;
}

// Looks at every name once more, now, for an action.
std::array<NameLook, k_run_names> look_again(const BaseFiles& files) {
    std::array<NameLook, k_run_names> looks;
    for (size_t i = 0; i < k_run_names; ++i) {
        looks[i] = look_at(folder_run_name(files, static_cast<RunName>(i)));
    }
    return looks;
}

// A board name holds the same file. Only a board name counts: two of the run's names holding one
// file are one copy, which the release of the first would leave to the second.
bool has_board_name(const std::array<NameLook, k_run_names>& looks, RunName name) {
    const NameLook& look = looks[at(name)];
    if (look.kind != NameKind::file || look.identity.links < 2) {
        return false;
    }
    for (RunName board : k_board_names) {
        const NameLook& other = looks[at(board)];
        if (other.kind == NameKind::file && other.identity.inode == look.identity.inode) {
            return true;
        }
    }
    return false;
}

// An answer about a file that a failed look or read can leave open: never taken for a no.
enum class Answer { yes, no, unknown };

// A board name holds a copy of the file, byte for byte as far as the whole-content hash tells:
// what a folder restored from a copy holds where the run had made a second name.
Answer has_board_copy(const BaseFiles& files, const std::array<NameLook, k_run_names>& looks,
                      RunName name) {
    const NameLook& look = looks[at(name)];
    std::optional<FileFingerprint> mine;
    for (RunName board : k_board_names) {
        const NameLook& other = looks[at(board)];
        if (other.kind != NameKind::file || other.identity.size != look.identity.size) {
            continue;
        }
        if (!mine) {
            mine = fingerprint_take(folder_run_name(files, name), FingerprintOf::whole);
            if (!mine) {
                return Answer::unknown;
            }
        }
        std::optional<FileFingerprint> theirs =
            fingerprint_take(folder_run_name(files, board), FingerprintOf::whole);
        if (!theirs) {
            return Answer::unknown;
        }
        if (theirs == mine) {
            return Answer::yes;
        }
    }
    return Answer::no;
}

// The run's own new file, which never stood under a board's name: with no record, whatever a
// pack cut short left under its new names; with a pack's record, the new file it names.
Answer own_new_file(const std::string& name, RunName run_name, const CommitRecord* record) {
    if (run_name != RunName::new_base && run_name != RunName::new_index) {
        return Answer::no;
    }
    if (record == nullptr) {
        return Answer::yes;
    }
    if (record->undo) {
        return Answer::no;  // an undo's new files are the backups, board content
    }
    NameLook look = look_at(name);
    take_fingerprints(look, name, is_index_name(run_name), *record);
    if (look.kind == NameKind::unreadable) {
        return Answer::unknown;
    }
    return is_new(look, run_name, *record) ? Answer::yes : Answer::no;
}

// Clears one of the run's names: a second name or the run's own new file goes; a file of no
// other name is moved aside under a name of its own. False when a step failed.
bool release(const BaseFiles& files, RunName run_name, const CommitRecord* record,
             FolderActed& acted) {
    std::array<NameLook, k_run_names> looks = look_again(files);
    const NameLook& look = looks[at(run_name)];
    const std::string& name = folder_run_name(files, run_name);
    switch (look.kind) {
        case NameKind::absent:
        case NameKind::folder:
            return true;
        case NameKind::unreadable:
            return false;
        case NameKind::other:
            return dos_delete(name) == 0;  // a link or fifo holds no content of the board
        case NameKind::file:
            break;
    }
    if (has_board_name(looks, run_name)) {
        return dos_delete(name) == 0;
    }
    // A look or a hash that got no answer leaves the name for the next reading: nothing is
    // deleted or moved aside on it.
    Answer own = own_new_file(name, run_name, record);
    Answer copy = own == Answer::yes ? Answer::no : has_board_copy(files, looks, run_name);
    if (own == Answer::unknown || copy == Answer::unknown) {
        return false;
    }
    if (own == Answer::yes || copy == Answer::yes) {
        return dos_delete(name) == 0;
    }
    // A board name that gave no answer may be this file's other name: nothing is moved aside on
    // a look that failed, the name is left for the next reading.
    for (RunName board : k_board_names) {
        if (looks[at(board)].kind == NameKind::unreadable) {
            return false;
        }
    }
    std::string kept = base_set_aside_name(name);
    if (dos_rename_new(name, kept) != 0) {
        return false;
    }
    acted.moved_aside.push_back(kept);
    return true;
}

bool sync_folder(const BaseFiles& files) {
    return dos_sync_folder(files.base_name) == 0;
}

// The old file, under one of the run's names, takes the backup's name: over a previous backup
// after a pack; after an undo only where that name is free or holds the base's own file.
bool place_backup(const BaseFiles& files, RunName backup, std::initializer_list<RunName> candidates,
                  const CommitRecord& record, FolderActed& acted) {
    std::array<NameLook, k_run_names> looks = look_again(files);
    for (RunName candidate : candidates) {
        const NameLook& look = looks[at(candidate)];
        if (look.kind == NameKind::unreadable) {
            return false;
        }
        NameLook hashed = look;
        take_fingerprints(hashed, folder_run_name(files, candidate), is_index_name(candidate),
                          record);
        if (hashed.kind == NameKind::unreadable) {
            return false;  // no answer is no sign that this is not the old file
        }
        if (!is_old(hashed, candidate, record)) {
            continue;
        }
        const NameLook& target = looks[at(backup)];
        RunName board = backup == RunName::backup ? RunName::base : RunName::index;
        if (target.kind == NameKind::unreadable || looks[at(board)].kind == NameKind::unreadable) {
            return false;  // what the backup's name may be given over is not known
        }
        bool may_replace = !record.undo || target.kind == NameKind::absent ||
                           (target.kind == NameKind::file &&
                            target.identity.inode == looks[at(board)].identity.inode);
        if (!may_replace) {
            return true;  // left under the run's name: release moves it aside
        }
        if (dos_rename(folder_run_name(files, candidate), folder_run_name(files, backup)) != 0) {
            return false;
        }
        const std::optional<RecordedFile>& old =
            backup == RunName::backup ? record.old_base_file : record.old_index_file;
        acted.backup_written =
            acted.backup_written || (same_inode(look, old) && !same_file(look, old));
        return true;
    }
    return true;
}

// The previous backups under the board's backup names that a new backup is about to replace,
// compared with the note of the run that left them: one written to since that run read it, or
// another file, is never replaced. Both are then set aside, under names of their own (one number
// for the pair), and the folder is synced before any backup name is given again. A backup name
// that already holds this run's old file is no previous backup. False when a look, the note or a
// step gave no answer or failed.
bool set_aside_changed_backups(const BaseFiles& files, const CommitRecord& record,
                               FolderActed& acted) {
    std::array<NameLook, k_run_names> looks = look_again(files);
    std::array<bool, 2> previous{};
    // A file of the previous pair, even where it holds what this run read (an index the pack
    // left as it was): only this run's own old file, after a cut-off commit, is none.
    std::array<bool, 2> of_the_pair{};
    const std::array<RunName, 2> backups = {RunName::backup, RunName::index_backup};
    for (size_t i = 0; i < backups.size(); ++i) {
        NameLook look = looks[at(backups[i])];
        if (look.kind == NameKind::unreadable) {
            return false;
        }
        take_fingerprints(look, folder_run_name(files, backups[i]), i == 1, record);
        if (look.kind == NameKind::unreadable) {
            return false;
        }
        previous[i] = look.kind == NameKind::file && !is_old(look, backups[i], record);
        of_the_pair[i] = look.kind == NameKind::file &&
                         !same_inode(look, i == 1 ? record.old_index_file : record.old_base_file);
    }
    if (!of_the_pair[0] && !of_the_pair[1]) {
        return true;
    }
    CommitRecord note;
    switch (commit_record_read(files.note, note)) {
        case RecordReading::complete:
            break;
        case RecordReading::unreadable:
            return false;
        case RecordReading::none:
        case RecordReading::not_record:
            return true;  // nothing tells what the backups were: they are replaced as ever
    }
    const std::array<std::optional<RecordedFile>, 2> in_note = {note.old_base_file,
                                                                note.old_index_file};
    const std::array<std::optional<FileFingerprint>, 2> contents = {note.old_base, note.old_index};
    // The damaged original of a pack is never replaced: its pair is set aside whatever it holds.
    bool damaged = note.original_damaged && !note.leaves_unpacked;
    if (damaged) {
        previous = of_the_pair;
    } else if (!previous[0] && !previous[1]) {
        return true;
    }
    bool changed = false;
    for (size_t i = 0; i < backups.size() && !damaged; ++i) {
        if (!previous[i] || !in_note[i]) {
            continue;
        }
        const std::string& name = folder_run_name(files, backups[i]);
        switch (folder_state_as_recorded(name, *in_note[i])) {
            case AsRecorded::same:
                continue;
            case AsRecorded::unknown:
                return false;
            case AsRecorded::changed:
                break;
        }
        // The file itself written to is changed; another file (a folder restored from a copy)
        // is the backup still when it holds the content the note holds.
        if (looks[at(backups[i])].identity.inode == in_note[i]->inode) {
            changed = true;
            continue;
        }
        FingerprintLook content = fingerprint_match(
            name, i == 0 ? FingerprintOf::ends : FingerprintOf::whole, contents[i]);
        if (content.match == FingerprintMatch::unread) {
            return false;
        }
        changed = changed || content.match == FingerprintMatch::differs;
    }
    if (!changed && !damaged) {
        return true;
    }
    acted.set_aside_damaged = damaged;
    std::array<std::string, 2> kept = base_set_aside_pair_names(files);
    for (size_t i = 0; i < backups.size(); ++i) {
        if (!previous[i]) {
            continue;
        }
        if (dos_rename_new(folder_run_name(files, backups[i]), kept[i]) != 0) {
            return false;
        }
        acted.set_aside.push_back(kept[i]);
    }
    return sync_folder(files);
}

// The index's exchange (or, without one, its rename) once the base is committed: the old index
// keeps a second name first, so that it is never without one.
bool put_new_index(const BaseFiles& files, const CommitRecord& record) {
    NameLook index = look_at(folder_run_name(files, RunName::index));
    take_fingerprints(index, folder_run_name(files, RunName::index), true, record);
    if (!holds_old_index(index, record)) {
        return true;  // changed since the reading: the next reading tells
    }
    const std::string& link = folder_run_name(files, RunName::index_link);
    if (!file_name_taken(link) && dos_link(folder_run_name(files, RunName::index), link) != 0) {
        return false;
    }
    switch (dos_exchange(folder_run_name(files, RunName::new_index),
                         folder_run_name(files, RunName::index))) {
        case DosExchange::exchanged:
            return true;
        case DosExchange::unsupported:
            return dos_rename(folder_run_name(files, RunName::new_index),
                              folder_run_name(files, RunName::index)) == 0;
        case DosExchange::failed:
            return false;
    }
    return false;
}

// With N, the backup goes when its whole content hashes as expected right before the deletion.
enum class BackupDeletion {
    gone,         // deleted, or never there
    changed,      // its content is not what the record vouches for: kept
    unread,       // it could not be looked at or read to be told: kept
    not_deleted,  // told as the record's, but the system refused its deletion: kept
};
BackupDeletion delete_backup(const std::string& name,
                             const std::optional<FileFingerprint>& expected, DosFailure& failure) {
    NameLook before = look_at(name);
    if (before.kind == NameKind::absent) {
        return BackupDeletion::gone;
    }
    if (before.kind == NameKind::unreadable) {
        return BackupDeletion::unread;
    }
    if (!expected || before.kind != NameKind::file) {
        return BackupDeletion::changed;
    }
    std::optional<FileFingerprint> found = fingerprint_take(name, FingerprintOf::whole);
    if (!found) {
        return BackupDeletion::unread;
    }
    if (found != expected) {
        return BackupDeletion::changed;
    }
    NameLook now = look_at(name);
    if (now.kind == NameKind::unreadable) {
        return BackupDeletion::unread;
    }
    if (now.kind != NameKind::file || now.identity != before.identity) {
        return BackupDeletion::changed;
    }
    return dos_delete(name, &failure) == 0 ? BackupDeletion::gone : BackupDeletion::not_deleted;
}

// Deletes one backup for N, and tells in acted whether it was kept, and why.
void delete_for_n(const std::string& name, const std::optional<FileFingerprint>& expected,
                  bool& kept, FolderActed& acted) {
    DosFailure failure;
    BackupDeletion deletion = delete_backup(name, expected, failure);
    kept = deletion != BackupDeletion::gone;
    acted.kept_unread = acted.kept_unread || deletion == BackupDeletion::unread;
    if (deletion == BackupDeletion::not_deleted && !acted.deletion_failure) {
        acted.deletion_failure = failure;
    }
}

}  // namespace

AsRecorded folder_state_as_recorded(const std::string& name, const RecordedFile& file) {
    FileIdentity now;
    switch (file_look(name, now)) {
        case FileLook::failed:
            return AsRecorded::unknown;
        case FileLook::none:
            return AsRecorded::changed;
        case FileLook::found:
            break;
    }
    return now.regular && commit_record_file(now) == file ? AsRecorded::same : AsRecorded::changed;
}

FolderView folder_view_read(const BaseFiles& files, const CommitRecord* own_record) {
    FolderView view;
    view.looks = look_again(files);
    if (own_record != nullptr) {
        view.record = true;
        view.commit = *own_record;
    } else if (view.looks[at(RunName::commit_record)].kind == NameKind::file) {
        switch (commit_record_read(folder_run_name(files, RunName::commit_record), view.commit)) {
            case RecordReading::complete:
                view.record = true;
                break;
            case RecordReading::unreadable:
                view.record_unreadable = true;
                break;
            case RecordReading::none:
            case RecordReading::not_record:
                break;
        }
    }
    if (view.record) {
        for (size_t i = 0; i < at(RunName::commit_record); ++i) {
            auto name = static_cast<RunName>(i);
            take_fingerprints(view.looks[i], folder_run_name(files, name), is_index_name(name),
                              view.commit);
        }
    }
    return view;
}

FolderReading folder_state_classify(const FolderView& view) {
    FolderReading reading;
    reading.view = view;
    for (RunName name : {RunName::new_base, RunName::new_index, RunName::base_link,
                         RunName::index_link, RunName::commit_record}) {
        if (view.looks[at(name)].kind == NameKind::folder) {
            return with(reading, FolderState::folder_in_the_way, name);
        }
    }
    if (view.record_unreadable) {
        return with(reading, FolderState::record_unreadable, RunName::base);
    }
    const std::initializer_list<RunName> own = {RunName::new_base, RunName::new_index,
                                                RunName::base_link, RunName::index_link,
                                                RunName::commit_record};
    if (!view.record) {
        if (std::optional<RunName> name = unreadable_among(view, own)) {
            return with(reading, FolderState::unreadable, *name);
        }
        for (RunName name : own) {
            if (view.looks[at(name)].kind != NameKind::absent) {
                return with(reading, FolderState::cut_before_commit, RunName::base);
            }
        }
        return with(reading, FolderState::clean, RunName::base);
    }
    const CommitRecord& record = view.commit;
    const NameLook& base = view.looks[at(RunName::base)];
    if (base.kind == NameKind::unreadable) {
        return with(reading, FolderState::unreadable, RunName::base);
    }
    // The old file itself still under the base's name: the commit was not made, even where the
    // new base holds the same bytes (a pack that changed nothing).
    if (same_file(base, record.old_base_file) || !holds_ends(base, record.new_base)) {
        if (std::optional<RunName> name = unreadable_among(view, own)) {
            return with(reading, FolderState::unreadable, *name);
        }
        return with(reading,
                    holds_old_base(base, record) ? FolderState::cut_before_commit
                                                 : FolderState::base_changed,
                    RunName::base);
    }
    if (std::optional<RunName> name = unreadable_among(
            view, {RunName::index, RunName::backup, RunName::index_backup, RunName::new_base,
                   RunName::new_index, RunName::base_link, RunName::index_link})) {
        return with(reading, FolderState::unreadable_after, *name);
    }
    const NameLook& index = view.looks[at(RunName::index)];
    if (!record.new_index || holds_whole(index, record.new_index)) {
        return with(reading, FolderState::committed, RunName::base);
    }
    if (holds_old_index(index, record) &&
        holds_whole(view.looks[at(RunName::new_index)], record.new_index)) {
        return with(reading, FolderState::index_pending, RunName::base);
    }
    return with(reading, FolderState::index_changed, RunName::index);
}

FolderReading folder_state_read(const BaseFiles& files, const CommitRecord* own_record) {
    return folder_state_classify(folder_view_read(files, own_record));
}

bool folder_state_delete(const BaseFiles& files, const CommitRecord* record, FolderActed& acted) {
    bool done = sync_folder(files);
    for (RunName name : k_own_names) {
        done = release(files, name, record, acted) && done;
    }
    if (!done || !sync_folder(files)) {
        return false;
    }
    const std::string& record_name = folder_run_name(files, RunName::commit_record);
    if (file_name_taken(record_name) && dos_delete(record_name) != 0) {
        return false;
    }
    return sync_folder(files);
}

bool folder_state_finish_names(const BaseFiles& files, const FolderReading& reading,
                               FolderActed& acted) {
    const CommitRecord& record = reading.view.commit;
    if (folder_state_row(reading.state).action == FolderAction::finish_index) {
        if (!put_new_index(files, record) || !sync_folder(files)) {
            return false;
        }
    }
    // Until the old files stand under the backup names, the run's names are the only ones they
    // have: a failure leaves everything for the next run.
    if (!record.undo && !set_aside_changed_backups(files, record, acted)) {
        return false;
    }
    if (!place_backup(files, RunName::backup, {RunName::base_link, RunName::new_base}, record,
                      acted) ||
        (record.new_index &&
         !place_backup(files, RunName::index_backup, {RunName::index_link, RunName::new_index},
                       record, acted))) {
        return false;
    }
    bool done = true;
    for (RunName name : k_own_names) {
        done = release(files, name, &record, acted) && done;
    }
    return done && sync_folder(files);
}

namespace {

// N's deletion of the backups the record vouches for by their hashes.
void delete_backups_for_n(const BaseFiles& files, const CommitRecord& record, FolderActed& acted) {
    // Without the whole old base's hash (a base with damage that may hide a message from the
    // pack) the record vouches for no backup: both stay.
    delete_for_n(files.backup_name, record.old_base_whole, acted.base_kept, acted);
    if (!record.new_index) {
        dos_delete(files.index_backup);  // an index backup of an earlier run goes too
    } else if (!record.old_base_whole) {
        acted.index_kept = file_name_taken(files.index_backup);
    } else {
        delete_for_n(files.index_backup, record.old_index, acted.index_kept, acted);
    }
}

}  // namespace

void folder_state_finish_earlier_n(const BaseFiles& files, FolderActed& acted) {
    CommitRecord note;
    if (commit_record_read(files.note, note) != RecordReading::complete || note.undo ||
        !note.old_base_whole) {
        return;
    }
    delete_backups_for_n(files, note, acted);
}

bool folder_state_finish_end(const BaseFiles& files, const CommitRecord& record,
                             bool delete_backups, FolderActed& acted) {
    if (delete_backups && !record.undo) {
        delete_backups_for_n(files, record, acted);
    }
    // The last step, and no folder sync after it: where the note's name is lost the record
    // stands, and the next run finishes this commit again and stops.
    const std::string& record_name = folder_run_name(files, RunName::commit_record);
    if (dos_rename(record_name, files.note) != 0) {
        return false;
    }
    // N left no backup to undo to: the note goes too, and with it the older note its rename
    // replaced. Where the deletion fails or is lost, the note names backups that are gone, and
    // --undo says that there are none.
    if (delete_backups && !record.undo && !acted.base_kept && !acted.index_kept) {
        dos_delete(files.note);
    }
    return true;
}

bool folder_state_act(const BaseFiles& files, const FolderReading& reading, bool delete_backups,
                      FolderActed& acted) {
    const CommitRecord* record = reading.view.record ? &reading.view.commit : nullptr;
    switch (folder_state_row(reading.state).action) {
        case FolderAction::nothing:
            return true;
        case FolderAction::delete_own:
            return folder_state_delete(files, record, acted);
        case FolderAction::finish:
        case FolderAction::finish_index:
            return folder_state_finish_names(files, reading, acted) &&
                   folder_state_finish_end(files, reading.view.commit, delete_backups, acted);
    }
    return true;
}

FolderGoOn folder_go_on(const FolderReading& reading, bool undo_run) {
    const FolderStateRow& row = folder_state_row(reading.state);
    bool crossed = reading.view.record && reading.view.commit.undo != undo_run;
    return crossed ? row.crossed : row.pack;
}

std::string_view folder_state_line(const FolderReading& reading, bool undo_run) {
    const FolderStateRow& row = folder_state_row(reading.state);
    if (row.pack == FolderGoOn::done && folder_go_on(reading, undo_run) == FolderGoOn::pack) {
        return "Finished the cut-off commit of an earlier run";
    }
    return row.line;
}

std::vector<std::string> folder_state_leftovers(const BaseFiles& files) {
    std::vector<std::string> found;
    for (RunName name : {RunName::new_base, RunName::new_index, RunName::base_link,
                         RunName::index_link, RunName::commit_record}) {
        if (file_name_taken(folder_run_name(files, name))) {
            found.push_back(folder_run_name(files, name));
        }
    }
    return found;
}

std::string folder_state_names_text(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

std::string_view folder_go_on_words(FolderGoOn go_on) {
    switch (go_on) {
        case FolderGoOn::pack:
            return "a pack deals with it first";
        case FolderGoOn::done:
            return "a pack finishes its commit and stops there";
        case FolderGoOn::stop:
        case FolderGoOn::stop_after:
            return "a pack stops on it";
    }
    return "a pack deals with it first";
}
