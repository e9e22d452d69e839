// Start-up screens and the command line: the banner, the usage screen, the tags file check and
// the option words S, P, D<days>, N, NOINDEX, M<count> and --dry-run (any letter case, any
// order).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "pack/pack_records.h"

constexpr int k_exit_success = 0;
constexpr int k_exit_fatal = 1;

// The name the tags file has in texts; on disk it is found whatever its letter case.
constexpr std::string_view k_tags_file = "TAGS.KOR";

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

// The start-up phase: banner; usage screen and exit 1 without arguments; exit 1 when the tags
// file is missing or unreadable; the tags; today; the options (exit 1 on a bad D option); the
// text colour; the message buffer (exit 99 without memory). An unknown word beginning with "-"
// ends the run with a line naming it and exit 1. "--help"/"-h" and "--version" as the only
// argument show the help or the title line and exit 0.
void parse_command_line(std::span<const std::string> arguments, PackOptions& options, TagList& tags,
                        MessageBuffer& buffer);
