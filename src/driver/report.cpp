#include "driver/report.h"

#include <array>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/utilities.h"
#include "fileio/dos_file.h"

namespace {

constexpr std::string_view k_closing_line = "Thanks for using Vi\x04Var   Version 1.4  ";
static_assert(k_closing_line.size() == 39);

constexpr size_t k_box_inside = 66;

constexpr std::string_view k_box_sentence =
    "Ka-Vex copies each message you keep into a fresh base in place.";
constexpr std::string_view k_box_sentence_2 =
    "The old base is kept as the .BAK backup unless you give an N.";
constexpr std::string_view k_contact =
    "Questions, faults and wishes: see the README and the ka-vex(1)";
constexpr std::string_view k_contact_2 =
    "manual that come with this program. Free for every sysop to use.";
static_assert(k_box_sentence.size() == 63);
static_assert(k_box_sentence_2.size() == 61);
static_assert(k_contact.size() <= k_box_inside - 1 && k_contact_2.size() <= k_box_inside - 1);

// A line of the box: two blanks, the bar, one blank, the text filled with blanks, the bar.
std::string box_line(std::string_view text) {
    std::string inside = " " + std::string(text);
    inside.resize(k_box_inside, ' ');
    return "  \xB3" + inside + "\xB3";
}

std::string box_edge(char left, char right) {
    return "  " + std::string(1, left) + std::string(k_box_inside, '\xC4') + std::string(1, right);
}

}  // namespace

void report_completion(const PackOptions& options, const PackCounters& counters,
                       const BaseFiles& files) {
    int64_t reclaimed = file_size(files.backup_name) - file_size(files.base_name);
    if (!options.keep_backups) {
        dos_delete(files.backup_name);
        dos_delete(files.index_backup);
    }
    console_new_lines(2);
    console_write_line("Killed Messages  Purged     : " + int_to_text(counters.killed_purged));
    console_write_line("Private/Received Purged     : " + int_to_text(counters.received_purged));
    console_write_line("Aged Messages    Purged     : " + int_to_text(counters.aged_purged));
    console_write_line("Total Space      Reclaimed  : " + int_to_text(reclaimed));
    console_new_lines(2);
    console_write_line(k_closing_line);
    console_new_lines(1);
    console_write_line(box_edge('\xDA', '\xBF'));
    console_write_line(box_line(k_box_sentence));
    console_write_line(box_line(k_box_sentence_2));
    console_write_line(box_line(k_contact));
    console_write_line(box_line(k_contact_2));
    console_write_line(box_edge('\xC0', '\xD9'));
    console_new_lines(2);
}
