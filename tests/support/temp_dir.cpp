/*
 * Runs code in a forked child, collects its standard output through a pipe and turns its end into
 * a single exit code. Both ways of running the program pass a body to run_forked: one replaces the
 * child with the executable, the other calls the entry function inside the child's copy of the
 * test. The remaining code makes, removes and lists folders.
 */
#include "temp_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "console/console.h"
#include "driver/ka_vex.h"

#ifndef KA_VEX_BINARY
#define KA_VEX_BINARY "ka-vex"
#endif

namespace {

std::string read_all(int fd) {
    std::string data;
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        data.append(chunk, static_cast<size_t>(got));
    }
    return data;
}

int decode_status(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        // A child killed by signal 9 gives 137.
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

RunResult run_forked(const std::string& directory, const std::function<void()>& child_body) {
    // Text still buffered at the fork would be copied into the child and could turn up in the
    // captured output.
    std::fflush(stdout);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[1]);
        // Changing folder in the child leaves the test's own working directory alone.
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(250);
        }
        child_body();
        ::_exit(k_child_returned);
    }
    ::close(pipe_fds[1]);
    RunResult result;
    // Read to the end before waiting: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both.
    result.output = read_all(pipe_fds[0]);
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = decode_status(status);
    return result;
}

ScopedTempDir::ScopedTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ka-vex-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the path is taken from pattern only
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

ScopedTempDir::~ScopedTempDir() {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ignored);
}

RunResult run_ka_vex(const std::string& directory, const std::vector<std::string>& arguments) {
    return run_forked(directory, [&] {
        std::vector<char*> argv;
        std::string program = KA_VEX_BINARY;
        argv.push_back(program.data());
        // argv points into these strings, so the vector must not change once the pointers are
        // taken.
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(252);
    });
}

RunResult run_ka_vex_forked(const std::string& directory, const std::vector<std::string>& arguments,
                            const std::function<void()>& before_run) {
    return run_forked(directory, [&] {
        if (before_run) {
            before_run();
        }
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv;
        std::string program = "ka-vex";
        argv.push_back(program.data());
        for (std::string& argument : copies) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // The count includes the program name but not the closing null: two arguments give 3.
        ka_vex_main(static_cast<int>(copies.size() + 1), argv.data());
    });
}

std::vector<std::string> list_files(const std::string& directory) {
    std::vector<std::string> names;
    // Subfolders are listed too, but not entered.
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
