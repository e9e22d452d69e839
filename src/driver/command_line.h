// Start-up screens and the command line: the banner, the usage screen and the fuller help, the
// version, and the words of the command line: the base path and the option words S, P, D<days>,
// N, NOINDEX, M<count>, K<count>, W, --dry-run, --list, --quiet, --check, --undo, --each, --help
// and
// --version (any letter case, any order). Convention: the routines show their screen or return
// what the arguments say; the entry sequence decides how the run goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_records.h"

// The title line of the banner (title and notice), without its line end.
std::string banner_line();
// Writes the banner line and an empty line in the banner colour, on a cleared screen when
// clear_screen is set (and the terminal allows it); nothing in quiet mode.
void show_banner(bool clear_screen);
// Writes the usage screen, in the start-up colour.
void show_usage();
// Writes the usage screen followed by the fuller help of --help, in the start-up colour.
void show_help();
// Writes "ka-vex" and the package's version on one line, then the title line, as --version
// shows them.
void show_version();

// What the arguments ask for before anything else is looked at.
enum class StartRequest {
    usage,    // no arguments, or none but --dry-run, --quiet, --check and --undo: the usage
              // screen, exit code 1
    version,  // --version anywhere: the version, exit code 0
    help,     // --help or -h anywhere: the fuller help, exit code 0
    pack,     // a base to pack (or a dry run)
    check,    // --check anywhere: a base to check, which needs no tags file (with --undo too:
              // the check refuses the pair)
    undo,     // --undo anywhere: the last pack to undo, which needs no tags file
    each,     // --each anywhere: every base of the list file that follows it, one run each
};

// The request, and for a pack where the base path stands among the arguments.
struct StartReading {
    StartRequest request = StartRequest::usage;
    size_t base_position = 0;  // the first argument not --dry-run, --list, --quiet, --check or
                               // --undo; for each, the position of the --each word
    bool quiet = false;        // --quiet anywhere: output for a log
};

// Whether a run of the request starts on a cleared screen: a pack or a dry run of one base, and
// the usage screen, do; --help, --version, --check, --undo and --each leave what the terminal
// showed before them, the command typed among it.
bool start_clears_screen(StartRequest request);

// Looks for --quiet, and for --help, -h and --version (the first of these decides), among all the
// arguments, then for --each (which wins over the rest), --check, --undo and the base path.
StartReading start_request(std::span<const std::string> arguments);

// What one option word did.
enum class OptionResult {
    accepted,         // a known word applied
    ignored,          // a word that is no option and does not begin with "-": nothing applied
    bad_days,         // a D followed by anything but digits
    days_apart,       // a bare D followed by a word of digits alone: "d 30" for d30
    unknown_dash,     // a word that begins with "-" and is not an option (the base path too)
    keep_over_limit,  // (read_options only) K keeps more messages than M lets stay
};

// Applies one option word to the options: S, P, D<days>, N, NOINDEX, M<count>, K<count>, W,
// --dry-run, --list and --undo, in any letter case; --quiet and --check are accepted and change
// nothing here (start_request reads them). Bare unknown words (an M or a K without digits among
// them) are ignored;
// --help, --version, --each and every other word that begins with "-" are refused.
OptionResult apply_option(std::string_view argument, PackOptions& options);

// The first option word that stopped the reading, and why; the words ignored before it.
struct OptionsReading {
    OptionResult result = OptionResult::accepted;
    std::string word;  // the word as typed (for days_apart the two words and a blank between)
    std::vector<std::string> ignored;  // the words ignored on the way, as typed
};

// Sets the options to their start values and today's date, then applies every argument but the
// base path, in order, up to the first that is refused; the ignored words are listed. A base path
// that begins with "-" is refused as an unknown option. Options that keep at least more messages
// (K) than the limit lets stay (M) are refused at the end (keep_over_limit, the two words).
OptionsReading read_options(std::span<const std::string> arguments, size_t base_position,
                            PackOptions& options);
// The text of the line that refuses a K above the M of the same run, before " : " and the words.
constexpr std::string_view k_keep_over_limit_text = "K keeps more messages than M lets stay";
// When the options keep at least more messages than the limit lets stay: the K and the M word
// that decided (the last of each among the arguments but the one at base_position), as typed,
// with a blank between; else "".
std::string keep_over_limit_words(const PackOptions& options,
                                  std::span<const std::string> arguments, size_t base_position);
// The line that stops a run whose base path names a folder (and no ordinary file stands under
// it, in any letter case), or "".
std::string base_path_refusal(const std::string& typed_path);
// How many runs --each LIST --jobs N keeps under way at once: at most k_max_jobs, and
// k_default_jobs without --jobs.
constexpr int64_t k_default_jobs = 8;
constexpr int64_t k_max_jobs = 32;
constexpr std::string_view k_jobs_word = "--JOBS";
// The count a word after --jobs gives: digits alone, 1 to k_max_jobs; 0 when it gives none.
int64_t jobs_count(std::string_view word);
// The line that names a word the run ignores: a word that names an existing file is taken for a
// second base, and the line says that a run packs one base.
std::string ignored_word_line(const std::string& word);
