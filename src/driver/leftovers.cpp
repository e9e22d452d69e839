#include "driver/leftovers.h"

#include <array>

#include "driver/base_lock.h"
#include "driver/base_names.h"
#include "driver/commit.h"
#include "driver/commit_record.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"

namespace {

// Every temporary name, the record's with them.
std::array<const std::string*, 5> temporary_list(const TemporaryNames& temporary) {
    auto files = base_temporary_files(temporary);
    return {files[0], files[1], files[2], files[3], &temporary.commit_record};
}

bool holds_base(const std::string& name, const FileFingerprint& fingerprint) {
    return file_has_fingerprint(name, FingerprintOf::base, fingerprint);
}

bool holds_index(const std::string& name, const FileFingerprint& fingerprint) {
    return file_has_fingerprint(name, FingerprintOf::index, fingerprint);
}

// What stands where, against the record.
struct CommitState {
    bool with_index = false;
    bool backups_hold_old = false;  // the backup names hold the old base and index
    bool base_in_place = false;     // the new base stands under the base's name
    bool base_ready = false;        // ... or under its temporary name
    bool index_in_place = false;
    bool index_ready = false;
};

CommitState commit_state_of(const BaseFiles& files, const TemporaryNames& temporary,
                            const CommitRecord& record) {
    CommitState state;
    state.with_index = record.new_index.has_value();
    state.backups_hold_old =
        holds_base(files.backup_name, record.old_base) &&
        (!state.with_index || holds_index(files.index_backup, *record.old_index));
    state.base_in_place = holds_base(files.base_name, record.new_base);
    state.base_ready = holds_base(temporary.new_base, record.new_base);
    state.index_in_place = !state.with_index || holds_index(files.index_name, *record.new_index);
    state.index_ready = state.with_index && holds_index(temporary.new_index, *record.new_index);
    return state;
}

// A commit can be finished when each new file stands under its name, or stands under its
// temporary name while the backups hold the old files that its rename will replace.
bool can_finish(const CommitState& state) {
    return (state.base_in_place || (state.base_ready && state.backups_hold_old)) &&
           (state.index_in_place || (state.index_ready && state.backups_hold_old));
}

bool finish_commit(const BaseFiles& files, const TemporaryNames& temporary,
                   const CommitState& state) {
    if (!state.base_in_place) {
        // Runs that start from now on find the new base under the name: it takes the lock too.
        if (!base_lock_file(temporary.new_base) ||
            dos_rename(temporary.new_base, files.base_name) != 0) {
            return false;
        }
    }
    if (!state.index_in_place && dos_rename(temporary.new_index, files.index_name) != 0) {
        return false;
    }
    return dos_sync_folder(files.base_name) == 0;
}

bool undo_commit(const BaseFiles& files, const CommitRecord& record, bool with_index) {
    // The backups keep their names: each step leaves the old pair there.
    if (!holds_base(files.base_name, record.old_base) &&
        holds_base(files.backup_name, record.old_base) &&
        commit_put_back(files.backup_name, files.base_name) != 0) {
        return false;
    }
    if (with_index && !holds_index(files.index_name, *record.old_index) &&
        holds_index(files.index_backup, *record.old_index) &&
        commit_put_back(files.index_backup, files.index_name) != 0) {
        return false;
    }
    return dos_sync_folder(files.base_name) == 0;
}

// Deletes what stands under the temporary names, the record last (with record_too); true when
// anything stood.
bool delete_leftovers(const TemporaryNames& temporary, bool record_too) {
    bool any = false;
    for (const std::string* name : temporary_list(temporary)) {
        if ((record_too || name != &temporary.commit_record) && file_name_taken(*name)) {
            dos_delete(*name);
            any = true;
        }
    }
    return any;
}

LeftoverResult settle_commit(const BaseFiles& files, const TemporaryNames& temporary,
                             const CommitRecord& record, const PackOptions& options) {
    LeftoverResult result;
    CommitState state = commit_state_of(files, temporary, record);
    bool finish = can_finish(state);
    bool settled = finish ? finish_commit(files, temporary, state)
                          : undo_commit(files, record, state.with_index);
    if (!settled) {
        result.outcome = LeftoverOutcome::not_settled;
        return result;
    }
    result.outcome = finish ? LeftoverOutcome::finished : LeftoverOutcome::undone;
    if (finish && !options.keep_backups) {
        // Each backup goes when it still holds the old file the record names.
        BackupsKept kept = commit_delete_backups_holding_old(
            files, state.with_index, [&record](const std::string& name, bool index) {
                return index ? holds_index(name, *record.old_index)
                             : holds_base(name, record.old_base);
            });
        result.base_backup_kept = kept.base;
        result.index_backup_kept = kept.index;
    }
    // The files the record describes are settled for good before the record goes.
    delete_leftovers(temporary, false);
    if (dos_sync_folder(files.base_name) != 0) {
        result.outcome = LeftoverOutcome::not_settled;
        return result;
    }
    dos_delete(temporary.commit_record);
    dos_sync_folder(files.base_name);
    return result;
}

}  // namespace

LeftoverResult leftovers_recover(const BaseFiles& files, const PackOptions& options) {
    TemporaryNames temporary = base_temporary_names(files);
    LeftoverResult result;
    for (const std::string* name : temporary_list(temporary)) {
        bool directory = false;
        if (file_name_taken(*name, &directory) && directory) {
            result.outcome = LeftoverOutcome::in_the_way;
            result.name = *name;
            return result;
        }
    }
    CommitRecord record;
    switch (commit_record_read(temporary.commit_record, record)) {
        case RecordReading::complete:
            return settle_commit(files, temporary, record, options);
        case RecordReading::unreadable:
            result.outcome = LeftoverOutcome::unreadable;
            return result;
        case RecordReading::none:
        case RecordReading::not_record:
            break;
    }
    // No commit had begun: the base and index never left their names.
    if (delete_leftovers(temporary, true)) {
        dos_sync_folder(files.base_name);
        result.outcome = LeftoverOutcome::cleared;
    }
    return result;
}

std::vector<std::string> leftovers_found(const BaseFiles& files) {
    TemporaryNames temporary = base_temporary_names(files);
    std::vector<std::string> found;
    for (const std::string* name : temporary_list(temporary)) {
        if (file_name_taken(*name)) {
            found.push_back(*name);
        }
    }
    return found;
}
