#include "driver/commit.h"

#include <optional>

#include "console/runtime_signal.h"
#include "driver/base_lock.h"
#include "driver/base_names.h"
#include "driver/commit_record.h"
#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"

namespace {

// How far the run has gone; what its end must put back or finish.
struct CommitState {
    BaseFiles* files = nullptr;
    std::string display;
    bool with_index = false;
    bool backup_named = false;             // the backup name is a second name of the old base
    bool index_backup_named = false;       // the index backup name is one of the old index
    std::optional<FileIdentity> old_base;  // as read, just after the second names were given
    std::optional<FileIdentity> old_index;
    std::string change;          // what the check before the commit found changed
    bool record_begun = false;   // the record's name may be taken
    bool base_renamed = false;   // the new base stands under the base's name
    bool index_renamed = false;  // the new index stands under the index's name
    bool committed = false;      // the commit is durable
};

CommitState g_commit;

void close_quietly(RecordFile& file) {
    // No flush: what the new file holds is thrown away with it.
    if (file.handle >= 0) {
        dos_close(file.handle);
        file.handle = -1;
    }
    dos_freemem(file.buffer);
}

void delete_if_there(const std::string& name) {
    if (file_name_taken(name)) {
        dos_delete(name);
    }
}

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

// The second name goes only when it still is a second name of the file this run gave it to.
void take_back_second_name(const std::string& second_name, const std::string& name) {
    if (file_same(second_name, name)) {
        dos_delete(second_name);
    }
}

void delete_temporaries(const TemporaryNames& temporary) {
    for (const std::string* name : base_temporary_files(temporary)) {
        delete_if_there(*name);
    }
}

// Before the commit point: the old files never left their names; what the run made goes. The
// record goes first, and durably, so that nothing later can be taken for a commit to finish.
void undo_before_commit(const BaseFiles& files) {
    TemporaryNames temporary = base_temporary_names(files);
    if (g_commit.record_begun && file_name_taken(temporary.commit_record)) {
        dos_delete(temporary.commit_record);
        dos_sync_folder(files.base_name);
    }
    delete_temporaries(temporary);
    if (g_commit.index_backup_named) {
        take_back_second_name(files.index_backup, files.index_name);
    }
    if (g_commit.backup_named) {
        take_back_second_name(files.backup_name, files.base_name);
    }
    dos_sync_folder(files.base_name);
}

// After the commit point, before the commit is durable: the old files take their names back
// from their backups, as second names, so that the backups hold the old pair at every step.
// While the record stands, a run cut short here is undone by the next run (leftovers.h); the
// record goes only once both old files are back for good, and the backup names after it.
std::vector<std::string> undo_after_commit(const BaseFiles& files, const std::string& display) {
    std::vector<std::string> where;
    if (commit_put_back(files.backup_name, files.base_name) != 0) {
        where.push_back("The old base stands as : " + display + ".BAK");
    }
    if (g_commit.index_renamed) {
        if (commit_put_back(files.index_backup, files.index_name) != 0) {
            where.push_back("The old index stands as : " + display + ".BDX");
        }
    } else if (g_commit.index_backup_named) {
        take_back_second_name(files.index_backup, files.index_name);  // it never left its name
    }
    if (dos_sync_folder(files.base_name) != 0 || !where.empty()) {
        return where;
    }
    TemporaryNames temporary = base_temporary_names(files);
    delete_if_there(temporary.commit_record);
    dos_sync_folder(files.base_name);
    delete_temporaries(temporary);
    take_back_second_name(files.index_backup, files.index_name);
    take_back_second_name(files.backup_name, files.base_name);
    dos_sync_folder(files.base_name);
    return where;
}

std::string change_between(const FileIdentity& before, const std::optional<FileIdentity>& now) {
    if (!now || now->inode != before.inode || !now->regular) {
        return "replaced";
    }
    if (now->size != before.size) {
        return "its size";
    }
    if (now->modified_ns != before.modified_ns) {
        return "written to";
    }
    return "its links or permissions";
}

// The base and index still are, untouched, the files the run read.
CommitOutcome check_old_files(const BaseFiles& files) {
    std::optional<FileIdentity> base = file_identity(files.base_name);
    if (!g_commit.old_base || base != g_commit.old_base) {
        g_commit.change = g_commit.old_base ? change_between(*g_commit.old_base, base) : "replaced";
        return CommitOutcome::base_changed;
    }
    if (g_commit.with_index) {
        std::optional<FileIdentity> index = file_identity(files.index_name);
        if (!g_commit.old_index || index != g_commit.old_index) {
            g_commit.change =
                g_commit.old_index ? change_between(*g_commit.old_index, index) : "replaced";
            return CommitOutcome::index_changed;
        }
    }
    return CommitOutcome::committed;
}

// Step 2 of the commit: the new base locked, the record durable, the folder durable.
bool prepare_commit(const BaseFiles& files) {
    std::optional<FileFingerprint> new_base =
        file_fingerprint(files.new_base_name, FingerprintOf::base);
    std::optional<FileFingerprint> old_base =
        file_fingerprint(files.base_name, FingerprintOf::base);
    std::optional<FileFingerprint> new_index;
    std::optional<FileFingerprint> old_index;
    if (g_commit.with_index) {
        new_index = file_fingerprint(files.new_index_name, FingerprintOf::index);
        old_index = file_fingerprint(files.index_name, FingerprintOf::index);
        if (!new_index || !old_index) {
            return false;
        }
    }
    if (!new_base || !old_base || !base_lock_file(files.new_base_name)) {
        return false;
    }
    CommitRecord record{.new_base = *new_base,
                        .new_index = new_index,
                        .old_base = *old_base,
                        .old_index = old_index};
    g_commit.record_begun = true;
    return commit_record_write(base_temporary_names(files).commit_record, record) &&
           dos_sync_folder(files.base_name) == 0;
}

}  // namespace

int commit_put_back(const std::string& backup, const std::string& name) {
    // What stands under the link's temporary name is this run's or a cut-off run's: it goes.
    delete_if_there(base_temporary_name(name));
    return give_second_name(backup, name);
}

void commit_track(BaseFiles& files, const std::string& display, bool with_index) {
    g_commit = CommitState{};
    g_commit.files = &files;
    g_commit.display = display;
    g_commit.with_index = with_index;
}

int commit_give_backup_names(bool& index) {
    BaseFiles& files = *g_commit.files;
    index = false;
    if (int code = give_second_name(files.base_name, files.backup_name); code != 0) {
        return code;
    }
    g_commit.backup_named = true;
    if (g_commit.with_index) {
        index = true;
        if (int code = give_second_name(files.index_name, files.index_backup); code != 0) {
            return code;
        }
        g_commit.index_backup_named = true;
    }
    index = false;
    return 0;
}

void commit_note_old_files() {
    g_commit.old_base = file_identity(g_commit.files->base_name);
    if (g_commit.with_index) {
        g_commit.old_index = file_identity(g_commit.files->index_name);
    }
}

CommitOutcome commit_run() {
    const BaseFiles& files = *g_commit.files;
    if (runtime_signal_pending() != 0) {
        return CommitOutcome::interrupted;
    }
    if (CommitOutcome checked = check_old_files(files); checked != CommitOutcome::committed) {
        return checked;
    }
    if (!prepare_commit(files)) {
        return CommitOutcome::failed;
    }
    if (runtime_signal_pending() != 0) {
        return CommitOutcome::interrupted;
    }
    // The commit point: from the rename on, a signal waits for the end of the run.
    if (dos_rename(files.new_base_name, files.base_name) != 0) {
        return CommitOutcome::failed;
    }
    g_commit.base_renamed = true;
    if (g_commit.with_index) {
        if (dos_rename(files.new_index_name, files.index_name) != 0) {
            return CommitOutcome::failed;
        }
        g_commit.index_renamed = true;
    }
    if (dos_sync_folder(files.base_name) != 0) {
        return CommitOutcome::failed;
    }
    g_commit.committed = true;
    return CommitOutcome::committed;
}

std::string commit_change_text() {
    return g_commit.change;
}

RunEnding commit_end_of_run() {
    RunEnding ending;
    if (g_commit.files == nullptr) {
        return ending;
    }
    BaseFiles& files = *g_commit.files;
    ending.display = g_commit.display;
    if (g_commit.committed) {
        commit_finish();
        return ending;
    }
    close_quietly(files.old_base);
    close_quietly(files.new_base);
    ending.undone = true;
    if (g_commit.base_renamed) {
        ending.where = undo_after_commit(files, g_commit.display);
    } else {
        undo_before_commit(files);
    }
    g_commit.files = nullptr;
    return ending;
}

void commit_finish() {
    if (g_commit.files == nullptr) {
        return;
    }
    const BaseFiles& files = *g_commit.files;
    g_commit.files = nullptr;
    dos_delete(base_temporary_names(files).commit_record);
    dos_sync_folder(files.base_name);
}

BackupsKept commit_delete_backups_holding_old(const BaseFiles& files, bool with_index,
                                              const BackupTest& holds_old) {
    // A backup that is missing counts as deleted; one that no longer holds the old file stays.
    auto delete_if_old = [&](const std::string& name, bool index) {
        if (!file_name_taken(name)) {
            return true;
        }
        if (!holds_old(name, index)) {
            return false;
        }
        dos_delete(name);
        return true;
    };
    BackupsKept kept;
    kept.base = !delete_if_old(files.backup_name, false);
    if (!with_index) {
        dos_delete(files.index_backup);  // an index backup of an earlier run goes too
    } else {
        kept.index = !delete_if_old(files.index_backup, true);
    }
    return kept;
}

BackupsKept commit_delete_backups() {
    return commit_delete_backups_holding_old(
        *g_commit.files, g_commit.with_index, [](const std::string& name, bool index) {
            return file_holds(name, index ? *g_commit.old_index : *g_commit.old_base);
        });
}
