// A signal that interrupts a system call of the file layer is no failure: the call is made again.
// The built ka-vex runs under strace, which makes every other call of one system call on the
// board's files fail with EINTR, through a pack, an undo, a pack with N and a check; each run
// must end exactly as the same run without the interruptions: the same output, the same exit
// code, the same files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base_writer.h"
#include "temp_dir.h"

namespace {

const std::string k_strace = "/usr/bin/strace";

// The runs, in order, on one demo board.
const std::vector<std::vector<std::string>> k_runs = {
    {"DEMO", "s", "p", "d30", "--quiet"},
    {"DEMO", "--undo", "--quiet"},
    {"DEMO", "s", "n", "--quiet"},
    {"DEMO", "--check", "--quiet"},
};

// Every name a run gives a file of the board, and the folder itself.
const std::vector<std::string> k_board_names = {
    "DEMO",
    "DEMO.NDX",
    "DEMO.BAK",
    "DEMO.BDX",
    "TAGS.KOR",
    "DEMO.ka-vex-tmp",
    "DEMO.NDX.ka-vex-tmp",
    "DEMO.BAK.ka-vex-tmp",
    "DEMO.BDX.ka-vex-tmp",
    "DEMO.commit.ka-vex-tmp",
};

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;  // strace's own lines left out
};

std::string file_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the program in the folder, under strace with the given arguments when there are any.
// Standard error goes through a file in scratch.
Outcome run_in(const std::string& folder, const std::string& scratch,
               const std::vector<std::string>& trace, const std::vector<std::string>& arguments) {
    std::string err_path = scratch + "/stderr";
    RunResult run = run_forked(folder, [&] {
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) {
            ::_exit(253);
        }
        std::vector<std::string> words;
        if (!trace.empty()) {
            words.push_back(k_strace);
            words.insert(words.end(), trace.begin(), trace.end());
        }
        words.push_back(KA_VEX_BINARY);
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(252);
    });
    Outcome outcome{run.exit_code, run.output, ""};
    std::istringstream lines(file_text(err_path));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(k_strace + ": ", 0) != 0) {
            outcome.err += line + "\n";
        }
    }
    return outcome;
}

// The folder's files with their bytes and permission bits.
std::vector<std::pair<std::string, Bytes>> folder_files(const std::string& folder) {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const std::string& name : list_files(folder)) {
        struct stat info = {};
        ::lstat((folder + "/" + name).c_str(), &info);
        Bytes bytes = read_file_compared(folder + "/" + name);
        bytes.push_back(static_cast<uint8_t>(info.st_mode & 0777));
        files.emplace_back(name, bytes);
    }
    return files;
}

void make_demo_board(const std::string& folder) {
    std::string command = std::string(KA_VEX_DEMO_BINARY) + " make " + folder + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

bool strace_works() {
    return ::access(k_strace.c_str(), X_OK) == 0 &&
           std::system((k_strace + " -o /dev/null true 2>/dev/null").c_str()) == 0;
}

class InterruptedCall : public ::testing::TestWithParam<std::string> {};

TEST_P(InterruptedCall, EveryRunEndsAsWithoutTheInterruptions) {
    if (!strace_works()) {
        GTEST_SKIP() << "strace is missing or cannot trace here";
    }
    const std::string& call = GetParam();
    ScopedTempDir clean;
    ScopedTempDir interrupted;
    ScopedTempDir scratch;
    make_demo_board(clean.file("board"));
    make_demo_board(interrupted.file("board"));
    std::string board = interrupted.file("board");
    std::string trace_path = scratch.file("trace");
    // Only the calls on the board's files: the loader's own calls are left alone. Relative names
    // match the calls that name a file, absolute ones the calls on a handle.
    std::vector<std::string> trace = {
        "-f", "-o", trace_path, "-e", "inject=" + call + ":error=EINTR:when=1+2",
        "-P", ".",  "-P",       board};
    for (const std::string& name : k_board_names) {
        trace.insert(trace.end(), {"-P", name, "-P", board + "/" + name});
    }
    size_t interruptions = 0;
    for (const std::vector<std::string>& arguments : k_runs) {
        SCOPED_TRACE(arguments[1]);
        Outcome expected = run_in(clean.file("board"), scratch.path, {}, arguments);
        Outcome got = run_in(board, scratch.path, trace, arguments);
        EXPECT_EQ(got.exit_code, expected.exit_code);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, expected.err);
        EXPECT_EQ(folder_files(board), folder_files(clean.file("board")));
        std::istringstream lines(file_text(trace_path));
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" " + call + "(") != std::string::npos &&
                line.find("(INJECTED)") != std::string::npos) {
                ++interruptions;
            }
        }
    }
    EXPECT_GT(interruptions, 0u) << "no call of " << call << " was interrupted";
}

// Each system call the runs make on the board's files (close too: an interrupted close has
// released its handle, and is no failure).
INSTANTIATE_TEST_SUITE_P(Calls, InterruptedCall,
                         ::testing::Values("openat", "read", "write", "lseek", "newfstatat",
                                           "flock", "fsync", "rename", "renameat2", "link",
                                           "unlink", "fchmod", "fchown", "access", "statfs",
                                           "ioctl", "getdents64", "sync_file_range", "close"),
                         [](const ::testing::TestParamInfo<std::string>& call) {
                             return call.param;
                         });

}  // namespace
