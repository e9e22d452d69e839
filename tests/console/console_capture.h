// Ways to see what the console layer writes: a capture that points the console at a temporary
// file for the life of the object, and a forked child whose standard output is collected, for the
// paths that end the process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "console/console.h"

// Points the console at a temporary file; text() is everything written since.
class ConsoleCapture {
  public:
    ConsoleCapture() : file_(std::tmpfile()) {
        if (file_ == nullptr) {
            throw std::runtime_error("tmpfile failed");
        }
        console_clear_pending_error();
        console_set_output_fd(fileno(file_));
    }
    ~ConsoleCapture() {
        console_set_output_fd(STDOUT_FILENO);
        console_clear_pending_error();
        std::fclose(file_);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    int fd() const { return fileno(file_); }

    std::string text() const {
        std::string data;
        char chunk[4096];
        off_t offset = 0;
        for (;;) {
            ssize_t got = ::pread(fileno(file_), chunk, sizeof chunk, offset);
            if (got <= 0) {
                break;
            }
            data.append(chunk, static_cast<size_t>(got));
            offset += got;
        }
        return data;
    }

  private:
    std::FILE* file_;
};

struct ChildOutcome {
    int exit_code = -1;  // the exit code, or 128 + the signal that ended the child
    std::string output;  // the child's standard output, as bytes
};

// Exit code of a child whose body returned instead of ending the process.
constexpr int k_child_returned = 250;

// Runs body in a forked child with standard output (and the console) on a pipe.
inline ChildOutcome run_in_child(const std::function<void()>& body) {
    std::fflush(stdout);
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
        console_set_output_fd(STDOUT_FILENO);
        console_clear_pending_error();
        body();
        ::_exit(k_child_returned);
    }
    ::close(fds[1]);
    ChildOutcome outcome;
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(fds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        outcome.output.append(chunk, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        outcome.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.exit_code = 128 + WTERMSIG(status);
    }
    return outcome;
}
