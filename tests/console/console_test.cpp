#include "console/console.h"

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "console/runtime_error.h"
#include "console_capture.h"

namespace {

TEST(Cp437Glyph, SpotChecksAcrossTheTable) {
    struct {
        uint8_t byte;
        const char* glyph;
    } const cases[] = {
        {0x01, "☺"}, {0x03, "♥"}, {0x04, "♦"}, {0x09, "○"},  // TAB is drawn, not expanded
        {0x0B, "♂"}, {0x0C, "♀"}, {0x0E, "♫"}, {0x10, "►"}, {0x13, "‼"},      {0x1A, "→"},
        {0x1B, "←"}, {0x1F, "▼"}, {0x20, " "}, {0x41, "A"}, {0x7E, "~"},      {0x7F, "⌂"},
        {0x80, "Ç"}, {0x8E, "Ä"}, {0x9B, "¢"}, {0x9E, "₧"}, {0xA8, "¿"},      {0xAE, "«"},
        {0xB0, "░"}, {0xB1, "▒"}, {0xB2, "▓"}, {0xB3, "│"}, {0xBA, "║"},      {0xBB, "╗"},
        {0xBC, "╝"}, {0xC4, "─"}, {0xC8, "╚"}, {0xC9, "╔"}, {0xCD, "═"},      {0xDB, "█"},
        {0xDF, "▀"}, {0xE0, "α"}, {0xE1, "ß"}, {0xE3, "π"}, {0xEC, "∞"},      {0xF1, "±"},
        {0xF8, "°"}, {0xFB, "√"}, {0xFD, "²"}, {0xFE, "■"}, {0xFF, "\u00A0"},  // no-break space
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{row.byte});
        EXPECT_EQ(cp437_glyph(row.byte), row.glyph);
    }
}

TEST(Cp437Glyph, ControlBytesStayAndPrintableAsciiIsItself) {
    for (uint8_t control : {0x07, 0x08, 0x0A, 0x0D}) {
        EXPECT_EQ(cp437_glyph(control), std::string(1, static_cast<char>(control)));
    }
    for (int byte = 0x20; byte <= 0x7E; ++byte) {
        EXPECT_EQ(cp437_glyph(static_cast<uint8_t>(byte)), std::string(1, static_cast<char>(byte)));
    }
}

// Every byte but the two blanks (00 and 20) shows a glyph of its own: a shifted or duplicated
// row in the table would show up here.
TEST(Cp437Glyph, GlyphsAreDistinct) {
    std::set<std::string> seen;
    for (int byte = 1; byte <= 0xFF; ++byte) {
        if (byte == 0x20) {
            continue;
        }
        std::string glyph(cp437_glyph(static_cast<uint8_t>(byte)));
        EXPECT_TRUE(seen.insert(glyph).second) << "byte " << byte << " repeats " << glyph;
    }
    EXPECT_EQ(seen.size(), 254u);
}

TEST(ConsoleWrite, WritesGlyphsWithoutLineEnd) {
    ConsoleCapture capture;
    console_write("AB\x04\t\xB1\xC4");
    console_write("");
    console_write("\a\b");
    EXPECT_EQ(capture.text(), "AB♦○▒─\a\b");
}

// Progress dots close together go out in one write, later, with nothing lost or reordered;
// a dot after a pause goes out at once, so a watcher sees the row grow.
TEST(ConsoleProgress, DotsHeldBackGoOutInOrderWithTheSameBytes) {
    ConsoleCapture capture;
    auto pause = [] { ::usleep(static_cast<useconds_t>(k_progress_interval_ms + 20) * 1000); };
    pause();
    console_write(".");
    EXPECT_EQ(capture.text(), ".") << "the first dot after a pause is shown at once";
    for (int i = 0; i < 99; ++i) {
        console_write(".");
    }
    EXPECT_LT(capture.text().size(), 100u) << "dots in a burst are held back";
    pause();
    console_write(".");
    EXPECT_EQ(capture.text(), std::string(101, '.'));
    for (int i = 0; i < 5; ++i) {
        console_write(".");
    }
    console_flush();
    EXPECT_EQ(capture.text(), std::string(106, '.'));
    console_write(".");
    console_write(".");
    EXPECT_FALSE(console_at_line_start()) << "a held dot still counts as written";
    console_write_line("Done");
    EXPECT_EQ(capture.text(), std::string(108, '.') + "Done\r\n");
}

TEST(ConsoleWrite, LinesNewLinesAndBeep) {
    struct {
        const char* name;
        void (*write)();
        const char* expected;
    } const cases[] = {
        {"line", [] { console_write_line("Hi \xCD"); }, "Hi ═\r\n"},
        {"empty line", [] { console_write_line(""); }, "\r\n"},
        {"three line ends", [] { console_new_lines(3); }, "\r\n\r\n\r\n"},
        {"zero line ends", [] { console_new_lines(0); }, ""},
        {"negative count", [] { console_new_lines(-1); }, ""},
        {"most negative count", [] { console_new_lines(std::numeric_limits<int64_t>::min()); }, ""},
        {"text then one line end",
         [] {
             console_write("abc");
             console_new_lines(1);
         },
         "abc\r\n"},
        {"beep", [] { console_beep(); }, "\a"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ConsoleCapture capture;
        row.write();
        EXPECT_EQ(capture.text(), row.expected);
    }
}

TEST(ConsoleWrite, LineStartFollowsTheLastByte) {
    ConsoleCapture capture;
    console_write("abc");
    EXPECT_FALSE(console_at_line_start());
    console_write_line("");
    EXPECT_TRUE(console_at_line_start());
}

class ConsoleAttributes : public ::testing::Test {
  protected:
    void TearDown() override {
        console_set_terminal(false);
        console_set_attribute(k_startup_attribute);
    }
};

TEST_F(ConsoleAttributes, NoEscapeSequencesWhenNotATerminal) {
    ConsoleCapture capture;
    console_set_terminal(false);
    console_clear_screen();
    console_set_attribute(k_banner_attribute);
    console_write("banner");
    console_set_attribute(k_text_attribute);
    console_write_line("text");
    console_set_attribute(k_startup_attribute);
    EXPECT_EQ(capture.text(), "bannertext\r\n");
    EXPECT_EQ(capture.text().find('\x1b'), std::string::npos);
}

// PC colours count blue as 1 and red as 4; ANSI has red as 1 and blue as 4.
TEST_F(ConsoleAttributes, TerminalGetsAnsiColours) {
    struct {
        TextAttribute attribute;
        const char* expected;
    } const cases[] = {
        {k_banner_attribute, "\x1b[94;40m"},  // light blue on black
        {k_text_attribute, "\x1b[97;40m"},    // bright white on black
        {0x04, "\x1b[31;40m"},                // red
        {0x01, "\x1b[34;40m"},                // blue
        {0x1E, "\x1b[93;44m"},                // yellow on blue
        {0x47, "\x1b[37;41m"},                // light grey on red
        {0x06, "\x1b[33;40m"},                // brown
        {k_startup_attribute, "\x1b[0m"},     // the terminal's own colours
    };
    console_set_terminal(true);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.attribute);
        // Start from another attribute: setting the current one again writes nothing.
        console_set_attribute(row.attribute == 0x01 ? 0x02 : 0x01);
        ConsoleCapture capture;
        console_set_attribute(row.attribute);
        EXPECT_EQ(capture.text(), row.expected);
        EXPECT_EQ(console_attribute(), row.attribute);
    }
}

TEST_F(ConsoleAttributes, TerminalTextIsUnchangedAndRepeatedAttributeIsQuiet) {
    console_set_terminal(true);
    console_set_attribute(k_text_attribute);
    ConsoleCapture capture;
    console_set_attribute(k_text_attribute);
    console_write("\xB1x");
    EXPECT_EQ(capture.text(), "▒x");
}

TEST_F(ConsoleAttributes, ClearScreenOnTerminalClearsAndHomes) {
    console_set_terminal(true);
    ConsoleCapture capture;
    console_clear_screen();
    std::string out = capture.text();
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[H"), std::string::npos) << out;
}

// TERM and NO_COLOR decide what a terminal is sent; a non-terminal is sent nothing whatever they
// say.
TEST(ConsoleTerminalFeatures, TermAndNoColorDecideClearingAndColour) {
    struct {
        bool is_terminal;
        const char* term;
        const char* no_colour;
        bool clear;
        bool colour;
    } const cases[] = {
        {true, "xterm", nullptr, true, true},         // an ordinary terminal
        {true, "xterm", "", true, true},              // an empty NO_COLOR is no NO_COLOR
        {true, "xterm", "1", true, false},            // colour off, clearing stays
        {true, "linux", "anything", true, false},     // any non-empty value
        {true, "dumb", nullptr, false, false},        // no escape sequence at all
        {true, "dumb", "1", false, false},            // both
        {true, "", nullptr, false, false},            // an empty TERM names no terminal
        {true, nullptr, nullptr, false, false},       // nor does none
        {false, "xterm", nullptr, false, false},      // redirected output: text alone
        {false, "xterm-256color", "", false, false},  // likewise
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.is_terminal ? "terminal" : "no terminal") +
                     " TERM=" + (row.term ? row.term : "(unset)") +
                     " NO_COLOR=" + (row.no_colour ? row.no_colour : "(unset)"));
        TerminalFeatures features =
            console_terminal_features(row.is_terminal, row.term, row.no_colour);
        EXPECT_EQ(features.clear, row.clear);
        EXPECT_EQ(features.colour, row.colour);
    }
}

// A terminal without colour still gets its screen cleared, and an attribute change writes
// nothing, nor does the attribute's reset at the end; one without either gets nothing but text.
TEST_F(ConsoleAttributes, TerminalWithoutColourOrWithoutEscapesGetsOnlyWhatItTakes) {
    for (bool clear : {true, false}) {
        SCOPED_TRACE(clear ? "clearing, no colour" : "neither");
        console_set_terminal(TerminalFeatures{.clear = clear, .colour = false});
        ConsoleCapture capture;
        console_clear_screen();
        console_set_attribute(k_banner_attribute);
        console_write("banner");
        console_set_attribute(k_text_attribute);
        console_write_line("text");
        console_set_attribute(k_startup_attribute);
        EXPECT_EQ(capture.text(), std::string(clear ? "\x1b[H\x1b[2J" : "") + "bannertext\r\n");
        EXPECT_EQ(console_is_terminal(), clear);
    }
}

// A write to a pipe nobody reads fails with EPIPE once SIGPIPE is ignored: the error stays
// pending and every later write is skipped while it is.
TEST(ConsolePendingError, ClosedPipeSetsErrorAndLaterWritesAreSkipped) {
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    {
        ConsoleCapture capture;
        console_set_output_fd(fds[1]);
        EXPECT_FALSE(console_emit("lost"));
        EXPECT_EQ(console_pending_error(), 101);
        console_set_output_fd(capture.fd());
        console_write("skipped");  // no fail routine is installed: the error is only kept
        console_write_line("skipped");
        console_beep();
        console_new_lines(2);
        EXPECT_EQ(console_pending_error(), 101);
        EXPECT_EQ(capture.text(), "");
        console_clear_pending_error();
        console_write("shown");
        EXPECT_EQ(capture.text(), "shown");
    }
    ::close(fds[1]);
    std::signal(SIGPIPE, previous);
}

// A failed write does not end the process: the console records the error and returns, and the
// run that asks for it ends as run-time error 101, the report shown once the screen is back.
TEST(ConsolePendingError, FailedWriteIsRecordedForTheRunToEndOn) {
    ChildOutcome dead_pipe = run_in_child([] {
        runtime_error_install();
        int fds[2];
        if (::pipe(fds) != 0) {
            ::_exit(240);
        }
        ::close(fds[0]);
        console_set_output_fd(fds[1]);
        console_write("lost");
        console_write_line("lost too");
        ::_exit(console_pending_error() == 101 ? 7 : 241);
    });
    EXPECT_EQ(dead_pipe.exit_code, 7);

    ChildOutcome shown = run_in_child([] {
        std::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (::pipe(fds) != 0) {
            ::_exit(240);
        }
        ::close(fds[0]);
        console_set_output_fd(fds[1]);
        console_emit("lost");
        console_set_output_fd(STDOUT_FILENO);
        runtime_error_install();
        runtime_error_halt(console_pending_error(), RuntimeLocation{4, 1});
    });
    EXPECT_EQ(shown.exit_code, 101);
    EXPECT_NE(shown.output.find("Runtime error 101 at location 0004:0001"), std::string::npos)
        << shown.output;
    EXPECT_NE(shown.output.find("I/O ERROR: Disk write error"), std::string::npos) << shown.output;
}

}  // namespace
