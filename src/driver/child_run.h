// Runs of this program itself in a process of its own, one at a time, and the signals that stop
// a list of such runs: SIGINT, SIGTERM and SIGHUP are taken by the waiting process, not by a
// handler, and passed on to the run under way, which ends (and undoes its pack) by itself.
// Convention: the routines return what happened; they show nothing and never end the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/exit_codes.h"

// From now on the three stop signals and SIGCHLD are held for child_run_wait and
// child_run_stop_signal instead of reaching their handlers; a run started later gets the
// signal mask and the handling of the three that stood before this call.
void child_run_hold_signals();
// The stop signal that has arrived and was not yet taken (taking it), or 0.
int child_run_stop_signal();
// Starts the program that is running (/proc/self/exe) with the arguments, never through a
// shell; standard input, output and error are shared. Returns the process id, or -1 when no
// process could be made (errno tells why). When the program cannot be started in the new
// process, that process writes a line on standard error and ends with k_child_not_started.
int64_t child_run_start(const std::vector<std::string>& arguments, const std::string& alert_prefix);
// How a run ended: its exit code, or the signal that killed it.
struct ChildEnd {
    int exit_code = 0;  // 128 + the signal when one killed it
    int killed_by = 0;  // the signal that killed it, or 0 when it exited
};
// Waits until the run ends and returns how. A stop signal that arrives meanwhile is passed on
// to it and its number left in stop_signal (the first one, when several arrive).
ChildEnd child_run_wait(int64_t process_id, int& stop_signal);
