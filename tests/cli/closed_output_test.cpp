// A pack whose standard output is closed or full, on the screen and under --quiet: a write that
// fails before the commit point rolls the pack back (exit code 101, the line on standard error),
// one after it leaves the pack in place (98). Where the commit point falls among the output
// differs by mode: on the screen the banner, the progress line and its dots come before it, under
// --quiet the progress line alone; the --list lines and the report come after it in both. So
// `ka-vex msgs s p --list | head -1` rolls back on the screen and stands packed under --quiet.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "console/exit_codes.h"
#include "split_run.h"

namespace {

using namespace std::chrono_literals;

// The run-time error number of a write to the screen that failed.
constexpr int k_exit_screen_failed = 101;

// How standard output goes away.
enum class Closing {
    full_device,       // /dev/full: no write goes through
    closed_at_start,   // a pipe whose reader closed it before the first write
    after_first_line,  // the reader takes the first line and closes, as head -1 does
    after_banner,      // the reader takes the banner, not the progress line
    after_pre_commit,  // the reader takes all that comes before the commit point, then closes
};

struct ClosedCase {
    const char* name;
    bool quiet;
    Closing closing;
    int exit_code;
    Screen err;  // standard error, whole
};

void PrintTo(const ClosedCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string k_shown = "MSGS";  // the base as the screen names it
const std::string k_typed = "msgs";  // and as --quiet does

Said nothing_changed() {
    return piped({"screen could not be written, nothing was changed", {}, "ka-vex: "});
}
Said rolled_back(const std::string& shown) {
    return piped({"pack was rolled back, the base is as it was; its output could not be written",
                  {shown},
                  "ka-vex: "});
}
// Under --quiet the run-time error of the failed write has its own line.
Said runtime_error_line() {
    return piped({"Runtime error 101 at location", {}, "ka-vex: " + k_typed + ": "});
}
Said packed_unreported(const std::string& shown) {
    return piped({"the new base and index are in place; the report could not be shown",
                  {shown},
                  "ka-vex: packed"});
}

// The bytes of the output a reader takes before it closes the pipe, from the whole output of
// the same run to a file: up to its first line end, up to its progress line, or up to the end of
// the progress line and its dots, the last output before the commit point.
size_t bytes_taken(const std::string& output, Closing closing) {
    if (closing == Closing::after_first_line) {
        return output.find('\n') + 1;
    }
    size_t progress = output.find("Ka-Vexing : ");
    if (closing == Closing::after_banner) {
        return progress;
    }
    return output.find_first_of("\r\n", progress);
}

// A pipe that takes exactly room bytes more: one page, filled but for the room. Writes this
// small go through whole or not at all, so the run blocks at the first write past the room.
struct NarrowPipe {
    int read_end = -1;
    int write_end = -1;
};
NarrowPipe narrow_pipe(size_t room) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return {};
    }
    long page = ::sysconf(_SC_PAGESIZE);
    std::string filler(static_cast<size_t>(page) - room, 'x');
    if (::fcntl(ends[1], F_SETPIPE_SZ, page) != page ||
        ::write(ends[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
        ::close(ends[0]);
        ::close(ends[1]);
        return {};
    }
    return {ends[0], ends[1]};
}

class ClosedOutput : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedOutput, RollsBackBeforeTheCommitPointAndStandsPackedAfterIt) {
    const ClosedCase& c = GetParam();
    std::vector<std::string> words = {k_typed, "s", "p", "d365", "--list"};
    if (c.quiet) {
        words.push_back("--quiet");
    }
    // The same pack with its output to a file: what the output holds and what the pack leaves.
    Board reference;
    write_small_board(reference.dir.path);
    SplitRun whole = run_split(reference.dir.path, words);
    ASSERT_EQ(whole.exit_code, k_exit_success) << whole.err;

    Board board;
    write_small_board(board.dir.path);
    const Bytes old_base = board.read("msgs");
    const Bytes old_index = board.read("msgs.ndx");
    FolderBefore before = folder_before(board.dir.path);
    ScopedTempDir scratch;
    Ran ran;
    if (c.closing == Closing::full_device || c.closing == Closing::closed_at_start) {
        int out = -1;
        if (c.closing == Closing::full_device) {
            out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        } else {
            int ends[2];
            ASSERT_EQ(::pipe(ends), 0);
            ::close(ends[0]);
            out = ends[1];
        }
        ASSERT_GE(out, 0);
        ran = finish(start_in(board.dir.path, scratch.path, "run", ka_vex_words(words), out));
        ::close(out);
    } else {
        size_t room = bytes_taken(whole.out, c.closing);
        ASSERT_GT(room, 0u);
        ASSERT_LT(room, whole.out.size());
        NarrowPipe pipe = narrow_pipe(room);
        ASSERT_GE(pipe.read_end, 0) << "no pipe of one page";
        Started run = start_in(board.dir.path, scratch.path, "run", ka_vex_words(words),
                               pipe.write_end, pipe.read_end);
        ::close(pipe.write_end);
        // The run has written what the reader takes and waits to write more: the reader closes.
        bool blocked = false;
        for (auto until = std::chrono::steady_clock::now() + 30s;
             !blocked && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(2ms)) {
            blocked = blocked_writing_screen(run.pid);
        }
        ::close(pipe.read_end);
        ran = finish(run);
        ASSERT_TRUE(blocked) << "the run did not wait on its output:\n" << ran.err;
    }

    EXPECT_EQ(ran.exit_code, c.exit_code);
    EXPECT_TRUE(shows(ran.err, c.err));
    if (c.exit_code == k_exit_screen_failed) {
        EXPECT_TRUE(untouched(before));
    } else {
        // Packed as the run to a file packed: the old files are the backups.
        EXPECT_TRUE(same_bytes(board.read("msgs"), reference.read("msgs")));
        EXPECT_TRUE(same_bytes(board.read("msgs.ndx"), reference.read("msgs.ndx")));
        EXPECT_TRUE(same_bytes(board.read("msgs.bak"), old_base));
        EXPECT_TRUE(same_bytes(board.read("msgs.bdx"), old_index));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ClosedOutput,
    ::testing::Values(
        // On the screen the banner is the first write: nothing is made yet.
        ClosedCase{"ScreenFullDevice", false, Closing::full_device, k_exit_screen_failed,
                   nothing_changed()},
        ClosedCase{"ScreenPipeClosedAtStart", false, Closing::closed_at_start, k_exit_screen_failed,
                   nothing_changed()},
        // The banner's title goes out, its empty line does not.
        ClosedCase{"ScreenPipeClosedAfterFirstLine", false, Closing::after_first_line,
                   k_exit_screen_failed, nothing_changed()},
        // The progress line is written once the new files are made: they are rolled back. A
        // reader that closes the pipe after the first line most often closes it here.
        ClosedCase{"ScreenPipeClosedAfterBanner", false, Closing::after_banner,
                   k_exit_screen_failed, rolled_back(k_shown)},
        // Everything before the commit point went out; the report fails after it.
        ClosedCase{"ScreenPipeClosedAfterPreCommit", false, Closing::after_pre_commit,
                   k_exit_packed_unreported, packed_unreported(k_shown)},
        // Under --quiet the progress line is the first write, once the new files are made: they
        // are rolled back.
        ClosedCase{"QuietFullDevice", true, Closing::full_device, k_exit_screen_failed,
                   rolled_back(k_typed) + runtime_error_line()},
        ClosedCase{"QuietPipeClosedAtStart", true, Closing::closed_at_start, k_exit_screen_failed,
                   rolled_back(k_typed) + runtime_error_line()},
        // The first line's end is the report's first byte, after the commit point.
        ClosedCase{"QuietPipeClosedAfterFirstLine", true, Closing::after_first_line,
                   k_exit_packed_unreported, packed_unreported(k_typed)},
        ClosedCase{"QuietPipeClosedAfterPreCommit", true, Closing::after_pre_commit,
                   k_exit_packed_unreported, packed_unreported(k_typed)}),
    [](const ::testing::TestParamInfo<ClosedCase>& param) { return param.param.name; });

}  // namespace
