/*
 * Turns what the name, lock and folder-state routines report into either the ending of the run or
 * none, which lets it go on. Finding the base fills base.files and base.shown, and the other two
 * entry points read both, so settle_find_and_lock has to come first. The two waits work alike:
 * each hands the lock layer a callback that shows the waiting line, then passes the outcome
 * through wait_end. Settling an earlier run instead reads the folder once, acts on that reading
 * and words its line from the same reading.
 */
#include "driver/settle.h"

#include "console/console.h"
#include "fileio/dos_file.h"
#include "safety/base_lock.h"
#include "safety/base_names.h"
#include "safety/folder_state.h"

namespace {

// The name a state's line ends with, as its row says: the base, its index, or the run's name the
// reading is about (with the system's reason when it gave no answer).
std::string settled_name(const BaseFiles& files, const FolderReading& reading,
                         const std::string& shown) {
    const std::string& name = folder_run_name(files, reading.name);
    switch (folder_state_row(reading.state).named) {
        case FolderNamed::base:
            return shown;
        case FolderNamed::index:
            return dos_shown_name(files.index_name);
        case FolderNamed::reading_name:
            return name;
        case FolderNamed::reading_name_and_reason: {
            // The index is the one folder_run_name was given above, so the error and the name in
            // the line belong to the same file.
            const NameLook& look = reading.view.looks[static_cast<size_t>(reading.name)];
            DosFailure failure = dos_failure_of(DosOperation::look, look.error, name);
            return dos_shown_name(name) + " (" + dos_failure_text(failure) + ")";
        }
    }
    return shown;
}

}  // namespace

std::optional<RunEnd> settle_earlier_run(const RunBase& base, const PackOptions& options,
                                         bool undo_run) {
    const BaseFiles& files = base.files;
    // Taken before the action and not refreshed after it: the line and the way on both describe
    // the folder as it was found.
    FolderReading reading = folder_state_read(files, nullptr);
    const FolderStateRow& row = folder_state_row(reading.state);
    // A state without a line ends here, before folder_state_act, so nothing is acted on or shown
    // for it.
    if (row.line.empty()) {
        return std::nullopt;
    }
    FolderActed acted;
    // The action comes before any line of the state is shown, so a failed one ends the run with
    // the stop line alone.
    if (!folder_state_act(files, reading, !options.keep_backups, acted)) {
        return run_end_stop("The cut-off commit of an earlier run could not be settled : " +
                            base.shown);
    }
    FolderGoOn go_on = folder_go_on(reading, undo_run);
    std::string line = std::string(folder_state_line(reading, undo_run)) + " : " +
                       settled_name(files, reading, base.shown);
    switch (go_on) {
        case FolderGoOn::pack:
            console_write_line(line);
            run_end_say_acted(acted, files);
            // Asked after both writes, so a screen lost on either of them ends the run before it
            // packs.
            return run_end_if_screen_lost();
        case FolderGoOn::stop:
            return run_end_stop(line);  // a failure's line: on standard error under --quiet
        // Unlike stop, this shows the line as an alert and ends as done, with an exit code of its
        // own.
        case FolderGoOn::stop_after:
            console_write_alert(line);
            return run_end_done(k_exit_packed_unfinished);
        case FolderGoOn::done:
            console_write_line(line);
            run_end_say_acted(acted, files);
            // A lost screen takes precedence over the ending that tells of kept backups.
            if (auto lost = run_end_if_screen_lost()) {
                return lost;
            }
            return commit_kept_backups_end(acted, files,
                                           "the cut-off run's record does not vouch for them as "
                                           "the sound files it read");
    }
    return std::nullopt;
}

namespace {

std::string seconds_of_wait() {
    // Rounds up to whole seconds, so the limit shown is not shorter than the real one: 1500 ms
    // gives 2499 / 1000 = 2, and 1000 ms stays 1.
    return std::to_string((base_lock_wait_ms() + 999) / 1000) + " s";
}

// A wait's line, "Waiting " what ", at most N s : BASE"; false when the screen could not take it,
// which ends the wait.
bool say_wait(std::string_view what, const std::string& shown) {
    console_write_line("Waiting " + std::string(what) + ", at most " + seconds_of_wait() + " : " +
                       shown);
    // The write's own result is not looked at; a screen failure shows as a pending console error.
    return console_pending_error() == 0;
}

// The ending of a wait for the base (the run's lock or a node's mark), or none once it is free.
std::optional<RunEnd> wait_end(LockOutcome outcome, const RunBase& base,
                               const DosFailure& failure) {
    // The failure is used for not_opened and refused alone; the other outcomes word their ending
    // without it. An interrupted wait and a lost screen have endings of their own instead of a
    // stop line.
    switch (outcome) {
        case LockOutcome::locked:
            return std::nullopt;
        case LockOutcome::not_shown:
            return run_end_screen_lost();
        case LockOutcome::interrupted:
            return run_end_interrupted();
        case LockOutcome::held_too_long:
            return run_end_stop("Another run is packing this base : " + base.shown);
        case LockOutcome::waited:
            return run_end_stop(
                "Another run held this base while this one waited; run ka-vex again to pack "
                "it again : " +
                base.shown);
        case LockOutcome::still_marked:
            return run_end_stop(
                "The base stays marked LOCKED by a node of the board; if no node is running, "
                "clear the mark with the board's own tools : " +
                base.shown);
        case LockOutcome::not_opened:
            return run_end_stop(run_end_unable_line("open", base.shown, failure));
        case LockOutcome::refused:
            return run_end_stop(run_end_unable_line("lock", base.shown, failure));
    }
    return std::nullopt;
}

}  // namespace

std::optional<RunEnd> settle_wait_while_marked(const RunBase& base) {
    DosFailure failure;
    auto say_mark_wait = [&base] {
        return say_wait("while a node of the board marks the base LOCKED", base.shown);
    };
    // The failure is filled while the first argument is evaluated, yet passing it in the same call
    // is sound: wait_end takes it by reference and reads it once the wait has returned.
    return wait_end(base_lock_wait_unmarked(base.files.base_name, say_mark_wait, &failure), base,
                    failure);
}

std::optional<RunEnd> settle_find_and_lock(const std::string& typed_path, RunBase& base,
                                           int& handle, DosLockMode mode) {
    // This comes before the callback below, which shows base.shown while the lock is waited for.
    if (!base_names_find(typed_path, base.files, base.shown, run_end_shown_case())) {
        return run_end_stop(run_end_unable_line("find", base.shown));
    }
    DosFailure failure;
    auto say_lock_wait = [&base] {
        return say_wait("for another run of ka-vex on this base", base.shown);
    };
    return wait_end(base_lock_take(base.files, handle, say_lock_wait, mode, &failure), base,
                    failure);
}
