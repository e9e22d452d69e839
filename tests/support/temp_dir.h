// Real temporary folders for file tests, and ways to run the program in one: the built
// executable as a child process, or the entry sequence in a forked copy of the test itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
struct ScopedTempDir {
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;
    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

struct RunResult {
    int exit_code = -1;  // the exit code, or 128 + the signal that ended the process
    std::string output;  // everything written to standard output, as bytes
};

// Runs body in a forked child in the folder, standard output captured; a body that returns
// ends the child with k_child_returned.
constexpr int k_child_returned = 251;
RunResult run_forked(const std::string& directory, const std::function<void()>& body);
// Runs the built ka-vex with the arguments in the folder, standard output captured.
RunResult run_ka_vex(const std::string& directory, const std::vector<std::string>& arguments);
// Runs the entry sequence in a forked child in the folder; before_run runs in the child first
// (to set a fault hook or a clock). Standard output of the child is captured.
RunResult run_ka_vex_forked(const std::string& directory, const std::vector<std::string>& arguments,
                            const std::function<void()>& before_run = {});
// The names of the files in the folder, sorted.
std::vector<std::string> list_files(const std::string& directory);
