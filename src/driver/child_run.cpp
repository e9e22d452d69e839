#include "driver/child_run.h"

#include <csignal>
#include <cstddef>
#include <ctime>

namespace {

constexpr int k_stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int64_t k_wait_guard_ms = 1000;  // a SIGCHLD taken by someone else costs this at most

sigset_t g_mask_before;  // the signal mask before the signals were held
sigset_t g_open;         // the mask of the waits: the held signals reach their handlers
sigset_t g_stops;        // the three stop signals
std::vector<SignalHandling> g_handling_before;
bool g_holding = false;
ChildEntry g_entry = nullptr;
bool g_starting_piped = false;  // the run being started gets pipes: its process finds it set
// Each stop signal whose handler ran during a wait and that was not yet taken.
volatile std::sig_atomic_t g_arrived[3] = {0, 0, 0};

// The handler of the held signals, which reach it only during a wait: it remembers a stop signal
// and, like SIGCHLD's arrival, ends the wait.
void note_signal(int number) {
    for (size_t i = 0; i < 3; ++i) {
        if (k_stop_signals[i] == number) {
            g_arrived[i] = 1;
        }
    }
}

}  // namespace

void child_run_hold_signals() {
    sigset_t held;
    sigemptyset(&held);
    sigemptyset(&g_stops);
    for (int number : k_stop_signals) {
        sigaddset(&held, number);
        sigaddset(&g_stops, number);
    }
    sigaddset(&held, SIGCHLD);
    sigprocmask(SIG_BLOCK, &held, &g_mask_before);
    g_open = g_mask_before;
    for (int number : k_stop_signals) {
        sigdelset(&g_open, number);
    }
    sigdelset(&g_open, SIGCHLD);
    g_handling_before.clear();
    struct sigaction noting {};
    noting.sa_handler = note_signal;
    sigemptyset(&noting.sa_mask);
    for (int number : k_stop_signals) {
        SignalHandling before;
        before.number = number;
        sigaction(number, &noting, &before.action);
        g_handling_before.push_back(before);
    }
    // A SIGCHLD that is ignored would reap the runs before they are waited for; its handler only
    // ends a wait, and a run gets its handling as it was.
    SignalHandling child_ended;
    child_ended.number = SIGCHLD;
    sigaction(SIGCHLD, &noting, &child_ended.action);
    if (child_ended.action.sa_handler == SIG_IGN) {
        child_ended.action.sa_handler = SIG_DFL;
    }
    g_handling_before.push_back(child_ended);
    g_holding = true;
}

int child_run_stop_signal() {
    for (size_t i = 0; i < 3; ++i) {
        if (g_arrived[i] != 0) {
            g_arrived[i] = 0;
            return k_stop_signals[i];
        }
    }
    const timespec no_wait = {0, 0};
    siginfo_t info;
    int number = sigtimedwait(&g_stops, &info, &no_wait);
    return number > 0 ? number : 0;
}

bool child_run_output_piped() {
    return g_starting_piped;
}

void child_run_set_entry(ChildEntry entry) {
    g_entry = entry;
}

ChildProcess child_run_start(const std::vector<std::string>& arguments, bool piped,
                             const std::vector<int>& closed) {
    ChildStart start;
    start.arguments = arguments;
    start.entry = g_entry;
    start.piped = piped;
    start.closed = closed;
    if (g_holding) {
        // The run catches the stop signals as a run of its own does.
        start.handling = g_handling_before;
        start.mask = &g_mask_before;
    }
    start.failed_code = k_child_not_started;
    // The new process is a copy of this one: it finds the flag as it stood at its fork.
    g_starting_piped = piped;
    ChildProcess process = child_process_start(start);
    g_starting_piped = false;
    return process;
}

std::vector<int> child_run_wait(std::span<const int> pipes) {
    return child_process_wait(pipes, g_open, k_wait_guard_ms);
}
