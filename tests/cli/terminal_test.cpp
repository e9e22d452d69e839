// A pack on a pseudo-terminal, as a sysop at a console sees it: the escape sequences it gets
// for each TERM and NO_COLOR.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "split_run.h"
#include "temp_dir.h"
#include "terminal_run.h"

namespace {

// Runs the built ka-vex in the folder on a pseudo-terminal, with TERM and NO_COLOR set to the
// values given (nullopt: unset), and returns everything it wrote there.
std::string run_on_terminal(const std::string& directory, const std::vector<std::string>& arguments,
                            std::optional<std::string> term, std::optional<std::string> no_colour) {
    std::vector<std::string> argv = {KA_VEX_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    TerminalRun run = ::run_on_terminal(directory, argv, {{"TERM", term}, {"NO_COLOR", no_colour}});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
}

// Every escape sequence "ESC [ ... final" in the output, the final byte included.
std::vector<std::string> control_sequences(const std::string& output) {
    std::vector<std::string> sequences;
    for (size_t at = output.find("\x1b["); at != std::string::npos;
         at = output.find("\x1b[", at + 1)) {
        size_t end = output.find_first_of(
            "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~", at + 2);
        sequences.push_back(output.substr(at, end == std::string::npos ? end : end - at + 1));
    }
    return sequences;
}

// A whole pack on a terminal: TERM=dumb or no TERM gets no escape byte at all, a non-empty
// NO_COLOR gets the screen cleared but no colour, and an empty NO_COLOR counts as none: colours
// as ever.
TEST(Terminal, GetsOnlyTheEscapesItsTermAndNoColorAllow) {
    struct {
        const char* what;
        std::optional<std::string> term;
        std::optional<std::string> no_colour;
        bool cleared;
        bool coloured;
    } const cases[] = {
        {"TERM=dumb", "dumb", std::nullopt, false, false},
        {"TERM unset", std::nullopt, std::nullopt, false, false},
        {"NO_COLOR=1", "xterm", "1", true, false},
        {"NO_COLOR empty", "xterm", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        write_small_board(dir.path, {"---"});

        std::string output = run_on_terminal(dir.path, {"msgs", "s"}, c.term, c.no_colour);

        ASSERT_NE(output.find("Ka-Vexing : MSGS"), std::string::npos) << output;
        std::vector<std::string> sequences = control_sequences(output);
        bool cleared = std::find(sequences.begin(), sequences.end(), "\x1b[2J") != sequences.end();
        bool coloured = std::find(sequences.begin(), sequences.end(), "\x1b[94;40m") !=
                        sequences.end();  // the banner's light blue
        EXPECT_EQ(cleared, c.cleared) << output;
        EXPECT_EQ(coloured, c.coloured) << output;
        if (!c.cleared) {
            EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
        }
        if (!c.coloured) {
            for (const std::string& sequence : sequences) {
                EXPECT_NE(sequence.back(), 'm') << "a colour sequence: " << sequence.substr(1);
            }
        }
    }
}

}  // namespace
