// How a run ends. The routines that prepare, pack and commit, undo, dry-run and check return
// their ending as a value (RunEnd); run_end acts on it in one place, by the table k_run_ends:
// first what the run's folder needs (the rollback of a commit under way and not yet made), then
// the line, then the exit. A screen write that fails is recorded by the console and the run asks
// for it (run_end_screen_lost) after its writes; its ending depends on how far the commit went:
// before anything was made the run-time error report of the console's error, before the commit
// point the rollback and one line on standard error, after it the packed base stands and the
// run ends as packed, its report not shown.
// The last resort, the first exit handler of the process, covers the one end that arises
// elsewhere: no memory for a block (dos_getmem). Before the commit point it rolls the run back.
// Convention: run_end, the run-time error halt and the out-of-memory halt are the only places
// the process ends; every other routine returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/runtime_error.h"
#include "pack/pack_loop.h"
#include "pack/pack_records.h"
#include "safety/base_names.h"
#include "safety/commit.h"

enum class RunEndKind {
    done,              // the run did what it was asked: its line, if any; the value's exit code
    stopped,           // a stop: the line as an alert; exit 1
    stopped_mid_line,  // the same, the line left without a line end
    interrupted,       // a signal: the line as an alert, if any; 128 + the signal
    index_not_made,    // a bell, an empty line, the line without a line end, then the value's
                       // after on a line of its own (when given); exit 1
    no_memory,         // the line as an alert; exit 99
    runtime_error,     // the framed report of the value's error number and location
    screen_lost,       // the screen could not be written: see above
    unfinished,        // committed, a later step failed: a line on standard error; exit 97
    unreported,        // committed, its line or report could not be shown: the same; exit 98
};

// What happened, its line, and for some kinds a number: the exit code of done, the error number
// of runtime_error. Whether a rollback or a finish is due is read from the run's commit.
struct RunEnd {
    RunEndKind kind = RunEndKind::done;
    std::string line;
    int code = k_exit_success;
    RuntimeLocation location{};
    std::string after;  // index_not_made: the line that follows on a line of its own
};

// How a kind of ending settles the run's folder first.
enum class EndSettle {
    none,       // nothing: the folder is left for the next run (or needs nothing)
    roll_back,  // while the run's commit is under way and not ended: its folder is read against
                // its record and the action of its state is taken (a rollback before the commit
                // point, the index left as it stands after it), and what it did is said
};
// Where the ending's line goes.
enum class EndLine {
    screen,          // on the screen as a line (nothing when empty)
    alert,           // as an alert (standard error under --quiet), the open line ended first
    alert_mid_line,  // the same without a line end
    bell_first,      // a bell and an empty line, then the line as alert_mid_line
    standard_error,  // on standard error, whatever the mode
    report,          // none: the run-time error report
};
// Where the exit code comes from.
enum class EndCode {
    value,   // the value's code
    fixed,   // the row's code
    signal,  // 128 + the signal that has arrived
};

struct RunEndRow {
    RunEndKind kind;
    EndSettle settle;
    EndLine line;
    EndCode code;
    int exit_code;  // for EndCode::fixed
};

// The table, one row per kind, in the order of the enumeration.
extern const std::array<RunEndRow, 10> k_run_ends;

// The base a run works on, one of each: its files, how far its commit has gone, its path as
// every line shows it.
struct RunBase {
    BaseFiles files;
    CommitState commit;
    std::string shown;
};

// The endings, built.
RunEnd run_end_of(RunEndKind kind, std::string line = {});
RunEnd run_end_done(int exit_code = k_exit_success, std::string line = {});
RunEnd run_end_stop(std::string line);
RunEnd run_end_interrupted(std::string line = {});
RunEnd run_end_runtime_error(int error_number, RuntimeLocation location);
// A pack that failed or was interrupted: "Pack failed, base left as it was : BASE (REASON)", or
// "Pack interrupted, base left as it was : BASE".
RunEnd run_end_failed_pack(const std::string& shown, const std::string& reason, bool interrupted);
// A committed run whose last steps could not all be taken: what failed, as the line says it.
RunEnd run_end_unfinished(std::string what);
// The screen could not be written: the console's pending error.
RunEnd run_end_screen_lost();
// A screen write of the run failed since it began: the ending that follows (screen_lost), or
// none while the screen takes what it is given.
std::optional<RunEnd> run_end_if_screen_lost();

// The reason N gives for backups it kept because it could not read them to check them.
inline constexpr std::string_view k_backups_unread =
    "they could not be read to be checked against the pack's record";
// The line of backups that N kept, for the reason: "Backups kept, " the reason " : " their names.
std::string run_end_backups_kept_line(const BaseFiles& files, bool base, bool index,
                                      std::string_view reason);
// A run whose N option kept backups, for the reason: their line, exit code 1.
RunEnd run_end_backups_kept(const BaseFiles& files, bool base, bool index, std::string_view reason);

// The line of a file the run cannot use or a pack it refuses: "Unable to " action " : " the file
// as shown, and when why is given, " (" why ")" after it. The one builder of these lines.
std::string run_end_unable_line(std::string_view action, std::string_view shown,
                                std::string_view why = {});
// The same with the reason of a failure of the file layer.
std::string run_end_unable_line(std::string_view action, std::string_view shown,
                                const DosFailure& failure);

// The line of a pack whose new base or index could not be given the old file's owner and group
// (a file system that squashes root, a run without the right to give files away, an owner
// outside the files' group), for the failure dos_copy_owner left; shown is the base as shown.
// The run that shows it has put the old files back.
std::string run_end_owner_not_kept_line(const DosFailure& failure, const std::string& shown);
// The ending of a pack (or a dry run's pass) that did not go through, for its outcome and the
// failure of the file layer that goes with it: a base or index that could not be opened or made,
// the owner the new files could not keep, the screen lost, a signal, or a failure for the reason
// (the failure's own when none is given). What must be rolled back is read from the run's commit.
RunEnd pack_status_end(PackStatus status, const RunBase& base, const DosFailure& failure,
                       std::string_view reason = {});

// The ending of a commit that did not complete, for a pack or an undo (commit.undo).
RunEnd commit_outcome_end(CommitOutcome outcome, const RunBase& base);
// The last steps of a committed run: with commit.delete_backups N deletes the backups that
// hash as the record's old files, and the record becomes the note of the last pack (or undo).
// done when they went through and the output still takes what the run shows; else the ending.
RunEnd commit_finish(CommitState& commit, const BaseFiles& files);
// The ending of a committed run whose last steps kept a backup (it changed after the run read
// it, for changed_reason, or could not be read), or done.
RunEnd commit_kept_backups_end(const FolderActed& acted, const BaseFiles& files,
                               std::string_view changed_reason);

// How this run's lines show the names the user typed: as typed under --quiet, else upper-cased.
ShownCase run_end_shown_case();

// The lines about what a commit's last steps found: a write into the old files during the commit,
// files moved aside because they stand under no other name, backups set aside.
void run_end_say_acted(const FolderActed& acted, const BaseFiles& files);

// The line of a failure the file layer hands on as it happens: "DOS error [" text "] on " the
// file, or for a block that could not be had "dos_getmem: can't allocate N bytes.".
std::string run_end_failure_line(const DosFailure& failure);

// Makes the last resort the first exit handler of the process, for the run's base, and has the
// file layer's failures shown as they happen, each by its line (run_end_failure_line).
void run_end_install(RunBase& base);

// What an ending leaves for the process's end: the exit code, and the location of a run-time
// error (both words 0 for none).
struct RunExit {
    int code = k_exit_success;
    RuntimeLocation location{};
};
// Takes the ending: settles the run's folder as its row says, writes its line, and returns how
// the process ends. A screen lost on the way ends as screen_lost.
RunExit run_end_take(const RunEnd& end, RunBase& base);
// Takes the ending and ends the process.
[[noreturn]] void run_end(const RunEnd& end, RunBase& base);
