/*
 * Reads the tags file one character at a time into a fixed list, notes what did not fit, and words
 * the lines that tell of it. For each line read_tag takes what counts and skip_line consumes the
 * rest, so the two have to run as a pair; the lines beyond the list go through the same pair just
 * to be counted. TagsReader carries the previous character across both, which lets a lone LF be
 * noticed wherever it stands. The TagsScan filled on the way is what tags_cut_line later puts into
 * words.
 */
#include "driver/tag_list.h"

#include <filesystem>

#include "console/utilities.h"
#include "driver/run_end.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"
#include "fileio/text_file.h"

namespace {

// Held as int to compare directly with what text_file_peek returns, where -1 is the end of the
// file.
constexpr int k_carriage_return = '\r';
constexpr int k_line_feed = '\n';

// The file as the loader passes over it. Every character taken goes through reader_advance,
// which flags an LF that does not follow a CR: the mark of a file with LF line ends.
struct TagsReader {
    TextFile& file;
    // No character yet, so an LF that opens the file counts as standing alone.
    int previous = -1;
    bool line_feed_alone = false;
};

int reader_peek(TagsReader& reader) {
    return text_file_peek(reader.file);
}

void reader_advance(TagsReader& reader) {
    int c = text_file_peek(reader.file);
    if (c == k_line_feed && reader.previous != k_carriage_return) {
        reader.line_feed_alone = true;
    }
    reader.previous = c;
    text_file_advance(reader.file);
}

// Takes characters up to a CR, the end of the file or the 25th character. Returns whether the
// line goes on after them (it is cut).
bool read_tag(TagsReader& reader, std::string& tag) {
    tag.clear();
    // The length is tested before a character is taken. With 25 characters and then a CR the loop
    // ends at the CR and nothing is cut; a 26th character returns true and stays unread for
    // skip_line. An LF does not end the line but goes into the tag.
    for (int c = reader_peek(reader); c != -1 && c != k_carriage_return; c = reader_peek(reader)) {
        if (tag.size() == k_max_tag_length) {
            return true;
        }
        tag.push_back(static_cast<char>(c));
        reader_advance(reader);
    }
    return false;
}

// Passes over the rest of the line, its CR and one LF after it.
void skip_line(TagsReader& reader) {
    for (int c = reader_peek(reader); c != -1; c = reader_peek(reader)) {
        reader_advance(reader);
        if (c == k_carriage_return) {
            // One LF at most belongs to the line end. After CR LF LF the second LF opens the next
            // line, and it is flagged as alone because an LF precedes it.
            if (reader_peek(reader) == k_line_feed) {
                reader_advance(reader);
            }
            return;
        }
    }
}

// Passes over the lines after the 25th, counting them.
size_t count_other_lines(TagsReader& reader) {
    size_t count = 0;
    std::string ignored;
    while (!text_file_eof(reader.file)) {
        // Counted before it is read, so an empty line counts too.
        ++count;
        read_tag(reader, ignored);
        skip_line(reader);
    }
    return count;
}

}  // namespace

bool load_tag_list(TagList& tags, std::string_view file_name, TagsScan* scan, DosFailure* failure) {
    TextFile file;
    text_file_assign(file, file_name);
    // Emptied before the open, so a file that cannot be opened leaves no tags of an earlier load.
    tags.tag_count = 0;
    TagsScan seen;
    if (text_file_open(file) != 0) {
        if (scan != nullptr) {
            *scan = seen;
        }
        if (failure != nullptr) {
            *failure = file.failure;
        }
        return false;
    }
    TagsReader reader{file};
    while (!text_file_eof(file) && tags.tag_count < k_max_tags) {
        // Raised first, so it is the line's number from 1 while the tag goes to the index one
        // below. An empty line takes a place in the list as well.
        ++tags.tag_count;
        if (read_tag(reader, tags.tags[tags.tag_count - 1])) {
            seen.cut_lines.push_back(tags.tag_count);
        }
        skip_line(reader);
    }
    // Both this and the LF flag are saved before the remaining lines are counted, since counting
    // uses the same file and reader and could change either.
    bool read = !file.read_failed;
    seen.line_feeds_alone = reader.line_feed_alone;
    seen.line_count = tags.tag_count;
    if (scan != nullptr && read) {
        seen.line_count += count_other_lines(reader);
    }
    text_file_close(file);
    if (scan != nullptr) {
        *scan = seen;
    }
    if (!read && failure != nullptr) {
        *failure = file.failure;
    }
    return read;
}

std::string tags_cut_line(const TagsScan& scan) {
    std::vector<std::string> parts;
    if (scan.line_count > k_max_tags) {
        std::string first = std::to_string(k_max_tags + 1);
        std::string total = std::to_string(scan.line_count);
        parts.push_back(scan.line_count == k_max_tags + 1
                            ? "line " + first + " of " + total + " is left out"
                            : "lines " + first + " to " + total + " of " + total + " are left out");
    }
    if (!scan.cut_lines.empty()) {
        std::string numbers;
        for (size_t i = 0; i < scan.cut_lines.size(); ++i) {
            bool last = i + 1 == scan.cut_lines.size();
            numbers += (i == 0 ? "" : last ? " and " : ", ") + std::to_string(scan.cut_lines[i]);
        }
        parts.push_back(scan.cut_lines.size() == 1 ? "line " + numbers + " is cut"
                                                   : "lines " + numbers + " are cut");
    }
    if (parts.empty()) {
        return "";
    }
    std::string line = std::string(k_tags_file) + " : only the first " +
                       std::to_string(k_max_tags) + " lines and " +
                       std::to_string(k_max_tag_length) + " characters of a line count; " +
                       parts[0];
    // There are at most two parts, the lines left out before the lines cut, so one comma is enough
    // to join them.
    return parts.size() == 1 ? line : line + ", " + parts[1];
}

std::string tags_missing_line() {
    std::error_code error;
    // The overload with an error code does not throw; when the folder cannot be determined, the
    // general wording takes the place of its path.
    std::filesystem::path folder = std::filesystem::current_path(error);
    std::string shown = error ? std::string("the current folder") : folder.string();
    return run_end_unable_line("find", k_tags_file, "looked for in the current folder, " + shown);
}

TagsFileReading load_tags_file(TagList& tags) {
    std::optional<std::string> name = find_in_folder_any_case(".", k_tags_file);
    if (!name) {
        return {TagsFileResult::missing, {}, {}, {}};
    }
    // Set before the load, so that the pairing of the two names is in place if the open fails.
    dos_set_shown_name(*name, k_tags_file);
    // Starts as loaded and is lowered if the load fails; the name on disk is kept in both cases.
    TagsFileReading reading{TagsFileResult::loaded, *name, {}, {}};
    if (!load_tag_list(tags, *name, &reading.scan, &reading.failure)) {
        reading.result = TagsFileResult::unreadable;
    }
    return reading;
}
