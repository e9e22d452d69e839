// Screens checked by what the sysop reads in them. The fixed screens (banner, usage, the lines
// of totals, the run-time error frame) are compared byte for byte; each of the program's own
// lines is known by the words that tell its kind and by the names and numbers it must hold, so
// that a reworded sentence changes one place in the tests, not every screen that shows it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// One line of the program's own. It holds key (the words that tell what kind of line it is) and
// each of holds as a name or number of its own (not the start or end of a longer name or
// number: "MSGS" is not found in "MSGS.BAK", nor "12" in "120"), in that order; it begins with
// begins word for word (the part of it the screen fixes, or the "ka-vex: base: " of a line on
// standard error) and ends with line_end.
struct Said {
    Said() = default;
    Said(std::string key_words, std::vector<std::string> names = {}, std::string start = "")
        : key(std::move(key_words)), holds(std::move(names)), begins(std::move(start)) {}
    std::string key;
    std::vector<std::string> holds;
    std::string begins;
    std::string line_end = "\r\n";
};

// The same line as written to standard error or to a pipe: a line feed alone at its end, and the
// program's name and the base before it.
Said on_stderr(Said line, std::string_view base);
// The same line as written to a pipe: a line feed alone at its end.
Said piped(Said line);

// A whole screen, in order: texts compared byte for byte and lines of the program's own.
class Screen {
  public:
    Screen() = default;
    Screen(std::string exact);  // NOLINT: a fixed text is a screen of its own
    Screen(Said line);          // NOLINT: so is one line
    Screen& operator+=(const Screen& more);
    Screen& operator+=(std::string exact) { return *this += Screen(std::move(exact)); }
    Screen& operator+=(Said line) { return *this += Screen(std::move(line)); }

    struct Piece {
        bool is_line = false;
        std::string exact;
        Said line;
    };
    std::vector<Piece> pieces;
};
Screen operator+(Screen left, const Screen& right);
Screen operator+(Screen left, std::string right);
Screen operator+(Screen left, Said right);
Screen operator+(std::string left, Said right);

// Success when the output is the screen, nothing before, between or after its pieces; else a
// failure that names the first piece that differs and what stood there.
::testing::AssertionResult shows(const std::string& output, const Screen& screen);
// Success when the text holds the line (the whole text of one line, not its line end).
::testing::AssertionResult says(std::string_view text, const Said& line);
// Success when the output ends with the line, its line end included.
::testing::AssertionResult ends_saying(const std::string& output, const Said& line);
// The first line of the output that holds the line (without its line end); "" when none does.
std::string line_saying(const std::string& output, const Said& line);
