// The tags file: one tag per line (a line ends at CR, one LF after it belongs to the line end),
// at most 25 characters of a line and 25 lines count, Ctrl-Z or the file's end ends it. Nothing
// is trimmed or folded.
// Convention: returns whether the list was filled (and why not).
#pragma once

#include <string>
#include <string_view>

#include "pack/pack_records.h"

// The name the tags file has in texts; on disk it is found in the current folder whatever its
// letter case.
constexpr std::string_view k_tags_file = "TAGS.KOR";

enum class TagsFileResult {
    loaded,
    missing,     // no file of that name in the current folder
    unreadable,  // it could not be opened or read (a DOS error line may have been shown)
};

// What loading the tags file found.
struct TagsFileReading {
    TagsFileResult result = TagsFileResult::missing;
    std::string name_on_disk;       // the file's name in the current folder, when it was found
    bool line_feeds_alone = false;  // an LF that does not follow a CR stands in what was read
};

// Finds the tags file in the current folder and fills the list from it.
TagsFileReading load_tags_file(TagList& tags);

// Fills the list from the file. Returns false when the file cannot be opened or a read failed
// (the DOS error line has then been shown); the list then holds what was read before. When
// line_feeds_alone is given, it is set to whether an LF that does not follow a CR stands among
// the bytes read (such a file was most likely written with LF line ends, which join its lines
// into one).
bool load_tag_list(TagList& tags, std::string_view file_name, bool* line_feeds_alone = nullptr);
