#include "driver/command_line.h"

#include <array>
#include <optional>

#include "console/console.h"
#include "console/runtime_error.h"
#include "console/utilities.h"
#include "driver/tag_list.h"
#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"

namespace {

constexpr std::string_view k_title = "Vi\x04Var   Version 1.4  ";
constexpr std::string_view k_notice = "Message base packer for bulletin boards";
static_assert(k_title.size() == 22);
static_assert(k_title.size() + k_notice.size() <= 80, "the banner fits one screen line");

constexpr std::array<std::string_view, 16> k_usage = {
    " ",
    " ",
    "Usage:  Ka-Vex  filename  [options]",
    " ",
    "                filename      message base to pack.",
    "                s             skip killed messages.",
    "                p             purge private messages already received",
    "                dxx           purge messages older than xx days.",
    "                n             delete backups after packing",
    "                noindex       do not update index file",
    " ",
    " ",
    "Example:  Ka-Vex c:\\pcb\\sysops  s p d14 n noindex",
    " ",
    " ",
    "          Options may appear in any order.",
};

// What --help shows after the usage screen.
constexpr auto k_help = std::to_array<std::string_view>({
    "More options:",
    "                mxx           keep at most xx messages: after s, p and d,",
    "                              the oldest (first in the base) go first.",
    "                --dry-run     read only: show what a pack with the same",
    "                              options would do, and the tags as read;",
    "                              nothing on the disk changes.",
    " ",
    "What p drops: every message whose received field is filled in, public",
    "or private, but for the protected statuses # $ * + ` and ~. On boards",
    "where that field holds the reply stamp, replied public messages go too.",
    " ",
    "TAGS.KOR, in the current folder: one tag per line, at most 25 lines of",
    "25 characters. Lines must end in CR LF: a file with LF line ends reads",
    "as one long tag. To convert one:  sed -i 's/\\r*$/\\r/' TAGS.KOR",
    "A message is cut at the second tag found in it; the first stays.",
    " ",
    "The base is kept as .BAK and its index as .BDX unless n is given.",
    "\"Total Space Reclaimed\" is in bytes. A dry run also counts the",
    "messages that would be cut at a tag, and lists the tags, control",
    "characters shown as ^ and a letter (^M is CR, ^J is LF).",
    " ",
    "An unknown option that begins with - stops the run (exit code 1);",
    "other unknown words are ignored.",
    " ",
    "Exit codes: 0 done (also for --help and --version, which show this",
    "screen and the title line), 1 usage or error, 99 out of memory.",
    " ",
    "Example:  Ka-Vex c:\\pcb\\sysops  s p d14 m500 --dry-run",
    "",
    "",
});

bool is_help(std::string_view argument) {
    return argument == "--help" || argument == "-h";
}

}  // namespace

std::string banner_line() {
    return std::string(k_title) + std::string(k_notice);
}

void show_banner() {
    console_clear_screen();
    TextAttribute saved = console_attribute();
    console_set_attribute(k_banner_attribute);
    console_write(k_title);
    console_write_line(k_notice);
    console_write_line("");
    console_set_attribute(saved);
}

void show_usage() {
    for (std::string_view line : k_usage) {
        console_write_line(line);
    }
    console_new_lines(2);
}

void show_help() {
    show_usage();
    for (std::string_view line : k_help) {
        console_write_line(line);
    }
}

namespace {

// The digits after the first character, or nothing when another character stands there.
std::optional<std::string_view> digits_after_letter(std::string_view word) {
    std::string_view digits = word.substr(1);
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    return digits;
}

}  // namespace

OptionResult apply_option(std::string_view argument, PackOptions& options) {
    std::string word(argument);
    upper_case(word);
    if (!word.empty() && word[0] == '-') {
        if (word != "--DRY-RUN") {
            return OptionResult::unknown_dash;
        }
        options.dry_run = true;
    }
    if (word.size() > 1 && word[0] == 'M') {
        if (std::optional<std::string_view> count = digits_after_letter(word)) {
            options.limit_messages = true;
            options.message_limit = digits_saturated(*count);
        }
    }
    if (word == "S") {
        options.skip_killed = true;
    }
    if (word == "N") {
        options.keep_backups = false;
    }
    if (word == "P") {
        options.purge_received = true;
    }
    if (word == "NOINDEX") {
        options.no_index = true;
    }
    if (!word.empty() && word[0] == 'D') {
        options.purge_aged = true;
        std::optional<std::string_view> days = digits_after_letter(word);
        if (!days) {
            return OptionResult::bad_days;
        }
        options.purge_days = digits_saturated(*days);
    }
    return OptionResult::accepted;
}

StartRequest start_request(std::span<const std::string> arguments) {
    if (arguments.empty()) {
        return StartRequest::usage;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        return StartRequest::version;
    }
    if (arguments.size() == 1 && is_help(arguments[0])) {
        return StartRequest::help;
    }
    return StartRequest::pack;
}

void show_version() {
    console_write_line(banner_line());
}

OptionsReading read_options(std::span<const std::string> arguments, PackOptions& options) {
    options = PackOptions{};
    options.today = today_text();
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (OptionResult result = apply_option(arguments[i], options);
            result != OptionResult::accepted) {
            return {result, arguments[i]};
        }
    }
    return {OptionResult::accepted, {}};
}
