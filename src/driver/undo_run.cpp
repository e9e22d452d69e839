#include "driver/undo_run.h"

#include "console/console.h"
#include "driver/base_names.h"
#include "driver/base_prep.h"
#include "driver/run_end.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"

namespace {

std::string what_stands(const BaseFiles& files, const std::string& display, bool with_index,
                        bool redone) {
    std::string index = dos_shown_name(files.index_name);
    std::string backup = dos_shown_name(files.backup_name);
    std::string index_backup = dos_shown_name(files.index_backup);
    if (redone) {
        if (with_index) {
            return "Redone: the pack stands again as " + display + " and " + index +
                   ", the files it replaced as " + backup + " and " + index_backup +
                   "; --undo again undoes it : " + display;
        }
        return "Redone: the pack stands again as " + display + ", the base it replaced as " +
               backup + ", the index is left as it is; --undo again undoes it : " + display;
    }
    if (with_index) {
        return "Undone: the backups stand as " + display + " and " + index +
               ", the files they replaced as " + backup + " and " + index_backup +
               "; --undo again puts them back : " + display;
    }
    return "Undone: the backup stands as " + display + ", the base it replaced as " + backup +
           ", the index is left as it is; --undo again puts them back : " + display;
}

// The note of the last pack (or undo) and the files it names: the line that refuses the undo,
// or "" when the base, index and backups stand exactly as it left them.
std::string note_refusal(const BaseFiles& files, const std::string& display, CommitRecord& note) {
    std::string note_name = base_undo_note_name(files);
    std::string note_shown = base_names_shown_file(display, note_name);
    switch (commit_record_read(note_name, note)) {
        case RecordReading::complete:
            break;
        case RecordReading::none:
            return "No note of the last pack beside the base, nothing undone : " + note_shown;
        case RecordReading::not_record:
        case RecordReading::unreadable:
            return "Unable to read the note of the last pack, nothing undone : " + note_shown;
    }
    bool base_as_left =
        commit_record_holds(files.base_name, FingerprintOf::ends, note.new_base) &&
        (!note.new_index ||
         commit_record_holds(files.index_name, FingerprintOf::whole, note.new_index));
    if (!base_as_left) {
        return "The base changed since the last pack (a post would go into the backup), nothing "
               "undone : " +
               display;
    }
    bool backups_as_left =
        commit_record_holds(files.backup_name, FingerprintOf::ends, note.old_base) &&
        (!note.old_base_whole ||
         commit_record_holds(files.backup_name, FingerprintOf::whole, note.old_base_whole)) &&
        (!note.old_index ||
         commit_record_holds(files.index_backup, FingerprintOf::whole, note.old_index));
    if (!backups_as_left) {
        return "The backups are not the files the last pack left, nothing undone : " +
               dos_shown_name(files.backup_name) +
               (note.old_index ? " and " + dos_shown_name(files.index_backup) : "");
    }
    return "";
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
    CommitRecord note;
    if (std::string refusal = note_refusal(files, display, note); !refusal.empty()) {
        run_stop(refusal);
    }
    base_prep_wait_while_marked(files, display);
    commit.undo = true;
    commit.with_index = note.new_index.has_value();
    commit.index_keeps_length = false;
    run_end_arm(files, display);
    commit.under_way = true;
    std::string failed = "Undo failed, the base and its backups left as they were : " + display;
    if (commit_note_old_files(commit, files, base_handle) != OldFilesNoted::noted) {
        run_end_undo_stop(commit, files, failed);
    }
    CommitOutcome outcome = commit_run(commit, files);
    if (commit.committed) {
        run_end_committed(display, commit, false);
    }
    switch (outcome) {
        case CommitOutcome::committed:
            break;
        case CommitOutcome::failed:
        case CommitOutcome::refused:
            run_end_undo_stop(commit, files, failed);
        case CommitOutcome::interrupted:
            run_end_undo_interrupted(
                commit, files,
                "Undo interrupted, the base and its backups left as they were : " + display);
        case CommitOutcome::base_changed:
        case CommitOutcome::index_changed:
            run_end_undo_stop(commit, files,
                              "Undo stopped, another program changed the file (" + commit.change +
                                  "), run ka-vex --undo again : " + display);
        case CommitOutcome::index_changed_after:
            run_end_index_changed_after(commit, files, dos_shown_name(files.index_name));
        case CommitOutcome::unfinished:
            run_end_unfinished(
                files, display,
                "a rename, a folder sync or a look at a file after the commit failed", true);
    }
    // The record becomes the note of this undo, so that --undo again redoes what it undid.
    commit.ended = folder_state_finish_end(files, *commit.record, false, commit.acted);
    if (!*commit.ended) {
        run_end_unfinished(files, display,
                           "the commit record could not be kept as the note of the undo", true);
    }
    base_prep_say_acted(commit.acted, files);
    console_write_line(what_stands(files, display, commit.with_index, note.undo));
    if (console_output_abandoned()) {
        run_end_packed_unreported(display, true);
    }
    run_end(k_exit_success);
}
