/*
 * Forks a child onto a new pseudo-terminal, reads the master side until it ends, and only then
 * reaps the child, since waiting first could block for good on a child stuck writing to a full
 * terminal.
 */
#include "terminal_run.h"

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

TerminalRun run_on_terminal(const std::string& directory, std::vector<std::string> argv,
                            const std::vector<EnvironmentSetting>& env) {
    termios raw = {};
    // Turns off output processing, which could otherwise put a CR before each LF the program
    // writes.
    cfmakeraw(&raw);
    int master = -1;
    pid_t child = ::forkpty(&master, nullptr, &raw, nullptr);
    if (child < 0) {
        ADD_FAILURE() << "forkpty failed";
        return {};
    }
    if (child == 0) {
        // The child leaves by _exit, so the test process's exit handlers and copied stdio buffers
        // don't run twice; 253 means the folder could not be entered, 252 that execv failed.
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(253);
        }
        for (const auto& [name, value] : env) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // These point into argv's own strings, which must stay unchanged until execv.
        std::vector<char*> pointers;
        for (std::string& word : argv) {
            pointers.push_back(word.data());
        }
        pointers.push_back(nullptr);
        ::execv(pointers[0], pointers.data());
        ::_exit(252);
    }
    TerminalRun run;
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(master, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // EIO once the program has closed the terminal's last handle
        }
        run.output.append(chunk, static_cast<size_t>(got));
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by SIGTERM (15) gives 143.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
