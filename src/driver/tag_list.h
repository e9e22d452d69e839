// The tags file: one tag per line (a line ends at CR, one LF after it belongs to the line end),
// at most 25 characters of a line and 25 lines count, Ctrl-Z or the file's end ends it. Nothing
// is trimmed or folded.
// Convention: returns whether the list was filled (and why not).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_records.h"

// The name the tags file has in texts; on disk it is found in the current folder whatever its
// letter case.
constexpr std::string_view k_tags_file = "TAGS.KOR";

enum class TagsFileResult {
    loaded,
    missing,     // no file of that name in the current folder
    unreadable,  // it could not be opened or read (a DOS error line may have been shown)
};

// What the loader saw in the file besides the tags.
struct TagsScan {
    bool line_feeds_alone = false;  // an LF that does not follow a CR stands in what was read
    size_t line_count = 0;          // the file's lines by the same rules, those after the 25th too
    std::vector<size_t> cut_lines;  // the lines (from 1) of more than 25 characters, cut
};

// What loading the tags file found.
struct TagsFileReading {
    TagsFileResult result = TagsFileResult::missing;
    std::string name_on_disk;  // the file's name in the current folder, when it was found
    TagsScan scan;
    DosFailure failure;  // why the file could not be read (unreadable)
};

// Finds the tags file in the current folder and fills the list from it.
TagsFileReading load_tags_file(TagList& tags);

// Fills the list from the file. Returns false when the file cannot be opened or a read failed
// (the DOS error line has then been shown); the list then holds what was read before. When
// scan is given, it is filled too: whether an LF that does not follow a CR stands among the
// bytes read for the list (such a file was most likely written with LF line ends, which join its
// lines into one), and which lines the list leaves out or cuts; for the count, the lines after
// the 25th are passed over to the end of the file (a failure there changes nothing but the count).
// failure, when given, receives why the open or a read failed.
bool load_tag_list(TagList& tags, std::string_view file_name, TagsScan* scan = nullptr,
                   DosFailure* failure = nullptr);
// The warning for a file whose lines are left out or cut, or "" when none is:
// "TAGS.KOR : only the first 25 lines and 25 characters of a line count; " and what was not read.
std::string tags_cut_line(const TagsScan& scan);
// The line for a tags file that is not in the current folder, naming the folder looked in.
std::string tags_missing_line();
