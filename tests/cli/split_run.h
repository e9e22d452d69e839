// Runs of the built ka-vex (or of its entry sequence in a forked child) with standard output and
// standard error captured apart, for the tests of what goes where; optionally as another user.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "base_writer.h"

struct SplitRun {
    int exit_code = -1;  // the exit code, or 128 + the signal that ended the process
    std::string out;     // standard output, as bytes
    std::string err;     // standard error, as bytes
};

// Runs the built ka-vex with the arguments in the folder (runs as another user: other_user.h).
SplitRun run_split(const std::string& directory, const std::vector<std::string>& arguments);
// Runs the entry sequence in a forked child in the folder; before_run runs in the child first.
SplitRun run_split_forked(const std::string& directory, const std::vector<std::string>& arguments,
                          const std::function<void()>& before_run);

// A small base of every kind of message for the purge rules: killed, received, old, kept.
struct SmallBoard {
    Bytes base;
    Bytes index;
};
SmallBoard small_board();
// Writes the board's base as "msgs" and its index as "msgs.ndx" into the folder, with a tags
// file holding the tags.
void write_small_board(const std::string& directory, const std::vector<std::string>& tags = {});
