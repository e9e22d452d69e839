// ka-vex --each LIST --jobs N: several bases packed at once, each by a run of its own, with the
// same files, lines and exit code as one after the other, and no base refused for want of room
// that one at a time would have packed.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "small_disk.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

// The output with every outcome line's date and time put as "DATE TIME".
std::string times_masked(const std::string& out) {
    static const std::regex stamp("ka-vex: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");
    return std::regex_replace(out, stamp, "ka-vex: DATE TIME ");
}

// The outcome lines of the list's output, each without "ka-vex: ", its date and its time.
std::vector<std::string> outcome_lines_of(const std::string& out) {
    static const std::regex outcome(
        "ka-vex: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ([^\\n]*)\\n");
    std::vector<std::string> lines;
    for (std::sregex_iterator it(out.begin(), out.end(), outcome), end; it != end; ++it) {
        lines.push_back((*it)[1].str());
    }
    return lines;
}

// A base of count messages of blocks blocks each (header and text), every third one killed,
// and its index.
SmallBoard base_of(int count, int blocks) {
    std::vector<MessageSpec> messages;
    std::vector<int64_t> entries;
    int64_t block = 2;
    for (int i = 1; i <= count; ++i) {
        MessageSpec spec = message(i, filler_text(static_cast<size_t>(blocks - 1) * 128 - 10));
        spec.block_count = blocks;
        spec.date = date_from_today(-i);
        messages.push_back(i % 3 == 0 ? killed(spec) : spec);
        entries.push_back(i % 3 == 0 ? -block : block);
        block += blocks;
    }
    size_t index_length = (entries.size() * 4 + 1023) / 1024 * 1024;
    return {build_base(messages), index_bytes(entries, index_length)};
}

void write_base(const std::string& folder, const SmallBoard& board) {
    ::mkdir(folder.c_str(), 0755);
    write_file(folder + "/msgs", board.base);
    write_file(folder + "/msgs.ndx", board.index);
}

// A board of bases of every outcome a list shows: a large one first (it ends after the small
// ones that start beside it), bases that fail on standard error, a --list whose lines are many.
void write_mixed_board(const std::string& top) {
    write_text_file(top + "/TAGS.KOR", tags_text({"--- tag"}));
    write_base(top + "/large", base_of(400, 10));
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        ::mkdir((top + "/" + name).c_str(), 0755);
        write_small_board(top + "/" + name, {"--- tag"});
        ::unlink((top + "/" + std::string(name) + "/TAGS.KOR").c_str());
    }
    ::unlink((top + "/b/msgs.ndx").c_str());  // a base without its index: exit 1
    write_base(top + "/listed", base_of(60, 3));
    write_text_file(top + "/bases",
                    "large/msgs s\n"
                    "a/msgs s p\n"
                    "b/msgs s\n"
                    "listed/msgs s --list\n"
                    "c/msgs s p d30 N\n"
                    "missing/msgs s\n"
                    "d/msgs --dry-run s\n"
                    "e/msgs m1\n");
}

// Every file below the board but the list, by path; the notes of the packs by name alone, since
// they hold the identities (inodes, times) of the files of their run.
std::map<std::string, Bytes> board_files(const std::string& top) {
    std::map<std::string, Bytes> all;
    for (const char* folder : {"large", "a", "b", "listed", "c", "d", "e"}) {
        for (const auto& [name, bytes] : files_of(top + "/" + folder)) {
            bool note = name.ends_with(".ka-vex-undo");
            all[std::string(folder) + "/" + name] = note ? Bytes{} : bytes;
        }
    }
    return all;
}

// The list's output without its outcome lines.
std::string without_outcome_lines(const std::string& out) {
    static const std::regex outcome("ka-vex: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [^\\n]*\\n");
    return std::regex_replace(out, outcome, "");
}

TEST(EachJobs, ManyAtOnceGiveTheFilesLinesAndExitCodeOfRunsOfTheirOwn) {
    // The reference: each base packed by a run of the program of its own, one after the other.
    ScopedTempDir alone_dir;
    write_mixed_board(alone_dir.path);
    std::string alone_out;
    std::string alone_err;
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"large/msgs", "s"},
                                               {"a/msgs", "s", "p"},
                                               {"b/msgs", "s"},
                                               {"listed/msgs", "s", "--list"},
                                               {"c/msgs", "s", "p", "d30", "N"},
                                               {"missing/msgs", "s"},
                                               {"d/msgs", "--dry-run", "s"},
                                               {"e/msgs", "m1"}}) {
        std::vector<std::string> arguments = words;
        arguments.push_back("--quiet");
        SplitRun alone = run_split(alone_dir.path, arguments);
        alone_out += alone.out;
        alone_err += alone.err;
    }
    // A list shows the tags of its dry runs once, before its first base, not in the base's lines.
    const std::string tag_list = "Tags Read from TAGS.KOR     : 1\n  [--- tag]\n";
    size_t tags_at = alone_out.find(tag_list);
    ASSERT_NE(tags_at, std::string::npos) << alone_out;
    alone_out = tag_list + alone_out.erase(tags_at, tag_list.size());
    std::map<std::string, Bytes> alone_files = board_files(alone_dir.path);
    EXPECT_TRUE(alone_files.contains("large/msgs.bak") &&
                alone_files.contains("a/msgs.ka-vex-undo"))
        << "the runs of their own left no backups:" << names_of(alone_files);

    std::string one_outcomes;
    for (const char* jobs : {"1", "2", "4", "8"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        ScopedTempDir dir;
        write_mixed_board(dir.path);

        SplitRun list = run_split(dir.path, {"--each", "bases", "--jobs", jobs});

        EXPECT_EQ(list.exit_code, 1);  // b and missing fail, the others pack
        EXPECT_EQ(without_outcome_lines(list.out), alone_out);
        EXPECT_EQ(list.err, alone_err);
        EXPECT_EQ(board_files(dir.path), alone_files);
        std::string outcomes;
        for (const std::string& line : outcome_lines_of(list.out)) {
            outcomes += line + "\n";
        }
        if (one_outcomes.empty()) {
            one_outcomes = outcomes;
            EXPECT_TRUE(outcomes_are(outcome_lines_of(list.out),
                                     {outcome_line("large/msgs", 0), outcome_line("a/msgs", 0),
                                      outcome_line("b/msgs", 1), outcome_line("listed/msgs", 0),
                                      outcome_line("c/msgs", 0), outcome_line("missing/msgs", 1),
                                      outcome_line("d/msgs", 0, true), outcome_line("e/msgs", 0)}));
        }
        EXPECT_EQ(outcomes, one_outcomes);
    }
}

int64_t used_bytes(const std::string& folder) {
    struct statvfs space = {};
    EXPECT_EQ(::statvfs(folder.c_str(), &space), 0);
    return static_cast<int64_t>((space.f_blocks - space.f_bfree) * space.f_frsize);
}

// Three bases on a file system with room for one pack at a time and a half: packed at once they
// would run out of room; each waits for the one before it, and every one is packed.
TEST(EachJobs, ABaseWaitsForTheRoomThePacksUnderWayTake) {
    SmallDisk disk;
    if (!disk.mounted) {
        GTEST_SKIP() << disk.error;
    }
    const std::string& top = disk.dir.path;
    write_text_file(top + "/TAGS.KOR", tags_text({"--- tag"}));
    SmallBoard board = base_of(120, 20);  // 300 KiB, its index 1 KiB
    for (const char* name : {"a", "b", "c"}) {
        write_base(top + "/" + name, board);
    }
    // N: each pack deletes its backups, so that the room a pack takes is free again after it.
    write_text_file(top + "/bases", "a/msgs s N\nb/msgs s N\nc/msgs s N\n");
    int64_t page = 4096;
    int64_t need = (static_cast<int64_t>(board.base.size()) + page - 1) / page * page +
                   (static_cast<int64_t>(board.index.size()) + page - 1) / page * page + 2 * page;
    ASSERT_TRUE(disk.resize(used_bytes(top) + need * 3 / 2)) << std::strerror(errno);

    SplitRun run = run_split(top, {"--each", "bases", "--jobs", "3"});

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string out = times_masked(run.out);
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_NE(out.find(std::string("ka-vex: DATE TIME ") + name + "/msgs: packed (exit 0)"),
                  std::string::npos)
            << out;
        EXPECT_LT(read_file(top + "/" + name + "/msgs").size(), board.base.size());
    }
}

}  // namespace
