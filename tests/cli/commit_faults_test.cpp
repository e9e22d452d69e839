// The commit of the built program seen through its system calls: a node's post or new file made
// while the run is held inside the commit, with and without N; the plain rename where the file
// system refuses the exchange; a failed look at each of the looks the run takes at its files; a
// line that cannot be written after the commit; a screen closed in the middle of a pack; and a
// base with a second name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "console/runtime_error.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
const std::string k_strace = "/usr/bin/strace";
// The exit code of a run whose screen could not be written, the old files back: the run-time
// error number of a failed console write.
constexpr int k_exit_screen_failed = 101;

bool strace_works() {
    return ::access(k_strace.c_str(), X_OK) == 0 &&
           std::system((k_strace + " -f -o /dev/null true 2>/dev/null").c_str()) == 0;
}

// A program started in the folder (start_in), under a label of its own.
Started start_words(const std::string& folder, const std::string& scratch,
                    std::vector<std::string> words, int out = -1, int unused = -1) {
    static int count = 0;
    return start_in(folder, scratch, "run" + std::to_string(++count), std::move(words), out,
                    unused);
}

// The built ka-vex under strace, its trace written to trace_path, with the filters (the calls
// traced and the faults or delays injected into them).
std::vector<std::string> traced(const std::string& trace_path,
                                const std::vector<std::string>& filters,
                                const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {k_strace, "-f", "-o", trace_path};
    words.insert(words.end(), filters.begin(), filters.end());
    std::vector<std::string> program = ka_vex_words(arguments);
    words.insert(words.end(), program.begin(), program.end());
    return words;
}

// The small board packed once, its received message purged: beside the base and index stand the
// backups of that pack and its note, which a later pack replaces and a failed one leaves byte for
// byte.
void write_board_with_backups(const std::string& folder) {
    write_small_board(folder, {"--- "});
    ASSERT_EQ(run_ka_vex(folder, {"msgs", "p", "--quiet"}).exit_code, k_exit_success);
    ASSERT_TRUE(std::filesystem::exists(folder + "/msgs.bak"));
}

// The folder a fault-free run of the arguments leaves on that board.
Files packed_folder(const std::vector<std::string>& arguments) {
    ScopedTempDir dir;
    write_board_with_backups(dir.path);
    EXPECT_EQ(run_ka_vex(dir.path, arguments).exit_code, k_exit_success);
    return files_of(dir.path);
}

// The line of the trace that holds the text, and whether strace has written its end: strace
// writes a call's entry when the call stops there, and its result when it returns.
bool entry_traced(const std::string& trace_path, const std::string& text, bool& returned) {
    std::string trace = text_of(trace_path);
    size_t at = trace.find(text);
    if (at == std::string::npos) {
        return false;
    }
    returned = trace.find('\n', at) != std::string::npos;
    return true;
}

// Waits up to 20 s until the run is held on entering the call the text names.
bool held_on(const std::string& trace_path, const std::string& text) {
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(2ms)) {
        bool returned = false;
        if (entry_traced(trace_path, text, returned)) {
            return !returned;
        }
    }
    return false;
}

void append_to(const std::string& path, const Bytes& bytes) {
    int file = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(file);
}

// What a node of the board does while the run is held.
enum class NodeAct {
    post,              // appends a message to the base by its name
    replace,           // writes a whole new base beside it and renames it over the base
    post_through_old,  // appends a message through a handle it opened before the commit
};

// The folders a held run's end is compared with: the one before it, the one a fault-free run
// of the same command leaves, and what the node wrote.
struct Folders {
    Files before;
    Files packed;
    Bytes post;
    Bytes node_base;
};

const std::string k_base_exchange = R"("msgs.ka-vex-tmp", AT_FDCWD, "msgs", RENAME_EXCHANGE)";
const std::string k_index_exchange =
    R"("msgs.ndx.ka-vex-tmp", AT_FDCWD, "msgs.ndx", RENAME_EXCHANGE)";
const std::string k_base_rename = R"(rename("msgs.ka-vex-tmp", "msgs")";
constexpr int k_hold_us = 1000000;

// The filters that hold the run for k_hold_us on entering the call_number-th call of the name.
std::vector<std::string> held_call(const std::string& name, int call_number) {
    return {"-e", "trace=renameat2,rename", "-e",
            "inject=" + name + ":delay_enter=" + std::to_string(k_hold_us) +
                ":when=" + std::to_string(call_number)};
}

// The same, with every exchange refused as a file system without one refuses it.
std::vector<std::string> exchange_refused_and(std::vector<std::string> filters) {
    filters.insert(filters.end(), {"-e", "inject=renameat2:error=EINVAL"});
    return filters;
}

struct HeldCase {
    const char* what;
    std::vector<std::string> filters;
    std::string held_entry;  // the call the run is held in, as the trace shows its entry
    NodeAct act;
    std::vector<std::string> arguments;
    int exit_code;
    Screen errors;                      // standard error, whole
    Files (*expected)(const Folders&);  // the folder the run must leave
};

// Held on entering the commit: a post, a new base and a write through a handle held open reach
// the base while the run waits inside its exchange of the base or of the index (or inside the
// plain rename where the exchange is refused). The node's post or file stands under the base,
// or a line names the backup that holds it; nothing of it is lost, with N too.
TEST(CommitFaults, APostOrANewBaseMadeInsideTheCommitIsNeverLost) {
    if (!strace_works()) {
        GTEST_SKIP() << "strace is missing or cannot trace here";
    }
    // The roll-back names what changed the file (its size, or replaced) and the base; a file
    // kept aside is named first.
    auto rolled_back = [](const char* change) {
        return on_stderr({"Pack rolled back", {change, "msgs"}}, "msgs");
    };
    const Screen undone_size = rolled_back("its size");
    const Screen undone_replaced =
        on_stderr({"Kept a file", {"msgs.bak.ka-vex-kept"}}, "msgs") + rolled_back("replaced");
    const Screen backup_written =
        on_stderr({"wrote to the base during the commit", {"msgs.bak"}}, "msgs");
    auto posted_to_base = [](const Folders& f) {
        Files files = f.before;
        files["msgs"] = files["msgs"] + f.post;
        return files;
    };
    auto node_base_kept_old = [](const Folders& f) {
        Files files = f.before;
        files["msgs.bak.ka-vex-kept"] = files["msgs"];
        files["msgs"] = f.node_base;
        return files;
    };
    auto packed_post_in_backup = [](const Folders& f) {
        Files files = f.packed;
        files["msgs.bak"] = f.before.at("msgs") + f.post;
        return files;
    };
    auto packed_post_in_base = [](const Folders& f) {
        Files files = f.packed;
        files["msgs"] = files["msgs"] + f.post;
        return files;
    };
    const std::vector<HeldCase> cases = {
        {"a post in the exchange of the base",
         held_call("renameat2", 1),
         k_base_exchange,
         NodeAct::post,
         {"msgs", "s", "--quiet"},
         1,
         undone_size,
         posted_to_base},
        {"a post in the exchange of the base, with N",
         held_call("renameat2", 1),
         k_base_exchange,
         NodeAct::post,
         {"msgs", "s", "n", "--quiet"},
         1,
         undone_size,
         posted_to_base},
        {"a new base in the exchange of the base",
         held_call("renameat2", 1),
         k_base_exchange,
         NodeAct::replace,
         {"msgs", "s", "--quiet"},
         1,
         undone_replaced,
         node_base_kept_old},
        {"a new base in the exchange of the base, with N",
         held_call("renameat2", 1),
         k_base_exchange,
         NodeAct::replace,
         {"msgs", "s", "n", "--quiet"},
         1,
         undone_replaced,
         node_base_kept_old},
        // The base is committed: a post by name goes into the packed base.
        {"a post in the exchange of the index",
         held_call("renameat2", 2),
         k_index_exchange,
         NodeAct::post,
         {"msgs", "s", "--quiet"},
         0,
         std::string(),
         packed_post_in_base},
        // The old file, open in the node, is the backup now: the line names it.
        {"a write to the old base in the exchange of the index",
         held_call("renameat2", 2),
         k_index_exchange,
         NodeAct::post_through_old,
         {"msgs", "s", "--quiet"},
         0,
         backup_written,
         packed_post_in_backup},
        // N does not delete a backup that holds the write.
        {"a write to the old base in the exchange of the index, with N",
         held_call("renameat2", 2),
         k_index_exchange,
         NodeAct::post_through_old,
         {"msgs", "s", "n", "--quiet"},
         1,
         backup_written + on_stderr({"Backups kept", {"msgs.bak"}}, "msgs"),
         packed_post_in_backup},
        // Without the exchange the old file is checked under its second name right after the
        // rename, and put back over the run's new file.
        {"a post in the plain rename of the base",
         exchange_refused_and(held_call("rename", 1)),
         k_base_rename,
         NodeAct::post,
         {"msgs", "s", "--quiet"},
         1,
         undone_size,
         posted_to_base},
    };
    Bytes post = message_blocks(message(5, "Posted during the commit.\r"));
    Bytes node_base = build_base({message(1), message(5, "A node's own new base.\r")});
    std::map<std::vector<std::string>, Files> packed;
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (packed.count(c.arguments) == 0) {
            packed[c.arguments] = packed_folder(c.arguments);
        }
        ScopedTempDir scratch;
        Board board;
        write_board_with_backups(board.dir.path);
        Folders folders{files_of(board.dir.path), packed[c.arguments], post, node_base};
        int held_open = ::open(board.file("msgs").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(held_open, 0);

        std::string trace = scratch.file("trace");
        Started run =
            start_words(board.dir.path, scratch.path, traced(trace, c.filters, c.arguments));
        bool held = held_on(trace, c.held_entry);
        EXPECT_TRUE(held) << text_of(trace);
        if (held) {
            // The run is inside its commit: its record and its second name of the old base stand.
            EXPECT_TRUE(std::filesystem::exists(board.file("msgs.commit.ka-vex-tmp")));
            EXPECT_TRUE(std::filesystem::exists(board.file("msgs.bak.ka-vex-tmp")));
            switch (c.act) {
                case NodeAct::post:
                    append_to(board.file("msgs"), post);
                    break;
                case NodeAct::replace:
                    board.write("node", node_base);
                    ASSERT_EQ(::rename(board.file("node").c_str(), board.file("msgs").c_str()), 0);
                    break;
                case NodeAct::post_through_old:
                    ASSERT_EQ(::write(held_open, post.data(), post.size()),
                              static_cast<ssize_t>(post.size()));
                    break;
            }
            bool returned = true;
            entry_traced(trace, c.held_entry, returned);
            EXPECT_FALSE(returned) << "the node's act took longer than the hold";
        }
        ::close(held_open);
        Ran ran = finish(run);
        EXPECT_EQ(ran.exit_code, c.exit_code) << ran.err;
        EXPECT_TRUE(shows(ran.err, c.errors));
        Files after = files_of(board.dir.path);
        Files expected = c.expected(folders);
        // A committed pack whose N kept a backup keeps the note beside it, this run's own: the
        // fault-free pack with N that the expected folder starts from leaves none.
        const Files& fault_free = packed[c.arguments];
        if (expected.count("msgs.bak") != 0 && fault_free.count("msgs.bak") == 0 &&
            expected.at("msgs") == fault_free.at("msgs") && after.count("msgs.ka-vex-undo") != 0) {
            EXPECT_EQ(
                text_of(board.file("msgs.ka-vex-undo")).rfind("ka-vex: note of the last pack", 0),
                0u);
            expected["msgs.ka-vex-undo"] = after.at("msgs.ka-vex-undo");
        }
        EXPECT_TRUE(after == expected)
            << "left:" << names_of(after) << "\nexpected:" << names_of(expected);
    }
}

// Where the file system refuses the exchange (EINVAL), the new files are renamed into place and
// the old ones checked under their second names at once: the pack, the undo and their screens
// are the same, file for file, as with the exchange.
TEST(CommitFaults, WithoutTheExchangeThePlainRenameGivesTheSameFiles) {
    if (!strace_works()) {
        GTEST_SKIP() << "strace is missing or cannot trace here";
    }
    struct Case {
        std::vector<std::string> first;  // a pack made before, or none
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {{}, {"msgs", "s"}},
        {{}, {"msgs", "s", "n"}},
        {{}, {"msgs", "s", "noindex"}},
        {{"msgs", "s", "--quiet"}, {"msgs", "--undo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ka-vex " << testing::PrintToString(c.arguments));
        ScopedTempDir scratch;
        Board exchanged;
        Board renamed;
        for (const Board* board : {&exchanged, &renamed}) {
            write_board_with_backups(board->dir.path);
            if (!c.first.empty()) {
                ASSERT_EQ(run_ka_vex(board->dir.path, c.first).exit_code, k_exit_success);
            }
        }
        Ran with_exchange =
            finish(start_words(exchanged.dir.path, scratch.path, ka_vex_words(c.arguments)));
        std::string trace = scratch.file("trace");
        Ran with_rename = finish(start_words(
            renamed.dir.path, scratch.path,
            traced(trace, {"-e", "trace=renameat2,rename", "-e", "inject=renameat2:error=EINVAL"},
                   c.arguments)));
        EXPECT_EQ(with_exchange.exit_code, k_exit_success) << with_exchange.err;
        EXPECT_EQ(with_rename.exit_code, k_exit_success) << with_rename.err;
        EXPECT_EQ(with_rename.out, with_exchange.out);
        EXPECT_EQ(with_rename.err, "");
        Files after = files_of(renamed.dir.path);
        EXPECT_TRUE(after == files_of(exchanged.dir.path)) << names_of(after);
        // The exchange was asked for and refused, and the plain rename put the base in place.
        std::string calls = text_of(trace);
        EXPECT_NE(calls.find(k_base_exchange + ") = -1 EINVAL (Invalid argument) (INJECTED)"),
                  std::string::npos)
            << calls;
        EXPECT_NE(calls.find(k_base_rename + ") = 0"), std::string::npos) << calls;
    }
}

// A base with a second hard link: the pack puts a new file under the base's name, the other name
// keeps the old file, and one line says so, on the screen or, under --quiet, on standard error.
TEST(CommitFaults, ABaseWithAnotherNameIsPackedAndTheOtherNameIsSaid) {
    struct Case {
        std::vector<std::string> arguments;
        Said out_end;   // the last line of standard output
        Screen errors;  // standard error, whole
    };
    const Said line{"another name", {"other"}};
    const std::vector<Case> cases = {
        {{"msgs", "s"}, line, std::string()},
        {{"msgs", "s", "n"}, line, std::string()},
        {{"msgs", "s", "--quiet"},
         {"", {"256"}, "Total Space      Reclaimed  : "},
         on_stderr(line, "msgs")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ka-vex " << testing::PrintToString(c.arguments));
        Files packed = packed_folder(c.arguments);
        ScopedTempDir scratch;
        Board board;
        write_board_with_backups(board.dir.path);
        Bytes old_base = board.read("msgs");
        ASSERT_EQ(::link(board.file("msgs").c_str(), board.file("other").c_str()), 0);

        Ran ran = finish(start_words(board.dir.path, scratch.path, ka_vex_words(c.arguments)));
        EXPECT_EQ(ran.exit_code, k_exit_success) << ran.out << ran.err;
        size_t last = ran.out.rfind('\n', ran.out.size() - 2) + 1;
        EXPECT_TRUE(ran.out.ends_with("\n") && says(ran.out.substr(last), c.out_end)) << ran.out;
        EXPECT_TRUE(shows(ran.err, c.errors));
        Files after = files_of(board.dir.path);
        EXPECT_TRUE(same_bytes(after["other"], old_base));
        after.erase("other");
        EXPECT_TRUE(after == packed) << names_of(after);
    }
}

// How many calls of each name the trace holds (strace -f starts each line with the pid).
std::map<std::string, int> calls_in(const std::string& trace) {
    std::map<std::string, int> calls;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string pid;
        std::string call;
        words >> pid >> call;
        if (size_t open = call.find('('); open != std::string::npos && open > 0) {
            ++calls[call.substr(0, open)];
        }
    }
    return calls;
}

// Lines of printable ASCII, each ended.
bool plain_lines(const std::string& text) {
    for (char c : text) {
        if (c != '\n' && (c < 0x20 || c > 0x7e)) {
            return false;
        }
    }
    return text.empty() || text.back() == '\n';
}

// Each look the run takes at a name (each call of the stat family, and the look at the free
// space) fails in turn with EIO, on the board with the backups of an earlier pack. A run that
// ends with 0 must have packed cleanly; any other is followed by the same command without faults,
// which must end with 0. Either way the end is the one clean pack: the files of a fault-free
// pack, the earlier backups replaced once, the packed base never packed again, nothing left.
TEST(CommitFaults, AFailedLookAtAnyOfTheRunsNamesEndsInOneCleanPack) {
    if (!strace_works()) {
        GTEST_SKIP() << "strace is missing or cannot trace here";
    }
    const std::vector<std::string> arguments = {"msgs", "s", "--quiet"};
    Files packed = packed_folder(arguments);
    ScopedTempDir scratch;
    std::string trace = scratch.file("trace");
    std::map<std::string, int> looks;
    {
        Board board;
        write_board_with_backups(board.dir.path);
        Ran clean = finish(
            start_words(board.dir.path, scratch.path,
                        traced(trace, {"-e", "trace=%stat,%lstat,%fstat,%statfs"}, arguments)));
        ASSERT_EQ(clean.exit_code, k_exit_success) << clean.err;
        looks = calls_in(text_of(trace));
    }
    looks.erase("+++ exited with 0 +++");
    ASSERT_FALSE(looks.empty());
    int ended_packed = 0;
    int run_again = 0;
    int unfinished = 0;
    for (const auto& [call, count] : looks) {
        for (int k = 1; k <= count; ++k) {
            SCOPED_TRACE(testing::Message() << call << " number " << k << " fails with EIO");
            Board board;
            write_board_with_backups(board.dir.path);
            Ran faulted = finish(
                start_words(board.dir.path, scratch.path,
                            traced(trace,
                                   {"--seccomp-bpf", "-e", "trace=" + call, "-e",
                                    "inject=" + call + ":error=EIO:when=" + std::to_string(k)},
                                   arguments)));
            EXPECT_NE(text_of(trace).find("(INJECTED)"), std::string::npos);
            if (faulted.exit_code == k_exit_success) {
                ++ended_packed;
                Files after = files_of(board.dir.path);
                EXPECT_TRUE(after == packed) << "exit 0 with:" << names_of(after) << "\n"
                                             << faulted.err;
            } else {
                ++run_again;
                unfinished += faulted.exit_code == k_exit_packed_unfinished ? 1 : 0;
                EXPECT_NE(faulted.err, "") << "exit " << faulted.exit_code << " without a line";
                EXPECT_TRUE(plain_lines(faulted.err)) << faulted.err;
                SplitRun again = run_split(board.dir.path, arguments);
                EXPECT_EQ(again.exit_code, k_exit_success) << faulted.err << again.err;
                Files after = files_of(board.dir.path);
                EXPECT_TRUE(after == packed)
                    << "exit " << faulted.exit_code << ", then " << again.exit_code
                    << " with:" << names_of(after) << "\n"
                    << faulted.err << again.err;
            }
        }
    }
    std::string kinds;
    for (const auto& [call, count] : looks) {
        kinds += " " + call + " " + std::to_string(count);
    }
    std::cout << "[ sweep    ] looks:" << kinds << "; " << ended_packed + run_again
              << " failed in turn: " << ended_packed << " packed in the run, " << run_again
              << " run again (" << unfinished
              << " of them packed with a step left to the next run)\n";
    EXPECT_GT(run_again, 0);
    EXPECT_GT(unfinished, 0);
}

// An undo whose line cannot be written (standard output a full disk, under --quiet): the undo is
// done all the same, and the one line on standard error says so, as an undo; --undo again then
// redoes the pack.
TEST(CommitFaults, AnUndoWhoseLineCannotBeWrittenIsDoneAndSaidAsAnUndo) {
    Board reference;
    Board board;
    for (const Board* b : {&reference, &board}) {
        write_board_with_backups(b->dir.path);
        ASSERT_EQ(run_ka_vex(b->dir.path, {"msgs", "s", "--quiet"}).exit_code, k_exit_success);
    }
    ASSERT_EQ(run_ka_vex(reference.dir.path, {"msgs", "--undo", "--quiet"}).exit_code,
              k_exit_success);
    ScopedTempDir scratch;
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    Ran undo = finish(start_words(board.dir.path, scratch.path,
                                  ka_vex_words({"msgs", "--undo", "--quiet"}), full));
    ::close(full);
    EXPECT_EQ(undo.exit_code, k_exit_packed_unreported);
    EXPECT_TRUE(shows(undo.err, piped({"line could not be shown", {"msgs"}, "ka-vex: undone"})));
    Files after = files_of(board.dir.path);
    EXPECT_TRUE(after == files_of(reference.dir.path)) << names_of(after);

    SplitRun redo = run_split(board.dir.path, {"msgs", "--undo", "--quiet"});
    EXPECT_EQ(redo.exit_code, k_exit_success) << redo.err;
    EXPECT_EQ(redo.out.rfind("Redone: the pack stands again as msgs and msgs.ndx", 0), 0u)
        << redo.out;
}

// The screen, a pipe, is closed in the middle of a pack in the normal mode: the pack is rolled
// back before its commit point, the folder is byte for byte as before (the earlier backups too),
// and standard error has the one line that says so; the exit code is the screen's.
TEST(CommitFaults, AScreenClosedMidPackRollsItBackAndSaysSoOnStandardError) {
    // A dot for every ten messages: enough of them to fill the pipe long before the pack ends.
    std::vector<MessageSpec> messages;
    for (int i = 1; i <= 60000; ++i) {
        messages.push_back(i % 3 == 0 ? killed(message(i)) : message(i));
    }
    Board board;
    board.write("msgs", build_base(messages));
    board.write("msgs.ndx", index_bytes({}, messages.size() * 4));
    ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "--quiet"}).exit_code, k_exit_success);
    FolderBefore before = folder_before(board.dir.path);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    ScopedTempDir scratch;
    Started run =
        start_words(board.dir.path, scratch.path, ka_vex_words({"msgs", "s"}), ends[1], ends[0]);
    ::close(ends[1]);
    // Nobody reads the screen: once it is full the run waits on it, inside its pack.
    bool full = false;
    for (auto until = std::chrono::steady_clock::now() + 20s;
         !full && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(2ms)) {
        full = std::filesystem::exists(board.file("msgs.ka-vex-tmp")) &&
               blocked_writing_screen(run.pid);
    }
    EXPECT_TRUE(full) << "the run did not fill its screen while packing";
    ::close(ends[0]);
    Ran ran = finish(run);

    EXPECT_EQ(ran.exit_code, k_exit_screen_failed);
    EXPECT_TRUE(shows(ran.err, piped({"rolled back", {"MSGS"}, "ka-vex: "})));
    EXPECT_TRUE(untouched(before));
}

}  // namespace
