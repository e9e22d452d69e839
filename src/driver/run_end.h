// How a run ends. Every end of the process is decided in the driver and comes through these
// routines, but for those the run-time library decides where they arise: no memory for a block
// (exit code 99) and a screen that cannot be written outside the pack loop (the run-time error
// report; in the pack loop it is a status the pack returns, and the driver ends the run). After
// the commit point a screen that cannot be written ends the run as packed, its report not shown
// (run_end_committed). An ending that
// must undo a pack does it here, on its way to the exit, before its line; once the commit point
// is passed nothing is undone any more. The one exit handler, installed at start-up by
// run_end_install, is a last resort for the ends that arise elsewhere: while a pack is under way
// (run_end_arm) and not yet committed it deletes the run's own files, moving none.
// Convention: none of these returns, but for run_end_install, run_end_arm, run_end_disarm and
// run_end_committed.
#pragma once

#include <string>
#include <string_view>

#include "console/runtime_error.h"
#include "driver/commit.h"
#include "pack/pack_loop.h"

// Makes the last resort the first exit handler of the process, for the whole run.
void run_end_install();
// From now on, until run_end_disarm, an end the driver did not see coming deletes what the run
// made beside the base (folder_state_remove): its temporaries and the backup names it gave.
void run_end_arm(const BaseFiles& files, const std::string& display);
// Ends the last resort: nothing of the run is to be deleted at its end any more.
void run_end_disarm();
// The commit point is passed: the last resort ends, and a screen that can no longer be written
// ends the run as packed (run_end_packed_unreported), once the commit's last steps are taken
// (with delete_backups, N's deletion of the backups).
void run_end_committed(const std::string& display, CommitState& commit, bool delete_backups);

// Ends the process with the exit code.
[[noreturn]] void run_end(int exit_code);
// Writes the line, then ends with exit code 1.
[[noreturn]] void run_stop(std::string_view line);
// Writes the text without a line end, then ends with exit code 1.
[[noreturn]] void run_stop_without_line_end(std::string_view text);
// Ends with 128 + the number of the signal that has arrived.
[[noreturn]] void run_end_interrupted();
// Ends as a run-time error: the framed report, the error number as the exit code.
[[noreturn]] void run_end_runtime_error(int error_number, RuntimeLocation location);
// Ends a pack that failed or was interrupted and changed nothing: a line says so, and the exit
// code is 1, or 128 + the signal number. A pack whose screen failed ends as the run-time error of
// the console's pending error instead.
[[noreturn]] void run_end_failed_pack(const std::string& display, PackStatus status);
// The same for a pack under way, before its commit point: first rolls it back (commit_roll_back),
// so that the old files stand under their names and nothing of the run is left.
[[noreturn]] void run_end_undo_failed_pack(CommitState& commit, const BaseFiles& files,
                                           const std::string& display, PackStatus status);
// The same, ending with the line instead (a file that cannot be opened or made); exit code 1.
[[noreturn]] void run_end_undo_stop(CommitState& commit, const BaseFiles& files,
                                    std::string_view line);
// The same for a signal: the line, then exit code 128 + the signal.
[[noreturn]] void run_end_undo_interrupted(CommitState& commit, const BaseFiles& files,
                                           std::string_view line);
// Ends a pack under way, before its commit point, as a run-time error (a backup name the system
// refused, with its DOS code; an unexpected error): undoes it first.
[[noreturn]] void run_end_undo_runtime_error(CommitState& commit, const BaseFiles& files, int code,
                                             RuntimeLocation location);
// Ends a pack whose new index could not be made: a bell, an empty line, "Error Opening New
// Index file!" without a line end; the pack is undone first; exit code 1.
[[noreturn]] void run_end_index_not_made(CommitState& commit, const BaseFiles& files);
// Ends a pack that found the file shown as file_shown changed by another program before its
// commit point: the pack is undone, leaving that file as it stands; a line says what changed,
// exit 1.
[[noreturn]] void run_end_changed(CommitState& commit, const BaseFiles& files,
                                  const std::string& file_shown);
// Ends a pack whose index another program changed between the commit point and the index's
// rename: the run's files go, the packed base stays and the index as it stands; exit 1.
[[noreturn]] void run_end_index_changed_after(CommitState& commit, const BaseFiles& files,
                                              const std::string& index_shown);
// Ends a committed pack whose commit could not be completed (a rename or a folder sync after
// the commit point failed, or the record could not be deleted): one line on standard error
// saying what, and, while the commit record still stands, that the next run completes the
// commit; exit code k_exit_packed_unfinished. With undo the line speaks of the undo.
[[noreturn]] void run_end_unfinished(const BaseFiles& files, const std::string& display,
                                     std::string_view what, bool undo);
// The reason N gives for backups it kept because it could not read them to check them.
inline constexpr std::string_view k_backups_unread =
    "they could not be read to be checked against the pack's record";
// Ends a run whose N option kept backups, for the reason: one line naming them, exit code 1.
[[noreturn]] void run_end_backups_kept(const BaseFiles& files, bool base, bool index,
                                       std::string_view reason);
// Ends a committed run whose report could not be shown (a signal while its output could take
// nothing, or a screen that could not be written): one line on standard error, of a pack or of
// an undo, exit code k_exit_packed_unreported.
[[noreturn]] void run_end_packed_unreported(const std::string& display, bool undo);
