// What the end-to-end tests of the built ka-vex share: the screens it writes (in their UTF-8
// form), dates relative to today, and snapshots of a folder to compare before and after a run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base_writer.h"
#include "fileio/dos_file.h"
#include "screen_lines.h"
#include "temp_dir.h"

// Each line followed by CR LF.
std::string crlf(std::initializer_list<std::string_view> lines);

// The banner line and the empty line after it.
std::string banner_screen();
// The usage screen with the two empty lines after it.
std::string usage_screen();
// Everything after the progress dots of a successful run: line ends, statistics, closing line,
// notice box.
std::string report_screen(int64_t killed, int64_t received, int64_t aged, int64_t reclaimed);
// The whole screen of a successful run on the base shown as display.
std::string run_screen(std::string_view display, size_t dots, int64_t killed, int64_t received,
                       int64_t aged, int64_t reclaimed);
// The report with the program's own count lines before the line of space reclaimed.
Screen report_with_counts(int64_t killed, int64_t received, int64_t aged, int64_t reclaimed,
                          const Screen& counts);
// The progress line as far as its dots: the base shown as display, then the dots.
std::string progress_text(std::string_view display, size_t dots);

// The program's own lines that several tests read, each known by its kind and what it names.
// The line that names a word the run ignores, a word that is no option and no file.
Said ignored_line(std::string_view word);
// One such line for each word, in order, after the fixed text before them.
Screen with_ignored(Screen before, std::initializer_list<std::string_view> words);
// The dry run's room line for a pack of the base in the folder: the base's and (with_index) its
// index's bytes, each rounded up to the file system's blocks, and two blocks more.
Said room_line(const std::string& directory, const std::string& base, bool with_index);
// The line of a run that finds no tags file in the folder it ran in.
Said no_tags_line(const std::string& directory);
// The line of a base path that is a folder: shown upper-cased, then as typed.
Said folder_given_line(std::string_view shown, std::string_view typed);
// The check's verdicts, naming the base as shown: sound, or damage found.
Said sound_line(std::string_view shown);
Said damage_found_line(std::string_view shown);
// The lines of a file given that is no message base: one with no block a message header, the
// base's index, one of its backups; each names the file as shown.
Said not_a_base_line(std::string_view shown);
Said index_given_line(std::string_view shown);
Said backup_given_line(std::string_view shown);
// The outcome line of a base of a list (--each, without its date and time): the base as the
// list shows it, the words of its outcome and its exit code.
Said outcome_line(const std::string& shown, int code, bool dry_run = false, int killed_by = 0);
// The outcome line of a base the list did not reach, and why (the list refused, or stopped by
// the signal).
Said not_packed_line(const std::string& shown, int stop_signal = 0);
// Success when the outcome lines are the lines, in order.
::testing::AssertionResult outcomes_are(const std::vector<std::string>& outcomes,
                                        const std::vector<Said>& lines);
// The line of a newer board's index that a pack leaves as it is, naming it as shown.
Said newer_index_line(std::string_view index_shown);
// The line of a refused word that begins with "-".
Said unknown_option_line(std::string_view word);
// The line of a D option split from its days, naming the two words.
Said split_days_line(std::string_view d, std::string_view days);
// The line that the dry run changed nothing.
Said dry_run_line();
// The line after the report of a pack that changed nothing, with the backups of an earlier pack
// standing or with none.
Said nothing_changed_line(std::string_view shown, bool backups);
// The line after the report of a pack that left the index as it was (NOINDEX), naming it as
// shown.
Said index_left_line(std::string_view index_shown);
// The line of an index too short for the packed base: its slots and the kept messages without
// an entry, each count with its noun ("1 slot", "2 kept messages"), and the index as shown.
Said too_short_line(std::string_view slots, std::string_view without_entry,
                    std::string_view index_shown);
// The line of a tags file whose lines end in LF alone, naming the file to convert as the
// command gives it.
Said tags_lf_line(std::string_view file_name);
// The dry run's lines of the tags as read: their count, then each tag as shown.
Screen tags_read_lines(const std::vector<std::string>& shown);
// The report's own counts: messages cut at a tag (dry run), blocks that belong to no message,
// messages cut off at the end of the base, messages over the limit (Mnn).
Said cut_at_tag_line(int64_t cut);
Said stray_blocks_line(int64_t blocks);
Said cut_off_line(int64_t messages);
Said limit_purged_line(int64_t messages);
// The line after the report of a pack that found damage in the old base, the base named and
// the kind of damage told by its words.
Said damage_line(std::string_view base, std::string_view what);
// The kinds of damage that line tells.
extern const char* const k_damage_stray;  // blocks that belong to no message
extern const char* const k_damage_hides;  // damage that may hide a message

// The date N days before today (local time) as MM-DD-YY.
std::string date_days_ago(int days);
// A message text of the given length made of short lines.
std::string filler_text(size_t length);

// One entry of a folder: its name, kind, permission bits and, for a file, its bytes.
struct FolderEntry {
    std::string name;
    bool is_directory = false;
    mode_t mode = 0;
    Bytes bytes;
    bool operator==(const FolderEntry&) const = default;
};
std::vector<FolderEntry> snapshot(const std::string& directory);
// The snapshot with each entry's own modification and change times (a link's, not its
// target's), in nanoseconds: what a run that touches nothing leaves as it was.
struct TimedSnapshot {
    std::vector<FolderEntry> entries;
    std::map<std::string, std::pair<int64_t, int64_t>> times;
    bool operator==(const TimedSnapshot&) const = default;
};
TimedSnapshot snapshot_with_times(const std::string& directory);

// A folder as it stood before a run that must touch nothing (one refused, a check, a dry run):
// every entry's name, kind, permission bits and bytes and, when taken with times, each entry's
// own modification and change times.
struct FolderBefore {
    std::string directory;
    TimedSnapshot state;
    bool with_times = false;
};
FolderBefore folder_before(const std::string& directory);
FolderBefore folder_before_with_times(const std::string& directory);
// Success when the folder stands as it was taken; else a failure that names every name gone,
// every name new and how each entry that stayed differs (kind, bits, bytes, times).
::testing::AssertionResult untouched(const FolderBefore& before);

// Every file of the folder by name, as the tests compare them (read_file_compared), and their
// names with sizes for a failure message.
using Files = std::map<std::string, Bytes>;
Files files_of(const std::string& folder);
std::string names_of(const Files& files);
// The whole of a text file ("" when it cannot be read).
std::string text_of(const std::string& path);

// A program started in the background in the folder, words[0] the program's path: standard
// output to out (at -1, to scratch/label.out), standard error to scratch/label.err. The child
// closes unused (the other end of a pipe) first, when there is one.
struct Started {
    pid_t pid = -1;
    std::string out_path;
    std::string err_path;
    std::string out() const { return text_of(out_path); }
    std::string err() const { return text_of(err_path); }
};
Started start_in(const std::string& folder, const std::string& scratch, const std::string& label,
                 std::vector<std::string> words, int out = -1, int unused = -1);
// The built ka-vex and the arguments, as start_in takes its words.
std::vector<std::string> ka_vex_words(const std::vector<std::string>& arguments);
// A started program waited for: its exit code (128 + the signal that ended it), standard output
// (when it went to scratch) and standard error.
struct Ran {
    int exit_code = -1;
    std::string out;
    std::string err;
};
Ran finish(const Started& run);
// Whether the process is blocked in a write to its standard output, as /proc shows the call it
// sleeps in.
bool blocked_writing_screen(pid_t pid);

// Fault hooks for a run forked in process (dos_set_fault_hook in the child).
// Refuses every link (a second name for a file) with access denied; every other operation of the
// file layer goes through.
DosFault every_link_refused(DosOperation operation, int handle);
// Fails the first write of the file layer as a full disk does (once per process).
DosFault first_write_full(DosOperation operation, int handle);

// Compares two byte strings and, when they differ, names the sizes and the first difference
// instead of printing both.
::testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected);

// A fresh folder with a tags file holding the tags (none: an empty tags file).
struct Board {
    explicit Board(const std::vector<std::string>& tags = {});
    ScopedTempDir dir;
    std::string file(const std::string& name) const { return dir.file(name); }
    Bytes read(const std::string& name) const { return read_file(dir.file(name)); }
    void write(const std::string& name, const Bytes& bytes) const {
        write_file(dir.file(name), bytes);
    }
};

// A node kills the first message of the folder's base "msgs" (its header at block 2), so that
// the next pack has one to drop.
void node_kills_the_first_message(Board& board);
