#include "safety/commit.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "console/runtime_signal.h"
#include "fileio/dos_file.h"
#include "safety/base_lock.h"
#include "safety/base_names.h"

namespace {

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

// The step failed for the failure of the file layer; false.
bool failed_for(CommitState& state, const DosFailure& failure) {
    state.failure = failure;
    return false;
}

// What a look at name found against the file the run identified there (its links as expected too):
// the same file unwritten, anything else (what changed goes into state.change), or no answer.
AsRecorded still_as_identified(CommitState& state, const std::string& name,
                               const FileIdentity& identified, uint64_t links) {
    FileIdentity now;
    DosFailure failure;
    FileLook look = file_look(name, now, &failure);
    if (look == FileLook::failed) {
        failed_for(state, failure);
        return AsRecorded::unknown;
    }
    if (look == FileLook::found && now.regular &&
        commit_record_file(now) == commit_record_file(identified) && now.links == links) {
        return AsRecorded::same;
    }
    state.change = change_between(identified, look, now);
    return AsRecorded::changed;
}

// A check before the commit point: the outcome that stops the commit, or none while the file is
// as the run identified it. A look without an answer fails the run; it is not taken for a change.
std::optional<CommitOutcome> stop_unless_identified(CommitState& state, const std::string& name,
                                                    const FileIdentity& identified, uint64_t links,
                                                    CommitOutcome changed) {
    switch (still_as_identified(state, name, identified, links)) {
        case AsRecorded::same:
            return std::nullopt;
        case AsRecorded::changed:
            return changed;
        case AsRecorded::unknown:
            return CommitOutcome::failed;
    }
    return CommitOutcome::failed;
}

// Where the run's new files are, before the commit: its own new files (a pack), or the backups
// it puts back (an undo).
const std::string& new_base_source(const CommitState& state, const BaseFiles& files) {
    return state.undo ? files.backup_name : files.new_base_name;
}

const std::string& new_index_source(const CommitState& state, const BaseFiles& files) {
    return state.undo ? files.index_backup : files.new_index_name;
}

// The record of the run: what its new files and the old ones it read are.
bool make_record(CommitState& state, const BaseFiles& files) {
    CommitRecord record;
    record.undo = state.undo;
    DosFailure failure;
    std::optional<FileFingerprint> new_base =
        fingerprint_take(new_base_source(state, files), FingerprintOf::ends, &failure);
    std::optional<FileFingerprint> old_base =
        new_base ? fingerprint_take(files.base_name, FingerprintOf::ends, &failure) : std::nullopt;
    if (!new_base || !old_base) {
        return failed_for(state, failure);
    }
    record.new_base = *new_base;
    record.old_base = *old_base;
    record.old_base_file = commit_record_file(state.old_base);
    record.leaves_unpacked = state.leaves_unpacked;
    record.original_damaged = state.original_damaged;
    // The new files as they stand, unwritten from here on: what a later --undo must find.
    FileIdentity identity;
    if (file_look(new_base_source(state, files), identity, &failure) != FileLook::found) {
        return failed_for(state, failure);
    }
    record.new_base_file = commit_record_file(identity);
    if (state.take_whole_hash) {
        record.old_base_whole = fingerprint_take(files.base_name, FingerprintOf::whole, &failure);
        if (!record.old_base_whole) {
            return failed_for(state, failure);
        }
    }
    if (state.with_index) {
        record.new_index =
            fingerprint_take(new_index_source(state, files), FingerprintOf::whole, &failure);
        record.old_index = record.new_index
                               ? fingerprint_take(files.index_name, FingerprintOf::whole, &failure)
                               : std::nullopt;
        record.old_index_file = commit_record_file(state.old_index);
        if (!record.new_index || !record.old_index) {
            return failed_for(state, failure);
        }
        if (file_look(new_index_source(state, files), identity, &failure) != FileLook::found) {
            return failed_for(state, failure);
        }
        record.new_index_file = commit_record_file(identity);
        // A packed index is exactly as long as the old one, or it is not the run's index.
        if (state.index_keeps_length && record.new_index->size != state.old_index.size) {
            state.reason = "the new index is not as long as the old one";
            return false;
        }
    }
    state.record = record;
    return true;
}

// Steps 1 and 2: the record durable, then the second names, with everything they describe.
bool prepare_commit(CommitState& state, const BaseFiles& files) {
    if (!make_record(state, files)) {
        return false;
    }
    DosFailure failure;
    // The note belongs to the base's owner and group, whoever runs the commit.
    if (!commit_record_write(files.commit_record, *state.record, &failure, files.base_name)) {
        return failed_for(state, failure);
    }
    if (state.undo &&
        (dos_link(files.backup_name, files.new_base_name, &failure) != 0 ||
         (state.with_index && dos_link(files.index_backup, files.new_index_name, &failure) != 0))) {
        return failed_for(state, failure);
    }
    if (dos_link(files.base_name, files.backup_link, &failure) != 0 ||
        (state.with_index && dos_link(files.index_name, files.index_link, &failure) != 0)) {
        return failed_for(state, failure);
    }
    if (!base_lock_file(files.new_base_name, &failure) ||
        dos_sync_folder(files.base_name, &failure) != 0) {
        return failed_for(state, failure);
    }
    return true;
}

// Step 4 (and 6 for the index): the new file takes the board's name, checked on both sides.
// committed when it did; changed when another program's change was found and put back; refused
// when the system refused the exchange or rename. A look that got no answer (or the run's new
// file gone) fails the step: before the commit point it is taken back as for a change, after it
// (state.committed) nothing more is done (unfinished), and the next run settles what stands by
// the record. A step that could not be taken back leaves the commit made and unfinished.
CommitOutcome put_in_place(CommitState& state, const std::string& new_name, const std::string& name,
                           const std::string& second_name, const FileIdentity& old_file,
                           CommitOutcome changed) {
    CommitOutcome not_told = state.committed ? CommitOutcome::unfinished : CommitOutcome::failed;
    uint64_t links = old_file.links + 1;  // the second name
    FileIdentity new_file;
    DosFailure failure;
    if (FileLook look = file_look(new_name, new_file, &failure); look != FileLook::found) {
        if (look == FileLook::failed) {
            failed_for(state, failure);
        } else {
            state.reason = "the new file is gone : " + dos_shown_name(new_name);
        }
        return not_told;
    }
    AsRecorded old_side = AsRecorded::unknown;
    switch (dos_exchange(new_name, name, &failure)) {
        case DosExchange::exchanged: {
            FileIdentity now;
            FileLook look = file_look(name, now);
            if (look == FileLook::found && now.inode == new_file.inode) {
                old_side = still_as_identified(state, new_name, old_file, links);
            } else if (look != FileLook::failed) {
                state.change = "replaced";
                old_side = AsRecorded::changed;
            }
            if (old_side == AsRecorded::same) {
                return CommitOutcome::committed;
            }
            if (old_side == AsRecorded::unknown && state.committed) {
                return not_told;
            }
            // What came out under the temporary name is not the old file the run read (or no look
            // could tell): it goes back.
            if (dos_exchange(new_name, name) != DosExchange::exchanged) {
                state.committed = true;
                return CommitOutcome::unfinished;
            }
            break;
        }
        case DosExchange::unsupported:
            if (dos_rename(new_name, name, &failure) != 0) {
                state.refusal = failure.code;
                return CommitOutcome::refused;
            }
            old_side = still_as_identified(state, second_name, old_file, links - 1);
            if (old_side == AsRecorded::same) {
                return CommitOutcome::committed;
            }
            if (old_side == AsRecorded::unknown && state.committed) {
                return not_told;
            }
            // The old file, written to during the rename (or not to be told), goes back over the
            // run's new file.
            if (dos_rename(second_name, name) != 0) {
                state.committed = true;
                return CommitOutcome::unfinished;
            }
            break;
        case DosExchange::failed:
            state.refusal = failure.code;
            return CommitOutcome::refused;
    }
    return old_side == AsRecorded::changed ? changed : not_told;
}

// Steps 6 and 7, from the commit point on.
CommitOutcome commit_after_point(CommitState& state, const BaseFiles& files) {
    state.committed = true;
    if (dos_sync_folder(files.base_name) != 0) {
        return CommitOutcome::unfinished;
    }
    FolderReading reading;
    reading.state = FolderState::committed;
    reading.view.record = true;
    reading.view.commit = *state.record;
    CommitOutcome outcome = CommitOutcome::committed;
    if (state.with_index) {
        switch (still_as_identified(state, files.index_name, state.old_index,
                                    state.old_index.links + 1)) {
            case AsRecorded::same:
                break;
            case AsRecorded::changed:
                outcome = CommitOutcome::index_changed_after;
                break;
            case AsRecorded::unknown:
                return CommitOutcome::unfinished;  // the next run finds the index where it is
        }
        if (outcome == CommitOutcome::committed) {
            outcome = put_in_place(state, files.new_index_name, files.index_name, files.index_link,
                                   state.old_index, CommitOutcome::index_changed_after);
            if (outcome != CommitOutcome::committed &&
                outcome != CommitOutcome::index_changed_after) {
                return CommitOutcome::unfinished;
            }
        }
        if (dos_sync_folder(files.base_name) != 0) {
            return CommitOutcome::unfinished;
        }
    }
    if (outcome == CommitOutcome::index_changed_after) {
        reading.state = FolderState::index_changed;
    }
    if (!folder_state_finish_names(files, reading, state.acted)) {
        return CommitOutcome::unfinished;
    }
    return outcome;
}

// Notes the file under name, which must be the one open as handle; false with the reason.
bool identified_as_open(CommitState& state, const std::string& name, int handle,
                        FileIdentity& identity) {
    DosFailure failure;
    switch (file_look(name, identity, &failure)) {
        case FileLook::failed:
            return failed_for(state, failure);
        case FileLook::none:
            return failed_for(state, dos_failure_of(DosOperation::look, ENOENT, name));
        case FileLook::found:
            break;
    }
    if (!file_is_open_as(handle, name)) {
        state.reason =
            "another file took its name while the run opened it : " + dos_shown_name(name);
        return false;
    }
    return true;
}

}  // namespace

bool commit_identify_old_files(CommitState& state, const BaseFiles& files, int base_handle) {
    state.old_base_handle = base_handle;
    // What the lock holds open must be what stands under the name, and is read as such.
    if (!identified_as_open(state, files.base_name, base_handle, state.old_base)) {
        return false;
    }
    if (!state.with_index) {
        return true;
    }
    DosFailure failure;
    state.old_index_handle = dos_open(files.index_name, k_open_read, &failure);
    if (state.old_index_handle == -1) {
        return failed_for(state, failure);
    }
    if (!identified_as_open(state, files.index_name, state.old_index_handle, state.old_index)) {
        return false;
    }
    return true;
}

std::string commit_failure_reason(const CommitState& state) {
    return state.failure ? dos_failure_reason(*state.failure) : state.reason;
}

CommitOutcome commit_run(CommitState& state, const BaseFiles& files) {
    if (runtime_signal_pending() != 0) {
        return CommitOutcome::interrupted;
    }
    // A node's change made during the pack is told as such, before anything of the commit.
    if (auto stop = stop_unless_identified(state, files.base_name, state.old_base,
                                           state.old_base.links, CommitOutcome::base_changed)) {
        return *stop;
    }
    if (state.with_index) {
        if (auto stop =
                stop_unless_identified(state, files.index_name, state.old_index,
                                       state.old_index.links, CommitOutcome::index_changed)) {
            return *stop;
        }
    }
    if (!prepare_commit(state, files)) {
        return CommitOutcome::failed;
    }
    if (runtime_signal_pending() != 0) {
        return CommitOutcome::interrupted;
    }
    // Step 3, right before the exchange: a node's change made before it is never put aside.
    if (auto stop = stop_unless_identified(state, files.base_name, state.old_base,
                                           state.old_base.links + 1, CommitOutcome::base_changed)) {
        return *stop;
    }
    if (state.with_index) {
        if (auto stop =
                stop_unless_identified(state, files.index_name, state.old_index,
                                       state.old_index.links + 1, CommitOutcome::index_changed)) {
            return *stop;
        }
    }
    // The commit point: from the exchange on, a signal waits for the end of the run.
    CommitOutcome put = put_in_place(state, files.new_base_name, files.base_name, files.backup_link,
                                     state.old_base, CommitOutcome::base_changed);
    return put == CommitOutcome::committed ? commit_after_point(state, files) : put;
}

namespace {

// Copies the open file, from its first byte, into a new file of the name, on stable storage.
bool copy_out(int handle, const std::string& name) {
    int copy = dos_create_new(name);
    if (copy == -1) {
        return false;
    }
    std::vector<char> chunk(65536);
    bool copied = dos_seek(handle, 0, k_seek_from_start) == 0;
    for (int64_t got = 0; copied && (got = dos_read(handle, chunk.data(), chunk.size())) != 0;) {
        copied = got > 0 && dos_write(copy, chunk.data(), static_cast<size_t>(got)) == got;
    }
    copied = copied && dos_sync(copy) == 0;
    dos_close(copy);
    return copied && dos_sync_folder(name) == 0;
}

// Whether the old file, behind its handle (when the run holds one) and under the backup's name,
// is still as the run read it. A written file that N deleted meanwhile is copied out of the
// handle under a name of its own, so that the write is in some file. A look without an answer is
// no sign of a write.
bool written_since_read(int handle, const std::string& backup, const FileIdentity& read,
                        FolderActed& acted) {
    FileIdentity now;
    bool written = handle >= 0 && file_identity_of_handle(handle, now) &&
                   commit_record_file(now) != commit_record_file(read);
    FileIdentity named;
    switch (file_look(backup, named)) {
        case FileLook::found:
            return written || (named.inode == read.inode &&
                               commit_record_file(named) != commit_record_file(read));
        case FileLook::none:
            if (written) {
                std::string kept = base_set_aside_name(backup);
                if (copy_out(handle, kept)) {
                    acted.moved_aside.push_back(kept);
                }
            }
            return false;
        case FileLook::failed:
            return written;
    }
    return written;
}

}  // namespace

void commit_check_backups(CommitState& state, const BaseFiles& files) {
    if (state.undo) {
        return;  // an undo's old files are the packed ones, checked by the next undo's note
    }
    FolderActed& acted = state.acted;
    acted.backup_written =
        written_since_read(state.old_base_handle, files.backup_name, state.old_base, acted) ||
        acted.backup_written;
    if (state.with_index) {
        acted.index_backup_written = written_since_read(state.old_index_handle, files.index_backup,
                                                        state.old_index, acted) ||
                                     acted.index_backup_written;
    }
}

CommitRollback commit_roll_back(CommitState& state, const BaseFiles& files) {
    CommitRollback rollback;
    FolderReading reading = folder_state_read(files, state.record ? &*state.record : nullptr);
    rollback.state = reading.state;
    rollback.done = folder_state_act(files, reading, false, state.acted);
    return rollback;
}
