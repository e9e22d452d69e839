/*
 * Forks the running program and enters it again through a given function, without exec. A start
 * prepares arguments and pipes before the fork; the new process then sets up its descriptors,
 * signals and output, while the parent keeps just the read ends. Waiting, reading and reaping are
 * separate calls, because a pipe's end and a process's end are two events that can come in either
 * order. Nothing is remembered between calls, so the caller holds the process ids and descriptors
 * and must close the read ends.
 */
#include "fileio/child_process.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "fileio/system_call.h"

namespace {

constexpr std::string_view k_process_name = "the run's process";

DosFailure failure_of(int system_error) {
    return {.operation = DosOperation::process,
            .code = dos_error_code(system_error),
            .system_error = system_error,
            .name = std::string(k_process_name)};
}

// Makes the descriptor the standard one; false with errno.
bool become(int fd, int standard) {
    return fd == standard || ::dup2(fd, standard) >= 0;  // equal: a closed one was reused
}

// The new process, from the fork on. Never returns: the entry ends the process.
[[noreturn]] void run_new_process(const ChildStart& start, std::vector<char*>& argv,
                                  const int* out_pipe, const int* err_pipe) {
    for (int fd : start.closed) {
        ::close(fd);
    }
    for (const SignalHandling& entry : start.handling) {
        ::sigaction(entry.number, &entry.action, nullptr);
    }
    // The mask comes after the handling: a pending signal that it unblocks is delivered at once
    // and must meet the restored handling, not the one inherited from the parent.
    if (start.mask != nullptr) {
        ::sigprocmask(SIG_SETMASK, start.mask, nullptr);
    }
    if (start.piped) {
        if (!become(out_pipe[1], STDOUT_FILENO) || !become(err_pipe[1], STDERR_FILENO)) {
            ::_exit(start.failed_code);
        }
        // The originals go once they are duplicated, since a spare write end would keep the reader
        // from seeing the pipe's end. Numbers up to 2 stay open, as they may be the standard
        // descriptors just set up.
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd > STDERR_FILENO) {
                ::close(fd);
            }
        }
    }
    // The closing null is not counted: two arguments make four entries in argv and an argc of 3.
    start.entry(static_cast<int>(argv.size()) - 1, argv.data());
    ::_exit(start.failed_code);  // not reached: the entry ends the process
}

void close_pair(int* ends) {
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0) {
            ::close(ends[i]);
            ends[i] = -1;
        }
    }
}

// A pipe whose read end does not block; false with errno. Both ends are marked to be closed on
// exec, so that nothing the program starts otherwise holds them.
bool make_pipe(int* ends) {
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    int flags = ::fcntl(ends[0], F_GETFL);
    if (flags < 0 || ::fcntl(ends[0], F_SETFL, flags | O_NONBLOCK) != 0) {
        int error = errno;
        close_pair(ends);
        errno = error;
        return false;
    }
    return true;
}

}  // namespace

ChildProcess child_process_start(const ChildStart& start) {
    ChildProcess child;
    if (start.entry == nullptr) {
        child.failure = failure_of(EINVAL);
        return child;
    }
    // The new process runs the entry on copies of the arguments.
    std::vector<std::string> copies = start.arguments;
    // These pointers lead into program_name and copies, so neither may change or go away before
    // the entry has run.
    std::vector<char*> argv;
    std::string program_name = "ka-vex";
    argv.push_back(program_name.data());
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // If the second pipe fails, make_pipe has left no end of it open, so out_pipe alone needs
    // closing; if the first fails, its ends are -1 and are skipped.
    if (start.piped && (!make_pipe(out_pipe) || !make_pipe(err_pipe))) {
        child.failure = failure_of(errno);
        close_pair(out_pipe);
        return child;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        run_new_process(start, argv, out_pipe, err_pipe);
    }
    // Saved at once, because the closes below may overwrite errno.
    int fork_error = errno;
    if (start.piped) {
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
    }
    if (pid < 0) {
        if (start.piped) {
            ::close(out_pipe[0]);
            ::close(err_pipe[0]);
        }
        child.failure = failure_of(fork_error);
        return child;
    }
    child.id = pid;
    if (start.piped) {
        child.out = out_pipe[0];
        child.err = err_pipe[0];
    }
    return child;
}

ChildExit child_process_reap() {
    int status = 0;
    pid_t ended = system_call_retried([&] { return ::waitpid(-1, &status, WNOHANG); });
    if (ended < 0) {
        return {-1, 0, 0};  // no child is left to wait for
    }
    if (ended == 0) {
        return {};
    }
    if (WIFEXITED(status)) {
        return {ended, WEXITSTATUS(status), 0};
    }
    // Without WUNTRACED, a child that did not exit was killed: signal 9 gives exit code 137.
    return {ended, 128 + WTERMSIG(status), WTERMSIG(status)};
}

bool child_process_signal(int64_t id, int number) {
    // The id must be that of a started run not yet reaped: kill takes 0 as the caller's process
    // group and -1 as every process it may signal.
    return ::kill(static_cast<pid_t>(id), number) == 0;
}

PipeRead child_process_read(int fd, std::string& into, size_t most) {
    char chunk[16384];
    // One call takes at most 16384 bytes. most must be above 0, as a read of no bytes returns 0
    // and would count as ended.
    size_t wanted = most < sizeof chunk ? most : sizeof chunk;
    ssize_t got = system_call_retried([&] { return ::read(fd, chunk, wanted); });
    if (got > 0) {
        into.append(chunk, static_cast<size_t>(got));
        return PipeRead::data;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return PipeRead::empty;
    }
    return PipeRead::ended;
}

bool child_process_write(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written =
            system_call_retried([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

void child_process_close(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

std::vector<int> child_process_wait(std::span<const int> fds, const sigset_t& open_mask,
                                    int64_t timeout_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    for (int fd : fds) {
        if (fd >= 0 && fd < FD_SETSIZE) {
            FD_SET(fd, &readable);
            highest = fd > highest ? fd : highest;
        }
    }
    // 1500 ms becomes 1 s and 500,000,000 ns.
    timespec timeout = {static_cast<time_t>(timeout_ms / 1000),
                        static_cast<long>(timeout_ms % 1000) * 1'000'000};
    // Not retried: an interruption is what the caller waits for, a signal's handler having run.
    int count = ::pselect(highest + 1, &readable, nullptr, nullptr, &timeout, &open_mask);
    std::vector<int> ready;
    // After an error or interruption the set's contents are not defined, so it is read only when
    // the count is positive.
    if (count <= 0) {
        return ready;
    }
    for (int fd : fds) {
        if (fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &readable)) {
            ready.push_back(fd);
        }
    }
    return ready;
}
