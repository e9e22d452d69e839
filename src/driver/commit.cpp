#include "driver/commit.h"

#include "console/runtime_signal.h"
#include "driver/base_lock.h"
#include "driver/base_names.h"
#include "fileio/dos_file.h"

namespace {

// Gives the file a second name: a hard link under a temporary name, then renamed over the
// target, so that a stale file there is replaced as a rename would and the file's own name
// never stands empty. Returns 0 or the DOS code of the refused step.
int give_second_name(const std::string& name, const std::string& second_name) {
    std::string link_name = base_temporary_name(second_name);
    if (dos_link(name, link_name) != 0) {
        return dos_last_failure().code;
    }
    if (dos_rename(link_name, second_name) != 0) {
        int code = dos_last_failure().code;
        dos_delete(link_name);
        return code;
    }
    return 0;
}

std::string change_between(const FileIdentity& before, FileLook look, const FileIdentity& now) {
    if (look != FileLook::found || now.inode != before.inode || !now.regular) {
        return "replaced";
    }
    if (now.size != before.size) {
        return "its size";
    }
    if (now.modified_ns != before.modified_ns) {
        return "written to";
    }
    return "its links or permissions";
}

// The name still holds, untouched, the file noted: else what changed goes into state.change.
bool still_as_noted(CommitState& state, const std::string& name, const FileIdentity& noted) {
    FileIdentity now;
    FileLook look = file_look(name, now);
    if (look == FileLook::found && now == noted) {
        return true;
    }
    state.change = change_between(noted, look, now);
    return false;
}

// The record of the run: what its new files and the old ones it read are.
bool make_record(CommitState& state, const BaseFiles& files) {
    CommitRecord record;
    record.undo = state.undo;
    std::optional<FileFingerprint> new_base =
        commit_record_fingerprint(files.new_base_name, FingerprintOf::ends);
    // The old files are read under their backup names, which no node of the board writes to:
    // what stands under the board's names is checked on its own, right before the rename.
    const std::string& old_base_at =
        state.old_base_at.empty() ? files.backup_name : state.old_base_at;
    const std::string& old_index_at =
        state.old_index_at.empty() ? files.index_backup : state.old_index_at;
    std::optional<FileFingerprint> old_base =
        commit_record_fingerprint(old_base_at, FingerprintOf::ends);
    if (!new_base || !old_base) {
        return false;
    }
    record.new_base = *new_base;
    record.old_base = *old_base;
    if (state.take_whole_hash) {
        record.old_base_whole = commit_record_fingerprint(old_base_at, FingerprintOf::whole);
        if (!record.old_base_whole) {
            return false;
        }
    }
    if (state.with_index) {
        record.new_index = commit_record_fingerprint(files.new_index_name, FingerprintOf::whole);
        record.old_index = commit_record_fingerprint(old_index_at, FingerprintOf::whole);
        // A packed index is exactly as long as the old one, or it is not the run's index.
        if (!record.new_index || !record.old_index ||
            (state.index_keeps_length && record.new_index->size != state.old_index.size)) {
            return false;
        }
    }
    state.record = record;
    return true;
}

// Step 1: the record durable, with everything it describes.
bool prepare_commit(CommitState& state, const BaseFiles& files) {
    if (!make_record(state, files) || !base_lock_file(files.new_base_name)) {
        return false;
    }
    return commit_record_write(base_temporary_names(files).commit_record, *state.record) &&
           dos_sync_folder(files.base_name) == 0;
}

// Steps 3 and 4, from the commit point on.
CommitOutcome commit_after_point(CommitState& state, const BaseFiles& files) {
    state.committed = true;
    if (!file_identity_of_handle(state.old_base_handle, state.old_base_after) ||
        dos_sync_folder(files.base_name) != 0) {
        return CommitOutcome::unfinished;
    }
    if (state.with_index) {
        if (!still_as_noted(state, files.index_name, state.old_index)) {
            return CommitOutcome::index_changed_after;
        }
        if (dos_rename(files.new_index_name, files.index_name) != 0 ||
            !file_identity_of_handle(state.old_index_handle, state.old_index_after) ||
            dos_sync_folder(files.base_name) != 0) {
            return CommitOutcome::unfinished;
        }
    }
    return CommitOutcome::committed;
}

}  // namespace

int commit_give_backup_names(const BaseFiles& files, bool with_index, bool& index) {
    index = false;
    if (int code = give_second_name(files.base_name, files.backup_name); code != 0) {
        return code;
    }
    if (with_index) {
        index = true;
        if (int code = give_second_name(files.index_name, files.index_backup); code != 0) {
            return code;
        }
    }
    index = false;
    return 0;
}

OldFilesNoted commit_note_old_files(CommitState& state, const BaseFiles& files, int base_handle) {
    state.old_base_handle = base_handle;
    // What the lock holds open must be what stands under the name, and is read as such.
    if (file_look(files.base_name, state.old_base) != FileLook::found ||
        !file_is_open_as(base_handle, files.base_name)) {
        return OldFilesNoted::not_told;
    }
    if (!state.with_index) {
        return OldFilesNoted::noted;
    }
    state.old_index_handle = dos_open(files.index_name, k_open_read);
    if (state.old_index_handle == -1) {
        return OldFilesNoted::index_not_opened;
    }
    bool told = file_look(files.index_name, state.old_index) == FileLook::found &&
                file_is_open_as(state.old_index_handle, files.index_name);
    return told ? OldFilesNoted::noted : OldFilesNoted::not_told;
}

CommitOutcome commit_run(CommitState& state, const BaseFiles& files) {
    if (runtime_signal_pending() != 0) {
        return CommitOutcome::interrupted;
    }
    if (!prepare_commit(state, files)) {
        return CommitOutcome::failed;
    }
    if (runtime_signal_pending() != 0) {
        return CommitOutcome::interrupted;
    }
    // Step 2, right before the rename: a node's change made before it is never renamed over.
    if (!still_as_noted(state, files.base_name, state.old_base)) {
        return CommitOutcome::base_changed;
    }
    if (state.with_index && !still_as_noted(state, files.index_name, state.old_index)) {
        return CommitOutcome::index_changed;
    }
    // The commit point: from the rename on, a signal waits for the end of the run. A refused
    // rename ends the run as a refused backup name does.
    if (dos_rename(files.new_base_name, files.base_name) != 0) {
        state.refusal = dos_last_failure().code;
        return CommitOutcome::refused;
    }
    return commit_after_point(state, files);
}

CommitUndo commit_undo(CommitState& state, const BaseFiles& files) {
    CommitUndo undo;
    FolderReading reading = folder_state_read(files, state.record ? &*state.record : nullptr);
    undo.state = reading.state;
    BackupsKept kept;
    undo.done = folder_state_act(files, reading, false, kept);
    return undo;
}

BackupsKept commit_delete_backups(const CommitState& state, const BaseFiles& files) {
    // A backup that is missing counts as deleted; one that is no longer as the commit left it
    // stays.
    auto delete_if_unchanged = [](const std::string& name, const FileIdentity& after) {
        FileIdentity now;
        switch (file_look(name, now)) {
            case FileLook::none:
                return true;
            case FileLook::failed:
                return false;
            case FileLook::found:
                // A backup that cannot be deleted is passed over, as a missing one is.
                return now == after && (dos_delete(name), true);
        }
        return false;
    };
    BackupsKept kept;
    kept.base = !delete_if_unchanged(files.backup_name, state.old_base_after);
    if (!state.with_index) {
        dos_delete(files.index_backup);  // an index backup of an earlier run goes too
    } else {
        kept.index = !delete_if_unchanged(files.index_backup, state.old_index_after);
    }
    return kept;
}
