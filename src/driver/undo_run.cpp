#include "driver/undo_run.h"

#include "console/console.h"
#include "driver/base_names.h"
#include "driver/base_prep.h"
#include "driver/run_end.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"
#include "pack/base_check.h"

namespace {

// True when the index can be the index of the base: no entry points anywhere but at its
// message's header, none stands where no message is, and every message has its slot. An entry
// left 0 (as a board that has not indexed a message leaves it) is no mismatch.
bool index_of(const std::string& base_name, const std::string& index_name) {
    if (!file_exists(base_name) || !file_exists(index_name)) {
        return false;
    }
    BaseCheck check;
    if (base_check_run(base_name, index_name, check) != CheckResult::checked) {
        return false;
    }
    for (FindingKind kind : {FindingKind::entry_elsewhere, FindingKind::entry_without_message,
                             FindingKind::past_index_end}) {
        if (check.counts[static_cast<size_t>(kind)] != 0) {
            return false;
        }
    }
    return true;
}

// Second names under the temporary names: the backups as the new files, the files under the
// board's names as the old ones that take the backup names after the commit point.
bool link_the_pairs(const BaseFiles& files, const TemporaryNames& temporary, bool with_index) {
    if (dos_link(files.backup_name, files.new_base_name) != 0 ||
        dos_link(files.base_name, temporary.backup_link) != 0) {
        return false;
    }
    if (with_index && (dos_link(files.index_backup, files.new_index_name) != 0 ||
                       dos_link(files.index_name, temporary.index_backup_link) != 0)) {
        return false;
    }
    return dos_sync_folder(files.base_name) == 0;
}

std::string what_stands(const BaseFiles& files, const std::string& display, bool with_index) {
    if (with_index) {
        return "Undone: the backups stand as " + display + " and " +
               dos_shown_name(files.index_name) + ", the files they replaced as " +
               dos_shown_name(files.backup_name) + " and " + dos_shown_name(files.index_backup) +
               "; --undo again puts them back : " + display;
    }
    return "Undone: the backup stands as " + display + ", the base it replaced as " +
           dos_shown_name(files.backup_name) +
           ", the index is left as it is; --undo again puts them back : " + display;
}

}  // namespace

void undo_run_main(const std::string& typed_path, const PackOptions& options, BaseFiles& files,
                   CommitState& commit) {
    std::string display;
    int base_handle = base_prep_find_and_lock(typed_path, files, display);
    base_prep_settle(files, options, display, true);
    if (!file_exists(files.backup_name)) {
        run_stop("No backups to undo : " + display);
    }
    bool with_index = false;
    if (!options.no_index) {
        with_index = index_of(files.backup_name, files.index_backup);
        if (!with_index && !index_of(files.backup_name, files.index_name)) {
            run_stop("The backups are no matched pair, nothing undone : " +
                     dos_shown_name(files.backup_name) + " and " +
                     dos_shown_name(files.index_backup));
        }
    }
    base_prep_wait_while_marked(files, display);
    TemporaryNames temporary = base_temporary_names(files);
    commit.undo = true;
    commit.with_index = with_index;
    commit.old_base_at = temporary.backup_link;
    commit.old_index_at = temporary.index_backup_link;
    commit.index_keeps_length = false;
    run_end_arm(files, display);
    commit.under_way = true;
    std::string failed = "Undo failed, the base and its backups left as they were : " + display;
    if (!link_the_pairs(files, temporary, with_index) ||
        commit_note_old_files(commit, files, base_handle) != OldFilesNoted::noted) {
        run_end_undo_stop(commit, files, failed);
    }
    CommitOutcome outcome = commit_run(commit, files);
    if (commit.committed) {
        run_end_committed(display);
    }
    switch (outcome) {
        case CommitOutcome::committed:
            break;
        case CommitOutcome::failed:
        case CommitOutcome::refused:
        case CommitOutcome::interrupted:
            run_end_undo_stop(commit, files, failed);
        case CommitOutcome::base_changed:
        case CommitOutcome::index_changed:
            run_end_undo_stop(commit, files,
                              "Undo stopped, another program changed the file (" + commit.change +
                                  "), run ka-vex --undo again : " + display);
        case CommitOutcome::index_changed_after:
            run_end_index_changed_after(commit, files, dos_shown_name(files.index_name));
        case CommitOutcome::unfinished:
            run_end_unfinished(files, display, "a rename or folder sync after the commit failed");
    }
    // The files the backups replaced take the backup names, then the record goes.
    if (!folder_state_remove(files, &*commit.record)) {
        run_end_unfinished(files, display, "the replaced files could not take the backup names");
    }
    console_write_line(what_stands(files, display, with_index));
    run_end(k_exit_success);
}
