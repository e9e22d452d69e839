// Ways to see what the console layer writes: a capture that points the console at a temporary
// file for the life of the object, and a forked child whose standard output is collected, for the
// paths that end the process.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "console/console.h"
#include "temp_dir.h"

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

using ChildOutcome = RunResult;

// Runs body in a forked child with standard output (and the console) on a pipe.
inline ChildOutcome run_in_child(const std::function<void()>& body) {
    return run_forked(".", [&] {
        console_set_output_fd(STDOUT_FILENO);
        console_clear_pending_error();
        body();
    });
}
