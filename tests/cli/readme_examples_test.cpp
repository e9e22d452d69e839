// README.md's shell sessions against real runs: the demo board's sessions and the nightly list
// with its log are run in a fresh folder, set up as README says they stand, and what each
// command writes is compared with the lines README shows after it. Only what differs from run
// to run is masked: dates and times, the folder the test runs in, and the lines README leaves
// out where it says so ("   ... closing line and notice box ...", "   ... 23 lines more ...").
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "console/exit_codes.h"

namespace {

using Lines = std::vector<std::string>;

// The ``` blocks of README.md, each as its lines.
std::vector<Lines> readme_blocks() {
    std::istringstream text(text_of(std::string(KA_VEX_SOURCE_DIR) + "/README.md"));
    std::vector<Lines> blocks;
    bool inside = false;
    for (std::string line; std::getline(text, line);) {
        if (line.starts_with("```")) {
            inside = !inside;
            if (inside) {
                blocks.emplace_back();
            }
        } else if (inside) {
            blocks.back().push_back(line);
        }
    }
    return blocks;
}

// The block whose first line is first; empty when README has none.
Lines block_opening(const std::string& first) {
    for (const Lines& block : readme_blocks()) {
        if (!block.empty() && block.front() == first) {
            return block;
        }
    }
    return {};
}

// The block whose first line begins with start.
Lines block_beginning(const std::string& start) {
    for (const Lines& block : readme_blocks()) {
        if (!block.empty() && block.front().starts_with(start)) {
            return block;
        }
    }
    return {};
}

// One command of a session ("$ " and the command) and the lines README shows after it.
struct Step {
    std::string command;
    Lines shown;
};
std::vector<Step> steps_of(const Lines& block) {
    std::vector<Step> steps;
    for (const std::string& line : block) {
        if (line.starts_with("$ ")) {
            steps.push_back({line.substr(2), {}});
        } else if (!steps.empty()) {
            steps.back().shown.push_back(line);
        }
    }
    return steps;
}

// What differs from run to run, made the same: line ends, the folder the test runs in, the
// dates and times of a list's lines and of the messages.
std::string masked(std::string text, const std::string& root) {
    text = std::regex_replace(text, std::regex("\r\n"), "\n");
    if (!root.empty()) {
        for (size_t at; (at = text.find(root)) != std::string::npos;) {
            text.erase(at, root.size());
        }
    }
    text = std::regex_replace(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"),
                              "YYYY-MM-DD hh:mm:ss");
    return std::regex_replace(text, std::regex(R"(\b\d\d-\d\d-\d\d\b)"), "MM-DD-YY");
}

// Success when the output is the lines README shows, a line README marks as left out
// ("   ... what ...") standing for any lines, or for exactly n where it says "n lines".
::testing::AssertionResult is_shown(const std::string& output, const Lines& shown,
                                    const std::string& root) {
    static const std::regex left_out(R"(^\s+\.\.\. .* \.\.\.$)");
    static const std::regex counted(R"((\d+) lines?\b)");
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string pattern;
    std::string expected;
    for (const std::string& line : shown) {
        std::smatch count;
        if (std::regex_match(line, left_out)) {
            pattern += std::regex_search(line, count, counted)
                           ? "(?:[^\\n]*\\n){" + count[1].str() + "}"
                           : "(?:[^\\n]*\\n)*?";
        } else {
            pattern += std::regex_replace(masked(line, ""), special, "\\$&") + "\\n";
        }
        expected += line + "\n";
    }
    std::string actual = masked(output, root);
    if (std::regex_match(actual, std::regex(pattern))) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "README shows:\n"
                                         << masked(expected, "") << "the run wrote:\n"
                                         << actual;
}

constexpr char k_step_end[] = "\x1e";  // a line between two commands' output in a session

// Runs the commands one after the other in one shell in the folder, standard error with
// standard output, and returns what each wrote. ls lists in columns, as on a terminal; bin
// is put first on the PATH.
Lines run_session(const std::string& folder, const std::string& scratch,
                  const std::vector<Step>& steps, const std::string& bin = "") {
    std::string script =
        "export LC_ALL=C COLUMNS=200; unset TERM NO_COLOR; exec 2>&1\n"
        "ls() { command ls -C --tabsize=0 \"$@\"; }\n";
    if (!bin.empty()) {
        script += "PATH='" + bin + "':$PATH\n";
    }
    for (const Step& step : steps) {
        script += step.command + "\nprintf '" + k_step_end + "\\n'\n";
    }
    static int count = 0;
    Ran ran = finish(
        start_in(folder, scratch, "session" + std::to_string(++count), {"/bin/sh", "-c", script}));
    Lines outputs;
    std::string output = ran.out;
    for (size_t at; (at = output.find(std::string(k_step_end) + "\n")) != std::string::npos;) {
        outputs.push_back(output.substr(0, at));
        output.erase(0, at + 2);
    }
    return outputs;
}

// Compares each step's output with what README shows after it.
void expect_session(const std::vector<Step>& steps, const Lines& outputs,
                    const std::string& root = "") {
    ASSERT_EQ(outputs.size(), steps.size()) << "the session did not reach its end";
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_TRUE(is_shown(outputs[i], steps[i].shown, root)) << "$ " << steps[i].command;
    }
}

// A checkout's top folder as the demo's sessions use it: build/ holds ka-vex and ka-vex-demo.
struct Checkout {
    Checkout() {
        std::filesystem::create_directory(top.file("build"));
        std::filesystem::create_symlink(KA_VEX_BINARY, top.file("build/ka-vex"));
        std::filesystem::create_symlink(KA_VEX_DEMO_BINARY, top.file("build/ka-vex-demo"));
    }
    // The demo tool run in the top folder, as a step that README does not show.
    void demo(const std::string& words) {
        run_session(top.path, scratch.path, {{"build/ka-vex-demo " + words + " >/dev/null", {}}});
    }
    ScopedTempDir top;
    ScopedTempDir scratch;
};

// The demo board's sessions, in README's order: made anew after ./build.sh demo packed it, the
// dry run, the pack with --quiet, ls and compare; then, made anew, the dry run with --list.
TEST(ReadmeExamples, TheDemoBoardsSessionsAreWhatTheyWrite) {
    Lines first = block_opening("$ build/ka-vex-demo make demo");
    Lines second = block_opening("$ ../build/ka-vex DEMO s m2 --quiet");
    Lines listed = block_opening("$ ../build/ka-vex DEMO s p d30 --dry-run --list --quiet");
    ASSERT_FALSE(first.empty() || second.empty() || listed.empty())
        << "README's demo sessions were not found";
    Checkout checkout;
    // What ./build.sh demo leaves: the board, packed by the rules of the demo.
    checkout.demo("make demo");
    run_session(checkout.top.file("demo"), checkout.scratch.path,
                {{"../build/ka-vex DEMO s p d365 >/dev/null", {}}});

    std::vector<Step> steps = steps_of(first);
    expect_session(steps, run_session(checkout.top.path, checkout.scratch.path, steps));
    steps = steps_of(second);
    expect_session(steps, run_session(checkout.top.file("demo"), checkout.scratch.path, steps));
    checkout.demo("make demo");
    steps = steps_of(listed);
    expect_session(steps, run_session(checkout.top.file("demo"), checkout.scratch.path, steps));
}

// Writes the file at path with the lines, each ended by LF.
void write_lines(const std::string& path, const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    write_file(path, Bytes(text.begin(), text.end()));
}

// The paths of a command, from the root of the machine, taken from the folder instead.
std::string rooted(const std::string& command, const std::string& root) {
    return std::regex_replace(command, std::regex(R"((^|[\s>])/)"), "$1" + root + "/");
}

// The nightly list as README writes it (the cat of the list), its bases demo boards in /srv/bbs
// with TAGS.KOR there: the session packs them into the log and shows nothing, and a night on
// which the lounge's index was lost gives the log README shows, standard output and standard
// error together.
TEST(ReadmeExamples, TheNightlyListAndItsLogAreWhatTheyWrite) {
    Lines session = block_opening("$ cat /etc/ka-vex/bases");
    Lines log = block_beginning("Ka-Vexing : ");
    ASSERT_FALSE(session.empty() || log.empty()) << "README's nightly session or log not found";
    std::vector<Step> steps = steps_of(session);
    ASSERT_EQ(steps.size(), 2u);
    const std::string list_name = steps[0].command.substr(std::string("cat ").size());

    for (bool index_lost : {false, true}) {
        SCOPED_TRACE(index_lost ? "the lounge's index lost" : "every base whole");
        ScopedTempDir root;
        ScopedTempDir scratch;
        std::filesystem::create_directories(root.file("srv/bbs"));
        std::filesystem::create_directories(root.file("var/log"));
        std::filesystem::create_directories(root.file("bin"));
        std::filesystem::create_symlink(KA_VEX_BINARY, root.file("bin/ka-vex"));
        std::filesystem::create_directories(
            std::filesystem::path(root.path + list_name).parent_path());
        write_lines(root.path + list_name, steps[0].shown);
        const std::string board = root.file("srv/bbs");
        for (const char* conference : {"main", "sysops", "lounge"}) {
            std::string made = std::string(KA_VEX_DEMO_BINARY) + " make " + conference + " && mv " +
                               conference + "/DEMO " + conference + "/msgs && mv " + conference +
                               "/DEMO.NDX " + conference + "/msgs.ndx && mv " + conference +
                               "/TAGS.KOR .";
            ASSERT_EQ(run_session(board, scratch.path, {{made + " >/dev/null", {}}}).size(), 1u);
        }
        if (!index_lost) {
            Lines outputs =
                run_session(root.path, scratch.path, {{rooted(steps[1].command, root.path), {}}},
                            root.file("bin"));
            expect_session({steps[1]}, outputs, root.path);
            // The log holds each base's own lines and its line of outcome.
            EXPECT_NE(text_of(root.file("var/log/ka-vex.log")).find("main/msgs: packed (exit 0)"),
                      std::string::npos);
            continue;
        }
        std::filesystem::remove(root.file("srv/bbs/lounge/msgs.ndx"));
        Step night = {"cd " + board + " && ka-vex --each " + root.path + list_name, log};
        expect_session({night}, run_session(root.path, scratch.path, {night}, root.file("bin")),
                       root.path);
    }
}

}  // namespace
