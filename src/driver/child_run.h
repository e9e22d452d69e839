// Runs of this program itself in processes of their own, and the signals that stop a list of
// such runs: from child_run_hold_signals on, SIGINT, SIGTERM and SIGHUP are taken by the list,
// not by the run's own handler, and passed on by the list to the runs under way, which end (and
// undo their packs) by themselves.
// Convention: the routines return what happened; they show nothing and never end the process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "console/exit_codes.h"
#include "fileio/child_process.h"

// From now on the three stop signals and SIGCHLD are held for child_run_wait and
// child_run_stop_signal instead of reaching the run's handlers; a run started later gets the
// signal mask and the handling of the three that stood before this call.
void child_run_hold_signals();
// A stop signal that has arrived and was not yet taken (taking it), or 0.
int child_run_stop_signal();
// From now on a run starts in a new process that runs entry, the program's entry sequence, on
// its arguments (child_process_start); to be set before the first run.
void child_run_set_entry(ChildEntry entry);
// Starts a run of the program with the arguments (child_process_start), with the signals as
// they stood before they were held; with piped its standard output and error go into pipes of
// its own, else they are the list's; the new process first closes the descriptors of closed.
// A new process whose output cannot be set up ends with k_child_not_started.
ChildProcess child_run_start(const std::vector<std::string>& arguments, bool piped,
                             const std::vector<int>& closed);
// In a run's new process: whether its standard output and error go into the list's pipes.
bool child_run_output_piped();
// Waits until one of the pipes can be read, a run ends, a stop signal arrives, or a second has
// passed; returns the pipes that can be read (child_process_wait).
std::vector<int> child_run_wait(std::span<const int> pipes);
