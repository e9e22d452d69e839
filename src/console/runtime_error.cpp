/*
 * Ends the process in a fixed order and turns run-time error numbers into a text report.
 * runtime_exit and runtime_error_halt both go through exit_sequence, which runs the installed
 * handler, reports, restores the terminal's colours and flushes held dots before _exit. The
 * location decides whether anything is reported: 0:0 stands for an ordinary end and prints
 * nothing. g_exit holds the handler and the mark that an exit is under way, so a failure during
 * the exit cannot start it again.
 */
#include "console/runtime_error.h"

#include <unistd.h>

#include <array>
#include <csignal>
#include <string_view>

#include "console/console.h"
#include "console/runtime_signal.h"

namespace {

struct CategoryRange {
    int first;
    int last;
    std::string_view word;
};

// Both ends of a range are included, and numbers outside them all, such as 0 or 250, stay UNKNOWN.
constexpr std::array<CategoryRange, 4> k_categories = {{
    {1, 99, "DOS"},
    {100, 149, "I/O"},
    {150, 199, "CRITICAL"},
    {200, 249, "FATAL"},
}};

struct ErrorMessage {
    int number;
    std::string_view text;
};

// The declared size must follow the entries: a spare slot would be zero-filled and give error
// number 0 an empty message.
constexpr std::array<ErrorMessage, 43> k_messages = {{
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    // The other DOS codes that the file layer maps system errors onto.
    {31, "General failure"},
    {32, "Sharing violation"},
    {33, "Lock violation"},
    {39, "Disk full"},
    {80, "File exists"},
    {87, "Invalid parameter"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
}};

constexpr std::string_view k_hex_digits = "0123456789ABCDEF";
constexpr char k_shade = '\xB1';  // the frame character of the report

struct ExitState {
    // Null until installed, and null again once exit_sequence has taken it.
    ExitHandler cleanup = nullptr;
    bool exiting = false;
};

ExitState g_exit;

// Runs the exit handlers in order; the caller ends the process.
void exit_sequence(int exit_code, RuntimeLocation location) {
    // Set before the handler runs, so that a runtime_error_halt from inside it goes straight to
    // _exit with its own number.
    g_exit.exiting = true;
    if (ExitHandler cleanup = g_exit.cleanup) {
        // Taken out before the call, so the handler runs at most once even if it calls
        // runtime_exit itself.
        g_exit.cleanup = nullptr;
        // The console skips writes while an error is pending, so a leftover one would swallow what
        // the handler prints; the later clears do the same for the report and the colour reset.
        console_clear_pending_error();
        cleanup();
    }
    console_clear_pending_error();
    runtime_error_report(exit_code, location);
    if (console_is_terminal() && console_attribute() != k_startup_attribute) {
        console_clear_pending_error();
        console_set_attribute(k_startup_attribute);
    }
    console_flush();  // progress dots held back for a terminal go out before the end
}

std::string shades(size_t count) {
    return std::string(count, k_shade);
}

void report_line(std::string_view text) {
    console_emit(std::string(text) + "\r\n");
}

}  // namespace

void runtime_error_install(ExitHandler end_of_run) {
    g_exit.cleanup = end_of_run;
    // With SIGPIPE ignored, writing to a closed pipe returns an error the console can record,
    // instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    runtime_signals_install();
}

// The code is cut to its low byte, so 256 would end as 0. _exit runs no atexit handlers or static
// destructors, so whatever must happen at the end belongs in exit_sequence.
void runtime_exit(int exit_code) {
    exit_sequence(exit_code, RuntimeLocation{});
    ::_exit(exit_code & 0xFF);
}

void runtime_error_halt(int error_number, RuntimeLocation location) {
    if (location.segment == 0 && location.offset == 0) {
        location.offset = 1;  // a real error always shows a location
    }
    if (!g_exit.exiting) {
        exit_sequence(error_number, location);
    }
    ::_exit(error_number & 0xFF);
}

std::string runtime_hex_word(uint16_t value) {
    std::string text(4, '0');
    for (int i = 0; i < 4; ++i) {
        // Fills from the right, lowest four bits first: 0x1A2F puts F at index 3 and finally 1 at
        // index 0.
        text[static_cast<size_t>(3 - i)] = k_hex_digits[(value >> (4 * i)) & 0x0F];
    }
    return text;
}

// A number without a message shows itself: 217 gives "FATAL ERROR: 217", while 101 gives "I/O
// ERROR: Disk write error".
std::string runtime_error_text(int error_number) {
    std::string_view category = "UNKNOWN";
    for (const CategoryRange& range : k_categories) {
        if (error_number >= range.first && error_number <= range.last) {
            category = range.word;
        }
    }
    std::string message = std::to_string(error_number);
    for (const ErrorMessage& entry : k_messages) {
        if (entry.number == error_number) {
            message = entry.text;
        }
    }
    return std::string(category) + " ERROR: " + message;
}

void runtime_error_report(int error_number, RuntimeLocation location) {
    if (location.segment == 0 && location.offset == 0) {
        return;
    }
    if (console_quiet()) {
        // A log gets the report as one line on standard error, without bell or frame.
        console_emit_alert("Runtime error " + std::to_string(error_number) + " at location " +
                           runtime_hex_word(location.segment) + ":" +
                           runtime_hex_word(location.offset) + ", " +
                           runtime_error_text(error_number));
        return;
    }
    std::string number = std::to_string(error_number);
    // Padding to three places keeps this row at 60 columns, the width of the frame lines.
    if (number.size() < 3) {
        number.insert(0, 3 - number.size(), ' ');
    }
    report_line("\a");
    report_line(shades(60));
    report_line(shades(5) + "      Runtime error " + number + " at location " +
                runtime_hex_word(location.segment) + ":" + runtime_hex_word(location.offset) +
                "     " + shades(5));
    // The right edge is drawn first after 55 blanks; the CR then returns to the line start, and
    // the left edge and text overwrite the blanks, so the text needs no padding.
    report_line(std::string(55, ' ') + shades(5) + "\r" + shades(5) + "      " +
                runtime_error_text(error_number));
    report_line(shades(60));
}
