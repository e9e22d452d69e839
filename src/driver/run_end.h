// How a run ends. Every end of the process is decided in the driver and comes through these
// routines, but for two that the run-time library decides where they arise: no memory for a
// block (exit code 99) and a screen that cannot be written (the run-time error report). Those
// end through runtime_exit and runtime_error_halt, which run run_end_cleanup first: it is
// installed once, at start-up, by run_end_install. So whatever ends the run, a pack that is
// under way is put back (or, once committed, finished) before the process ends.
// Convention: none of these returns, but for run_end_install and run_end_cleanup.
#pragma once

#include <string>
#include <string_view>

#include "console/runtime_error.h"
#include "pack/pack_loop.h"

// Makes run_end_cleanup the first exit handler of the process, for the whole run.
void run_end_install();
// Puts a pack that is under way back, or finishes one that committed: what every end runs
// first. When it put a pack back because the screen could not be written, says so on standard
// error.
void run_end_cleanup();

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
// Ends a pack that failed or was interrupted: the folder is put back, a line says so (and where
// the old files stand when they could not be put back), and the exit code is 1, or 128 + the
// signal number. A pack whose screen failed ends as the run-time error of the console's pending
// error instead (the folder put back first).
[[noreturn]] void run_end_failed_pack(const std::string& display, PackStatus status);
// Ends a pack whose new index could not be made: a bell, an empty line, "Error Opening New
// Index file!" without a line end; the folder is put back; exit code 1.
[[noreturn]] void run_end_index_not_made();
// Ends a pack that found the file shown as file_shown changed by another program before its
// commit: the folder is put back as that program left it, a line says what changed, exit 1.
[[noreturn]] void run_end_changed(const std::string& file_shown, const std::string& change);
// Ends a run whose N option kept backups, for the reason: one line naming them, exit code 1.
[[noreturn]] void run_end_backups_kept(const std::string& display, bool base, bool index,
                                       std::string_view reason);
// Ends a committed run whose report a signal cut short (its output could take nothing): one
// line on standard error, exit code k_exit_packed_unreported.
[[noreturn]] void run_end_packed_unreported(const std::string& display);
