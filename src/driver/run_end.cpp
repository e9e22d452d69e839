/*
 * Turns the ending a run returns into rollback, message and exit code. The routines that build a
 * RunEnd only compose text and a kind; run_end_take looks the kind up in k_run_ends, settles the
 * folder, writes the line and picks the code, and run_end leaves the process with it. The
 * CommitState in the run's RunBase is the shared state: under_way, committed and ended decide
 * whether files are rolled back, finished or left alone, and which message is true.
 * run_end_install must come first for the exit handler to know the base, and that handler acts
 * only if run_end_take was never entered.
 */
#include "driver/run_end.h"

#include "console/console.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"
#include "safety/base_names.h"
#include "safety/folder_state.h"

// Rows are found by casting the kind to an index, not by searching, so a new kind needs its row at
// the same position as in the enumeration and a larger array size. The 0 in the value and signal
// rows is a filler: those codes come from the ending or from the pending signal.
const std::array<RunEndRow, 10> k_run_ends = {{
    {RunEndKind::done, EndSettle::none, EndLine::screen, EndCode::value, 0},
    {RunEndKind::stopped, EndSettle::roll_back, EndLine::alert, EndCode::fixed, k_exit_stop},
    {RunEndKind::stopped_mid_line, EndSettle::roll_back, EndLine::alert_mid_line, EndCode::fixed,
     k_exit_stop},
    {RunEndKind::interrupted, EndSettle::roll_back, EndLine::alert, EndCode::signal, 0},
    {RunEndKind::index_not_made, EndSettle::roll_back, EndLine::bell_first, EndCode::fixed,
     k_exit_stop},
    {RunEndKind::no_memory, EndSettle::roll_back, EndLine::alert, EndCode::fixed, k_exit_no_memory},
    {RunEndKind::runtime_error, EndSettle::roll_back, EndLine::report, EndCode::value, 0},
    {RunEndKind::screen_lost, EndSettle::none, EndLine::report, EndCode::value, 0},
    {RunEndKind::unfinished, EndSettle::none, EndLine::standard_error, EndCode::fixed,
     k_exit_packed_unfinished},
    {RunEndKind::unreported, EndSettle::none, EndLine::standard_error, EndCode::fixed,
     k_exit_packed_unreported},
}};

namespace {

// Not owned: it points at the object handed to run_end_install, which must stay alive until the
// exit handlers have run.
RunBase* g_base = nullptr;  // the run's base, for the last resort
// Set on entry to run_end_take, before its rollback, so an exit in the middle of that work does
// not start a second rollback from the handler.
bool g_end_taken = false;   // run_end_take has run: the last resort has nothing left to do

// Shared by the last resort and by a lost screen, so both ways out report a rollback in the same
// words.
std::string rolled_back_line(const std::string& shown) {
    return "ka-vex: the pack was rolled back, the base is as it was; its output could not be "
           "written : " +
           shown;
}

constexpr std::string_view k_nothing_changed_line =
    "ka-vex: the screen could not be written, nothing was changed";

std::string files_left_line(const std::string& shown) {
    return "ka-vex: the pack failed, its files are left beside the base for the next run to "
           "delete; its output could not be written : " +
           shown;
}

// The ending for commit.ended == false: the commit itself stands, only its record did not become
// the note. It is therefore of the unfinished kind and never leads to a rollback.
RunEnd record_not_kept(bool undo) {
    return run_end_unfinished(undo ? "the commit record could not be kept as the note of the undo"
                                   : "the commit record could not be kept as the note of the last "
                                     "pack");
}

// Progress output may leave the cursor in mid-line; a line end is added only then, so calling this
// twice leaves no empty line.
void end_progress_line() {
    if (!console_at_line_start()) {
        console_new_lines(1);
    }
}

// The rollback of a run whose commit is under way and not ended: its folder read against its
// record, the action of the state taken. True when every step went through.
bool roll_back(RunBase& base) {
    // under_way is cleared even when a step failed, so later checks do not attempt the rollback
    // again. Past the commit point the outcome goes into commit.ended, which marks the last steps
    // as tried; before it, ended stays unset and the caller learns the outcome from the return
    // value alone.
    CommitState& commit = base.commit;
    bool done = commit_roll_back(commit, base.files).done;
    commit.under_way = false;
    if (commit.committed) {
        commit.ended = done;
    }
    return done;
}

// The line of an ending committed run on standard error, and its exit code.
RunExit end_on_standard_error(const RunEnd& end, const RunBase& base) {
    const RunEndRow& row = k_run_ends[static_cast<size_t>(end.kind)];
    bool undo = base.commit.undo;
    // Nothing is left to complete for this kind, so the line only tells what stands. An undo has
    // its own wording, which takes no account of original_damaged.
    if (end.kind == RunEndKind::unreported) {
        // A pack that found damage says so here too: the report that named it is not shown.
        std::string packed = base.commit.original_damaged
                                 ? "ka-vex: packed, the new base and index are in place and the "
                                   "damaged old files kept as the backups; the report could not "
                                   "be shown : "
                                 : "ka-vex: packed, the new base and index are in place; the "
                                   "report could not be shown : ";
        console_write_error_line(
            undo ? "ka-vex: undone, the backups stand as the base and index; the line could not "
                   "be shown : " +
                       base.shown
                 : packed + base.shown);
        return {.code = row.exit_code};
    }
    // Looked up on disk rather than taken from the commit state: the promise that the next run
    // completes the commit is made only while a record file is there for it to find.
    bool record_left = file_name_taken(base.files.commit_record);
    end_progress_line();
    console_write_error_line(
        std::string(undo ? "ka-vex: undone, the backups stand as the base, but "
                         : "ka-vex: packed, the new base is in place, but ") +
        end.line + (record_left ? "; the next run of ka-vex completes the commit : " : " : ") +
        base.shown);
    return {.code = row.exit_code};
}

// The commit is made and the screen takes nothing: the last steps are taken unless the run has
// taken them, and one line on standard error says what stands.
RunExit end_committed_unshown(RunBase& base) {
    CommitState& commit = base.commit;
    // commit.ended has three states. Unset means the last steps were not tried, so they are taken
    // now; true means they went through; false means they were tried and failed, and they are not
    // repeated.
    RunEnd end = !commit.ended   ? commit_finish(commit, base.files)
                 : *commit.ended ? run_end_done()
                                 : record_not_kept(commit.undo);
    // A clean finish still cannot exit as success here, because the user has seen no report: done
    // becomes unreported, with exit code k_exit_packed_unreported. An unfinished ending keeps its
    // kind and its own code.
    if (end.kind == RunEndKind::done) {
        end.kind = RunEndKind::unreported;
    }
    return end_on_standard_error(end, base);
}

// The screen could not be written: what the run did is said on standard error, as far as its
// commit went, and the run ends as the run-time error of the console's error.
RunExit end_screen_lost(RunBase& base, bool rolled_back) {
    // The commit point is tested first, since past it neither a rollback nor a message of an
    // unchanged base would be true.
    CommitState& commit = base.commit;
    if (commit.committed) {
        return end_committed_unshown(base);
    }
    // The number has to be read before it is cleared, as it becomes the exit code of the run-time
    // error returned at the end.
    int error = console_pending_error();
    console_clear_pending_error();
    if (commit.under_way) {
        bool done = roll_back(base);
        console_write_error_line(done ? rolled_back_line(base.shown) : files_left_line(base.shown));
    } else if (rolled_back) {
        // A rollback already made by run_end_take has cleared under_way, so only the flag passed
        // in tells this case from a run that had changed nothing.
        console_write_error_line(rolled_back_line(base.shown));
    } else if (!console_quiet()) {
        // Under --quiet the run-time error's own line says it on standard error.
        console_write_error_line(k_nothing_changed_line);
    }
    // The location makes run_end leave through the run-time error halt instead of a plain exit.
    return {.code = error, .location = k_site_console_write};
}

// Runs after the folder is settled, so what the line says about the base is already the case when
// it appears. A failed write is not returned; run_end_take asks the console for it afterwards.
void write_line(const RunEnd& end, const RunEndRow& row) {
    switch (row.line) {
        case EndLine::screen:
            if (!end.line.empty()) {
                console_write_line(end.line);
            }
            return;
        // The two alert kinds differ only in the flag passed on: true ends the line, false leaves
        // the cursor behind the text.
        case EndLine::alert:
        case EndLine::alert_mid_line:
            if (!end.line.empty()) {
                end_progress_line();
                console_write_alert(end.line, row.line == EndLine::alert);
            }
            return;
        // For an index that could not be made this gives the bell, an empty line, "Error Opening
        // New Index file!" without a line end, then the failed-pack line from end.after. Because
        // the first alert leaves its line open, it has to be ended before the second.
        case EndLine::bell_first:
            end_progress_line();
            console_beep();
            console_new_lines(1);
            console_write_alert(end.line, false);
            if (!end.after.empty()) {
                end_progress_line();
                console_write_alert(end.after);
            }
            return;
        // Neither writes here: run_end_take hands standard_error rows to end_on_standard_error
        // before reaching this point, and the text of a report comes from the run-time error halt
        // in run_end.
        case EndLine::standard_error:
        case EndLine::report:
            return;
    }
}

// Registered as an exit handler, so it also runs on a normal exit, where g_end_taken makes it
// return at once. A null base means that no run was installed.
void last_resort() {
    if (g_end_taken || g_base == nullptr) {
        return;
    }
    CommitState& commit = g_base->commit;
    // Past the commit point neither branch applies: the new base stands and its files are not
    // touched from here.
    if (commit.under_way && !commit.committed) {
        roll_back(*g_base);
        if (console_output_failed()) {
            console_write_error_line(rolled_back_line(g_base->shown));
        }
    } else if (!commit.committed && console_output_failed() && !console_quiet()) {
        console_write_error_line(k_nothing_changed_line);
    }
}

// The file layer's failure, as it happens: its line where the screen stands (a DOS error line
// follows whatever the line holds, as the old layer's did).
void show_failure(const DosFailure& failure) {
    if (failure.operation == DosOperation::allocate) {
        console_write_alert(run_end_failure_line(failure));
    } else {
        console_emit_alert(run_end_failure_line(failure));
    }
}

}  // namespace

// Each part speaks only when its field is set, so a finish that met nothing unusual writes
// nothing. Backups set aside share one line with their names joined, while files moved aside get a
// line each.
void run_end_say_acted(const FolderActed& acted, const BaseFiles& files) {
    if (acted.backup_written) {
        console_write_alert(
            "Another program wrote to the base during the commit; the backup holds that write : " +
            dos_shown_name(files.backup_name));
    }
    if (acted.index_backup_written) {
        console_write_alert(
            "Another program wrote to the index during the commit; the backup holds that write : " +
            dos_shown_name(files.index_backup));
    }
    if (!acted.set_aside.empty()) {
        console_write_alert(
            std::string(acted.set_aside_damaged
                            ? "Set aside the backups of the last pack, the original it found "
                              "damaged; look at them before you delete them : "
                            : "Set aside the backups of the last pack, another program changed "
                              "them since; look at them before you delete them : ") +
            folder_state_names_text(acted.set_aside));
    }
    for (const std::string& kept : acted.moved_aside) {
        console_write_alert(
            "Kept a file of a run that stands under no other name; look at it before you delete "
            "it : " +
            kept);
    }
}

ShownCase run_end_shown_case() {
    return console_quiet() ? ShownCase::as_typed : ShownCase::upper;
}

// The done row takes its code from the value, so a run can succeed in form and still exit with a
// code of its own.
RunEnd run_end_done(int exit_code, std::string line) {
    return {.kind = RunEndKind::done,
            .line = std::move(line),
            .code = exit_code,
            .location = {},
            .after = {}};
}

RunEnd run_end_stop(std::string line) {
    return run_end_of(RunEndKind::stopped, std::move(line));
}

RunEnd run_end_interrupted(std::string line) {
    return run_end_of(RunEndKind::interrupted, std::move(line));
}

// run_end recognises a run-time error by its location, not by its kind: with both words 0 the
// process would leave by the plain exit, without the framed report.
RunEnd run_end_runtime_error(int error_number, RuntimeLocation location) {
    return {.kind = RunEndKind::runtime_error,
            .line = {},
            .code = error_number,
            .location = location,
            .after = {}};
}

// The success code set here is not what the process exits with for the kinds built this way: stops
// and unfinished runs use their row's code, an interruption the signal's, and a lost screen the
// console's error.
RunEnd run_end_of(RunEndKind kind, std::string line) {
    return {
        .kind = kind, .line = std::move(line), .code = k_exit_success, .location = {}, .after = {}};
}

// An interruption ignores the reason. With shown "MAIL" and reason "disk full" a failure reads
// "Pack failed, base left as it was : MAIL (disk full)"; an empty reason drops the brackets too.
RunEnd run_end_failed_pack(const std::string& shown, const std::string& reason, bool interrupted) {
    if (interrupted) {
        return run_end_interrupted("Pack interrupted, base left as it was : " + shown);
    }
    return run_end_stop("Pack failed, base left as it was : " + shown +
                        (reason.empty() ? "" : " (" + reason + ")"));
}

// The text is a clause, not a full line: end_on_standard_error puts it after "but " and adds the
// base's name, so it should carry neither.
RunEnd run_end_unfinished(std::string what) {
    return run_end_of(RunEndKind::unfinished, std::move(what));
}

RunEnd run_end_screen_lost() {
    return run_end_of(RunEndKind::screen_lost);
}

// Only looks at the pending error and leaves it set, because end_screen_lost needs the number
// later for the exit code.
std::optional<RunEnd> run_end_if_screen_lost() {
    if (console_pending_error() != 0) {
        return run_end_screen_lost();
    }
    return std::nullopt;
}

// At least one of base and index should be true, or the line ends without a name. With both, the
// names are joined as "A and B"; with the index alone, no " and " is put before it.
std::string run_end_backups_kept_line(const BaseFiles& files, bool base, bool index,
                                      std::string_view reason) {
    std::string names = base ? dos_shown_name(files.backup_name) : "";
    if (index) {
        names += (names.empty() ? "" : " and ") + dos_shown_name(files.index_backup);
    }
    return "Backups kept, " + std::string(reason) + " : " + names;
}

// As a stop it exits with k_exit_stop and has a roll_back row. What keeps run_end_take from
// working on the folder again is commit.ended, which commit_finish has set by the time the backups
// are judged.
RunEnd run_end_backups_kept(const BaseFiles& files, bool base, bool index,
                            std::string_view reason) {
    return run_end_stop(run_end_backups_kept_line(files, base, index, reason));
}

// Action "open", shown "MAIL" and why "not found" give "Unable to open : MAIL (not found)".
std::string run_end_unable_line(std::string_view action, std::string_view shown,
                                std::string_view why) {
    std::string line = "Unable to " + std::string(action) + " : " + std::string(shown);
    if (!why.empty()) {
        line += " (" + std::string(why) + ")";
    }
    return line;
}

std::string run_end_unable_line(std::string_view action, std::string_view shown,
                                const DosFailure& failure) {
    return run_end_unable_line(action, shown, dos_failure_text(failure));
}

// The failure's text and the advice are passed as part of the action, not as the why, so that the
// base's name still closes the line.
std::string run_end_owner_not_kept_line(const DosFailure& failure, const std::string& shown) {
    return run_end_unable_line(
        "pack, the packed files could not keep the old files' owner and "
        "group (" +
            dos_failure_text(failure) +
            "), the old files are back; run ka-vex as the owner of the "
            "files, or as root with the right to give files away",
        shown);
}

// Only chooses the ending and touches no file; the rollback follows in run_end_take. Statuses that
// leave no base or index opened name the file concerned, the others report the pack as failed on
// the base.
RunEnd pack_status_end(PackStatus status, const RunBase& base, const DosFailure& failure,
                       std::string_view reason) {
    const std::string& shown = base.shown;
    switch (status) {
        case PackStatus::packed:
            return run_end_done();
        case PackStatus::base_not_opened:
            return run_end_stop(run_end_unable_line("open", shown, failure));
        case PackStatus::base_not_made:
            return run_end_failed_pack(shown, dos_failure_reason(failure), false);
        case PackStatus::index_not_opened:
            return run_end_stop(
                run_end_unable_line("open", dos_shown_name(base.files.index_name), failure));
        // Two texts are needed here, so the failed-pack ending is built only for its line and its
        // kind is dropped; the kind index_not_made decides how both are written.
        case PackStatus::index_not_made: {
            RunEnd end = run_end_of(RunEndKind::index_not_made, "Error Opening New Index file!");
            end.after = run_end_failed_pack(shown, dos_failure_reason(failure), false).line;
            return end;
        }
        case PackStatus::owner_not_kept:
            return run_end_stop(run_end_owner_not_kept_line(failure, shown));
        case PackStatus::console_failed:
            return run_end_screen_lost();
        // A reason from the caller outranks the file layer's, which is used only when none is
        // given.
        case PackStatus::failed:
            return run_end_failed_pack(
                shown, reason.empty() ? dos_failure_reason(failure) : std::string(reason), false);
        case PackStatus::interrupted:
            return run_end_failed_pack(shown, "", true);
    }
    // Reached only by a value outside the enumeration, which is treated as a failure without a
    // reason.
    return run_end_failed_pack(shown, "", false);
}

RunEnd commit_outcome_end(CommitOutcome outcome, const RunBase& base) {
    const CommitState& commit = base.commit;
    const std::string& shown = base.shown;
    std::string index = dos_shown_name(base.files.index_name);
    std::string reason = commit_failure_reason(commit);
    // Built before the switch because several outcomes share it: a plain failure, a refused undo
    // and any value outside the enumeration.
    RunEnd failed =
        commit.undo
            ? run_end_stop("Undo failed, the base and its backups left as they were : " + shown +
                           (reason.empty() ? "" : " (" + reason + ")"))
            : run_end_failed_pack(shown, reason, false);
    switch (outcome) {
        case CommitOutcome::committed:
            return run_end_done();
        case CommitOutcome::failed:
            return failed;
        // A refused rename in a pack ends as a run-time error, with commit.refusal as its number
        // and exit code; in an undo it is an ordinary failure with a stop's code.
        case CommitOutcome::refused:
            if (commit.undo) {
                return failed;
            }
            return run_end_runtime_error(commit.refusal, k_site_commit_rename);
        case CommitOutcome::interrupted:
            if (commit.undo) {
                return run_end_interrupted(
                    "Undo interrupted, the base and its backups left as they were : " + shown);
            }
            return run_end_failed_pack(shown, "", true);
        case CommitOutcome::base_changed:
        case CommitOutcome::index_changed: {
            // Used by the pack's line alone, which names the file that changed; the undo's line
            // names the base for both outcomes.
            const std::string& file = outcome == CommitOutcome::base_changed ? shown : index;
            if (commit.undo) {
                return run_end_stop("Undo stopped, another program changed the file (" +
                                    commit.change + "), run ka-vex --undo again : " + shown);
            }
            return run_end_stop(
                "Pack rolled back, another program changed the file while it was packed (" +
                commit.change + "), run ka-vex again : " + file);
        }
        // A stop although the commit stands, so the exit code is k_exit_stop. If the commit is
        // still under way, run_end_take calls roll_back, which sees committed set and records the
        // result in commit.ended, and the run is not counted as rolled back.
        case CommitOutcome::index_changed_after:
            return run_end_stop(
                commit.undo
                    ? "Undone, but another program changed the index during the commit (" +
                          commit.change + "); it is left as it stands : " + index
                    : "Packed, but another program changed the index during the commit (" +
                          commit.change +
                          "); it is left as it stands, run ka-vex again to rebuild it : " + index);
        case CommitOutcome::unfinished:
            return run_end_unfinished(
                "a rename, a folder sync or a look at a file after the commit failed");
    }
    return failed;
}

// Call it only past the commit point and with commit.record set, since the record is dereferenced
// unchecked. Storing the result in commit.ended is what stops end_committed_unshown from taking
// the same steps twice.
RunEnd commit_finish(CommitState& commit, const BaseFiles& files) {
    commit.ended =
        folder_state_finish_end(files, *commit.record, commit.delete_backups, commit.acted);
    commit_check_backups(commit, files);
    if (console_output_abandoned()) {
        return run_end_of(RunEndKind::unreported);
    }
    return *commit.ended ? run_end_done() : record_not_kept(commit.undo);
}

RunEnd commit_kept_backups_end(const FolderActed& acted, const BaseFiles& files,
                               std::string_view changed_reason) {
    // No kept backup means nothing to report, which also ensures that the line built below has at
    // least one name.
    if (!acted.base_kept && !acted.index_kept) {
        return run_end_done();
    }
    std::string reason = std::string(changed_reason);
    // The more specific cause wins: unreadable backups first, then a failed deletion with its own
    // reason, and the caller's changed_reason only when neither applies.
    if (acted.kept_unread) {
        reason = k_backups_unread;
    } else if (acted.deletion_failure) {
        reason = "their deletion failed (" + dos_failure_reason(*acted.deletion_failure) + ")";
    }
    return run_end_backups_kept(files, acted.base_kept, acted.index_kept, reason);
}

std::string run_end_failure_line(const DosFailure& failure) {
    if (failure.operation == DosOperation::allocate) {
        return "dos_getmem: can't allocate " + std::to_string(failure.bytes) + " bytes.";
    }
    return "DOS error [" + dos_failure_text(failure) + "] on " + failure.name;
}

// Call it once the RunBase is in its final place, since its address is kept. Until then an early
// exit finds no base and the last resort does nothing.
void run_end_install(RunBase& base) {
    g_base = &base;
    dos_set_failure_handler(show_failure);
    runtime_error_install(last_resort);
}

RunExit run_end_take(const RunEnd& end, RunBase& base) {
    g_end_taken = true;
    const RunEndRow& row = k_run_ends[static_cast<size_t>(end.kind)];
    if (row.line == EndLine::standard_error) {
        return end_on_standard_error(end, base);  // the commit is made: nothing is settled here
    }
    // Tested before the rollback below, because end_screen_lost makes its own and reports it on
    // standard error, where the line can still be seen.
    if (end.kind == RunEndKind::screen_lost || console_pending_error() != 0) {
        return end_screen_lost(base, false);
    }
    CommitState& commit = base.commit;
    bool rolled_back = false;
    // A set commit.ended, true or false, means the last steps were already tried, so the folder is
    // left as it is.
    if (row.settle == EndSettle::roll_back && commit.under_way && !commit.ended) {
        // Past the commit point the same call completes rather than reverts, so only an
        // uncommitted run counts as rolled back if the screen is lost later.
        rolled_back = !commit.committed;
        bool done = roll_back(base);
        // A report row writes no line of its own here, so the open progress line is ended for it
        // only when one of these findings is about to be told.
        bool acted = !commit.acted.moved_aside.empty() || commit.acted.backup_written;
        if (row.line != EndLine::report || acted) {
            end_progress_line();
        }
        run_end_say_acted(commit.acted, base.files);  // a file kept aside before the line
        if (!done) {
            console_write_alert(
                "The files of this run are left beside the base; the next run deletes them : " +
                base.shown);
        }
    }
    // The alerts above may have failed themselves, so the console is asked before the ending's
    // line and once more after it; either failure turns the ending into a lost screen.
    if (console_pending_error() == 0) {
        write_line(end, row);
    }
    if (console_pending_error() != 0) {
        return end_screen_lost(base, rolled_back);
    }
    switch (row.code) {
        case EndCode::value:
            return {.code = end.code, .location = end.location};
        case EndCode::fixed:
            return {.code = row.exit_code};
        // The signal is read now rather than stored in the ending: an interrupt, signal 2, gives
        // 128 + 2 = 130.
        case EndCode::signal:
            return {.code = k_exit_signal_base + runtime_signal_pending()};
    }
    return {.code = row.exit_code};
}

void run_end(const RunEnd& end, RunBase& base) {
    RunExit taken = run_end_take(end, base);
    // Either word being nonzero is enough to choose the run-time error halt; neither call returns,
    // as the declaration promises.
    if (taken.location.segment != 0 || taken.location.offset != 0) {
        runtime_error_halt(taken.code, taken.location);
    }
    runtime_exit(taken.code);
}
