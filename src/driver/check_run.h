// The check of a base (--check): the base, and unless NOINDEX its index, are read and what was
// found is shown in the report's columns, then where each finding is, then the remarks (what may
// be a board's own habit rather than damage). A path that ends in .BAK checks the backups: the
// base's backup, with the index's backup (.BDX) as its index. Needs no tags file; nothing is
// written or moved. The base's lock is taken shared, also for a check of the backups (a pack or
// an undo gives them new files): checks run side by side, and a pack or an undo waits for them,
// as they wait for it, so that a check never reads a commit half made.
// Convention: check_run_main returns the run's ending (run_end.h); check_place_line its line.
#pragma once

#include <string>
#include <string_view>

#include "console/exit_codes.h"
#include "driver/run_end.h"
#include "pack/base_check.h"
#include "pack/pack_records.h"

// The usage line of a check given with another action (--undo, --dry-run), before " : " and the
// word.
constexpr std::string_view k_check_usage_line =
    "Usage: ka-vex BASE --check [NOINDEX], or BASE.BAK --check for the backups; --check takes "
    "no other action";
// The extension of a path that asks for a check of the backups, in any letter case.
constexpr std::string_view k_backup_extension = ".BAK";

// Checks the base typed on the command line (options as read, check set): done with exit 0 when
// it is sound, 2 when damage was found (remarks alone do not count); a stop with one line when it
// could not be checked (a file missing or unreadable, a name that is no base's, the base locked
// by another run for the whole wait, files left by a run that was cut short, another action
// asked for too); interrupted by a signal.
RunEnd check_run_main(const std::string& typed_path, const PackOptions& options, RunBase& base);

// True when the last name of the path ends in .BAK (any letter case) after at least one
// character: a check of the backups.
bool check_names_backup(const std::string& typed_path);

// The line that says where a finding is (remarks begin with "Note: ").
std::string check_place_line(const FindingPlace& place);
