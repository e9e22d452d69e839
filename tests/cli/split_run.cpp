/*
 * Runs ka-vex in a forked child whose standard output and standard error go to separate pipes, so
 * that a test can compare the two apart. Both ways of running pass a body to run_child, which
 * forks, redirects, changes folder and calls it; the parent then drains the pipes and reaps the
 * child into a SplitRun. One body replaces the child with the built binary, the other calls
 * ka_vex_main inside the fork. The board functions at the end write a small message base for such
 * runs.
 */
#include "split_run.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "driver/ka_vex.h"

namespace {

// Reads both pipes to their ends, in turn as they have data, so that neither can fill and block
// the child.
void read_both(int out_fd, int err_fd, SplitRun& run) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* targets[2] = {&run.out, &run.err};
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also sets revents, so the end of a pipe is noticed by the
            // read below returning 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                // poll skips a negative descriptor and clears its revents, so a finished pipe is
                // not read or counted again.
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            targets[i]->append(chunk, static_cast<size_t>(got));
        }
    }
}

SplitRun run_child(const std::string& directory, const std::function<void()>& body) {
    // Text still buffered at the fork would be copied into the child and could be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        // Codes 250 to 252 tell a failure of the harness from the program's own result: no folder,
        // a body that returned, a failed exec.
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(250);
        }
        body();
        ::_exit(251);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    SplitRun run;
    read_both(out_pipe[0], err_pipe[0], run);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // As shells report it: a child ended by signal 11 gives 139.
        run.exit_code = 128 + WTERMSIG(status);
    }
    return run;
}

// The pointers lead into program and copies, so both must outlive the result and stay unchanged.
std::vector<char*> argv_of(const std::string& program, std::vector<std::string>& copies) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

SplitRun run_split(const std::string& directory, const std::vector<std::string>& arguments) {
    return run_child(directory, [&] {
        std::string program = KA_VEX_BINARY;
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv = argv_of(program, copies);
        ::execv(program.c_str(), argv.data());
        ::_exit(252);
    });
}

SplitRun run_split_forked(const std::string& directory, const std::vector<std::string>& arguments,
                          const std::function<void()>& before_run) {
    return run_child(directory, [&] {
        // Runs in the child only, after the redirection and the folder change, so process state it
        // alters does not reach the test.
        before_run();
        std::string program = "ka-vex";
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv = argv_of(program, copies);
        // The count leaves out the closing null: two arguments give 3.
        ka_vex_main(static_cast<int>(copies.size() + 1), argv.data());
    });
}

SmallBoard small_board() {
    MessageSpec received = message(2);
    received.received = "12:00";
    MessageSpec old = message(3);
    old.date = date_from_today(-400);
    MessageSpec kept = message(4, "Kept, and cut here --- tag --- second tag.\r");
    kept.date = date_from_today(-1);
    std::vector<MessageSpec> messages = {killed(message(1)), received, old, kept};
    return {build_base(messages), index_bytes({2, 3, 4, 5}, 64)};
}

void write_small_board(const std::string& directory, const std::vector<std::string>& tags) {
    SmallBoard board = small_board();
    write_file(directory + "/msgs", board.base);
    write_file(directory + "/msgs.ndx", board.index);
    write_text_file(directory + "/TAGS.KOR", tags_text(tags));
}
