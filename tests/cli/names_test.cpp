// The names the lines give to the base and its files: on the screen the path typed upper-cased,
// each file under it with its extension in capitals; under --quiet, for a log read beside the
// files on a file system that tells upper from lower case, the path as typed and each file's
// extension as it stands on disk. The same run in both modes, one line of each compared whole.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "damaged_bases.h"
#include "fileio/dos_file.h"
#include "split_run.h"

namespace {

namespace fs = std::filesystem;

// A base with a block that belongs to no message: N keeps its backups.
Bytes base_with_stray_block() {
    return build_base({message(1), message(2)}) + stray_block();
}

struct NamesCase {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;  // beside TAGS.KOR, folders made as needed
    std::vector<std::string> first;                    // a run made before, or none
    std::vector<std::string> words;                    // the run's words, without --quiet
    DosFaultHook hook;
    bool alert;        // the line is a warning or error: on standard error under --quiet
    Said quiet_line;   // the line under --quiet, without the alert's opening
    Said screen_line;  // the same line on the screen
};

// A line the screen fixes word for word: the whole of it given as its start.
Said fixed(std::string text) {
    return {"", {}, std::move(text)};
}
bool is_fixed(const Said& line) {
    return line.key.empty() && line.holds.empty();
}

std::vector<NamesCase> names_cases() {
    Bytes base = sound_base();
    Bytes index = sound_index();
    return {
        {"progress line keeps the case typed",
         {{"Two/Demo", base}, {"Two/Demo.NDX", index}},
         {},
         {"Two/Demo", "s"},
         nullptr,
         false,
         fixed("Ka-Vexing : Two/Demo"),
         fixed("Ka-Vexing : TWO/DEMO")},
        {"an index not there is named as it was looked for",
         {{"two/demo", base}},
         {},
         {"two/demo", "s"},
         nullptr,
         true,
         fixed("Unable to find : two/demo.NDX"),
         fixed("Unable to find : TWO/DEMO.NDX")},
        {"a check names the file typed",
         {{"test", base}, {"test.ndx", index}},
         {},
         {"test", "--check"},
         nullptr,
         false,
         {"Checking", {"test"}},
         {"Checking", {"TEST"}}},
        {"a DOS error names the index with its extension as on disk",
         {{"msgs", base}, {"msgs.ndx", index}},
         {},
         {"msgs"},
         first_write_full,
         true,
         fixed("DOS error [disk full] on msgs.ndx"),
         fixed("DOS error [disk full] on MSGS.NDX")},
        {"a path typed in another case than on disk is named as typed",
         {{"BOARD/MSGS", base}, {"BOARD/MSGS.NDX", index}},
         {},
         {"board/Msgs"},
         first_write_full,
         true,
         fixed("DOS error [disk full] on board/Msgs.NDX"),
         fixed("DOS error [disk full] on BOARD/MSGS.NDX")},
        {"a newer board's index is named as it stands",
         {{"Demo", base}, {"Demo.ndx", index}, {"Demo.idx", index}},
         {},
         {"Demo", "s"},
         nullptr,
         true,
         newer_index_line("Demo.idx"),
         newer_index_line("DEMO.IDX")},
        {"an undo names the backups made beside a mixed-case base",
         {{"Main", base}, {"Main.ndx", index}},
         {"Main", "s"},
         {"Main", "--undo"},
         nullptr,
         false,
         {"", {"Main", "Main.ndx", "Main.BAK", "Main.BDX", "Main"}, "Undone"},
         {"", {"MAIN", "MAIN.NDX", "MAIN.BAK", "MAIN.BDX", "MAIN"}, "Undone"}},
        {"backups kept by N for damage are named as they stand",
         {{"msgs", base_with_stray_block()}, {"msgs.ndx", index_bytes({2, 4}, 8)}},
         {},
         {"msgs", "s", "n"},
         nullptr,
         true,
         {k_damage_stray, {"msgs.bak", "msgs.bdx"}, "Backups kept"},
         {k_damage_stray, {"MSGS.BAK", "MSGS.BDX"}, "Backups kept"}},
        {"a folder typed as a base",
         {{"Area/x", base}},
         {},
         {"Area"},
         nullptr,
         true,
         folder_given_line("Area", "Area"),
         folder_given_line("AREA", "Area")},
    };
}

// A board with the case's files, the run before made.
void lay_out(const Board& board, const NamesCase& c) {
    for (const auto& [name, bytes] : c.files) {
        fs::create_directories(fs::path(board.file(name)).parent_path());
        board.write(name, bytes);
    }
    if (!c.first.empty()) {
        ASSERT_EQ(run_split(board.dir.path, c.first).exit_code, 0);
    }
}

SplitRun run_case(const Board& board, const NamesCase& c, std::vector<std::string> words) {
    if (c.hook == nullptr) {
        return run_split(board.dir.path, words);
    }
    return run_split_forked(board.dir.path, words, [&] { dos_set_fault_hook(c.hook); });
}

// True when one of the lines of the text (each ended by a line feed) is the line: word for word
// where it is fixed, else by what it says.
bool has_line(const std::string& text, const Said& line) {
    if (!is_fixed(line)) {
        return !line_saying(text, line).empty();
    }
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        if (text.compare(start, end - start, line.begins) == 0) {
            return true;
        }
    }
    return false;
}

// True when the screen shows the line: a fixed one anywhere, for the dots after it.
bool on_screen(const std::string& screen, const Said& line) {
    return is_fixed(line) ? screen.find(line.begins) != std::string::npos
                          : !line_saying(screen, line).empty();
}

TEST(Names, QuietLinesKeepTheCaseTypedAndTheScreenUpperCases) {
    for (const NamesCase& c : names_cases()) {
        SCOPED_TRACE(c.what);
        Board quiet_board;
        Board screen_board;
        lay_out(quiet_board, c);
        lay_out(screen_board, c);
        std::vector<std::string> quiet_words = c.words;
        quiet_words.push_back("--quiet");

        SplitRun quiet = run_case(quiet_board, c, quiet_words);
        SplitRun screen = run_case(screen_board, c, c.words);

        EXPECT_EQ(quiet.exit_code, screen.exit_code);
        if (c.alert) {
            // Every alert line opens with the base as typed.
            Said alert = c.quiet_line;
            alert.begins = "ka-vex: " + c.words[0] + ": " + alert.begins;
            EXPECT_TRUE(has_line(quiet.err, alert)) << quiet.err;
        } else {
            EXPECT_TRUE(has_line(quiet.out, c.quiet_line)) << quiet.out;
        }
        // On the screen the progress and check lines go on with dots, so the line is looked for
        // as a text; the names typed are not on it.
        EXPECT_TRUE(on_screen(screen.out, c.screen_line)) << screen.out;
        EXPECT_FALSE(on_screen(screen.out, c.quiet_line)) << screen.out;
    }
}

}  // namespace
