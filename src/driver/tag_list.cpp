#include "driver/tag_list.h"

#include "console/utilities.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"
#include "fileio/text_file.h"

namespace {

constexpr int k_carriage_return = '\r';
constexpr int k_line_feed = '\n';

// The file as the loader passes over it. Every character taken goes through reader_advance,
// which notes an LF that does not follow a CR: the mark of a file with LF line ends.
struct TagsReader {
    TextFile& file;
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

// Takes characters up to a CR, the end of the file or the 25th character.
void read_tag(TagsReader& reader, std::string& tag) {
    tag.clear();
    for (int c = reader_peek(reader); c != -1 && c != k_carriage_return; c = reader_peek(reader)) {
        if (tag.size() == k_max_tag_length) {
            break;
        }
        tag.push_back(static_cast<char>(c));
        reader_advance(reader);
    }
}

// Passes over the rest of the line, its CR and one LF after it.
void skip_line(TagsReader& reader) {
    for (int c = reader_peek(reader); c != -1; c = reader_peek(reader)) {
        reader_advance(reader);
        if (c == k_carriage_return) {
            if (reader_peek(reader) == k_line_feed) {
                reader_advance(reader);
            }
            return;
        }
    }
}

}  // namespace

bool load_tag_list(TagList& tags, std::string_view file_name, bool* line_feeds_alone) {
    TextFile file;
    text_file_assign(file, file_name);
    tags.tag_count = 0;
    if (line_feeds_alone != nullptr) {
        *line_feeds_alone = false;
    }
    if (text_file_open(file) != 0) {
        return false;
    }
    TagsReader reader{file};
    while (!text_file_eof(file) && tags.tag_count < k_max_tags) {
        ++tags.tag_count;
        read_tag(reader, tags.tags[tags.tag_count - 1]);
        skip_line(reader);
    }
    text_file_close(file);
    if (line_feeds_alone != nullptr) {
        *line_feeds_alone = reader.line_feed_alone;
    }
    return !file.read_failed;
}

TagsFileReading load_tags_file(TagList& tags) {
    std::optional<std::string> name = find_in_directory_any_case(".", k_tags_file);
    if (!name) {
        return {TagsFileResult::missing, {}, false};
    }
    dos_set_shown_name(*name, k_tags_file);
    TagsFileReading reading{TagsFileResult::loaded, *name, false};
    if (!load_tag_list(tags, *name, &reading.line_feeds_alone)) {
        reading.result = TagsFileResult::unreadable;
    }
    return reading;
}
