// The demo tool that `./build.sh demo` runs: it writes the demo board into a folder it creates,
// fails with one line and exit code 1 when it cannot, and tells what a pack did to each message.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "temp_dir.h"

namespace {

struct DemoRun {
    int exit_code = -1;
    std::string output;
    std::string errors;
};

std::string file_text(const std::string& path) {
    Bytes bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

// Runs the built demo tool with the arguments in the folder, both output streams captured.
DemoRun run_demo(const std::string& directory, const std::vector<std::string>& arguments) {
    ScopedTempDir capture;
    std::string out_path = capture.file("out");
    std::string err_path = capture.file("err");
    pid_t child = fork();
    if (child == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        std::vector<char*> argv{const_cast<char*>(KA_VEX_DEMO_BINARY)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(KA_VEX_DEMO_BINARY, argv.data());
        _exit(127);
    }
    DemoRun run;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    }
    run.output = file_text(out_path);
    run.errors = file_text(err_path);
    return run;
}

// What the pack with S, P and D365 does to message n of the demo board, which is built so that
// every rule and the tag cut meet several messages: every 4th is killed, every 6th from the
// first is private and received, every 5th is more than 400 days old, every 3rd carries tags.
std::string expected_fate(int n) {
    if (n % 4 == 0) {
        return "dropped by S: killed";
    }
    if (n % 6 == 1) {
        return "dropped by P: received";
    }
    if (n % 5 == 0) {
        return "dropped by D: older than 365 days";
    }
    return n % 3 == 0 ? "kept, cut at a tag" : "kept";
}

TEST(Demo, MakesItsFolderAndTellsWhatThePackDidToEachMessage) {
    ScopedTempDir dir;
    std::string board = dir.file("board");

    DemoRun made = run_demo(dir.path, {"make", "board"});

    EXPECT_EQ(made.exit_code, 0);
    EXPECT_EQ(made.output, "Wrote board/DEMO (30 messages), DEMO.NDX and TAGS.KOR\n");
    EXPECT_EQ(made.errors, "");
    ASSERT_EQ(list_files(board), (std::vector<std::string>{"DEMO", "DEMO.NDX", "TAGS.KOR"}));

    RunResult pack = run_ka_vex(board, {"DEMO", "s", "p", "d365"});
    ASSERT_EQ(pack.exit_code, 0);
    // 52 blocks of 128 bytes go: the three rules drop 16 messages and six texts are cut.
    std::string report = report_screen(7, 5, 4, 6656);
    ASSERT_GE(pack.output.size(), report.size());
    EXPECT_EQ(pack.output.substr(pack.output.size() - report.size()), report);

    DemoRun compared = run_demo(board, {"compare", "DEMO.BAK", "DEMO", "s", "p", "d365"});

    EXPECT_EQ(compared.exit_code, 0);
    EXPECT_EQ(compared.errors, "");
    std::istringstream lines(compared.output);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line,
              "What the pack with \"s p d365\" did, from DEMO.BAK (before) and DEMO (after):");
    std::getline(lines, line);  // the column heads
    for (int n = 1; n <= 30; ++n) {
        SCOPED_TRACE("message " + std::to_string(n));
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream fields(line);
        int number = 0;
        fields >> number;
        EXPECT_EQ(number, n);
        std::string fate = expected_fate(n);
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), fate.size() + 2)), "  " + fate);
    }
    std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest,
              "Dropped 7 by S, 5 by P, 4 by D; kept 14, 6 of them cut at a tag.\n"
              "The base went from 91 blocks to 39: 6656 bytes reclaimed.\n");
}

// A folder the demo cannot write into: each case ends with one line on standard error, exit
// code 1 and no claim that anything was written.
TEST(Demo, MakeThatCannotWriteSaysWhyInOneLine) {
    struct Case {
        const char* what;
        const char* folder;
        const char* error;  // the line after "ka-vex-demo: "
    };
    const Case cases[] = {
        {"parent folder missing", "missing/board",
         "cannot create the folder missing/board: No such file or directory"},
        {"the folder is a file", "plain", "plain exists and is not a folder"},
        {"the base name is a folder", "base_is_folder",
         "cannot write base_is_folder/DEMO: Is a directory"},
        // A full disk shows only when the buffered bytes go out at the close.
        {"disk full", "full", "cannot write full/DEMO: No space left on device"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        if (std::string(test.folder) == "full" &&
            !std::filesystem::is_character_file("/dev/full")) {
            continue;  // no full device to stand for a full disk
        }
        ScopedTempDir dir;
        write_file(dir.file("plain"), {'x'});
        std::filesystem::create_directories(dir.file("base_is_folder/DEMO"));
        std::filesystem::create_directory(dir.file("full"));
        std::filesystem::create_symlink("/dev/full", dir.file("full/DEMO"));

        DemoRun run = run_demo(dir.path, {"make", test.folder});

        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, std::string("ka-vex-demo: ") + test.error + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    }
}

}  // namespace
