#include "driver/run_end.h"

#include "console/console.h"
#include "driver/base_names.h"
#include "driver/base_prep.h"
#include "driver/folder_state.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"

namespace {

// What the last resort deletes at an end the driver did not see coming: the names of the base's
// files, copied when the pack began (nothing points into the run's own records).
struct LastResort {
    bool armed = false;
    BaseFiles names;
    std::string display;
};

LastResort g_last_resort;
// Once the commit point is passed: the base shown, the run's commit, and whether N deletes the
// backups at its end.
struct Committed {
    std::string display;
    CommitState* commit = nullptr;
    bool delete_backups = false;
};
Committed g_committed;

std::string roll_back_line(const std::string& display) {
    return "ka-vex: the pack was rolled back, the base is as it was; its output could not be "
           "written : " +
           display;
}

void last_resort() {
    if (!g_last_resort.armed) {
        // A run whose screen failed before it began to pack (or that only shows a screen) says
        // so where a log can see it; under --quiet the run-time error line does.
        if (g_last_resort.display.empty() && g_committed.commit == nullptr &&
            console_output_failed() && !console_quiet()) {
            console_write_error_line(
                "ka-vex: the screen could not be written, nothing was changed");
        }
        return;
    }
    g_last_resort.armed = false;
    // Only what the folder's state says is the run's own, before its commit point, goes.
    FolderReading reading = folder_state_read(g_last_resort.names, nullptr);
    if (folder_state_row(reading.state).action == FolderAction::remove) {
        FolderActed acted;
        folder_state_remove(g_last_resort.names,
                            reading.view.record ? &reading.view.commit : nullptr, acted);
    }
    if (console_output_failed()) {
        console_write_error_line(roll_back_line(g_last_resort.display));
    }
}

// The commit is made: the run ends as packed (or undone), its record kept as the note, whatever
// the report lost. The last steps are taken here unless the run has taken them already.
void screen_lost_after_commit(int /*error_number*/) {
    console_set_fail_handler(nullptr);
    console_clear_pending_error();
    CommitState& commit = *g_committed.commit;
    if (!commit.ended) {
        commit.ended = folder_state_finish_end(g_last_resort.names, *commit.record,
                                               g_committed.delete_backups, commit.acted);
    }
    if (!*commit.ended) {
        run_end_unfinished(g_last_resort.names, g_committed.display,
                           "the commit record could not be kept as the note of the last pack",
                           commit.undo);
    }
    run_end_packed_unreported(g_committed.display, commit.undo);
}

void end_progress_line() {
    if (!console_at_line_start()) {
        console_new_lines(1);
    }
}

// Rolls the pack back before its line; true when every step went through. The last resort stays
// armed until the screen has taken what the rollback says: a screen that fails there ends the
// run through it, with its line on standard error.
bool undo_pack(CommitState& commit, const BaseFiles& files) {
    bool done = commit_roll_back(commit, files).done;
    end_progress_line();
    base_prep_say_acted(commit.acted, files);  // a file kept aside is named before the run's line
    run_end_disarm();
    return done;
}

}  // namespace

void run_end_install() {
    runtime_error_install(last_resort);
}

void run_end_arm(const BaseFiles& files, const std::string& display) {
    g_last_resort.armed = true;
    g_last_resort.names = BaseFiles{};
    g_last_resort.names.base_name = files.base_name;
    g_last_resort.names.backup_name = files.backup_name;
    g_last_resort.names.index_name = files.index_name;
    g_last_resort.names.index_backup = files.index_backup;
    g_last_resort.names.new_base_name = files.new_base_name;
    g_last_resort.names.new_index_name = files.new_index_name;
    g_last_resort.display = display;
}

void run_end_disarm() {
    g_last_resort.armed = false;
}

void run_end_committed(const std::string& display, CommitState& commit, bool delete_backups) {
    run_end_disarm();
    g_committed = {.display = display, .commit = &commit, .delete_backups = delete_backups};
    console_set_fail_handler(screen_lost_after_commit);
}

void run_end(int exit_code) {
    runtime_exit(exit_code);
}

void run_stop(std::string_view line) {
    console_write_alert(line);
    run_end(k_exit_fatal);
}

void run_stop_without_line_end(std::string_view text) {
    console_write_alert(text, false);
    run_end(k_exit_fatal);
}

void run_end_interrupted() {
    run_end(k_exit_signal_base + runtime_signal_pending());
}

void run_end_runtime_error(int error_number, RuntimeLocation location) {
    runtime_error_halt(error_number, location);
}

void run_end_failed_pack(const std::string& display, PackStatus status) {
    if (status == PackStatus::console_failed) {
        console_write_error_line(roll_back_line(display));
        run_end_runtime_error(console_pending_error(), k_site_console_write);
    }
    bool interrupted = status == PackStatus::interrupted;
    end_progress_line();
    console_write_alert(std::string(interrupted ? "Pack interrupted" : "Pack failed") +
                        ", base left as it was : " + display);
    run_end(interrupted ? k_exit_signal_base + runtime_signal_pending() : k_exit_fatal);
}

void run_end_undo_failed_pack(CommitState& commit, const BaseFiles& files,
                              const std::string& display, PackStatus status) {
    if (status == PackStatus::console_failed) {
        // The screen takes nothing more: standard error gets the one line, before any write to
        // the screen could end the run without it.
        bool done = commit_roll_back(commit, files).done;
        run_end_disarm();
        console_write_error_line(done ? roll_back_line(display)
                                      : "ka-vex: the pack failed, its files are left beside the "
                                        "base for the next run to delete; its output could not "
                                        "be written : " +
                                            display);
        run_end_runtime_error(console_pending_error(), k_site_console_write);
    }
    if (!undo_pack(commit, files)) {
        console_write_alert(
            "The files of this run are left beside the base; the next run deletes "
            "them : " +
            display);
    }
    run_end_failed_pack(display, status);
}

void run_end_undo_stop(CommitState& commit, const BaseFiles& files, std::string_view line) {
    undo_pack(commit, files);
    run_stop(line);
}

void run_end_undo_interrupted(CommitState& commit, const BaseFiles& files, std::string_view line) {
    undo_pack(commit, files);
    console_write_alert(line);
    run_end_interrupted();
}

void run_end_undo_runtime_error(CommitState& commit, const BaseFiles& files, int code,
                                RuntimeLocation location) {
    commit_roll_back(commit, files);
    run_end_disarm();
    run_end_runtime_error(code, location);
}

void run_end_index_not_made(CommitState& commit, const BaseFiles& files) {
    undo_pack(commit, files);
    console_beep();
    console_new_lines(1);
    console_write_alert("Error Opening New Index file!", false);
    run_end(k_exit_fatal);
}

void run_end_changed(CommitState& commit, const BaseFiles& files, const std::string& file_shown) {
    undo_pack(commit, files);
    console_write_alert("Pack undone, another program changed the file while it was packed (" +
                        commit.change + "), run ka-vex again : " + file_shown);
    run_end(k_exit_fatal);
}

void run_end_index_changed_after(CommitState& commit, const BaseFiles& files,
                                 const std::string& index_shown) {
    undo_pack(commit, files);
    console_write_alert(commit.undo
                            ? "Undone, but another program changed the index during the commit (" +
                                  commit.change + "); it is left as it stands : " + index_shown
                            : "Packed, but another program changed the index during the commit (" +
                                  commit.change +
                                  "); it is left as it stands, run ka-vex again to "
                                  "rebuild it : " +
                                  index_shown);
    run_end(k_exit_fatal);
}

void run_end_unfinished(const BaseFiles& files, const std::string& display, std::string_view what,
                        bool undo) {
    bool record_left = file_name_taken(base_temporary_names(files).commit_record);
    run_end_disarm();
    end_progress_line();
    console_write_error_line(
        std::string(undo ? "ka-vex: undone, the backups stand as the base, but "
                         : "ka-vex: packed, the new base is in place, but ") +
        std::string(what) +
        (record_left ? "; the next run of ka-vex completes the commit : " : " : ") + display);
    run_end(k_exit_packed_unfinished);
}

void run_end_backups_kept(const BaseFiles& files, bool base, bool index, std::string_view reason) {
    std::string names = base ? dos_shown_name(files.backup_name) : "";
    if (index) {
        names += (names.empty() ? "" : " and ") + dos_shown_name(files.index_backup);
    }
    console_write_alert("Backups kept, " + std::string(reason) + " : " + names);
    run_end(k_exit_fatal);
}

void run_end_packed_unreported(const std::string& display, bool undo) {
    console_write_error_line(
        undo ? "ka-vex: undone, the backups stand as the base and index; the line could not be "
               "shown : " +
                   display
             : "ka-vex: packed, the new base and index are in place; the report could not be "
               "shown : " +
                   display);
    run_end(k_exit_packed_unreported);
}
