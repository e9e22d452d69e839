#include "driver/folder_state.h"

#include "driver/base_names.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"

const std::array<FolderStateRow, 8> k_folder_states = {{
    {FolderState::clean, FolderAction::nothing, "", FolderGoOn::pack},
    {FolderState::folder_in_the_way, FolderAction::stop,
     "Remove this folder by hand, it is in the way", FolderGoOn::stop},
    {FolderState::record_unreadable, FolderAction::stop,
     "Unable to read the commit record of an earlier run", FolderGoOn::stop},
    {FolderState::cut_before_commit, FolderAction::remove,
     "Deleted the files of an earlier run that was cut short before its commit", FolderGoOn::pack},
    {FolderState::committed, FolderAction::finish,
     "Finished the cut-off commit of an earlier run, nothing more to do", FolderGoOn::done},
    {FolderState::index_pending, FolderAction::finish,
     "Finished the cut-off commit of an earlier run, nothing more to do", FolderGoOn::done},
    {FolderState::base_changed, FolderAction::remove,
     "Deleted the files of an earlier run that was cut short; the base is as another program "
     "left it",
     FolderGoOn::pack},
    {FolderState::index_changed, FolderAction::remove,
     "Deleted the files of an earlier run that was cut short after its commit; the packed base is "
     "in place, the index as another program left it",
     FolderGoOn::pack},
}};

const FolderStateRow& folder_state_row(FolderState state) {
    return k_folder_states[static_cast<size_t>(state)];
}

namespace {

// Every temporary name, the record's last.
std::array<const std::string*, 5> temporary_list(const TemporaryNames& temporary) {
    auto files = base_temporary_files(temporary);
    return {files[0], files[1], files[2], files[3], &temporary.commit_record};
}

// The backup name is a second name that the run gave the file still under its own name.
bool second_name_of(const std::string& backup, const std::string& name) {
    return file_name_taken(backup) && file_same(backup, name);
}

// Anything a run makes stands beside the base.
bool run_files_stand(const BaseFiles& files, const TemporaryNames& temporary) {
    for (const std::string* name : temporary_list(temporary)) {
        if (file_name_taken(*name)) {
            return true;
        }
    }
    return second_name_of(files.backup_name, files.base_name) ||
           second_name_of(files.index_backup, files.index_name);
}

bool holds_ends(const std::string& name, const std::optional<FileFingerprint>& fingerprint) {
    return commit_record_holds(name, FingerprintOf::ends, fingerprint);
}

bool holds_whole(const std::string& name, const std::optional<FileFingerprint>& fingerprint) {
    return commit_record_holds(name, FingerprintOf::whole, fingerprint);
}

// With the new base in place: where the index stands.
FolderState index_state(const BaseFiles& files, const TemporaryNames& temporary,
                        const CommitRecord& record) {
    if (!record.new_index || holds_whole(files.index_name, record.new_index)) {
        return FolderState::committed;
    }
    if (holds_whole(files.index_name, record.old_index) &&
        holds_whole(temporary.new_index, record.new_index)) {
        return FolderState::index_pending;
    }
    return FolderState::index_changed;
}

// With a record: the file under the base's name says on which side of the commit point the run
// stopped.
FolderState state_against(const BaseFiles& files, const TemporaryNames& temporary,
                          const CommitRecord& record) {
    if (holds_ends(files.base_name, record.new_base)) {
        return index_state(files, temporary, record);
    }
    if (holds_ends(files.base_name, record.old_base)) {
        return FolderState::cut_before_commit;
    }
    return FolderState::base_changed;
}

// The name holds, at this instant, the file of that whole-content fingerprint: it hashed as
// expected and its identity is the same after the hash as before it. A deletion or rename over
// it follows at once.
bool holds_whole_now(const std::string& name, const std::optional<FileFingerprint>& expected) {
    FileIdentity before;
    if (file_look(name, before) != FileLook::found || !holds_whole(name, expected)) {
        return false;
    }
    FileIdentity now;
    return file_look(name, now) == FileLook::found && now == before;
}

// Deletes the file when it holds the expected one right then; true then, even when the deletion
// itself fails (passed over, as for a missing file).
bool delete_if_whole(const std::string& name, const std::optional<FileFingerprint>& expected) {
    if (!holds_whole_now(name, expected)) {
        return false;
    }
    dos_delete(name);
    return true;
}

// The new index over the old one, when the old one is, right before the rename, the file the
// record names.
bool rename_new_index(const BaseFiles& files, const TemporaryNames& temporary,
                      const CommitRecord& record) {
    return holds_whole_now(files.index_name, record.old_index) &&
           dos_rename(temporary.new_index, files.index_name) == 0 &&
           dos_sync_folder(files.base_name) == 0;
}

// Without the whole old base's hash (a run without N, or a base with damage that may hide a
// message from the pack) the record vouches for no backup: both stay.
BackupsKept delete_backups(const BaseFiles& files, const CommitRecord& record) {
    BackupsKept kept;
    if (!record.old_base_whole) {
        kept.base = file_name_taken(files.backup_name);
        kept.index = record.old_index && file_name_taken(files.index_backup);
        return kept;
    }
    kept.base = file_name_taken(files.backup_name) &&
                !delete_if_whole(files.backup_name, record.old_base_whole);
    if (!record.old_index) {
        dos_delete(files.index_backup);  // an index backup of an earlier run goes too
    } else {
        kept.index = file_name_taken(files.index_backup) &&
                     !delete_if_whole(files.index_backup, record.old_index);
    }
    return kept;
}

// Past the commit point of an undo the old files stand only under the backups' temporary names:
// each takes its backup name, over what stands there only when that is the record's new file
// (which stands under the board's name too) or nothing. A pack leaves no such name past its
// commit point.
bool move_old_into_backups(const BaseFiles& files, const TemporaryNames& temporary,
                           const CommitRecord& record) {
    if (!holds_ends(files.base_name, record.new_base)) {
        return true;  // before the commit point the old files still stand under their names
    }
    bool moved = true;
    if (holds_ends(temporary.backup_link, record.old_base) &&
        (!file_name_taken(files.backup_name) || holds_ends(files.backup_name, record.new_base))) {
        moved = dos_rename(temporary.backup_link, files.backup_name) == 0;
    }
    if (record.old_index && holds_whole(temporary.index_backup_link, record.old_index) &&
        (!file_name_taken(files.index_backup) ||
         holds_whole(files.index_backup, record.new_index))) {
        moved = dos_rename(temporary.index_backup_link, files.index_backup) == 0 && moved;
    }
    return moved;
}

}  // namespace

FolderReading folder_state_read(const BaseFiles& files, const CommitRecord* own_record) {
    TemporaryNames temporary = base_temporary_names(files);
    FolderReading reading;
    for (const std::string* name : temporary_list(temporary)) {
        bool directory = false;
        if (file_name_taken(*name, &directory) && directory) {
            reading.state = FolderState::folder_in_the_way;
            reading.name = *name;
            return reading;
        }
    }
    if (own_record != nullptr) {
        reading.record = true;
        reading.commit = *own_record;
    } else {
        switch (commit_record_read(temporary.commit_record, reading.commit)) {
            case RecordReading::complete:
                reading.record = true;
                break;
            case RecordReading::unreadable:
                reading.state = FolderState::record_unreadable;
                return reading;
            case RecordReading::none:
            case RecordReading::not_record:
                break;
        }
    }
    if (reading.record) {
        reading.state = state_against(files, temporary, reading.commit);
    } else {
        reading.state =
            run_files_stand(files, temporary) ? FolderState::cut_before_commit : FolderState::clean;
    }
    return reading;
}

bool folder_state_remove(const BaseFiles& files, const CommitRecord* record) {
    TemporaryNames temporary = base_temporary_names(files);
    if (record != nullptr && !move_old_into_backups(files, temporary, *record)) {
        return false;
    }
    for (const std::string* name : base_temporary_files(temporary)) {
        if (file_name_taken(*name)) {
            dos_delete(*name);
        }
    }
    if (second_name_of(files.backup_name, files.base_name)) {
        dos_delete(files.backup_name);
    }
    if (second_name_of(files.index_backup, files.index_name)) {
        dos_delete(files.index_backup);
    }
    if (!file_name_taken(temporary.commit_record)) {
        return dos_sync_folder(files.base_name) == 0;
    }
    // The record goes last, once what it describes is settled for good: a run cut short here
    // leaves a state the next run reads the same way.
    return dos_sync_folder(files.base_name) == 0 && folder_state_remove_record(files);
}

bool folder_state_finish(const BaseFiles& files, const FolderReading& reading,
                         bool delete_backups_too, BackupsKept& kept) {
    TemporaryNames temporary = base_temporary_names(files);
    if (reading.state == FolderState::index_pending &&
        !rename_new_index(files, temporary, reading.commit)) {
        return false;
    }
    if (delete_backups_too) {
        kept = delete_backups(files, reading.commit);
    }
    return folder_state_remove(files, &reading.commit);
}

bool folder_state_act(const BaseFiles& files, const FolderReading& reading, bool delete_backups,
                      BackupsKept& kept) {
    switch (folder_state_row(reading.state).action) {
        case FolderAction::nothing:
        case FolderAction::stop:
            return true;
        case FolderAction::remove:
            return folder_state_remove(files, reading.record ? &reading.commit : nullptr);
        case FolderAction::finish:
            return folder_state_finish(files, reading, delete_backups, kept);
    }
    return true;
}

bool folder_state_remove_record(const BaseFiles& files) {
    std::string record = base_temporary_names(files).commit_record;
    if (file_name_taken(record) && dos_delete(record) != 0) {
        return false;
    }
    return dos_sync_folder(files.base_name) == 0;
}

std::vector<std::string> folder_state_leftovers(const BaseFiles& files) {
    TemporaryNames temporary = base_temporary_names(files);
    std::vector<std::string> found;
    for (const std::string* name : temporary_list(temporary)) {
        if (file_name_taken(*name)) {
            found.push_back(*name);
        }
    }
    return found;
}
