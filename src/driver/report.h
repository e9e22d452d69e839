// The end of a successful run: the space reclaimed, the deletion of the backups, with --list the
// dropped messages, the statistics lines, the closing line and the notice box; and the same
// screen for a dry run, with the tags as read after it.
// Convention: the routines write or return their value; nothing here fails.
#pragma once

#include <string>
#include <vector>

#include "pack/base_check.h"
#include "pack/pack_records.h"

// Writes the report: with --list a line for each dropped message, the statistics lines for the
// counters and the space reclaimed, the closing line and the notice box.
void report_completion(const PackOptions& options, const PackCounters& counters, int64_t reclaimed);

// Writes the report of a dry run: the statistics for the counters and the space a pack would
// reclaim from a base of old_base_bytes, the count of messages cut at a tag, the closing line
// and the box, then, with with_tags, the tags as read (report_tag_list). Deletes nothing.
void report_dry_run(const PackOptions& options, const PackCounters& counters,
                    int64_t old_base_bytes, const TagList& tags, bool with_tags);
// Writes the tags as read: their count, then one line for each tag (report_visible_tag).
void report_tag_list(const TagList& tags);

// The lines a pack shows after its report when the index does not match the packed base, each
// naming the index: with NOINDEX, when the pack dropped or moved messages, that the index stands
// as it was and no longer matches (a run without NOINDEX rebuilds it); without it, when the old
// index, whose length the new one keeps, had too few slots for the kept messages, how many of
// them have no entry and how many slots the index has. None when the index matches.
std::vector<std::string> report_index_lines(const PackOptions& options,
                                            const PackCounters& counters, const BaseFiles& files,
                                            size_t index_slots);

// A line of the report's columns: the label filled with blanks to 28 characters, ": ", the number.
std::string report_column(std::string_view label, int64_t number);
// The label under which the report and the check show a kind of damage (not a note).
std::string_view report_damage_label(FindingKind kind);
// Why N kept the backups of a base whose damage may hide a message.
std::string_view report_damage_reason(const PackCounters& counters);
// The one warning line after the report of a pack whose old base holds damage that may hide a
// message (blocks of no message, a count over a header or past the end, bytes after the last
// block): what the damage is, that the backups keep the old base as it was, and the base shown
// as shown. "" when the pass found no such damage.
std::string report_damage_warning_line(const PackCounters& counters, const std::string& shown);
// Writes that line as a warning (on standard error in quiet mode), when there is one.
void report_damage_warning(const PackCounters& counters, const std::string& shown);

// The line of the list of dropped messages (--list) for one message: "Dropped by ", the rule's
// letter, " : ", the number, the date, then "From:", "To:" and "Subject:" each with a blank and
// its field (the label alone for an empty field), two blanks between the parts. Each field is
// trimmed of blanks, its control bytes (00h to 1Fh, 7Fh) shown as '.'. A copy that W dropped
// ends in "  Copy of: " and the number of the kept message it repeats.
std::string report_dropped_line(const DroppedMessage& message);

// A tag as the dry run shows it: control characters (00h to 1Fh, 7Fh) as a caret and a
// character (^M for CR, ^J for LF, ^? for 7Fh), every other byte as it is.
std::string report_visible_tag(std::string_view tag);
