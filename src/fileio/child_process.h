// Processes of this program's own runs: forks that enter the program again, with their output
// shared or taken through pipes of their own, waited for without a busy loop, signalled, and the
// bytes of their pipes passed on to the program's own standard output and error.
// Convention: the routines return what happened and show nothing. A start that fails returns
// no process and the DosFailure of the call that failed (named "the run's process"); the reads
// and writes say in their result whether they went through. Only the new process ends itself.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/dos_file.h"

// A signal's handling as the new process puts it back before the entry runs.
struct SignalHandling {
    int number = 0;
    struct sigaction action {};
};

// The program's entry sequence, run in the new process on the run's arguments (argv[0] is
// "ka-vex"); it ends the process itself.
using ChildEntry = void (*)(int argc, char** argv);

// How a run is started.
struct ChildStart {
    std::vector<std::string> arguments;    // after the program's name, which is "ka-vex"
    ChildEntry entry = nullptr;            // must be given
    bool piped = false;                    // standard output and error into pipes of their own
    std::vector<int> closed;               // descriptors the new process closes first
    const sigset_t* mask = nullptr;        // the mask the new process runs with; null: as it is
    std::vector<SignalHandling> handling;  // put back in the new process, before the mask
    int failed_code = 127;  // the new process's exit code when its output cannot be set up
};

// A started run: its process, and the read ends of its pipes (not blocking, closed on exec; -1
// when it shares the program's standard output and error).
struct ChildProcess {
    int64_t id = -1;  // -1: no process was made, failure says why
    int out = -1;
    int err = -1;
    DosFailure failure;
};

// Starts a run with the arguments in a new process, a fork that runs the entry, so that the run
// starts without loading the program again. Standard input is shared. In the new process the
// descriptors closed are closed, the handling, then the mask, put back first.
ChildProcess child_process_start(const ChildStart& start);

// How a run ended.
struct ChildExit {
    int64_t id = 0;     // the process; 0 when none has ended yet, -1 when no child is left
    int exit_code = 0;  // 128 + the signal when one killed it
    int killed_by = 0;  // the signal that killed it, or 0 when it exited
};
// Takes the ending of one child that has ended, without waiting.
ChildExit child_process_reap();
// Sends the signal to the process; false when the process is gone.
bool child_process_signal(int64_t id, int number);

// What a read of a pipe found.
enum class PipeRead {
    data,   // bytes were appended
    empty,  // nothing there now
    ended,  // the pipe's end: every writer has closed it (or it cannot be read)
};
// Appends up to most bytes of what the pipe holds now.
PipeRead child_process_read(int fd, std::string& into, size_t most);
// Writes all the bytes to the descriptor, going on after partial writes and interruptions;
// false when the descriptor takes no more (a closed pipe, a full disk).
bool child_process_write(int fd, std::string_view bytes);
// Releases a read end.
void child_process_close(int fd);

// Waits, with the signal mask set to open_mask for the wait alone, until one of the descriptors
// can be read (or is at its end), a signal's handler has run, or timeout_ms have passed. Returns
// the descriptors that can be read now (none after a signal or the timeout).
std::vector<int> child_process_wait(std::span<const int> fds, const sigset_t& open_mask,
                                    int64_t timeout_ms);
