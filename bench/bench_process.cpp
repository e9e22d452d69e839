/*
 * Times one child process from just before its fork until wait4 has reaped it, and takes its exit
 * status and peak memory from that same wait. Between fork and exec the child sets up its own
 * files and folder, so the parent's stay untouched. Failures in the parent end the program through
 * bench_fail.
 */
#include "bench_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

void bench_fail(const std::string& what) {
    std::fprintf(stderr, "ka-vex-bench: %s\n", what.c_str());
    std::exit(2);
}

BenchRun bench_run(const std::vector<std::string>& command, const std::string& folder,
                   const std::string& output_path, bool errors_too) {
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    timespec start = {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child < 0) {
        bench_fail(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        // Opened before chdir, so a relative output_path is resolved against the caller's folder.
        int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || ::chdir(folder.c_str()) != 0) {
            // _exit leaves the stdio buffers inherited from the parent unflushed; exit would write
            // them a second time.
            _exit(126);
        }
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        if (errors_too) {
            ::dup2(out, STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage = {};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            bench_fail(std::string("wait4: ") + std::strerror(errno));
        }
    }
    timespec end = {};
    clock_gettime(CLOCK_MONOTONIC, &end);
    BenchRun run;
    // The nanosecond part may be negative: from 1.9 s to 3.1 s gives 2 - 0.8 = 1.2.
    run.seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                  static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    run.max_rss_kib = usage.ru_maxrss;
    // A child ended by signal 9 yields 137.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string bench_file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string bench_make_folder(const std::string& parent, const std::string& prefix) {
    std::filesystem::create_directories(parent);
    // mkdtemp replaces the six X in place, so pattern then holds the real name.
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        bench_fail("cannot make a folder in " + parent + ": " + std::strerror(errno));
    }
    return pattern;
}
