/*
 * Builds the screens and single lines a run is expected to write, and provides the means to start
 * the program and judge what it left on the disk. Text builders return plain strings, or Said and
 * Screen values that are joined with + into a whole expected output. A run goes through start_in,
 * which forks and redirects, and then finish, which waits and collects exit code and output.
 * Folder checks work in pairs: take folder_before ahead of the run, then hand the result to
 * untouched once the run has ended.
 */
#include "cli_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/each_run.h"

// The last line is ended too, so results can be joined with + and nothing between them. An empty
// string in the list gives a bare CR LF.
std::string crlf(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (std::string_view line : lines) {
        text.append(line);
        text += "\r\n";
    }
    return text;
}

std::string banner_screen() {
    return crlf({"Vi♦Var   Version 1.4  Message base packer for bulletin boards", ""});
}

// Lines holding one blank and empty lines are different output here (" " CR LF against CR LF), so
// neither may be tidied into the other.
std::string usage_screen() {
    return crlf({
        " ",
        " ",
        "Usage:  Ka-Vex  filename  [options]",
        " ",
        "                filename      message base to pack.",
        "                s             skip killed messages.",
        "                p             purge private messages already received",
        "                dxx           purge messages older than xx days.",
        "                n             delete backups after packing",
        "                noindex       do not update index file",
        " ",
        " ",
        "Example:  Ka-Vex c:\\pcb\\sysops  s p d14 n noindex",
        " ",
        " ",
        "          Options may appear in any order.",
        "",
        "",
    });
}

namespace {

// The glyph is a string and not a char because a box-drawing character takes three bytes in UTF-8;
// count is glyphs, so 66 bars come to 198 bytes.
std::string repeat(std::string_view glyph, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text.append(glyph);
    }
    return text;
}

// Two blanks, a bar, one blank and the text filled with blanks to 66 characters, a bar. The
// texts are plain ASCII, so their lengths count characters.
std::string box_text_line(std::string_view text) {
    std::string inside = " " + std::string(text);
    // The leading blank counts towards the 66, which leaves 65 for the text; anything longer would
    // be cut off here without notice. The width has to match the bars in report_screen.
    inside.resize(66, ' ');
    return "  │" + inside + "│";
}

}  // namespace

std::string report_screen(int64_t killed, int64_t received, int64_t aged, int64_t reclaimed) {
    std::string top = "  ┌" + repeat("─", 66) + "┐";
    std::string bottom = "  └" + repeat("─", 66) + "┘";
    return crlf({
        "",
        "",
        "Killed Messages  Purged     : " + std::to_string(killed),
        "Private/Received Purged     : " + std::to_string(received),
        "Aged Messages    Purged     : " + std::to_string(aged),
        "Total Space      Reclaimed  : " + std::to_string(reclaimed),
        "",
        "",
        "Thanks for using Vi♦Var   Version 1.4  ",
        "",
        top,
        box_text_line("Ka-Vex copies each message you keep into a fresh base in place."),
        box_text_line("The old base is kept as the .BAK backup unless you give an N."),
        box_text_line("Questions, faults and wishes: see the README and the ka-vex(1)"),
        box_text_line("manual that come with this program. Free for every sysop to use."),
        bottom,
        "",
        "",
    });
}

// Splits the finished report in front of its "Total Space" line and puts the counts between the
// halves. The search text must stay the start of that caption in report_screen: if it were not
// found, the second substr would throw std::out_of_range.
Screen report_with_counts(int64_t killed, int64_t received, int64_t aged, int64_t reclaimed,
                          const Screen& counts) {
    std::string report = report_screen(killed, received, aged, reclaimed);
    size_t total = report.find("Total Space");
    return Screen(report.substr(0, total)) + counts + report.substr(total);
}

// The progress text has no line end of its own; the first empty line of report_screen supplies it,
// so the order and the lack of a separator both matter.
std::string run_screen(std::string_view display, size_t dots, int64_t killed, int64_t received,
                       int64_t aged, int64_t reclaimed) {
    return banner_screen() + progress_text(display, dots) +
           report_screen(killed, received, aged, reclaimed);
}

// For example, "MSGS" with 3 dots gives "Ka-Vexing : MSGS...".
std::string progress_text(std::string_view display, size_t dots) {
    return "Ka-Vexing : " + std::string(display) + std::string(dots, '.');
}

Said ignored_line(std::string_view word) {
    return {"not an option", {std::string(word)}};
}

Screen with_ignored(Screen before, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        before += ignored_line(word);
    }
    return before;
}

// Works the figure out afresh from the disk, so call it while the base and index still have the
// sizes the dry run saw. With blocks of 4096, a base of 5000 bytes takes 8192, the two extra
// blocks 8192 more, 16384 in all; an index of 100 bytes raises that to 20480.
Said room_line(const std::string& directory, const std::string& base, bool with_index) {
    struct statvfs disk = {};
    EXPECT_EQ(::statvfs(directory.c_str(), &disk), 0);
    // f_frsize is the unit the file system allocates in; f_bsize may be a larger preferred
    // transfer size.
    auto block = static_cast<int64_t>(disk.f_frsize);
    auto blocks_of_file = [&](const std::string& name) {
        std::error_code error;
        auto size = static_cast<int64_t>(std::filesystem::file_size(directory + "/" + name, error));
        // A file whose size cannot be read counts as 0 bytes. The error_code overload does not
        // throw, and its size on failure is no real size, so the error is tested before the size
        // is used.
        return error ? 0 : (size + block - 1) / block * block;
    };
    int64_t needed = blocks_of_file(base) + 2 * block;
    if (with_index) {
        needed += blocks_of_file(base + ".ndx");
    }
    return {"Room the pack needs", {std::to_string(needed)}};
}

Said no_tags_line(const std::string& directory) {
    return {"", {directory}, "Unable to find : TAGS.KOR"};
}

Said folder_given_line(std::string_view shown, std::string_view typed) {
    // The blank after the shown name is part of the expected text.
    return {"is a folder", {std::string(typed)}, "Unable to find : " + std::string(shown) + " "};
}

Said sound_line(std::string_view shown) {
    return {"no damage found", {std::string(shown)}, "Sound"};
}

Said damage_found_line(std::string_view shown) {
    return {"", {std::string(shown)}, "Damage found"};
}

Said not_a_base_line(std::string_view shown) {
    return {"not one of its blocks is a message header", {std::string(shown)}};
}

Said index_given_line(std::string_view shown) {
    return {"but an index", {std::string(shown)}};
}

Said backup_given_line(std::string_view shown) {
    return {"but a backup", {std::string(shown)}};
}

Said outcome_line(const std::string& shown, int code, bool dry_run, int killed_by) {
    return {each_outcome_words(code, killed_by, dry_run),
            {"exit " + std::to_string(code)},
            shown + ": "};
}
Said not_packed_line(const std::string& shown, int stop_signal) {
    // Signal 0 stands for no signal: the base was left out because the list was refused.
    if (stop_signal == 0) {
        return {"list was refused", {}, shown + ": not packed"};
    }
    return {"stopped by signal", {std::to_string(stop_signal)}, shown + ": not packed"};
}
::testing::AssertionResult outcomes_are(const std::vector<std::string>& outcomes,
                                        const std::vector<Said>& lines) {
    // Each outcome gets a line end and each expected line goes through piped, so one call of shows
    // compares two whole texts.
    std::string text;
    Screen screen;
    for (const std::string& outcome : outcomes) {
        text += outcome + "\n";
    }
    for (const Said& line : lines) {
        screen += piped(line);
    }
    return shows(text, screen);
}
Said newer_index_line(std::string_view index_shown) {
    return {"newer board's index", {std::string(index_shown)}};
}

Said unknown_option_line(std::string_view word) {
    return {"Unknown option", {std::string(word)}};
}

Said split_days_line(std::string_view d, std::string_view days) {
    return {"", {std::string(d), std::string(days)}, "Error in Purge Days Specification"};
}

Said dry_run_line() {
    return {"nothing on the disk is changed", {}, "Dry run"};
}

void node_kills_the_first_message(Board& board) {
    // Reads the whole base, changes one byte and writes everything back, so the size and the other
    // bytes stay as they were. The base must reach past byte 120 of its second block. The index is
    // not touched.
    Bytes base = board.read("msgs");
    base[k_block_size + 120] = 0xE2;  // the header's active flag
    board.write("msgs", base);
}

Said nothing_changed_line(std::string_view shown, bool backups) {
    return {backups ? "the backups stay as they were" : "no backups were made",
            {std::string(shown)},
            "Nothing changed"};
}

Said index_left_line(std::string_view index_shown) {
    return {"no longer matches", {"NOINDEX", std::string(index_shown)}, "The index is left"};
}

Said too_short_line(std::string_view slots, std::string_view without_entry,
                    std::string_view index_shown) {
    return {"too short",
            {std::string(slots), std::string(without_entry), std::string(index_shown)}};
}

Said tags_lf_line(std::string_view file_name) {
    // The pattern takes any run of CRs at a line's end, even none, and puts exactly one there, so
    // a file converted twice is the same as one converted once.
    return {"lines end in LF alone", {"sed -i 's/\\r*$/\\r/'", std::string(file_name)}, "TAGS.KOR"};
}

Screen tags_read_lines(const std::vector<std::string>& shown) {
    // With no tags the result is this line alone, with a count of 0.
    Screen lines = Said{"Tags Read", {"TAGS.KOR", std::to_string(shown.size())}};
    for (const std::string& tag : shown) {
        // The brackets show the blanks at either end of the tag.
        lines += Said{"", {}, "  [" + tag + "]"};
    }
    return lines;
}

Said cut_at_tag_line(int64_t cut) {
    return {"Cut at a Tag", {std::to_string(cut)}};
}

Said stray_blocks_line(int64_t blocks) {
    return {"Not in Any Message", {std::to_string(blocks)}};
}

Said cut_off_line(int64_t messages) {
    return {"Cut Off at the End", {std::to_string(messages)}};
}

Said limit_purged_line(int64_t messages) {
    return {"Limit Messages", {std::to_string(messages)}};
}

// A const at namespace scope is private to its source file by default; the extern declarations in
// the header are what let other tests link to these two.
const char* const k_damage_stray = "belong to no message";
const char* const k_damage_hides = "may hide a message";

Said damage_line(std::string_view base, std::string_view what) {
    return {std::string(what), {std::string(base)}, "Damage found"};
}

std::string date_days_ago(int days) {
    return date_from_today(-days);
}

// Adds whole lines of 28 bytes, CR included, until there is enough, then cuts to size. Length 30
// gives one full line and "A "; length 0 gives an empty text.
std::string filler_text(size_t length) {
    std::string text;
    while (text.size() < length) {
        text += "A line of the message text.\r";
    }
    text.resize(length);
    return text;
}

// Looks at one level only: a subfolder is recorded with its mode and no bytes, and its contents
// are not visited. Entries keep the order of list_files, and comparing two snapshots depends on
// that order.
std::vector<FolderEntry> snapshot(const std::string& directory) {
    std::vector<FolderEntry> entries;
    for (const std::string& name : list_files(directory)) {
        std::string path = directory + "/" + name;
        struct stat info {};
        ::lstat(path.c_str(), &info);
        FolderEntry entry;
        entry.name = name;
        entry.is_directory = S_ISDIR(info.st_mode);
        // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file
        // type bits, which is_directory covers.
        entry.mode = info.st_mode & 07777;
        if (!entry.is_directory) {
            entry.bytes = read_file_compared(path);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The times are read after the bytes. That does no harm, since reading a file moves its access
// time but not the two times kept here.
TimedSnapshot snapshot_with_times(const std::string& directory) {
    TimedSnapshot state{snapshot(directory), {}};
    for (const FolderEntry& entry : state.entries) {
        struct stat info {};
        EXPECT_EQ(::lstat((directory + "/" + entry.name).c_str(), &info), 0);
        // Seconds and nanoseconds are merged into one number, first modification, then change: 5 s
        // and 7 ns become 5000000007.
        state.times[entry.name] = {info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec,
                                   info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec};
    }
    return state;
}

DosFault every_link_refused(DosOperation operation, int /*handle*/) {
    return operation == DosOperation::link ? DosFault{EACCES, false} : DosFault{};
}

// The flag lives as long as the process. A child forked before the first failure starts with its
// own copy still false, so each such run gets one full-disk error, and its later writes go
// through.
DosFault first_write_full(DosOperation operation, int /*handle*/) {
    static bool failed = false;
    if (operation == DosOperation::write && !failed) {
        failed = true;
        return {ENOSPC, false};
    }
    return {};
}

::testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    size_t common = std::min(actual.size(), expected.size());
    // The search stops at the shorter length, so neither string is read past its end. When one is
    // the start of the other, at equals common and the message gives the sizes alone.
    size_t at = static_cast<size_t>(
        std::mismatch(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(common),
                      expected.begin())
            .first -
        actual.begin());
    std::ostringstream why;
    why << "sizes " << actual.size() << " (actual) and " << expected.size() << " (expected)";
    if (at < common) {
        // Blocks count from 1 and offsets from 0: byte 300 is block 3, offset 44. The bytes are
        // turned into int so that they print as numbers, not characters.
        why << ", first difference at byte " << at << " (block " << at / 128 + 1 << ", offset "
            << at % 128 << "): " << int{actual[at]} << " instead of " << int{expected[at]};
    }
    return ::testing::AssertionFailure() << why.str();
}

Board::Board(const std::vector<std::string>& tags) {
    write_text_file(dir.file("TAGS.KOR"), tags_text(tags));
}

Files files_of(const std::string& folder) {
    Files files;
    for (const std::string& name : list_files(folder)) {
        files[name] = read_file_compared(folder + "/" + name);
    }
    return files;
}

// Each name comes with a blank before it, as in " msgs(1024)", in the map's sorted order; an empty
// map gives an empty string.
std::string names_of(const Files& files) {
    std::string names;
    for (const auto& [name, bytes] : files) {
        names += " " + name + "(" + std::to_string(bytes.size()) + ")";
    }
    return names;
}

std::string text_of(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Returns at once, with the child still running. The caller keeps its own copy of out and must
// close it, and each run needs its own label or the output files overwrite each other.
Started start_in(const std::string& folder, const std::string& scratch, const std::string& label,
                 std::vector<std::string> words, int out, int unused) {
    Started run{-1, scratch + "/" + label + ".out", scratch + "/" + label + ".err"};
    std::fflush(stdout);
    run.pid = ::fork();
    if (run.pid == 0) {
        // If the child kept the read end of its own output pipe, the pipe would still have a
        // reader after the test closed its copy, and the child's writes would block instead of
        // failing.
        if (unused >= 0) {
            ::close(unused);
        }
        if (out < 0) {
            out = ::open(run.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        int err = ::open(run.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both files are opened before chdir, so a relative scratch path still means the caller's
        // folder. Exit code 250 tells that this setup failed, 252 that execv returned, which it
        // does only on failure.
        if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(err, STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0) {
            ::_exit(250);
        }
        // The pointers lead into words, the function's own copy, which must not change until
        // execv. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(252);
    }
    return run;
}

std::vector<std::string> ka_vex_words(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {KA_VEX_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

// Call it once for each run, as waitpid gives up the child's status only once. The files are read
// after the wait, when the child can add no more. A child ended by signal 13 yields 141.
Ran finish(const Started& run) {
    int status = 0;
    // A signal that arrives in the test process can interrupt the wait; only then is it tried
    // again.
    while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    Ran ran;
    ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ran.out = text_of(run.out_path);
    ran.err = text_of(run.err_path);
    return ran;
}

// The kernel's line starts with the call's number and its arguments in hex, so a write to
// descriptor 1 has "0x1" second. For a running process the line holds the word "running", the
// number fails to parse and the answer is false, as it is when the file cannot be opened.
bool blocked_writing_screen(pid_t pid) {
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string first_argument;
    return static_cast<bool>(call >> number >> first_argument) && number == SYS_write &&
           first_argument == "0x1";
}

FolderBefore folder_before(const std::string& directory) {
    return {directory, {snapshot(directory), {}}, false};
}

FolderBefore folder_before_with_times(const std::string& directory) {
    return {directory, snapshot_with_times(directory), true};
}

::testing::AssertionResult untouched(const FolderBefore& before) {
    // The new state is taken in the same form as the old one; times on one side only would make
    // the two unequal even for an unchanged folder.
    TimedSnapshot now = before.with_times ? snapshot_with_times(before.directory)
                                          : TimedSnapshot{snapshot(before.directory), {}};
    if (now == before.state) {
        return ::testing::AssertionSuccess();
    }
    // Holds the old entries not yet matched by name. The pointers lead into before, so they stay
    // good when an element is erased from the map.
    std::map<std::string, const FolderEntry*> was;
    for (const FolderEntry& entry : before.state.entries) {
        was[entry.name] = &entry;
    }
    std::ostringstream why;
    why << before.directory << " changed:";
    for (const FolderEntry& entry : now.entries) {
        auto old = was.find(entry.name);
        if (old == was.end()) {
            why << "\n  new: " << entry.name;
            continue;
        }
        const FolderEntry& then = *old->second;
        was.erase(old);
        if (entry.is_directory != then.is_directory) {
            why << "\n  " << entry.name << ": now " << (entry.is_directory ? "a folder" : "a file");
        }
        if (entry.mode != then.mode) {
            // Modes print in octal, as chmod takes them; the stream is set back to decimal because
            // later numbers go through it too.
            why << "\n  " << entry.name << ": bits " << std::oct << then.mode << " now "
                << entry.mode << std::dec;
        }
        // Folders have no bytes in a snapshot, so two folders never differ here.
        if (::testing::AssertionResult bytes = same_bytes(entry.bytes, then.bytes); !bytes) {
            why << "\n  " << entry.name << ": bytes differ, " << bytes.message();
        }
        // Both lookups find their name: a snapshot with times stores a pair for each of its
        // entries, and this entry is in both.
        if (before.with_times && now.times[entry.name] != before.state.times.at(entry.name)) {
            why << "\n  " << entry.name << ": modification or change time moved";
        }
    }
    // Names met in the new state were erased above, so what remains is no longer in the folder.
    for (const auto& [name, entry] : was) {
        why << "\n  gone: " << name;
    }
    return ::testing::AssertionFailure() << why.str();
}
