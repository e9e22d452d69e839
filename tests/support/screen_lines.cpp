/*
 * Checks program output against a Screen, a list of pieces that are either exact text or a Said
 * line known by its key and its words. shows walks the output once, each piece starting where the
 * last one ended, and hands the text of a line to says, which uses find_word to look for the words
 * in order. ends_saying cuts off the last line and passes it to shows, while line_saying tries
 * says on one line after another.
 */
#include "screen_lines.h"

#include <cctype>
#include <sstream>

namespace {

// A character that continues a name or a number: a letter, a digit, or one of "_-/".
bool continues_name(char c) {
    // The cast is needed because isalnum is undefined for a negative char, which a byte above 127
    // is where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '/';
}

// The first place at or after from where the text holds the word as a name or number of its
// own, or npos. A '.' after it ends a sentence unless a name goes on after it ("MSGS.BAK").
size_t find_word(std::string_view text, std::string_view word, size_t from) {
    for (size_t at = text.find(word, from); at != std::string_view::npos;
         at = text.find(word, at + 1)) {
        size_t end = at + word.size();
        // A '.' in front rules the place out whatever stands before it, so "5" is not found in
        // "1.5".
        bool open_before = at == 0 || !(continues_name(text[at - 1]) || text[at - 1] == '.');
        bool open_after = end == text.size() || !continues_name(text[end]);
        if (open_after && end + 1 < text.size() && text[end] == '.') {
            open_after = !continues_name(text[end + 1]);
        }
        if (word.empty() || (open_before && open_after)) {
            return at;
        }
    }
    return std::string_view::npos;
}

std::string described(const Said& line) {
    std::ostringstream text;
    text << "a line";
    if (!line.begins.empty()) {
        text << " beginning \"" << line.begins << "\"";
    }
    text << " saying \"" << line.key << "\"";
    for (const std::string& word : line.holds) {
        text << " [" << word << "]";
    }
    return text.str();
}

}  // namespace

Said on_stderr(Said line, std::string_view base) {
    // The prefix goes into begins, so says wants it word for word and looks for the words of holds
    // only behind it: a base named "12" cannot stand in for a 12 in holds.
    line.begins = "ka-vex: " + std::string(base) + ": " + line.begins;
    line.line_end = "\n";
    return line;
}

Said piped(Said line) {
    line.line_end = "\n";
    return line;
}

Screen::Screen(std::string exact) {
    pieces.push_back({false, std::move(exact), {}});
}

Screen::Screen(Said line) {
    pieces.push_back({true, "", std::move(line)});
}

Screen& Screen::operator+=(const Screen& more) {
    pieces.insert(pieces.end(), more.pieces.begin(), more.pieces.end());
    return *this;
}

Screen operator+(Screen left, const Screen& right) {
    return left += right;
}

// Lets a string literal be added: it becomes a std::string in one implicit conversion, where
// reaching Screen would take two, which C++ does not allow.
Screen operator+(Screen left, std::string right) {
    return left += std::move(right);
}

Screen operator+(Screen left, Said right) {
    return left += std::move(right);
}

Screen operator+(std::string left, Said right) {
    return Screen(std::move(left)) + std::move(right);
}

::testing::AssertionResult says(std::string_view text, const Said& line) {
    // substr stops at the end of a text shorter than begins, so such a text fails here and from,
    // below, cannot start past the end.
    if (text.substr(0, line.begins.size()) != line.begins) {
        return ::testing::AssertionFailure() << "does not begin \"" << line.begins << "\"";
    }
    if (text.find(line.key) == std::string_view::npos) {
        return ::testing::AssertionFailure() << "does not say \"" << line.key << "\"";
    }
    size_t from = line.begins.size();
    for (const std::string& word : line.holds) {
        size_t at = find_word(text, word, from);
        if (at == std::string_view::npos) {
            return ::testing::AssertionFailure()
                   << "does not hold [" << word << "] (after the words before it)";
        }
        // Going on behind the match makes repeats count: holds of {"7", "7"} needs two separate
        // 7s.
        from = at + word.size();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ends_saying(const std::string& output, const Said& line) {
    if (!output.ends_with(line.line_end)) {
        return ::testing::AssertionFailure() << "does not end with a line end:\n" << output;
    }
    std::string text = output.substr(0, output.size() - line.line_end.size());
    // For "a\r\nb\r\n" text is "a\r\nb", the line end is found at 1, start becomes 3 and shows
    // gets "b\r\n". With no earlier line end, the whole output is the line.
    size_t start = text.rfind(line.line_end);
    start = start == std::string::npos ? 0 : start + line.line_end.size();
    return shows(output.substr(start), line);
}

std::string line_saying(const std::string& output, const Said& line) {
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        std::string text = output.substr(start, end - start);
        // The line's own line_end is not consulted here, so the same Said matches both "\r\n" and
        // "\n" output.
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        if (says(text, line)) {
            return text;
        }
        start = end + 1;
    }
    return "";
}

::testing::AssertionResult shows(const std::string& output, const Screen& screen) {
    size_t at = 0;
    for (size_t i = 0; i < screen.pieces.size(); ++i) {
        const Screen::Piece& piece = screen.pieces[i];
        if (!piece.is_line) {
            // at never passes the output's size, so compare cannot throw; an output that ends
            // inside the piece compares unequal.
            if (output.compare(at, piece.exact.size(), piece.exact) != 0) {
                return ::testing::AssertionFailure()
                       << "piece " << i + 1 << " differs at byte " << at << ": expected\n"
                       << piece.exact << "\nfound\n"
                       << output.substr(at, piece.exact.size() + 80) << "\nwhole screen:\n"
                       << output;
            }
            at += piece.exact.size();
            continue;
        }
        const Said& line = piece.line;
        // An empty line_end makes the line take all the rest of the output.
        size_t end = line.line_end.empty() ? output.size() : output.find(line.line_end, at);
        if (end == std::string::npos) {
            return ::testing::AssertionFailure() << "piece " << i + 1 << ": expected "
                                                 << described(line) << ", found no line end in\n"
                                                 << output.substr(at) << "\nwhole screen:\n"
                                                 << output;
        }
        std::string text = output.substr(at, end - at);
        if (::testing::AssertionResult held = says(text, line); !held) {
            return ::testing::AssertionFailure()
                   << "piece " << i + 1 << ": expected " << described(line) << ", found \"" << text
                   << "\", which " << held.message() << "\nwhole screen:\n"
                   << output;
        }
        at = end + line.line_end.size();
    }
    if (at != output.size()) {
        return ::testing::AssertionFailure() << "more after the screen, from byte " << at << ":\n"
                                             << output.substr(at) << "\nwhole screen:\n"
                                             << output;
    }
    return ::testing::AssertionSuccess();
}
