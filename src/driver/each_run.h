// A run over a list of bases: `ka-vex --each LIST` packs every base the list file names, up to
// --jobs at once and started in the list's order, each in a run of the program of its own (as
// `ka-vex BASE WORDS --quiet` would pack it), and writes for each base, after its run's own
// lines and in the list's order, one line on standard output with its outcome and exit code. The
// list is read whole and refused, with nothing packed, when a line of it cannot be taken as it
// stands. Convention: the reading routines return what they found and show nothing; each_run_main
// writes the lines and returns the list's ending (run_end.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_end.h"
#include "fileio/child_process.h"

// One base of the list: its path as written (without its quotes), its option words, its line.
struct ListedBase {
    std::string path;
    std::vector<std::string> words;
    int64_t line_number = 0;  // from 1
};

// A line that refuses the list, and why ("" line 0 for what is no line's fault).
struct ListRefusal {
    int64_t line_number = 0;
    std::string why;
    std::string path;  // the base the line names, as written; "" when none can be read from it
};

// What the list holds: its bases in order, and the lines that refuse it (none: it can run).
struct BaseList {
    std::vector<ListedBase> bases;
    std::vector<ListRefusal> refusals;
};

// Reads the text of a list file: one base a line, its path and then its option words apart by
// blanks or tabs, a word in double quotes may hold blanks; a CR before the line end is dropped;
// blank lines and lines that begin with "#" are passed over. A line is refused when it cannot
// be split into words, when its path begins with "-", and when a word is no option of a pack
// (--check, --undo, --each, --help and --version are none); a refused line whose words split
// and whose first word is a path keeps that path.
BaseList each_read_list(std::string_view text);
// Adds a refusal for each base that names the same file as a base before it: the same device
// and inode when the file exists (in any letter case, as a run finds it), else the same path
// from the root, letters compared in upper case.
void each_refuse_duplicates(BaseList& list);

// The text of a refusal as the list's line on standard error shows it: "line N: why".
std::string each_refusal_text(const ListRefusal& refusal);
// The outcome of one base in words, from its exit code, or from the signal that killed its run
// (killed_by, 0 when it exited); dry_run says the base was dry-run.
std::string each_outcome_words(int exit_code, int killed_by, bool dry_run);
// The list's exit code: 128 + stop_signal when a signal stopped the list; else 1 when a base
// failed (any code but 0, 97 and 98); else 97 when a base ended so, else 98 when one did;
// else 0.
int each_list_exit_code(std::span<const int> exit_codes, int stop_signal);
// The base's path as its outcome line names it: as written, in double quotes when it holds a
// blank or a tab.
std::string each_shown_path(const std::string& path);
// The names of what a refused list did not pack, in the order of its lines: each base of a line
// that was taken (each_shown_path), and each line refused on its own, by its path when one can be
// read from it, else as "line N".
std::vector<std::string> each_not_packed(const BaseList& list);

// Runs the list named after the --each word at each_position: --dry-run, --jobs N and --quiet
// may stand beside it, nothing else. Each base runs in a process of its own, a fork that runs
// entry, the program's entry sequence for a base of a list, on the base's words; when a base is
// dry-run, the list shows the tags once before the first base, and entry leaves them out of the
// base's report. Done with the list's exit code.
RunEnd each_run_main(std::span<const std::string> arguments, size_t each_position,
                     ChildEntry entry);
