#include "console/console.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/exit_codes.h"
#include "console/runtime_signal.h"

namespace {

// Code page 437 glyphs by byte value. 07, 08, 0A and 0D are never drawn: they stay control bytes.
constexpr std::array<char32_t, 256> k_cp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x0007,  // 00-07
    0x0008, 0x25CB, 0x000A, 0x2642, 0x2640, 0x000D, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20-27
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28-2F
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30-37
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38-3F
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40-47
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48-4F
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50-57
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58-5F
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60-67
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68-6F
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70-77
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78-7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

struct Utf8Glyph {
    std::array<char, 4> bytes{};
    uint8_t length = 0;
};

constexpr Utf8Glyph encode_utf8(char32_t code) {
    Utf8Glyph glyph;
    if (code < 0x80) {
        glyph.bytes[0] = static_cast<char>(code);
        glyph.length = 1;
    } else if (code < 0x800) {
        glyph.bytes[0] = static_cast<char>(0xC0 | (code >> 6));
        glyph.bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
        glyph.length = 2;
    } else {
        glyph.bytes[0] = static_cast<char>(0xE0 | (code >> 12));
        glyph.bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        glyph.bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
        glyph.length = 3;
    }
    return glyph;
}

constexpr std::array<Utf8Glyph, 256> make_glyphs() {
    std::array<Utf8Glyph, 256> glyphs{};
    for (size_t i = 0; i < glyphs.size(); ++i) {
        glyphs[i] = encode_utf8(k_cp437[i]);
    }
    return glyphs;
}

constexpr std::array<Utf8Glyph, 256> k_glyphs = make_glyphs();

// PC colour numbers have blue in bit 0 and red in bit 2; ANSI has them the other way round.
constexpr std::array<int, 8> k_pc_to_ansi = {0, 4, 2, 6, 1, 5, 3, 7};

struct ConsoleState {
    int fd = STDOUT_FILENO;
    TerminalFeatures features;  // what the output is sent beside the text
    TextAttribute attribute = k_startup_attribute;
    int pending_error = 0;
    bool at_line_start = true;
    bool output_failed = false;       // a write to the output failed at some point
    bool output_abandoned = false;    // a signal came while the output could take nothing
    bool quiet = false;               // output for a log: text alone, alerts on standard error
    bool error_lines_joined = false;  // standard error's lines go to fd, each after its mark
    std::string alert_prefix;         // opens each alert line in quiet mode
    std::string held_dots;            // progress dots not yet written
    int64_t last_dots_ns = -1;        // when dots last went out; -1 before the first
};

constexpr size_t k_held_dots_limit = 4096;
constexpr char k_progress_dot[] = ".";

int64_t monotonic_ns() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

ConsoleState g_console;

// Once a signal has come, the output gets this long to take more bytes, and takes them in
// pieces small enough that a pipe with room for them takes them without blocking.
constexpr int k_signalled_wait_ms = 1000;
constexpr size_t k_signalled_piece = 512;

// After a signal: true when the output can take a piece now or within the wait.
bool output_ready_after_signal(int fd) {
    pollfd watched = {fd, POLLOUT, 0};
    int ready = ::poll(&watched, 1, k_signalled_wait_ms);
    if (ready < 0 && errno == EINTR) {
        ready = ::poll(&watched, 1, k_signalled_wait_ms);
    }
    return ready > 0 && (watched.revents & POLLOUT) != 0;
}

// Writes all the bytes. False when a write failed. A signal that interrupts a blocked write, or
// finds the output unable to take more within the wait, abandons the output for the rest of
// the run instead: the run must be able to end even when nobody reads what it writes. That is
// not a failure of the output, and the call returns true.
bool write_all(int fd, const char* data, size_t length) {
    while (length > 0 && !g_console.output_abandoned) {
        size_t piece = length;
        if (runtime_signal_pending() != 0) {
            if (!output_ready_after_signal(fd)) {
                g_console.output_abandoned = true;
                break;
            }
            piece = std::min(piece, k_signalled_piece);
        }
        ssize_t written = ::write(fd, data, piece);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;  // the signal, if one came, is seen at the top of the loop
            }
            g_console.output_failed = true;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Writes out the dots held back; a failure leaves the error pending.
void write_held_dots() {
    if (g_console.held_dots.empty()) {
        return;
    }
    if (g_console.pending_error == 0 &&
        !write_all(g_console.fd, g_console.held_dots.data(), g_console.held_dots.size())) {
        g_console.pending_error = k_error_console_write;
    }
    g_console.held_dots.clear();
}

// Writes raw bytes (escape sequences, already-encoded text); a failure leaves the error pending.
// Dots held back go out first, so that the screen gets every byte in order.
bool emit_raw(std::string_view bytes) {
    write_held_dots();
    if (g_console.pending_error != 0) {
        return false;  // writes are skipped while an error is pending
    }
    if (!write_all(g_console.fd, bytes.data(), bytes.size())) {
        g_console.pending_error = k_error_console_write;
        return false;
    }
    return true;
}

std::string attribute_sequence(TextAttribute attribute) {
    if (attribute == k_startup_attribute) {
        return "\x1b[0m";
    }
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x07;
    int fg_code = (foreground & 0x08 ? 90 : 30) + k_pc_to_ansi[foreground & 0x07];
    int bg_code = 40 + k_pc_to_ansi[background];
    return "\x1b[" + std::to_string(fg_code) + ";" + std::to_string(bg_code) + "m";
}

// Writes the bytes to standard error (or, joined, after the mark to the output); failures are
// ignored (there is nowhere left to say them).
void write_to_standard_error(const std::string& line) {
    std::string joined;
    if (g_console.error_lines_joined) {
        joined = k_error_line_mark + line;
    }
    const std::string& bytes = g_console.error_lines_joined ? joined : line;
    int fd = g_console.error_lines_joined ? g_console.fd : STDERR_FILENO;
    const char* data = bytes.data();
    size_t length = bytes.size();
    while (length > 0) {
        ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // nowhere left to say it
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

}  // namespace

std::string_view cp437_glyph(uint8_t byte) {
    const Utf8Glyph& glyph = k_glyphs[byte];
    return {glyph.bytes.data(), glyph.length};
}

std::string cp437_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        out.append(cp437_glyph(static_cast<uint8_t>(c)));
    }
    return out;
}

TerminalFeatures console_terminal_features(bool is_terminal, const char* term,
                                           const char* no_colour) {
    if (!is_terminal || term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
        return {};
    }
    // NO_COLOR counts only when it holds something: an empty value is the same as none.
    bool colour = no_colour == nullptr || *no_colour == '\0';
    return {.clear = true, .colour = colour};
}

void console_init() {
    g_console.features = console_terminal_features(::isatty(g_console.fd) == 1, std::getenv("TERM"),
                                                   std::getenv("NO_COLOR"));
    g_console.attribute = k_startup_attribute;
}

void console_join_error_lines() {
    g_console.error_lines_joined = true;
}

void console_set_terminal(bool is_terminal) {
    g_console.features = {.clear = is_terminal, .colour = is_terminal};
}

void console_set_terminal(TerminalFeatures features) {
    g_console.features = features;
}

bool console_is_terminal() {
    return g_console.features.clear;
}

void console_set_output_fd(int fd) {
    write_held_dots();
    g_console.fd = fd;
}

bool console_emit(std::string_view text) {
    if (!text.empty()) {
        g_console.at_line_start = text.back() == '\n';
    }
    if (g_console.quiet) {
        std::string lines;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') {
                lines += text[i];
            }
        }
        return emit_raw(cp437_to_utf8(lines));
    }
    return emit_raw(cp437_to_utf8(text));
}

void console_set_quiet(std::string_view prefix) {
    g_console.quiet = true;
    g_console.alert_prefix = prefix;
}

bool console_quiet() {
    return g_console.quiet;
}

void console_emit_alert(std::string_view text) {
    if (!g_console.quiet) {
        console_emit(std::string(text) + "\r\n");
        return;
    }
    if (!g_console.at_line_start) {
        console_emit("\n");  // the log's open line ends before the alert is said
    }
    write_to_standard_error(cp437_to_utf8(g_console.alert_prefix + std::string(text)) + "\n");
}

void console_write_alert(std::string_view text, bool line_end) {
    if (!g_console.quiet) {
        if (line_end) {
            console_write_line(text);
        } else {
            console_write(text);
        }
        return;
    }
    console_emit_alert(text);
}

bool console_output_failed() {
    return g_console.output_failed;
}

bool console_output_abandoned() {
    return g_console.output_abandoned;
}

void console_write_error_line(std::string_view text) {
    write_to_standard_error(cp437_to_utf8(text) + "\n");
}

bool console_at_line_start() {
    return g_console.at_line_start;
}

int console_pending_error() {
    return g_console.pending_error;
}

void console_clear_pending_error() {
    g_console.pending_error = 0;
}

void console_write(std::string_view text) {
    if (text != k_progress_dot) {
        console_emit(text);
        return;
    }
    // A progress dot: one write per burst of dots instead of one per dot, while a watcher
    // still sees the row grow every k_progress_interval_ms. A log gets none.
    if (g_console.quiet) {
        return;
    }
    g_console.at_line_start = false;
    if (g_console.pending_error == 0) {
        g_console.held_dots += text;
        int64_t now = monotonic_ns();
        if (g_console.last_dots_ns < 0 ||
            now - g_console.last_dots_ns >= k_progress_interval_ms * 1'000'000 ||
            g_console.held_dots.size() >= k_held_dots_limit) {
            write_held_dots();
            g_console.last_dots_ns = now;
        }
    }
}

void console_flush() {
    write_held_dots();
}

void console_write_line(std::string_view text) {
    if (g_console.quiet && text.empty() && g_console.at_line_start) {
        return;  // a log has no empty lines
    }
    std::string line(text);
    line += "\r\n";
    console_emit(line);
}

void console_new_lines(int64_t count) {
    if (g_console.quiet) {
        count = g_console.at_line_start ? 0 : std::min<int64_t>(count, 1);
    }
    for (int64_t i = 0; i < count; ++i) {
        console_emit("\r\n");
    }
}

void console_beep() {
    if (g_console.quiet) {
        return;
    }
    console_emit("\a");
}

void console_clear_screen() {
    if (g_console.features.clear && !g_console.quiet) {
        emit_raw("\x1b[H\x1b[2J");
    }
}

TextAttribute console_attribute() {
    return g_console.attribute;
}

void console_set_attribute(TextAttribute attribute) {
    if (attribute == g_console.attribute) {
        return;
    }
    g_console.attribute = attribute;
    if (g_console.features.colour && !g_console.quiet) {
        emit_raw(attribute_sequence(attribute));
    }
}
