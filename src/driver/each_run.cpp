#include "driver/each_run.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "console/console.h"
#include "console/runtime_error.h"
#include "console/utilities.h"
#include "driver/child_run.h"
#include "driver/command_line.h"
#include "driver/tag_list.h"
#include "fileio/file_query.h"
#include "safety/run_end.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string upper_cased(std::string_view text) {
    std::string word(text);
    upper_case(word);
    return word;
}

bool only_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Splits the line into words; returns why it cannot be split, or "".
std::string split_words(std::string_view line, std::vector<std::string>& words) {
    for (char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
            return "a control character stands in the line";
        }
    }
    size_t at = 0;
    while (at < line.size()) {
        if (is_blank(line[at])) {
            ++at;
            continue;
        }
        std::string word;
        if (line[at] == '"') {
            size_t close = line.find('"', at + 1);
            if (close == std::string_view::npos) {
                return "a double quote is not closed";
            }
            word = line.substr(at + 1, close - at - 1);
            at = close + 1;
            if (at < line.size() && !is_blank(line[at])) {
                return "a word goes on after its closing double quote";
            }
            if (word.empty()) {
                return "a pair of double quotes holds nothing";
            }
        } else {
            size_t end = at;
            while (end < line.size() && !is_blank(line[end])) {
                ++end;
            }
            word = line.substr(at, end - at);
            at = end;
            if (word.find('"') != std::string::npos) {
                return "a double quote stands inside a word : " + word;
            }
        }
        words.push_back(std::move(word));
    }
    return "";
}

// The words that ask a run for something else than a pack: refused in a list.
bool asks_another_run(const std::string& upper_word) {
    for (std::string_view word : {"--CHECK", "--UNDO", "--EACH", "--HELP", "-H", "--VERSION"}) {
        if (upper_word == word) {
            return true;
        }
    }
    return false;
}

// Why the option words of a line refuse it, or "". Each word is tried as a run would read it.
std::string refuse_words(const std::vector<std::string>& words) {
    PackOptions scratch;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (upper_cased(word) == "D" && i + 1 < words.size() && only_digits(words[i + 1])) {
            return "the days go with their D, as d" + words[i + 1] + " : " + word + " " +
                   words[i + 1];
        }
        if (asks_another_run(upper_cased(word))) {
            return "not an option of a pack : " + word;
        }
        switch (apply_option(word, scratch)) {
            case OptionResult::accepted:
                break;
            case OptionResult::bad_days:
            case OptionResult::days_apart:
                return "Error in Purge Days Specification : " + word;
            case OptionResult::ignored:
            case OptionResult::unknown_dash:
            case OptionResult::keep_over_limit:
                return "not an option of a pack : " + word;
        }
    }
    if (std::string pair = keep_over_limit_words(scratch, words, 0); !pair.empty()) {
        return std::string(k_keep_over_limit_text) + " : " + pair;
    }
    return "";
}

// The path from the root, "." and ".." taken away by their names alone, in upper case.
std::string path_from_root(const std::string& path) {
    std::string whole = !path.empty() && path[0] == '/' ? path : file_current_folder() + "/" + path;
    std::vector<std::string> parts;
    std::stringstream stream(whole);
    for (std::string part; std::getline(stream, part, '/');) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string joined;
    for (const std::string& part : parts) {
        joined += "/" + part;
    }
    return upper_cased(joined);
}

// What tells one base of the list from another.
struct BaseKey {
    std::optional<FilePlace> place;  // the file, when it exists
    std::string path;                // else its path from the root
    bool operator==(const BaseKey& other) const {
        return place.has_value() == other.place.has_value() &&
               (place ? place->device == other.place->device && place->inode == other.place->inode
                      : path == other.path);
    }
};

BaseKey key_of(const std::string& path) {
    if (std::optional<std::string> found = resolve_path_any_case(path)) {
        if (std::optional<FilePlace> place = file_place(*found)) {
            return {place, ""};
        }
    }
    return {std::nullopt, path_from_root(path)};
}

bool asks_dry_run(const ListedBase& base) {
    for (const std::string& word : base.words) {
        if (upper_cased(word) == "--DRY-RUN") {
            return true;
        }
    }
    return false;
}

std::string now_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}

// One base's line on standard output: "ka-vex: DATE TIME BASE: OUTCOME".
void write_outcome(const ListedBase& base, const std::string& outcome) {
    console_write_line("ka-vex: " + now_text() + " " + each_shown_path(base.path) + ": " + outcome);
}

// What the command line asks of the list.
struct EachRequest {
    std::string list_path;
    bool dry_run = false;
    std::string refusal;  // why the command line is refused, or ""
};

EachRequest read_request(std::span<const std::string> arguments, size_t each_position) {
    EachRequest request;
    if (each_position + 1 >= arguments.size() || arguments[each_position + 1].empty() ||
        arguments[each_position + 1][0] == '-') {
        request.refusal = "--each needs the name of a list file after it";
        return request;
    }
    request.list_path = arguments[each_position + 1];
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i == each_position || i == each_position + 1) {
            continue;
        }
        std::string word = upper_cased(arguments[i]);
        if (word == "--DRY-RUN") {
            request.dry_run = true;
        } else if (word != "--QUIET") {
            request.refusal =
                "With --each the bases and their words are in the list; only --dry-run and "
                "--quiet stand beside it : " +
                arguments[i];
            return request;
        }
    }
    return request;
}

// Reads the whole list file into text; returns why it cannot, or "".
std::string read_list_file(const std::string& path, std::string& text) {
    if (!file_exists(path)) {
        return run_end_unable_line("find", path);
    }
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return run_end_unable_line("read", path);
    }
    text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    if (stream.bad()) {
        return run_end_unable_line("read", path);
    }
    return "";
}

}  // namespace

BaseList each_read_list(std::string_view text) {
    BaseList list;
    int64_t line_number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') {
            continue;
        }
        std::vector<std::string> words;
        std::string why = split_words(line, words);
        if (why.empty() && words[0][0] == '-') {
            why = "the line begins with an option, not a base path : " + words[0];
        }
        if (why.empty()) {
            why = refuse_words(words);
        }
        if (!why.empty()) {
            list.refusals.push_back({line_number, why});
            continue;
        }
        ListedBase base;
        base.path = words[0];
        base.words.assign(words.begin() + 1, words.end());
        base.line_number = line_number;
        list.bases.push_back(std::move(base));
    }
    return list;
}

void each_refuse_duplicates(BaseList& list) {
    std::vector<BaseKey> keys;
    for (const ListedBase& base : list.bases) {
        keys.push_back(key_of(base.path));
    }
    for (size_t i = 1; i < keys.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (keys[i] == keys[j]) {
                list.refusals.push_back(
                    {list.bases[i].line_number, "the same base as line " +
                                                    std::to_string(list.bases[j].line_number) +
                                                    " : " + list.bases[i].path});
                break;
            }
        }
    }
}

std::string each_refusal_text(const ListRefusal& refusal) {
    if (refusal.line_number == 0) {
        return refusal.why;
    }
    return "line " + std::to_string(refusal.line_number) + ": " + refusal.why;
}

std::string each_outcome_words(int exit_code, int killed_by, bool dry_run) {
    if (killed_by != 0) {
        return "killed by signal " + std::to_string(killed_by);
    }
    switch (exit_code) {
        case k_exit_success:
            return dry_run ? "dry run done, nothing changed" : "packed";
        case k_exit_stop:
            return "stopped with an error";
        case k_exit_packed_unfinished:
            return "packed, the next run completes the commit";
        case k_exit_packed_unreported:
            return "packed, the report could not be shown";
        case k_exit_no_memory:
            return "out of memory";
        case k_child_not_started:
            return "not started";
        // A run that a signal stops ends by itself, with 128 + the signal's number.
        case k_exit_signal_base + SIGHUP:
        case k_exit_signal_base + SIGINT:
        case k_exit_signal_base + SIGTERM:
            return "stopped by signal " + std::to_string(exit_code - k_exit_signal_base);
        default:
            return "run-time error " + std::to_string(exit_code);
    }
}

int each_list_exit_code(std::span<const int> exit_codes, int stop_signal) {
    if (stop_signal != 0) {
        return k_exit_signal_base + stop_signal;
    }
    bool unfinished = false;
    bool unreported = false;
    for (int code : exit_codes) {
        if (code == k_exit_packed_unfinished) {
            unfinished = true;
        } else if (code == k_exit_packed_unreported) {
            unreported = true;
        } else if (code != k_exit_success) {
            return k_exit_stop;
        }
    }
    if (unfinished) {
        return k_exit_packed_unfinished;
    }
    return unreported ? k_exit_packed_unreported : k_exit_success;
}

std::string each_shown_path(const std::string& path) {
    if (path.find_first_of(" \t") == std::string::npos) {
        return path;
    }
    return "\"" + path + "\"";
}

namespace {

// The list as it will run, in list: its lines read, its tags file asked. The ending of a list
// that is refused (every refusal said, then each base named as not packed), or none.
std::optional<RunEnd> read_the_list(const EachRequest& request, BaseList& list) {
    std::string text;
    if (std::string why = read_list_file(request.list_path, text); !why.empty()) {
        return run_end_stop(why);
    }
    list = each_read_list(text);
    each_refuse_duplicates(list);
    TagList tags;
    switch (load_tags_file(tags).result) {
        case TagsFileResult::loaded:
            break;
        case TagsFileResult::missing:
            list.refusals.push_back({0, tags_missing_line()});
            break;
        case TagsFileResult::unreadable:
            list.refusals.push_back({0, run_end_unable_line("read", std::string(k_tags_file))});
            break;
    }
    if (list.refusals.empty()) {
        return std::nullopt;
    }
    // In the order of the lines; what is no line's fault last.
    std::stable_sort(list.refusals.begin(), list.refusals.end(),
                     [](const ListRefusal& a, const ListRefusal& b) {
                         return (a.line_number == 0 ? INT64_MAX : a.line_number) <
                                (b.line_number == 0 ? INT64_MAX : b.line_number);
                     });
    for (const ListRefusal& refusal : list.refusals) {
        console_write_alert(each_refusal_text(refusal));
    }
    console_write_alert("The list is refused; no base is packed");
    for (const ListedBase& base : list.bases) {
        write_outcome(base, "not packed (the list was refused)");
    }
    return run_end_done(k_exit_stop);
}

// Runs one base of the list in a run of its own and returns how it ended.
ChildEnd run_one(const ListedBase& base, bool dry_run, int& stop_signal) {
    std::vector<std::string> words = {base.path};
    words.insert(words.end(), base.words.begin(), base.words.end());
    words.push_back("--quiet");
    if (dry_run) {
        words.push_back("--dry-run");
    }
    std::string prefix = "ka-vex: " + base.path + ": ";
    int64_t process = child_run_start(words, prefix);
    if (process < 0) {
        console_write_error_line(prefix + "no process could be made for its run");
        return {k_child_not_started, 0};
    }
    return child_run_wait(process, stop_signal);
}

}  // namespace

RunEnd each_run_main(std::span<const std::string> arguments, size_t each_position) {
    EachRequest request = read_request(arguments, each_position);
    console_set_quiet(request.list_path.empty() ? "ka-vex: "
                                                : "ka-vex: " + request.list_path + ": ");
    if (!request.refusal.empty()) {
        return run_end_stop(request.refusal);
    }
    // From here a stop signal waits to be taken: before the first base it stops the list, with
    // a base under way it is passed on to that base's run.
    child_run_hold_signals();
    BaseList list;
    if (auto end = read_the_list(request, list)) {
        return *end;
    }
    if (list.bases.empty()) {
        console_write_alert("The list names no base");
    }
    std::vector<int> exit_codes;
    int stop_signal = 0;
    for (const ListedBase& base : list.bases) {
        if (stop_signal == 0) {
            stop_signal = child_run_stop_signal();
        }
        if (stop_signal != 0) {
            write_outcome(base, "not packed (the list was stopped by signal " +
                                    std::to_string(stop_signal) + ")");
        } else {
            ChildEnd end = run_one(base, request.dry_run, stop_signal);
            exit_codes.push_back(end.exit_code);
            bool dry_run = request.dry_run || asks_dry_run(base);
            write_outcome(base, each_outcome_words(end.exit_code, end.killed_by, dry_run) +
                                    " (exit " + std::to_string(end.exit_code) + ")");
        }
        if (auto lost = run_end_if_screen_lost()) {
            return *lost;
        }
    }
    return run_end_done(each_list_exit_code(exit_codes, stop_signal));
}
