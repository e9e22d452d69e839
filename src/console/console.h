// Screen output. Every text the program shows passes through these routines: bytes of code
// page 437, CR LF line ends, each write flushed at once and followed by the I/O check. The one
// exception is the progress dot: dots written within k_progress_interval_ms of the last dot
// that went out are held back and go out together, at the next dot after the interval, before
// any other text, or at console_flush; the screen gets the same bytes in far fewer writes. On Linux
// each byte is shown as its code page 437 glyph encoded as UTF-8 (BEL, BS, LF and CR stay control
// bytes); colour and clearing are drawn with ANSI sequences only when standard output is a
// terminal that takes them (see console_terminal_features), so that redirected output holds the
// text alone.
// In quiet mode (for logs) nothing but text is written: no clearing, colour, bell, progress dots
// or empty lines, LF line ends; alerts (warnings and errors) go to standard error, one line each.
// Once a signal has arrived, a write that the output cannot take within a second gives the
// output up for the rest of the run (see console_output_abandoned).
// Convention: the writes return nothing. A write that fails leaves the pending I/O error, and
// every write after it is skipped until it is cleared; the console records the error and returns,
// and the run asks for it (console_pending_error) and ends as it decides. The console never ends
// the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A PC colour attribute (bits 0-3 foreground, 4-6 background), or the terminal's own colours.
using TextAttribute = int;
constexpr TextAttribute k_startup_attribute = -1;
constexpr TextAttribute k_banner_attribute = 9;  // light blue on black
constexpr TextAttribute k_text_attribute = 15;   // bright white on black

// What a terminal on standard output is sent beside the text.
struct TerminalFeatures {
    bool clear = false;   // clearing the screen and homing the cursor
    bool colour = false;  // the attributes as ANSI colours
};
// The features of the output: none when it is no terminal, or when term (the value of TERM,
// null when unset) is unset, empty or "dumb", since such a terminal may show an escape sequence
// as text; otherwise clearing, and colour unless no_colour (the value of NO_COLOR) is non-empty.
TerminalFeatures console_terminal_features(bool is_terminal, const char* term,
                                           const char* no_colour);

// Decides once, from isatty on standard output and the environment, what the output is sent
// beside the text; the attribute starts as the terminal's own.
void console_init();
// Overrides the terminal decision (tests): a terminal with every feature, or none.
void console_set_terminal(bool is_terminal);
void console_set_terminal(TerminalFeatures features);
// True when standard output is a terminal that takes escape sequences.
bool console_is_terminal();

// Writes the text at the cursor without a line end, flushed. A text of one dot may be held back
// (see above), and in quiet mode is dropped.
void console_write(std::string_view text);
// Writes out the progress dots held back, if any.
void console_flush();
// The longest a progress dot is held back while further dots follow.
constexpr int64_t k_progress_interval_ms = 50;
// Writes the text and CR LF (LF in quiet mode, where an empty line at a line start is left
// out), flushed.
void console_write_line(std::string_view text);
// Writes count line ends, each flushed; 0 or less writes nothing. In quiet mode only
// ends an open line, with one LF.
void console_new_lines(int64_t count);
// Writes the bell byte (7), flushed; nothing in quiet mode.
void console_beep();
// Clears the screen and homes the cursor; where the output takes no clearing (see
// console_terminal_features) or in quiet mode nothing is written.
void console_clear_screen();

TextAttribute console_attribute();
// Sets the current attribute; on a terminal that takes colour the matching ANSI colours are
// written at once (not in quiet mode).
void console_set_attribute(TextAttribute attribute);

// The pending I/O error: 0, or the run-time error number of a failed console write (101).
int console_pending_error();
void console_clear_pending_error();

// True once a write to the output has failed (a closed pipe, a full disk under redirection).
bool console_output_failed();
// True once the output was given up because a signal came while it could take nothing (a pipe
// nobody reads): later writes are dropped, and the run can end.
bool console_output_abandoned();
// Writes the text and a line feed to standard error, as UTF-8; for the few things that must be
// said when standard output could not take them. Failures are ignored.
void console_write_error_line(std::string_view text);

// True when nothing has been written yet or the last byte written was a line feed.
bool console_at_line_start();

// Turns quiet mode on for the rest of the run; prefix opens every alert line on standard error
// (as "ka-vex: BASE: ").
void console_set_quiet(std::string_view prefix);

// Opens each line the console writes to standard error when it writes it to standard output
// instead (console_join_error_lines): no byte of the console's text is this one.
constexpr char k_error_line_mark = '\x1e';
// From now on the console's lines for standard error go to standard output, each opened by
// k_error_line_mark, so that one reader of the one stream has both in the order they were
// written and can part them again (a run of a list, whose output the list passes on).
void console_join_error_lines();
bool console_quiet();
// Writes a warning or an error as one line: on the screen as console_write_line writes it (or
// without the line end, as console_write does, when line_end is false); in quiet mode on standard
// error after the prefix, with a line feed, the open line of standard output ended first.
void console_write_alert(std::string_view text, bool line_end = true);
// The same with a line end where the screen stands, for the DOS error line of a failure the
// file layer hands on.
void console_emit_alert(std::string_view text);

// Writes code page 437 bytes to standard output as they are shown (glyphs as UTF-8; in quiet mode
// a CR before an LF is left out); a failed write leaves the pending error set. Returns false on
// failure.
bool console_emit(std::string_view text);

// The UTF-8 form of one code page 437 byte as the screen shows it.
std::string_view cp437_glyph(uint8_t byte);
// The UTF-8 form of a whole code page 437 text.
std::string cp437_to_utf8(std::string_view text);

// Routes all output to the given descriptor instead of standard output (tests).
void console_set_output_fd(int fd);
