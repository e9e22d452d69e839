// Which runs clear a terminal's screen: a pack or a dry run of one base and the start-up screens
// of a run (the usage screen, a refused command line) start on a clean screen; the commands that
// only read or show (--help, --version, --check, --undo, --each) leave the terminal's text above
// them, and so does `./build.sh demo`, whose build log stands above its pack.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "split_run.h"
#include "temp_dir.h"
#include "terminal_run.h"

namespace {

constexpr std::string_view k_clear_sequence = "\x1b[2J";

// The terminal of a sysop's console: TERM=xterm, NO_COLOR unset, and the variables of more.
std::vector<EnvironmentSetting> console_environment(std::vector<EnvironmentSetting> more = {}) {
    more.insert(more.begin(), {{"TERM", "xterm"}, {"NO_COLOR", std::nullopt}});
    return more;
}

bool cleared(const std::string& output) {
    return output.find(k_clear_sequence) != std::string::npos;
}

TEST(ScreenClear, OnlyAPackOfOneBaseAndTheStartUpScreensClearTheScreen) {
    struct Case {
        const char* what;
        std::vector<std::string> words;
        bool packed_before;  // packed first: a pack to undo, an index to check that matches
        int exit_code;
        const char* shown;  // a text the run shows, so that it is known to have run
        bool clears;
    } const cases[] = {
        {"pack", {"msgs", "s"}, false, 0, "Ka-Vexing : MSGS", true},
        {"dry run", {"msgs", "s", "--dry-run"}, false, 0, "Dry run : nothing", true},
        {"usage screen", {}, false, 1, "Usage:  Ka-Vex", true},
        {"bad days", {"msgs", "dx"}, false, 1, "Error in Purge Days Specification", true},
        {"--help", {"--help"}, false, 0, "Usage:  Ka-Vex", false},
        {"--version", {"--version"}, false, 0, "ka-vex ", false},
        {"--check", {"msgs", "--check"}, true, 0, "Checking : MSGS", false},
        {"--undo", {"msgs", "--undo"}, true, 0, "MSGS", false},
        {"--each", {"--each", "bases"}, false, 0, "msgs: packed (exit 0)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        write_small_board(dir.path, {"---"});
        write_text_file(dir.file("bases"), "msgs s\n");
        if (c.packed_before) {
            ASSERT_EQ(run_split(dir.path, {"msgs", "s"}).exit_code, 0);
        }
        std::vector<std::string> argv = {KA_VEX_BINARY};
        argv.insert(argv.end(), c.words.begin(), c.words.end());

        TerminalRun run = run_on_terminal(dir.path, argv, console_environment());

        EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
        EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
        EXPECT_EQ(cleared(run.output), c.clears) << run.output;
    }
}

// Writes an executable shell script.
void write_script(const std::string& path, const std::string& text) {
    write_text_file(path, "#!/bin/sh\n" + text);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// ./build.sh demo in a copy of the script, with cmake and the package questions stood in for
// (the programs it runs are the built ones): it asks for no package the demo does not use, and
// its pack leaves the build's lines on the terminal.
TEST(ScreenClear, TheDemoKeepsItsBuildLogAndNeedsNoTestPackages) {
    ScopedTempDir dir;
    std::filesystem::copy_file(std::string(KA_VEX_SOURCE_DIR) + "/build.sh", dir.file("build.sh"));
    ::mkdir(dir.file("stubs").c_str(), 0755);
    ::mkdir(dir.file("build").c_str(), 0755);
    ASSERT_EQ(::symlink(KA_VEX_BINARY, dir.file("build/ka-vex").c_str()), 0);
    ASSERT_EQ(::symlink(KA_VEX_DEMO_BINARY, dir.file("build/ka-vex-demo").c_str()), 0);
    write_script(dir.file("stubs/cmake"), "echo \"cmake $*\"\n");
    // Every package counts as installed; each one asked about is noted.
    write_script(dir.file("stubs/dpkg-query"), "for last; do :; done\necho \"$last\" >>\"" +
                                                   dir.file("asked") +
                                                   "\"\nprintf 'install ok installed'\n");
    write_script(dir.file("stubs/apt-get"), "echo \"apt-get $*\"\nexit 1\n");
    std::string path = dir.file("stubs") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");

    TerminalRun run = run_on_terminal(dir.path, {"/bin/bash", "build.sh", "demo"},
                                      console_environment({{"PATH", path}}));

    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The lines before the pack, the pack itself and the comparison after it are all there.
    size_t build_line = run.output.find("cmake --build build");
    size_t pack_line = run.output.find("Ka-Vexing : DEMO");
    EXPECT_NE(build_line, std::string::npos) << run.output;
    EXPECT_NE(pack_line, std::string::npos) << run.output;
    EXPECT_LT(build_line, pack_line) << run.output;
    EXPECT_NE(run.output.find("Now in demo/: "), std::string::npos) << run.output;
    EXPECT_FALSE(cleared(run.output)) << run.output;
    std::string asked = text_of(dir.file("asked"));
    EXPECT_NE(asked.find("cmake\n"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("gtest"), std::string::npos) << asked;
    EXPECT_EQ(run.output.find("apt-get"), std::string::npos) << run.output;
}

}  // namespace
