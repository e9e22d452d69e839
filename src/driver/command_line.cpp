#include "driver/command_line.h"

#include <array>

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

bool apply_option(std::string_view argument, PackOptions& options) {
    std::string word(argument);
    upper_case(word);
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
        std::string_view days = std::string_view(word).substr(1);
        for (char c : days) {
            if (c < '0' || c > '9') {
                return false;
            }
        }
        options.purge_days = digits_saturated(days);
    }
    return true;
}

void parse_command_line(std::span<const std::string> arguments, PackOptions& options, TagList& tags,
                        MessageBuffer& buffer) {
    if (arguments.size() == 1 && arguments[0] == "--version") {
        console_write_line(banner_line());
        runtime_exit(k_exit_success);
    }
    show_banner();
    if (arguments.empty()) {
        show_usage();
        runtime_exit(k_exit_fatal);
    }
    if (arguments.size() == 1 && is_help(arguments[0])) {
        show_usage();
        runtime_exit(k_exit_success);
    }
    std::optional<std::string> tags_file = find_in_directory_any_case(".", k_tags_file);
    if (!tags_file) {
        console_write_line("Unable to find : " + std::string(k_tags_file));
        runtime_exit(k_exit_fatal);
    }
    file_exists(*tags_file);
    dos_set_shown_name(*tags_file, k_tags_file);
    if (!load_tag_list(tags, *tags_file)) {
        console_write_line("Unable to read : " + std::string(k_tags_file));
        runtime_exit(k_exit_fatal);
    }
    options = PackOptions{};
    options.today = today_text();
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (!apply_option(arguments[i], options)) {
            console_write("Error in Purge Days Specification");
            runtime_exit(k_exit_fatal);
        }
    }
    console_set_attribute(k_text_attribute);
    dos_getmem(buffer.bytes, k_message_buffer_size);
}
