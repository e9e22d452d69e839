// What the benchmarks share: running a command timed in a folder, reading a file whole, making a
// folder for their files.
// Convention: a command that cannot be started ends the benchmark with exit code 2 and a line
// on standard error; its own exit code is returned.
#pragma once

#include <string>
#include <vector>

// One timed command: its wall time, its peak resident memory and its exit code (128 + the
// signal that ended it).
struct BenchRun {
    double seconds = 0;
    long max_rss_kib = 0;
    int exit_code = -1;
};

// Ends the benchmark: "ka-vex-bench: what" on standard error, exit code 2.
[[noreturn]] void bench_fail(const std::string& what);
// Runs the command (found on PATH) in the folder, standard input from /dev/null, standard output
// into output_path (standard error too with errors_too), and times it from the fork to its end.
BenchRun bench_run(const std::vector<std::string>& command, const std::string& folder,
                   const std::string& output_path, bool errors_too = false);
// The whole file ("" when it cannot be read).
std::string bench_file_text(const std::string& path);
// A fresh folder named prefix and six random characters in parent (made when missing); the
// benchmark ends when it cannot be made.
std::string bench_make_folder(const std::string& parent, const std::string& prefix);
