// Every exit code of the program, in one place. README.md's table of exit codes names each of
// them (a test holds the two together).
#pragma once

constexpr int k_exit_success = 0;       // packed (or a dry run, --help, --version, a sound --check)
constexpr int k_exit_stop = 1;          // exit 1: a stop with its line (also the usage screen)
constexpr int k_exit_damage_found = 2;  // --check found damage
constexpr int k_exit_damage_kept = 96;  // packed, but the old base held damage that may hide
                                        // a message: its files are kept as the backups
constexpr int k_exit_packed_unfinished = 97;  // packed, but a step after the commit point failed
constexpr int k_exit_packed_unreported = 98;  // packed, but the report could not be shown
constexpr int k_exit_no_memory = 99;          // a memory block could not be had
constexpr int k_child_not_started = 127;      // a run of --each that could not be started
constexpr int k_exit_signal_base = 128;       // plus the number of the signal that stopped the run

// Run-time error numbers that are not DOS codes (the exit code is the number).
constexpr int k_error_console_write = 101;        // "Disk write error": a text write that failed
constexpr int k_error_unhandled_exception = 217;  // an unexpected error
