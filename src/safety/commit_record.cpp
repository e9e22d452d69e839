/*
 * Turns a CommitRecord into lines of text and back, and writes and reads that text as a file.
 * Writing goes through record_text, which produces one format, while parse_record accepts that
 * format and three older ones. Both sides find a line by its position and check its field name, so
 * the order of lines in record_text and the indexes in parse_record must change together. Reading
 * tells a missing file, an unreadable one and one that is no record apart, and the record is to be
 * used only when the reading is complete.
 */
#include "safety/commit_record.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <vector>

#include "fileio/dos_file.h"
#include "fileio/file_query.h"

namespace {

// What the file is, under the record's name and under the note's: one line for either.
constexpr std::string_view k_first_line_pack =
    "ka-vex: note of the last pack, for --undo (under a temporary name: the commit record of a "
    "run cut short), format 5";
constexpr std::string_view k_first_line_undo =
    "ka-vex: note of the last undo, for --undo (under a temporary name: the commit record of a "
    "run cut short), format 5";
// This first line and the two below are only recognised when reading; record_text writes neither
// them nor their shorter layouts.
constexpr std::string_view k_first_line_4 = "ka-vex: commit record of a run cut short, format 4";
constexpr std::string_view k_first_line_3 = "ka-vex: commit record of a run cut short, format 3";
constexpr std::string_view k_first_line_2 = "ka-vex: commit record of a run cut short, format 2";
constexpr std::string_view k_last_line = "end";
// Stands in place of the numbers when an optional value is absent, so the line itself is still
// there and the later lines keep their positions.
constexpr std::string_view k_none = "none";
// A complete record is far shorter; anything longer is not one.
constexpr size_t k_longest_record = 1024;
// An absent value gives "new-index none"; a size of 512 with hash 99 gives "new-index 512 99".
std::string fingerprint_line(std::string_view field,
                             const std::optional<FileFingerprint>& identity) {
    std::string line(field);
    if (!identity) {
        return line + " " + std::string(k_none) + "\n";
    }
    return line + " " + std::to_string(identity->size) + " " + std::to_string(identity->hash) +
           "\n";
}

// The numbers go out as inode, size, modification time, the order in which parse_file takes them
// back.
std::string file_line(std::string_view field, const std::optional<RecordedFile>& file) {
    std::string line(field);
    if (!file) {
        return line + " " + std::string(k_none) + "\n";
    }
    return line + " " + std::to_string(file->inode) + " " + std::to_string(file->size) + " " +
           std::to_string(file->modified_ns) + "\n";
}

// Gives 14 lines, each ended by LF: the first line, the run, five fingerprints, four files, the
// two state lines and the end line. parse_record tells formats apart by this count as well as by
// the first line, so a line added here needs a new format there.
std::string record_text(const CommitRecord& record) {
    return std::string(record.undo ? k_first_line_undo : k_first_line_pack) + "\n" +
           (record.undo ? "run undo\n" : "run pack\n") +
           fingerprint_line("new-base", record.new_base) +
           fingerprint_line("new-index", record.new_index) +
           fingerprint_line("old-base", record.old_base) +
           fingerprint_line("old-base-whole", record.old_base_whole) +
           fingerprint_line("old-index", record.old_index) +
           file_line("old-base-file", record.old_base_file) +
           file_line("old-index-file", record.old_index_file) +
           file_line("new-base-file", record.new_base_file) +
           file_line("new-index-file", record.new_index_file) +
           (record.leaves_unpacked ? "leaves unpacked\n" : "leaves packed\n") +
           (record.original_damaged ? "original damaged\n" : "original sound\n") +
           std::string(k_last_line) + "\n";
}

// The whole word must be the number: "12x", an empty word and a value too large for Number are all
// refused.
template <typename Number>
bool parse_number(std::string_view word, Number& value) {
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size();
}

// The words are views into the given line and last only as long as its text. Two blanks in a row
// give an empty word between them, which then fails as a number or makes the count wrong.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    while (!line.empty()) {
        size_t blank = line.find(' ');
        words.push_back(line.substr(0, blank));
        line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    }
    return words;
}

// One identity line: the field's name, then "none" (when allowed) or the two numbers.
bool parse_fingerprint(std::string_view line, std::string_view field, bool may_be_none,
                       std::optional<FileFingerprint>& identity) {
    std::vector<std::string_view> words = words_of(line);
    if (words.empty() || words[0] != field) {
        return false;
    }
    // "none" empties the value even where it is not allowed; the return value then refuses the
    // line.
    if (words.size() == 2 && words[1] == k_none) {
        identity.reset();
        return may_be_none;
    }
    FileFingerprint parsed;
    if (words.size() != 3 || !parse_number(words[1], parsed.size) ||
        !parse_number(words[2], parsed.hash)) {
        return false;
    }
    identity = parsed;
    return true;
}

// Works as parse_fingerprint does, with three numbers, so a full line has four words. The file is
// set only once all three have parsed.
bool parse_file(std::string_view line, std::string_view field, bool may_be_none,
                std::optional<RecordedFile>& file) {
    std::vector<std::string_view> words = words_of(line);
    if (words.empty() || words[0] != field) {
        return false;
    }
    if (words.size() == 2 && words[1] == k_none) {
        file.reset();
        return may_be_none;
    }
    RecordedFile parsed;
    if (words.size() != 4 || !parse_number(words[1], parsed.inode) ||
        !parse_number(words[2], parsed.size) || !parse_number(words[3], parsed.modified_ns)) {
        return false;
    }
    file = parsed;
    return true;
}

// On false the record may already be partly changed, as some fields are filled while the lines are
// checked; new_base, old_base and undo are set only on success.
bool parse_record(std::string_view text, CommitRecord& record) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            return false;  // every line ends in LF: a record cut short is not a record
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    std::optional<FileFingerprint> new_base;
    std::optional<FileFingerprint> old_base;
    // Format 5 is format 4 with a first line that says what the file is, by the kind of run,
    // and the line of the original's damage.
    bool format_5 = lines.size() == 14 &&
                    lines[0] == (lines[1] == "run undo" ? k_first_line_undo : k_first_line_pack) &&
                    (lines[12] == "original damaged" || lines[12] == "original sound");
    bool format_4 = format_5 || (lines.size() == 13 && lines[0] == k_first_line_4);
    bool format_3 = lines.size() == 10 && lines[0] == k_first_line_3;
    bool format_2 = lines.size() == 8 && lines[0] == k_first_line_2;
    // The older formats lack these lines, so values left in the caller's record from before must
    // be cleared.
    record.old_base_file.reset();
    record.old_index_file.reset();
    record.new_base_file.reset();
    record.new_index_file.reset();
    record.leaves_unpacked = false;
    record.original_damaged = false;
    // The format test comes first because it proves the line count: with format 2's 8 lines,
    // lines[7] is already the end line, and an empty text stops before lines.back(). The new and
    // old index must be both present or both none.
    bool parsed =
        (format_2 || format_3 || format_4) && lines.back() == k_last_line &&
        (lines[1] == "run pack" || lines[1] == "run undo") &&
        parse_fingerprint(lines[2], "new-base", false, new_base) &&
        parse_fingerprint(lines[3], "new-index", true, record.new_index) &&
        parse_fingerprint(lines[4], "old-base", false, old_base) &&
        parse_fingerprint(lines[5], "old-base-whole", true, record.old_base_whole) &&
        parse_fingerprint(lines[6], "old-index", true, record.old_index) &&
        record.new_index.has_value() == record.old_index.has_value() &&
        (format_2 || (parse_file(lines[7], "old-base-file", false, record.old_base_file) &&
                      parse_file(lines[8], "old-index-file", true, record.old_index_file))) &&
        (!format_4 || (parse_file(lines[9], "new-base-file", true, record.new_base_file) &&
                       parse_file(lines[10], "new-index-file", true, record.new_index_file) &&
                       (lines[11] == "leaves packed" || lines[11] == "leaves unpacked")));
    if (parsed) {
        record.leaves_unpacked = format_4 && lines[11] == "leaves unpacked";
        record.original_damaged = format_5 && lines[12] == "original damaged";
        record.undo = lines[1] == "run undo";
        // Both hold a value here, since their lines were parsed with "none" not allowed.
        record.new_base = *new_base;
        record.old_base = *old_base;
    }
    return parsed;
}

}  // namespace

RecordedFile commit_record_file(const FileIdentity& identity) {
    return {.inode = identity.inode, .size = identity.size, .modified_ns = identity.modified_ns};
}

// True only when owner, bytes, sync and close all went through. A failure after the file is
// created leaves it under the name, perhaps incomplete, for the caller to deal with.
bool commit_record_write(const std::string& name, const CommitRecord& record, DosFailure* failure,
                         std::string_view owner_model) {
    std::string text = record_text(record);
    int handle = dos_create_new(name, failure);
    if (handle == -1) {
        return false;
    }
    // Given before the sync, which makes the owner durable with the bytes.
    bool written =
        (owner_model.empty() || dos_copy_owner(handle, owner_model, failure) == 0) &&
        dos_write(handle, text.data(), text.size(), failure) == static_cast<int64_t>(text.size()) &&
        dos_sync(handle, failure) == 0;
    // The close stands first so that the handle is released even when a step before it failed.
    return dos_close(handle) == 0 && written;
}

RecordReading commit_record_read(const std::string& name, CommitRecord& record,
                                 DosFailure* failure) {
    FileIdentity identity;
    switch (file_look(name, identity, failure)) {
        case FileLook::none:
            return RecordReading::none;
        case FileLook::failed:
            return RecordReading::unreadable;  // no answer is no sign of a record or of none
        case FileLook::found:
            break;
    }
    // Settled from the look alone, so something that is not a regular file, or is too long, is
    // never opened.
    if (!identity.regular || identity.size > static_cast<int64_t>(k_longest_record)) {
        return RecordReading::not_record;
    }
    int handle = dos_open_no_link(name, failure);
    if (handle == -1) {
        return RecordReading::unreadable;
    }
    std::array<char, k_longest_record + 1> text{};
    // An empty or short read needs no case of its own: without all its lines and the end line the
    // text is refused as not_record.
    int64_t got = dos_read(handle, text.data(), text.size(), failure);
    dos_close(handle);
    if (got < 0) {
        return RecordReading::unreadable;
    }
    std::string_view read(text.data(), static_cast<size_t>(got));
    return parse_record(read, record) ? RecordReading::complete : RecordReading::not_record;
}
