// A run of a program on a pseudo-terminal, as a sysop at a console starts it: every byte it
// writes to the terminal, and how it ended.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TerminalRun {
    int exit_code = -1;  // the exit code, or 128 + the signal that ended the process
    std::string output;  // every byte written to the terminal
};

// An environment variable set to a value, or unset (nullopt).
using EnvironmentSetting = std::pair<std::string, std::optional<std::string>>;

// Runs the program (argv[0] its path) in the folder on a pseudo-terminal in raw mode, so that the
// bytes read are the bytes written, with the environment of the test changed by env; returns
// once the program has ended and the terminal's last handle is closed.
TerminalRun run_on_terminal(const std::string& directory, std::vector<std::string> argv,
                            const std::vector<EnvironmentSetting>& env);
