// The check of a base (--check): the base, and unless NOINDEX its index, are read and what was
// found is shown in the report's columns, then where each finding is, then the notes (what may
// be a board's own habit rather than damage). Needs no tags file; nothing is written or moved.
// The base's lock is taken shared: checks run side by side, and a pack or an undo waits for
// them, as they wait for it, so that a check never reads a commit half made.
// Convention: check_run_main ends the run itself, through run_end; check_place_line returns its
// value.
#pragma once

#include <string>

#include "pack/base_check.h"
#include "pack/pack_records.h"

// The exit code of a check that found damage.
constexpr int k_exit_damage_found = 2;

// Checks the base typed on the command line (options as read, check set) and ends the process:
// exit 0 when it is sound, 2 when damage was found (notes alone do not count), 1 with one line
// when it could not be checked (a file missing or unreadable, a name that is no base's, the
// base locked by another run for the whole wait, files left by a run that was cut short), 128 +
// the signal number when interrupted.
[[noreturn]] void check_run_main(const std::string& typed_path, const PackOptions& options);

// The line that says where a finding is (notes begin with "Note: ").
std::string check_place_line(const FindingPlace& place);
