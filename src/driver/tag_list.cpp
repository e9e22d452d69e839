#include "driver/tag_list.h"

#include "console/utilities.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"
#include "fileio/text_file.h"

namespace {

constexpr int k_carriage_return = '\r';
constexpr int k_line_feed = '\n';

// Takes characters up to a CR, the end of the file or the 25th character.
void read_tag(TextFile& file, std::string& tag) {
    tag.clear();
    for (int c = text_file_peek(file); c != -1 && c != k_carriage_return;
         c = text_file_peek(file)) {
        if (tag.size() == k_max_tag_length) {
            break;
        }
        tag.push_back(static_cast<char>(c));
        text_file_advance(file);
    }
}

// Passes over the rest of the line, its CR and one LF after it.
void skip_line(TextFile& file) {
    for (int c = text_file_peek(file); c != -1; c = text_file_peek(file)) {
        text_file_advance(file);
        if (c == k_carriage_return) {
            if (text_file_peek(file) == k_line_feed) {
                text_file_advance(file);
            }
            return;
        }
    }
}

}  // namespace

bool load_tag_list(TagList& tags, std::string_view file_name) {
    TextFile file;
    text_file_assign(file, file_name);
    tags.tag_count = 0;
    if (text_file_open(file) != 0) {
        return false;
    }
    while (!text_file_eof(file) && tags.tag_count < k_max_tags) {
        ++tags.tag_count;
        read_tag(file, tags.tags[tags.tag_count - 1]);
        skip_line(file);
    }
    text_file_close(file);
    return !file.read_failed;
}

TagsFileResult load_tags_file(TagList& tags) {
    std::optional<std::string> name = find_in_directory_any_case(".", k_tags_file);
    if (!name) {
        return TagsFileResult::missing;
    }
    dos_set_shown_name(*name, k_tags_file);
    return load_tag_list(tags, *name) ? TagsFileResult::loaded : TagsFileResult::unreadable;
}
