/*
 * Turns the counters of a pass into the text the sysop reads: dropped messages, statistics,
 * closing box, tags, and warnings about the index and damage. report_dry_run and report_completion
 * both go through write_report, so a dry run and a finished pack share one layout and differ
 * mainly in where the reclaimed bytes come from. The routines that return text print nothing and
 * leave the showing to their caller; the void ones write to the console. Nothing is remembered
 * between calls.
 */
#include "driver/report.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/utilities.h"
#include "driver/program_version.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"

namespace {

// The words take 17 characters and the title 22, its \x04 counting as one, which gives the 39
// asserted below. A title of another length stops the build until that number is changed with it.
constexpr std::string_view k_closing_line = "Thanks for using " KA_VEX_TITLE;
static_assert(k_closing_line.size() == 39);

// Characters between the two bars. With the two leading blanks and the bars, each line of the box
// is 70 wide; box_line spends one of the 66 on a blank, which leaves 65 for the text.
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
    // resize both fills and cuts: a text of 63 gets two blanks after it, one of 66 would silently
    // lose its last character. The assertions above keep the four sentences within 65.
    std::string inside = " " + std::string(text);
    inside.resize(k_box_inside, ' ');
    return "  \xB3" + inside + "\xB3";
}

// Takes the corners as bytes of the DOS line-drawing set (code page 437), so one routine draws
// both the top and the bottom edge, as wide as box_line's lines.
std::string box_edge(char left, char right) {
    return "  " + std::string(1, left) + std::string(k_box_inside, '\xC4') + std::string(1, right);
}

// These labels are padded by hand to 28 characters plus ": ", so the numbers start in the same
// column on each line.
constexpr std::string_view k_killed_label = "Killed Messages  Purged     : ";
constexpr std::string_view k_received_label = "Private/Received Purged     : ";
constexpr std::string_view k_aged_label = "Aged Messages    Purged     : ";
constexpr std::string_view k_limit_label = "Limit Messages   Purged     : ";
constexpr std::string_view k_kept_back_label = "Aged Messages    Kept Back  : ";
constexpr std::string_view k_duplicate_label = "Duplicate Messages Purged   : ";
constexpr std::string_view k_cut_label = "Messages Cut at a Tag       : ";
constexpr std::string_view k_space_label = "Total Space      Reclaimed  : ";
constexpr std::string_view k_tags_label = "Tags Read from TAGS.KOR     : ";
static_assert(k_limit_label.size() == k_killed_label.size() &&
              k_kept_back_label.size() == k_killed_label.size() &&
              k_duplicate_label.size() == k_killed_label.size() &&
              k_cut_label.size() == k_killed_label.size() &&
              k_tags_label.size() == k_killed_label.size() && k_killed_label.size() == 30);

// The label's part before ": ". report_column pads to it, so its lines meet the 30 characters of
// the fixed labels above.
constexpr size_t k_label_width = 28;

// The labels of the kinds of damage, in the order of FindingKind.
constexpr std::array<std::string_view, static_cast<size_t>(k_first_remark)> k_damage_labels = {
    "Blocks Not in Any Message",  "Block Counts Over a Header", "Messages Cut Off at the End",
    "Bytes After the Last Block", "Numbers Not Increasing",     "Entries Pointing Elsewhere",
    "Messages With No Entry",     "Entries With No Message",    "Messages Past the Index",
};

// The damage a pass counts that may hide a message, each shown on a line when there is any.
struct PassDamage {
    FindingKind kind;
    // A pointer to the counter's member, so that write_report can read each count in one loop; a
    // counter listed here must be a uint64_t.
    uint64_t PackCounters::*count;
};
// The order here is the order on the screen. It need not follow FindingKind, since the label is
// looked up by kind.
constexpr std::array<PassDamage, 4> k_pass_damage = {{
    {FindingKind::stray_blocks, &PackCounters::stray_blocks},
    {FindingKind::count_over_header, &PackCounters::counts_over_header},
    {FindingKind::cut_off, &PackCounters::cut_off_messages},
    {FindingKind::partial_block, &PackCounters::partial_block_bytes},
}};

constexpr uint8_t k_first_printable = 0x20;
constexpr uint8_t k_delete = 0x7F;
constexpr uint8_t k_caret_offset = 0x40;

// A header field as the list of dropped messages shows it: blanks trimmed from both ends,
// control bytes (00h to 1Fh, 7Fh) as '.', every other byte as the screen shows it.
std::string listed_field(std::string_view field) {
    size_t first = field.find_first_not_of(' ');
    // An empty or all-blank field has no first character to start from; substr at npos would
    // throw.
    if (first == std::string_view::npos) {
        return "";
    }
    // Both ends are positions, hence the + 1: in "  ab " first is 2 and last is 3, so two
    // characters are taken.
    std::string shown(field.substr(first, field.find_last_not_of(' ') - first + 1));
    for (char& c : shown) {
        // Where char is signed, a byte of 80h or more is negative and would pass for a control
        // byte; the cast keeps accented letters as they are.
        auto byte = static_cast<uint8_t>(c);
        if (byte < k_first_printable || byte == k_delete) {
            c = '.';
        }
    }
    return shown;
}

// Header fields are fixed-width arrays that need no closing zero, so the view takes its length
// from the array's type.
template <size_t width>
std::string listed_field(const std::array<char, width>& field) {
    return listed_field(std::string_view(field.data(), width));
}

// The statistics lines, from the line ends after the progress line to the box and the empty
// lines after it (in quiet mode the statistics alone). With --list the lines of the dropped
// messages come first, an empty line after them. The kept-back line stands only when K was
// given, the limit line only when M was, the duplicate line only when W was, the cut line only in
// a dry run, the lines of damage that may hide a message only when there is
// any (a damaged base).
void write_report(const PackOptions& options, const PackCounters& counters, int64_t reclaimed) {
    console_new_lines(2);
    for (const DroppedMessage& message : counters.dropped) {
        console_write_line(report_dropped_line(message));
    }
    if (!counters.dropped.empty()) {
        console_new_lines(1);
    }
    console_write_line(std::string(k_killed_label) + int_to_text(counters.killed_purged));
    console_write_line(std::string(k_received_label) + int_to_text(counters.received_purged));
    console_write_line(std::string(k_aged_label) + int_to_text(counters.aged_purged));
    if (options.keep_least) {
        console_write_line(std::string(k_kept_back_label) + int_to_text(counters.aged_kept_back));
    }
    if (options.limit_messages) {
        console_write_line(std::string(k_limit_label) + int_to_text(counters.limit_purged));
    }
    if (options.weed_duplicates) {
        console_write_line(std::string(k_duplicate_label) + int_to_text(counters.duplicate_purged));
    }
    if (options.dry_run) {
        console_write_line(std::string(k_cut_label) + int_to_text(counters.cut_at_tag));
    }
    for (const PassDamage& damage : k_pass_damage) {
        // The member access binds before .*, so this reads the counter that damage.count points
        // to.
        if (counters.*damage.count != 0) {
            console_write_line(report_column(report_damage_label(damage.kind),
                                             static_cast<int64_t>(counters.*damage.count)));
        }
    }
    console_write_line(std::string(k_space_label) + int_to_text(reclaimed));
    if (console_quiet()) {
        return;  // a log gets the counts alone
    }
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

}  // namespace

std::string report_column(std::string_view label, int64_t number) {
    std::string line(label);
    // The max keeps a label longer than 28 whole, at the price of its column; a plain resize to 28
    // would cut it.
    line.resize(std::max(line.size(), k_label_width), ' ');
    return line + ": " + int_to_text(number);
}

// Gives at most one line, because the first case needs NOINDEX and the second its absence. An
// empty result means there is nothing to tell about the index.
std::vector<std::string> report_index_lines(const PackOptions& options,
                                            const PackCounters& counters, const BaseFiles& files,
                                            size_t index_slots) {
    std::vector<std::string> lines;
    // Widening the first term makes the whole sum 64-bit, so adding narrower counters cannot wrap.
    // Even with a sum of 0, kept messages that moved make the old index wrong.
    uint64_t dropped = uint64_t{counters.killed_purged} + counters.received_purged +
                       counters.aged_purged + counters.limit_purged + counters.duplicate_purged;
    // The old index points at the old blocks and numbers its slots from the old first message.
    if (options.no_index && (dropped > 0 || counters.kept_moved > 0) &&
        file_exists(files.index_name)) {
        lines.push_back(
            "The index is left as it was and no longer matches the packed base; a "
            "run without NOINDEX rebuilds it : " +
            dos_shown_name(files.index_name));
    }
    if (!options.no_index && counters.kept_without_entry > 0) {
        uint64_t missing = counters.kept_without_entry;
        lines.push_back("The index is too short for the packed base: it keeps its old length of " +
                        int_to_text(static_cast<int64_t>(index_slots)) +
                        (index_slots == 1 ? " slot, and " : " slots, and ") +
                        int_to_text(static_cast<int64_t>(missing)) +
                        (missing == 1 ? " kept message has" : " kept messages have") +
                        " no entry : " + dos_shown_name(files.index_name));
    }
    return lines;
}

// Kinds from k_first_remark on are not damage and get an empty label. The views point at
// constants, so they stay valid after the call.
std::string_view report_damage_label(FindingKind kind) {
    auto position = static_cast<size_t>(kind);
    return position < k_damage_labels.size() ? k_damage_labels[position] : "";
}

// Any one of the three counters selects the graver sentence, even beside stray blocks. With all
// counters at 0 it still answers with the milder one, so a caller must first know that there is
// damage, as report_damage_warning_line does.
std::string_view report_damage_reason(const PackCounters& counters) {
    if (counters.counts_over_header == 0 && counters.cut_off_messages == 0 &&
        counters.partial_block_bytes == 0) {
        return "the old base holds blocks that belong to no message";
    }
    return "the old base holds damage that may hide a message";
}

std::string report_damage_warning_line(const PackCounters& counters, const std::string& shown) {
    if (!base_damage_may_hide_messages(counters)) {
        return "";
    }
    return "Damage found, " + std::string(report_damage_reason(counters)) +
           " (see the report); the backups keep it as it was : " + shown;
}

void report_damage_warning(const PackCounters& counters, const std::string& shown) {
    if (std::string line = report_damage_warning_line(counters, shown); !line.empty()) {
        console_write_alert(line);
    }
}

std::string report_dropped_line(const DroppedMessage& message) {
    std::string line = "Dropped by " + std::string(1, message.rule) + " : " +
                       int_to_text(message.number) + "  " + listed_field(message.date);
    // pair turns each literal into a const char*, so labels of different lengths still give one
    // type for the list. An empty field leaves its label without a trailing blank.
    for (auto [label, field] : {std::pair{"  From:", listed_field(message.from)},
                                std::pair{"  To:", listed_field(message.to)},
                                std::pair{"  Subject:", listed_field(message.subject)}}) {
        line += label + (field.empty() ? "" : " " + field);
    }
    // Only a W drop has an original to name: message 12 repeating 7 ends in "Copy of: 7".
    if (message.rule == 'W') {
        line += "  Copy of: " + int_to_text(message.repeats);
    }
    return line;
}

std::string report_visible_tag(std::string_view tag) {
    std::string shown;
    for (char c : tag) {
        auto byte = static_cast<uint8_t>(c);
        if (byte < k_first_printable || byte == k_delete) {
            shown += '^';
            // Caret notation: 04h + 40h is 44h, shown as ^D, and 00h becomes ^@. 7Fh would leave
            // ASCII when shifted, so it takes the customary ^?.
            shown += static_cast<char>(byte == k_delete ? '?' : byte + k_caret_offset);
        } else {
            shown += c;
        }
    }
    return shown;
}

void report_tag_list(const TagList& tags) {
    console_write_line(std::string(k_tags_label) + int_to_text(tags.tag_count));
    // Goes by tag_count, not by the size of the container. The brackets make blanks at a tag's
    // ends visible.
    for (size_t i = 0; i < tags.tag_count; ++i) {
        console_write_line("  [" + report_visible_tag(tags.tags[i]) + "]");
    }
}

void report_dry_run(const PackOptions& options, const PackCounters& counters,
                    int64_t old_base_bytes, const TagList& tags, bool with_tags) {
    // Made signed before the subtraction, so a new base larger than the old would show a negative
    // number rather than a huge one. Old 10000 and new 7000 bytes give 3000 reclaimed.
    int64_t new_base_bytes = static_cast<int64_t>(counters.new_base_blocks * k_block_size);
    write_report(options, counters, old_base_bytes - new_base_bytes);
    if (with_tags) {
        report_tag_list(tags);
    }
    console_new_lines(1);
}

void report_completion(const PackOptions& options, const PackCounters& counters,
                       int64_t reclaimed) {
    write_report(options, counters, reclaimed);
}
