#include "driver/child_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "console/runtime_error.h"

namespace {

constexpr int k_stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t g_mask_before;  // the signal mask before the signals were held
sigset_t g_held;         // the stop signals and SIGCHLD
struct sigaction g_handling_before[3];
bool g_holding = false;

bool is_stop_signal(int number) {
    for (int stop : k_stop_signals) {
        if (number == stop) {
            return true;
        }
    }
    return false;
}

// Writes the whole text to standard error with no allocation: it runs in the new process,
// between fork and exec, where only such calls are safe.
void write_raw(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace

void child_run_hold_signals() {
    sigemptyset(&g_held);
    for (int number : k_stop_signals) {
        sigaddset(&g_held, number);
    }
    sigaddset(&g_held, SIGCHLD);
    // A SIGCHLD that is ignored would reap the runs before they are waited for.
    std::signal(SIGCHLD, SIG_DFL);
    for (size_t i = 0; i < 3; ++i) {
        sigaction(k_stop_signals[i], nullptr, &g_handling_before[i]);
    }
    sigprocmask(SIG_BLOCK, &g_held, &g_mask_before);
    g_holding = true;
}

int child_run_stop_signal() {
    const timespec no_wait = {0, 0};
    siginfo_t info;
    sigset_t stops = g_held;
    sigdelset(&stops, SIGCHLD);
    int number = sigtimedwait(&stops, &info, &no_wait);
    return number > 0 ? number : 0;
}

int64_t child_run_start(const std::vector<std::string>& arguments,
                        const std::string& alert_prefix) {
    // Everything the new process needs is made before the fork: after it, only calls that
    // allocate nothing run there.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    std::string program_name = "ka-vex";
    argv.push_back(program_name.data());
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::string not_started = alert_prefix + "the program could not be started again (errno ";
    pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    // The new process: the handling of the stop signals and the mask as they stood before the
    // list held them, so that the run catches them as a run of its own does.
    if (g_holding) {
        for (size_t i = 0; i < 3; ++i) {
            sigaction(k_stop_signals[i], &g_handling_before[i], nullptr);
        }
        sigprocmask(SIG_SETMASK, &g_mask_before, nullptr);
    }
    ::execv("/proc/self/exe", argv.data());
    char number[16];
    char* end = number + sizeof number;
    *--end = '\0';
    for (int error = errno;;) {
        *--end = static_cast<char>('0' + error % 10);
        error /= 10;
        if (error == 0) {
            break;
        }
    }
    write_raw(not_started.c_str());
    write_raw(end);
    write_raw(")\n");
    ::_exit(k_child_not_started);
}

ChildEnd child_run_wait(int64_t process_id, int& stop_signal) {
    pid_t pid = static_cast<pid_t>(process_id);
    for (;;) {
        int status = 0;
        pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            if (WIFEXITED(status)) {
                return {WEXITSTATUS(status), 0};
            }
            return {k_exit_signal_base + WTERMSIG(status), WTERMSIG(status)};
        }
        if (ended < 0 && errno != EINTR) {
            return {k_exit_stop, 0};  // no such child: nothing is left to wait for
        }
        // The SIGCHLD of the run's end, or a stop signal to pass on; the second's timeout only
        // guards against a SIGCHLD taken by someone else.
        const timespec a_while = {1, 0};
        siginfo_t info;
        int number = sigtimedwait(&g_held, &info, &a_while);
        if (number > 0 && is_stop_signal(number)) {
            if (stop_signal == 0) {
                stop_signal = number;
            }
            ::kill(pid, number);
        }
    }
}
