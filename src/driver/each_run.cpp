#include "driver/each_run.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>

#include "console/console.h"
#include "console/runtime_error.h"
#include "console/utilities.h"
#include "driver/child_run.h"
#include "driver/command_line.h"
#include "driver/preflight.h"
#include "driver/report.h"
#include "driver/run_end.h"
#include "driver/tag_list.h"
#include "fileio/child_process.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"
#include "safety/base_names.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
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

// One base's line on standard output: "ka-vex: DATE TIME BASE: OUTCOME", the base as shown.
void write_outcome(const std::string& shown, const std::string& outcome) {
    console_write_line("ka-vex: " + now_text() + " " + shown + ": " + outcome);
}

void write_outcome(const ListedBase& base, const std::string& outcome) {
    write_outcome(each_shown_path(base.path), outcome);
}

// What the command line asks of the list.
struct EachRequest {
    std::string list_path;
    bool dry_run = false;
    int64_t jobs = k_default_jobs;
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
        } else if (word == k_jobs_word) {
            request.jobs = i + 1 < arguments.size() ? jobs_count(arguments[i + 1]) : 0;
            if (request.jobs == 0) {
                request.refusal =
                    "--jobs needs a count of 1 to " + std::to_string(k_max_jobs) +
                    " after it : " + (i + 1 < arguments.size() ? arguments[i + 1] : arguments[i]);
                return request;
            }
            i += 1;
        } else if (word != "--QUIET") {
            request.refusal =
                "With --each the bases and their words are in the list; only --dry-run, "
                "--jobs N and --quiet stand beside it : " +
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
            bool path_read = !words.empty() && words[0][0] != '-';
            list.refusals.push_back({line_number, why, path_read ? words[0] : ""});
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
                list.refusals.push_back({list.bases[i].line_number,
                                         "the same base as line " +
                                             std::to_string(list.bases[j].line_number) + " : " +
                                             list.bases[i].path,
                                         list.bases[i].path});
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
        case k_exit_damage_kept:
            return "packed, damage found, the old files kept as the backups";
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
    // A base that ended otherwise than packed, in some way, ends the list with 1; else the first
    // of 97, 98 and 96 that a base ended with, in that order.
    constexpr std::array<int, 3> k_packed_codes = {k_exit_packed_unfinished,
                                                   k_exit_packed_unreported, k_exit_damage_kept};
    for (int code : exit_codes) {
        if (code != k_exit_success &&
            std::find(k_packed_codes.begin(), k_packed_codes.end(), code) == k_packed_codes.end()) {
            return k_exit_stop;
        }
    }
    for (int packed : k_packed_codes) {
        if (std::find(exit_codes.begin(), exit_codes.end(), packed) != exit_codes.end()) {
            return packed;
        }
    }
    return k_exit_success;
}

std::string each_shown_path(const std::string& path) {
    if (path.find_first_of(" \t") == std::string::npos) {
        return path;
    }
    return "\"" + path + "\"";
}

std::vector<std::string> each_not_packed(const BaseList& list) {
    std::vector<std::pair<int64_t, std::string>> named;
    for (const ListedBase& base : list.bases) {
        named.emplace_back(base.line_number, each_shown_path(base.path));
    }
    for (const ListRefusal& refusal : list.refusals) {
        // A line taken and then refused (a base listed twice) is named with the bases.
        bool taken = std::any_of(list.bases.begin(), list.bases.end(), [&](const ListedBase& base) {
            return base.line_number == refusal.line_number;
        });
        if (refusal.line_number == 0 || taken) {
            continue;
        }
        named.emplace_back(refusal.line_number, refusal.path.empty()
                                                    ? "line " + std::to_string(refusal.line_number)
                                                    : each_shown_path(refusal.path));
    }
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& [line_number, name] : named) {
        names.push_back(std::move(name));
    }
    return names;
}

namespace {

// The list as it will run, in list: its lines read, its tags file read into tags. The ending of
// a list that is refused (every refusal said, then each base named as not packed), or none.
std::optional<RunEnd> read_the_list(const EachRequest& request, BaseList& list, TagList& tags) {
    std::string text;
    if (std::string why = read_list_file(request.list_path, text); !why.empty()) {
        return run_end_stop(why);
    }
    list = each_read_list(text);
    each_refuse_duplicates(list);
    switch (load_tags_file(tags).result) {
        case TagsFileResult::loaded:
            break;
        case TagsFileResult::missing:
            list.refusals.push_back({0, tags_missing_line(), ""});
            break;
        case TagsFileResult::unreadable:
            list.refusals.push_back({0, run_end_unable_line("read", std::string(k_tags_file)), ""});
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
    for (const std::string& shown : each_not_packed(list)) {
        write_outcome(shown, "not packed (the list was refused)");
    }
    return run_end_done(k_exit_stop);
}

// The most bytes of a run's output the list holds while an earlier base is under way; beyond
// them its pipes are left unread and the run waits on its writes, until its turn comes.
constexpr size_t k_held_limit = 1 << 20;

// Bytes of a run's output held back until every base before it is written out.
struct HeldBytes {
    bool to_error = false;  // standard error, else standard output
    std::string bytes;
};

// The room a base's pack needs on its file system while it runs (preflight.h).
struct BaseRoom {
    PackRoom room;
    uint64_t device = 0;  // the file system, by the device of the base's folder
};

// One base of the list as the list runs it.
struct BaseRun {
    bool started = false;
    bool ended = false;  // its process was taken back (or none could be made)
    ChildProcess process;
    ChildExit exit;
    std::optional<BaseRoom> room;  // while it runs: the room it may take; none for a dry run
    bool read_only = false;        // not started: the base or its index is read-only
    std::vector<HeldBytes> held;
    size_t held_bytes = 0;
    char last_out = '\n';  // the last byte of its output passed on, per stream
    char last_err = '\n';
    bool in_error_line = false;  // its output pipe is within a line for standard error
    bool finished() const { return ended && process.out < 0 && process.err < 0; }
};

// The state of a list under way: which bases run, which are written out, and why it stops.
struct ListRun {
    const std::vector<ListedBase>& bases;
    bool dry_run = false;
    int64_t jobs = 1;
    std::vector<BaseRun> runs;
    size_t next = 0;  // the first base not started
    size_t head = 0;  // the first base whose outcome line is not out: its output goes out live
    int64_t running = 0;
    int stop_signal = 0;
    bool screen_lost = false;  // the list's output failed: no base starts any more, and
                               // the bases not started are passed over without a line
    std::vector<int> exit_codes;
};

bool runs_dry(const ListRun& list, const ListedBase& base) {
    return list.dry_run || asks_dry_run(base);
}

// The options of the base's line, and its files; false when the base is not found (its run
// finds that out by itself).
bool options_and_files(const ListRun& list, const ListedBase& base, PackOptions& options,
                       BaseFiles& files) {
    for (const std::string& word : base.words) {
        apply_option(word, options);
    }
    options.dry_run = runs_dry(list, base);
    std::string shown;
    return base_names_find(base.path, files, shown, run_end_shown_case());
}

// The line of a base whose pack is refused as read-only (preflight.h), or "": such a base is not
// started, as its run would stop before it made anything.
std::string read_only_line(const ListRun& list, const ListedBase& base) {
    PackOptions options;
    BaseFiles files;
    if (!options_and_files(list, base, options, files)) {
        return "";
    }
    return preflight_read_only(options, files, !options.no_index);
}

// The room the base's pack needs and has, or none when no pack of it is known to need room (a
// dry run, a base that is not there: its run finds that out by itself).
std::optional<BaseRoom> room_of(const ListRun& list, const ListedBase& base) {
    PackOptions options;
    BaseFiles files;
    if (runs_dry(list, base) || !options_and_files(list, base, options, files)) {
        return std::nullopt;
    }
    std::optional<FilePlace> folder = file_place(dos_folder_of(files.base_name));
    PackRoom room = preflight_room(options, files);
    if (!folder || !room.known) {
        return std::nullopt;
    }
    return BaseRoom{room, folder->device};
}

// Whether the base may start now: when the packs under way on its file system leave it the room
// it needs, counting for each of them all it may take. A base alone on its file system always
// starts, as it would one at a time (its own run then checks its room).
bool room_allows(const ListRun& list, const std::optional<BaseRoom>& room) {
    if (!room) {
        return true;
    }
    int64_t taken = 0;
    bool shared = false;
    for (size_t i = list.head; i < list.next; ++i) {
        const BaseRun& other = list.runs[i];
        if (other.started && !other.ended && other.room && other.room->device == room->device) {
            taken += other.room->room.needed;
            shared = true;
        }
    }
    return !shared || room->room.free >= room->room.needed + taken;
}

// Passes bytes of a base's run on to the list's own stream.
void pass_on(BaseRun& run, bool to_error, const std::string& bytes, ListRun& list) {
    if (bytes.empty()) {
        return;
    }
    (to_error ? run.last_err : run.last_out) = bytes.back();
    if (!child_process_write(to_error ? 2 : 1, bytes) && !to_error) {
        list.screen_lost = true;
    }
}

// Bytes of a base's run: out at once for the head, else held in the order they came.
void take_stream_bytes(ListRun& list, size_t index, bool to_error, std::string bytes) {
    BaseRun& run = list.runs[index];
    if (index == list.head) {
        pass_on(run, to_error, bytes, list);
        return;
    }
    run.held_bytes += bytes.size();
    if (!run.held.empty() && run.held.back().to_error == to_error) {
        run.held.back().bytes += bytes;
    } else {
        run.held.push_back({to_error, std::move(bytes)});
    }
}

// Bytes of a run's pipe. The run writes the console's lines for standard error into its output
// too, each after its mark (console_join_error_lines), so that both streams keep the order they
// were written in; they are parted here. What reaches its standard error otherwise (a message of
// the C library) comes through the error pipe.
void take_bytes(ListRun& list, size_t index, bool to_error, const std::string& bytes) {
    if (to_error) {
        take_stream_bytes(list, index, true, bytes);
        return;
    }
    BaseRun& run = list.runs[index];
    size_t start = 0;
    while (start < bytes.size()) {
        if (!run.in_error_line && bytes[start] == k_error_line_mark) {
            run.in_error_line = true;
            ++start;
            continue;
        }
        size_t end =
            run.in_error_line ? bytes.find('\n', start) : bytes.find(k_error_line_mark, start);
        size_t stop = end == std::string::npos ? bytes.size() : end + (run.in_error_line ? 1 : 0);
        take_stream_bytes(list, index, run.in_error_line, bytes.substr(start, stop - start));
        if (run.in_error_line && end != std::string::npos) {
            run.in_error_line = false;
        }
        start = stop;
    }
}

// Reads what the base's pipes hold now. A run that ended has written all it will: its pipes are
// read to their end and closed.
void read_pipes(ListRun& list, size_t index) {
    BaseRun& run = list.runs[index];
    for (bool to_error : {false, true}) {
        int& fd = to_error ? run.process.err : run.process.out;
        while (fd >= 0) {
            bool holding_room = index == list.head || list.stop_signal != 0 || list.screen_lost ||
                                run.ended || run.held_bytes < k_held_limit;
            if (!holding_room) {
                break;
            }
            std::string bytes;
            PipeRead read = child_process_read(fd, bytes, k_held_limit);
            if (read == PipeRead::data) {
                take_bytes(list, index, to_error, std::move(bytes));
                continue;
            }
            if (read == PipeRead::ended || run.ended) {
                child_process_close(fd);
                fd = -1;
            }
            break;
        }
    }
}

// Takes back every run that has ended.
void reap_ended(ListRun& list) {
    for (;;) {
        ChildExit exit = child_process_reap();
        if (exit.id <= 0) {
            return;
        }
        for (size_t i = list.head; i < list.next; ++i) {
            BaseRun& run = list.runs[i];
            if (run.started && !run.ended && run.process.id == exit.id) {
                run.exit = exit;
                run.ended = true;
                list.running -= 1;
                break;
            }
        }
    }
}

// Passes every stop signal on to each run under way; the first stops the list.
void take_stop_signals(ListRun& list) {
    while (int number = child_run_stop_signal()) {
        if (list.stop_signal == 0) {
            list.stop_signal = number;
        }
        for (size_t i = list.head; i < list.next; ++i) {
            const BaseRun& run = list.runs[i];
            if (run.started && !run.ended) {
                child_process_signal(run.process.id, number);
            }
        }
    }
}

// Starts the next base in a run of its own. A base with no earlier base still to be written out
// shares the list's output, as one at a time; the others write into pipes of their own.
void start_next(ListRun& list) {
    size_t index = list.next++;
    const ListedBase& base = list.bases[index];
    BaseRun& run = list.runs[index];
    std::vector<std::string> words = {base.path};
    words.insert(words.end(), base.words.begin(), base.words.end());
    words.push_back("--quiet");
    if (list.dry_run) {
        words.push_back("--dry-run");
    }
    std::string prefix = "ka-vex: " + base.path + ": ";
    run.started = true;
    // The new process holds no end of another run's pipes.
    std::vector<int> closed;
    for (size_t i = list.head; i < index; ++i) {
        for (int fd : {list.runs[i].process.out, list.runs[i].process.err}) {
            if (fd >= 0) {
                closed.push_back(fd);
            }
        }
    }
    run.process = child_run_start(words, index != list.head, closed);
    if (run.process.id < 0) {
        run.ended = true;
        run.exit = {0, k_child_not_started, 0};
        take_bytes(list, index, true, prefix + "no process could be made for its run\n");
        return;
    }
    list.running += 1;
}

// Passes over the next base, read-only, with the line its run would write: it ends at once,
// with the exit code of that run.
void pass_over_read_only(ListRun& list, const std::string& line) {
    size_t index = list.next++;
    BaseRun& run = list.runs[index];
    run.started = true;
    run.ended = true;
    run.read_only = true;
    run.exit = {0, k_exit_stop, 0};
    take_bytes(list, index, true, "ka-vex: " + list.bases[index].path + ": " + line + "\n");
}

// Starts bases in the list's order while there are free jobs and room for the next.
void start_bases(ListRun& list) {
    while (list.stop_signal == 0 && !list.screen_lost && list.next < list.bases.size() &&
           list.running < list.jobs) {
        if (std::string line = read_only_line(list, list.bases[list.next]); !line.empty()) {
            pass_over_read_only(list, line);
            continue;
        }
        BaseRun& run = list.runs[list.next];
        run.room = room_of(list, list.bases[list.next]);
        if (list.running > 0 && !room_allows(list, run.room)) {
            return;  // it waits for a pack to end; no later base goes before it
        }
        start_next(list);
    }
}

// Writes out, in the list's order, every base whose turn has come: its held output, then, once
// its run has ended, its outcome line.
void write_out(ListRun& list) {
    while (list.head < list.bases.size()) {
        const ListedBase& base = list.bases[list.head];
        BaseRun& run = list.runs[list.head];
        for (HeldBytes& held : run.held) {
            pass_on(run, held.to_error, held.bytes, list);
        }
        run.held.clear();
        run.held_bytes = 0;
        if (!run.started) {
            if (list.stop_signal == 0 && !list.screen_lost) {
                return;  // its turn to start has not come
            }
            if (list.stop_signal != 0) {
                write_outcome(base, "not packed (the list was stopped by signal " +
                                        std::to_string(list.stop_signal) + ")");
            }
        } else {
            read_pipes(list, list.head);
            if (!run.finished()) {
                return;
            }
            // A run cut off in a line leaves it open: the next line starts a line of its own.
            if (run.last_out != '\n') {
                pass_on(run, false, "\n", list);
            }
            if (run.last_err != '\n') {
                pass_on(run, true, "\n", list);
            }
            list.exit_codes.push_back(run.exit.exit_code);
            // After a failed write the console skips its writes and the list's ending says so.
            if (run.read_only) {
                write_outcome(base, "not packed (read-only)");
            } else {
                write_outcome(base, each_outcome_words(run.exit.exit_code, run.exit.killed_by,
                                                       runs_dry(list, base)) +
                                        " (exit " + std::to_string(run.exit.exit_code) + ")");
            }
        }
        list.head += 1;
        if (console_output_failed()) {
            list.screen_lost = true;
        }
    }
}

// The pipes the list waits on: every open pipe of a run whose bytes can be taken now.
std::vector<int> pipes_to_wait_on(const ListRun& list) {
    std::vector<int> pipes;
    for (size_t i = list.head; i < list.next; ++i) {
        const BaseRun& run = list.runs[i];
        if (i == list.head || list.stop_signal != 0 || list.screen_lost || run.ended ||
            run.held_bytes < k_held_limit) {
            for (int fd : {run.process.out, run.process.err}) {
                if (fd >= 0) {
                    pipes.push_back(fd);
                }
            }
        }
    }
    return pipes;
}

// Runs the bases of the list, up to jobs at once, and writes out each base's lines in turn.
void run_bases(ListRun& list) {
    list.runs.resize(list.bases.size());
    for (;;) {
        take_stop_signals(list);
        reap_ended(list);
        for (size_t i = list.head; i < list.next; ++i) {
            read_pipes(list, i);
        }
        // The bases written out first: a base that starts after the last earlier one is out
        // shares the list's output, as one at a time.
        write_out(list);
        start_bases(list);
        write_out(list);
        if (list.head == list.bases.size()) {
            return;
        }
        child_run_wait(pipes_to_wait_on(list));
    }
}

}  // namespace

RunEnd each_run_main(std::span<const std::string> arguments, size_t each_position,
                     ChildEntry entry) {
    EachRequest request = read_request(arguments, each_position);
    console_set_quiet(request.list_path.empty() ? "ka-vex: "
                                                : "ka-vex: " + request.list_path + ": ");
    if (!request.refusal.empty()) {
        return run_end_stop(request.refusal);
    }
    // From here a stop signal waits to be taken: before the first base it stops the list, with
    // bases under way it is passed on to their runs.
    child_run_hold_signals();
    child_run_set_entry(entry);
    BaseList list;
    TagList tags;
    if (auto end = read_the_list(request, list, tags)) {
        return *end;
    }
    if (list.bases.empty()) {
        console_write_alert("The list names no base");
    }
    // The tags are the same for every base: a dry run shows them once, before the first base,
    // and the runs of the list, which the entry starts, leave them out.
    bool any_dry =
        request.dry_run || std::any_of(list.bases.begin(), list.bases.end(),
                                       [](const ListedBase& base) { return asks_dry_run(base); });
    if (any_dry && !list.bases.empty()) {
        report_tag_list(tags);
    }
    ListRun run{.bases = list.bases,
                .dry_run = request.dry_run,
                .jobs = request.jobs,
                .runs = {},
                .next = 0,
                .head = 0,
                .running = 0,
                .stop_signal = 0,
                .screen_lost = false,
                .exit_codes = {}};
    run_bases(run);
    if (auto lost = run_end_if_screen_lost()) {
        return *lost;
    }
    return run_end_done(each_list_exit_code(run.exit_codes, run.stop_signal));
}
