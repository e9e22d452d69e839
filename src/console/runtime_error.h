// The end of the process. Every end goes through runtime_exit or runtime_error_halt, which run
// the exit handlers: first the end-of-run routine that the driver installs once at start-up (its
// last resort, which rolls back a pack cut short before its commit point by an end it did not
// see coming), then the framed run-time error report, which stays silent unless a run-time error
// gave a location.
// Convention: nothing here returns a failure; the two exits never return.
#pragma once

#include <cstdint>
#include <string>

#include "console/exit_codes.h"
#include "console/runtime_signal.h"
#include "console/runtime_sites.h"

using ExitHandler = void (*)();

// Makes the report the handler of the exit sequence; ignores SIGPIPE so that a closed pipe
// becomes a write error, and catches SIGINT, SIGTERM and SIGHUP into the interrupt flag.
// end_of_run (may be null) runs first at every exit, at most once.
void runtime_error_install(ExitHandler end_of_run = nullptr);

// Ends the process with the exit code after the exit handlers; the report writes nothing.
[[noreturn]] void runtime_exit(int exit_code);
// Ends the process as a run-time error: the handlers run, the report is shown, and the error
// number becomes the exit code.
[[noreturn]] void runtime_error_halt(int error_number, RuntimeLocation location);

// Writes the framed report for the error number and location (in quiet mode one alert line on
// standard error instead); nothing when both words are 0.
void runtime_error_report(int error_number, RuntimeLocation location);
// The category word, " ERROR: " and the message text (or the number) of an error number.
std::string runtime_error_text(int error_number);
// Four upper-case hex digits of a 16-bit value.
std::string runtime_hex_word(uint16_t value);
