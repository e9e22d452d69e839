// Start-up screens and the command line: the banner, the usage screen, the tags file check and
// the option words S, P, D<days>, N, NOINDEX, M<count> and --dry-run (any letter case, any
// order).
// Convention: the routines show their screen or return what the arguments say; the entry
// sequence decides how the run goes on.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "pack/pack_records.h"

// The title line of the banner (title and notice), without its line end.
std::string banner_line();
// Clears the screen and writes the banner line and an empty line in the banner colour.
void show_banner();
// Writes the usage screen, in the start-up colour.
void show_usage();

// Writes the usage screen followed by the fuller help of --help, in the start-up colour.
void show_help();

// What one option word did.
enum class OptionResult {
    accepted,      // a known word applied, or a bare unknown word ignored
    bad_days,      // a D followed by anything but digits
    unknown_dash,  // a word that begins with "-" and is not an option
};

// Applies one option word (from the second argument on) to the options: S, P, D<days>, N,
// NOINDEX, M<count> and --dry-run, in any letter case. Bare unknown words (an M without digits
// among them) are ignored.
OptionResult apply_option(std::string_view argument, PackOptions& options);

// What the arguments ask for before anything else is looked at.
enum class StartRequest {
    usage,    // no arguments: the usage screen, exit code 1
    version,  // "--version" alone: the title line, exit code 0
    help,     // "--help" or "-h" alone: the fuller help, exit code 0
    pack,     // a base to pack (or a dry run)
};
StartRequest start_request(std::span<const std::string> arguments);

// Writes the title line alone, as --version shows it.
void show_version();

// The first option word that stopped the reading, and why.
struct OptionsReading {
    OptionResult result = OptionResult::accepted;
    std::string word;  // the word as typed, when the result is not accepted
};

// Sets the options to their start values and today's date, then applies the option words from
// the second argument on, in order, up to the first that is refused.
OptionsReading read_options(std::span<const std::string> arguments, PackOptions& options);
