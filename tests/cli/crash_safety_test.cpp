// What a pack leaves when it is killed for real, when two runs meet on one base, when a link is
// planted where a file is made, and when an earlier run left its temporary files behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "console/exit_codes.h"
#include "console/runtime_error.h"
#include "fileio/dos_file.h"
#include "safety/base_lock.h"
#include "temp_dir.h"

namespace {

const std::string k_tmp = ".ka-vex-tmp";

// A board of about 40 MB: 100,000 messages of three blocks, every fifth killed, some with two tag
// lines, and an index with room to spare.
constexpr int k_big_board_messages = 100000;
struct BigBoard {
    Bytes base;
    Bytes index;
};

const BigBoard& big_board() {
    static const BigBoard board = [] {
        BigBoard b;
        std::vector<MessageSpec> messages;
        std::vector<int64_t> entries;
        std::string text(250, 'x');
        std::string tagged = std::string(100, 'y') + "\r--- Relay\r * Origin: A Board\r";
        tagged.resize(250, 'z');
        for (int i = 1; i <= k_big_board_messages; ++i) {
            MessageSpec spec = message(i, i % 7 == 0 ? tagged : text);
            if (i % 5 == 0) {
                spec = killed(spec);
            }
            messages.push_back(spec);
            entries.push_back(i % 5 == 0 ? -(2 + 3 * (i - 1)) : 2 + 3 * (i - 1));
        }
        b.base = build_base(messages);
        b.index = index_bytes(entries, entries.size() * 4 + 4096);
        return b;
    }();
    return board;
}

void write_board(const Board& board, const Bytes& base, const Bytes& index) {
    board.write("msgs", base);
    board.write("msgs.ndx", index);
    write_text_file(board.file("TAGS.KOR"), tags_text({"--- Relay", " * Origin:"}));
}

// Starts the built ka-vex in the folder, its screen going to output; the child closes
// unused_end (the other end of a pipe) first, when there is one.
pid_t start_ka_vex_to(const std::string& folder, const std::vector<std::string>& arguments,
                      int output, int unused_end = -1) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (unused_end >= 0) {
            ::close(unused_end);
        }
        ::dup2(output, STDOUT_FILENO);
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv;
        std::string program = KA_VEX_BINARY;
        argv.push_back(program.data());
        for (std::string& argument : copies) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (::chdir(folder.c_str()) == 0) {
            ::execv(program.c_str(), argv.data());
        }
        ::_exit(252);
    }
    return pid;
}

pid_t start_ka_vex(const std::string& folder, const std::vector<std::string>& arguments) {
    int null = ::open("/dev/null", O_WRONLY);
    pid_t pid = start_ka_vex_to(folder, arguments, null);
    ::close(null);
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CrashSafety, KilledAtSeveralMomentsThenRunAgainLosesNothing) {
    const BigBoard& big = big_board();
    const std::vector<std::string> arguments = {"msgs", "S"};
    Files packed;
    Files twice;
    std::chrono::nanoseconds whole{};
    {
        Board board;
        write_board(board, big.base, big.index);
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(run_ka_vex(board.dir.path, arguments).exit_code, 0);
        whole = std::chrono::steady_clock::now() - start;
        packed = files_of(board.dir.path);
        ASSERT_EQ(run_ka_vex(board.dir.path, arguments).exit_code, 0);
        twice = files_of(board.dir.path);
    }
    ASSERT_NE(packed.at("msgs"), big.base);

    int killed = 0;
    int old_left = 0;
    for (int eighth = 0; eighth <= 8; ++eighth) {
        SCOPED_TRACE(testing::Message() << "killed after " << eighth << "/8 of a pack's time");
        Board board;
        write_board(board, big.base, big.index);
        pid_t pid = start_ka_vex(board.dir.path, arguments);
        std::this_thread::sleep_for(whole * eighth / 8);
        ::kill(pid, SIGKILL);
        killed += wait_for(pid) == k_exit_signal_base + SIGKILL ? 1 : 0;

        Files left = files_of(board.dir.path);
        bool old_in_place = left["msgs"] == big.base && left["msgs.ndx"] == big.index;
        bool new_in_place = left["msgs"] == packed.at("msgs") &&
                            (left["msgs.ndx"] == packed.at("msgs.ndx") ||
                             left["msgs.ndx" + k_tmp] == packed.at("msgs.ndx"));
        EXPECT_TRUE(old_in_place || new_in_place) << names_of(left);
        old_left += old_in_place ? 1 : 0;

        RunResult again = run_ka_vex(board.dir.path, arguments);
        EXPECT_EQ(again.exit_code, 0) << again.output;
        Files after = files_of(board.dir.path);
        // A run killed with its commit record still there is finished by the next run; only one
        // that had ended all but its last sync (no record) is packed again.
        bool finished = left.count("msgs.commit" + k_tmp) == 0 && new_in_place &&
                        left["msgs.ndx"] == packed.at("msgs.ndx");
        EXPECT_TRUE(after == (finished ? twice : packed)) << names_of(after);
        if (testing::Test::HasFailure()) {
            break;
        }
    }
    EXPECT_GT(killed, 0) << "every run had ended before its kill";
    std::cout << "[ killed   ] " << killed << " of 9 runs killed, " << old_left
              << " left the old base in place\n";
}

TEST(CrashSafety, TwoRunsAtOnceGiveOnePack) {
    std::vector<MessageSpec> messages;
    for (int i = 1; i <= 3000; ++i) {
        messages.push_back(i % 3 == 0 ? killed(message(i, std::string(300, 'k')))
                                      : message(i, std::string(200, 'm')));
    }
    Bytes base = build_base(messages);
    Bytes index = index_bytes({}, 3000 * 4);
    // N: what a second pack of the packed base gives is the same folder as one pack.
    const std::vector<std::string> arguments = {"msgs", "S", "N"};
    Files packed;
    {
        Board board;
        write_board(board, base, index);
        ASSERT_EQ(run_ka_vex(board.dir.path, arguments).exit_code, 0);
        packed = files_of(board.dir.path);
    }
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        Board board;
        write_board(board, base, index);
        pid_t first = start_ka_vex(board.dir.path, arguments);
        pid_t second = start_ka_vex(board.dir.path, arguments);
        // The run that got the lock packs; the other either stops after its wait, finding the
        // base packed by the first (exit code 1), or came too late to wait and packs the packed
        // base again, which with N gives the same folder.
        int codes[] = {wait_for(first), wait_for(second)};
        std::sort(codes, codes + 2);
        EXPECT_EQ(codes[0], 0);
        EXPECT_TRUE(codes[1] == 0 || codes[1] == 1) << codes[1];
        // N leaves no backups, and so no note of the last pack.
        Files after = files_of(board.dir.path);
        EXPECT_EQ(after.erase("msgs.ka-vex-undo"), 0u);
        Files expected = packed;
        expected.erase("msgs.ka-vex-undo");
        EXPECT_TRUE(after == expected) << names_of(after);
        if (testing::Test::HasFailure()) {
            break;
        }
    }
}

// A lock held by another process: the run waits for it, then stops with its line, touching
// nothing; a run on another base in the same folder is not held up.
TEST(CrashSafety, ALockHeldTooLongStopsTheRunUntouched) {
    Board board;
    write_board(board, build_base({message(1), killed(message(2))}), index_bytes({2, -4}, 8));
    board.write("other", build_base({message(1)}));
    board.write("other.ndx", index_bytes({2}, 4));
    int holder = ::open(board.file("msgs").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    FolderBefore before = folder_before(board.dir.path);

    auto start = std::chrono::steady_clock::now();
    RunResult run =
        run_ka_vex_forked(board.dir.path, {"msgs", "S"}, [] { base_lock_set_wait_ms(300); });
    auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(run.exit_code, 1);
    // The wait named with its bound, then the stop, each naming the base.
    const Screen held = banner_screen() + Said{"Waiting for another run", {"1 s", "MSGS"}} +
                        Said{"Another run is packing", {"MSGS"}};
    EXPECT_TRUE(shows(run.output, held));
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_TRUE(untouched(before));
    RunResult dry = run_ka_vex_forked(board.dir.path, {"msgs", "--dry-run"},
                                      [] { base_lock_set_wait_ms(100); });
    EXPECT_EQ(dry.exit_code, 1);
    EXPECT_TRUE(shows(dry.output, held));

    RunResult other =
        run_ka_vex_forked(board.dir.path, {"other"}, [] { base_lock_set_wait_ms(300); });
    EXPECT_EQ(other.exit_code, 0) << other.output;
    ::close(holder);
}

// A base of three messages, one killed, and its index: what the leftover tests pack with S.
Bytes small_base() {
    return build_base({message(1), killed(message(2)), message(3)});
}

Bytes small_index() {
    return index_bytes({2, -4, 6}, 12);
}

// The folder one clean run of "msgs S" leaves from the base and index.
Files cleanly_packed(const Bytes& base, const Bytes& index) {
    Board board;
    write_board(board, base, index);
    EXPECT_EQ(run_ka_vex(board.dir.path, {"msgs", "S"}).exit_code, 0);
    return files_of(board.dir.path);
}

// What a run cut short can leave beside the base is cleared by the next run, which then packs
// as if it had never been there.
TEST(CrashSafety, LeftoversOfAnEarlierRunAreCleared) {
    const Bytes base = small_base();
    const Bytes index = small_index();
    Files clean = cleanly_packed(base, index);
    const std::vector<std::vector<std::string>> leftovers = {
        {"msgs" + k_tmp},                          // a new base half written
        {"msgs" + k_tmp, "msgs.ndx" + k_tmp},      // and its new index
        {"msgs.bak" + k_tmp, "msgs.bdx" + k_tmp},  // second names not yet given
        {"msgs" + k_tmp, "msgs.bak", "msgs.bdx"},  // backups already given
        {"msgs.ndx" + k_tmp},                      // a new index whose base never was made
        {"msgs.commit" + k_tmp},                   // a commit record cut short
        {"msgs.commit" + k_tmp, "msgs" + k_tmp, "msgs.ndx" + k_tmp, "msgs.bak" + k_tmp,
         "msgs.bdx" + k_tmp},
    };
    for (const auto& names : leftovers) {
        SCOPED_TRACE(names.front() + " and others");
        Board board;
        write_board(board, base, index);
        for (const std::string& name : names) {
            board.write(name, Bytes(300, 'q'));
        }
        RunResult run = run_ka_vex(board.dir.path, {"msgs", "S"});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_NE(run.output.find("Deleted the files of an earlier run that was cut short before "
                                  "its commit : MSGS\r\n"),
                  std::string::npos)
            << run.output;
        // Junk under a second name of the run is no copy of anything: it is kept aside and
        // named, never deleted.
        Files expected = clean;
        for (const std::string& name : names) {
            if (name == "msgs.bak" + k_tmp || name == "msgs.bdx" + k_tmp) {
                std::string kept = name.substr(0, name.size() - k_tmp.size()) + ".ka-vex-kept";
                expected[kept] = Bytes(300, 'q');
                EXPECT_NE(run.output.find("Kept a file of a run that stands under no other name; "
                                          "look at it before you delete it : " +
                                          kept + "\r\n"),
                          std::string::npos)
                    << run.output;
            }
        }
        EXPECT_TRUE(files_of(board.dir.path) == expected) << names_of(files_of(board.dir.path));
    }
}

// Whatever stands under the name of a new index when no commit record says that an earlier
// run committed (an empty file, junk of the index's size, the real index of another base, a
// link to a file, to a folder or to nothing, a fifo, a second name of a file elsewhere) is
// deleted and never put in the index's place: the run packs as if it had not been there, and
// the original base and index end up in the backups, the files elsewhere untouched.
TEST(CrashSafety, AnythingUnderATemporaryNameNeverCostsTheIndex) {
    const Bytes base = small_base();
    const Bytes index = small_index();
    Files clean = cleanly_packed(base, index);
    ScopedTempDir elsewhere;
    const std::string victim = elsewhere.file("victim");
    write_file(victim, index_bytes({2, 0, 4}, 12));
    ::mkdir(elsewhere.file("folder").c_str(), 0700);
    struct Plant {
        const char* what;
        void (*make)(const std::string& name, const std::string& victim);
    };
    const Plant plants[] = {
        {"an empty file", [](const std::string& n, const std::string&) { write_file(n, {}); }},
        {"junk of the index's size",
         [](const std::string& n, const std::string&) { write_file(n, Bytes(12, 0x55)); }},
        {"the index of another base",
         [](const std::string& n, const std::string&) {
             write_file(n, index_bytes({2, 0, 4}, 12));
         }},
        {"a link to a file",
         [](const std::string& n, const std::string& v) {
             ASSERT_EQ(::symlink(v.c_str(), n.c_str()), 0);
         }},
        {"a link to a folder",
         [](const std::string& n, const std::string& v) {
             std::string folder = v.substr(0, v.rfind('/')) + "/folder";
             ASSERT_EQ(::symlink(folder.c_str(), n.c_str()), 0);
         }},
        {"a link to nothing",
         [](const std::string& n, const std::string&) {
             ASSERT_EQ(::symlink("/nowhere", n.c_str()), 0);
         }},
        {"a fifo", [](const std::string& n, const std::string&) { ::mkfifo(n.c_str(), 0600); }},
        {"a second name of a file elsewhere",
         [](const std::string& n, const std::string& v) {
             ASSERT_EQ(::link(v.c_str(), n.c_str()), 0);
         }},
    };
    for (const Plant& plant : plants) {
        for (const std::string& name :
             {"msgs.ndx" + k_tmp, "msgs" + k_tmp, "msgs.commit" + k_tmp}) {
            SCOPED_TRACE(std::string(plant.what) + " as " + name);
            Board board;
            write_board(board, base, index);
            plant.make(board.file(name), victim);
            RunResult run = run_ka_vex(board.dir.path, {"msgs", "S"});
            EXPECT_EQ(run.exit_code, 0) << run.output;
            EXPECT_TRUE(files_of(board.dir.path) == clean) << names_of(files_of(board.dir.path));
            struct stat info = {};
            ASSERT_EQ(::lstat(board.file("msgs.ndx").c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_TRUE(same_bytes(read_file(victim), index_bytes({2, 0, 4}, 12)));
        }
    }
}

// A link planted under a name the run makes, just before it makes it: the run fails, the old
// files stand as they were, and the file the link points to is untouched.
struct PlantCase {
    const char* what;
    DosOperation operation;  // the link is planted just before the first operation of this kind
    int ordinal;             // ... or the second
    std::string name;
};

PlantCase g_plant;
int g_plant_seen = 0;
std::string g_plant_target;

DosFault plant_hook(DosOperation operation, int /*handle*/) {
    if (operation == g_plant.operation && ++g_plant_seen == g_plant.ordinal) {
        if (::symlink(g_plant_target.c_str(), g_plant.name.c_str()) != 0) {
            ::_exit(249);
        }
    }
    return {};
}

TEST(CrashSafety, APlantedLinkIsNeverFollowed) {
    const PlantCase cases[] = {
        {"backup name of the base", DosOperation::link, 1, "msgs.bak" + k_tmp},
        {"backup name of the index", DosOperation::link, 2, "msgs.bdx" + k_tmp},
        {"new base", DosOperation::create, 1, "msgs" + k_tmp},
        {"new index", DosOperation::create, 2, "msgs.ndx" + k_tmp},
    };
    for (const PlantCase& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        Bytes base = build_base({message(1), killed(message(2))});
        Bytes index = index_bytes({2, -4}, 8);
        write_board(board, base, index);
        ScopedTempDir elsewhere;
        g_plant_target = elsewhere.file("victim");
        write_file(g_plant_target, Bytes(77, 'v'));
        ::chmod(g_plant_target.c_str(), 0600);
        g_plant = c;
        g_plant_seen = 0;

        RunResult run = run_ka_vex_forked(board.dir.path, {"msgs", "S"},
                                          [] { dos_set_fault_hook(plant_hook); });

        EXPECT_NE(run.exit_code, 0) << run.output;
        EXPECT_TRUE(same_bytes(board.read("msgs"), base));
        EXPECT_TRUE(same_bytes(board.read("msgs.ndx"), index));
        EXPECT_TRUE(same_bytes(read_file(g_plant_target), Bytes(77, 'v')));
        struct stat info = {};
        ::stat(g_plant_target.c_str(), &info);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(list_files(elsewhere.path), std::vector<std::string>{"victim"});
    }
}

// A link put under the index's own name while the pack runs is another program's change: the
// pack is undone and says so, the link stays as that program left it, nothing is written through
// it, and the index it replaced stays as its backup.
TEST(CrashSafety, ALinkUnderTheIndexNameUndoesThePackAndIsNotFollowed) {
    Board board;
    write_board(board, build_base({message(1), killed(message(2))}), index_bytes({2, -4}, 8));
    ScopedTempDir elsewhere;
    g_plant_target = elsewhere.file("victim");
    write_file(g_plant_target, Bytes(8, 'v'));
    g_plant = {"index name", DosOperation::create, 2, "msgs.ndx"};
    g_plant_seen = 0;

    RunResult run = run_ka_vex_forked(board.dir.path, {"msgs", "S"}, [] {
        dos_set_fault_hook([](DosOperation operation, int /*handle*/) {
            if (operation == DosOperation::create && ++g_plant_seen == 2) {
                ::unlink("msgs.ndx");
                if (::symlink(g_plant_target.c_str(), "msgs.ndx") != 0) {
                    ::_exit(249);
                }
            }
            return DosFault{};
        });
    });

    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(
        run.output.find("Pack rolled back, another program changed the file while it was packed "
                        "(replaced), run ka-vex again : MSGS.NDX\r\n"),
        std::string::npos)
        << run.output;
    EXPECT_TRUE(same_bytes(read_file(g_plant_target), Bytes(8, 'v')));
    struct stat info = {};
    ASSERT_EQ(::lstat(board.file("msgs.ndx").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    // The run had made no name of its own for the index the other program removed.
    EXPECT_EQ(list_files(board.dir.path),
              (std::vector<std::string>{"TAGS.KOR", "msgs", "msgs.ndx"}));
}

TEST(CrashSafety, AReadOnlyBaseIsNotPacked) {
    Board board;
    write_board(board, build_base({message(1), killed(message(2)), message(3)}),
                index_bytes({2, -4, 6}, 12));
    ::chmod(board.file("msgs").c_str(), 0444);

    RunResult run = run_ka_vex(board.dir.path, {"msgs", "S"});

    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_TRUE(
        same_bytes(board.read("msgs"), build_base({message(1), killed(message(2)), message(3)})));
    struct stat info = {};
    ::stat(board.file("msgs").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

}  // namespace

namespace {

// A run whose screen goes into a pipe that nobody reads: it stops at its first write that the
// pipe cannot take, in the middle of its pack. The pipe holds one page, so that the big board's
// dots fill it long before the pack ends.
struct HeldRun {
    pid_t pid = -1;
    int reader = -1;
};

HeldRun start_held(const std::string& folder, const std::vector<std::string>& arguments) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return {};
    }
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    HeldRun held;
    held.pid = start_ka_vex_to(folder, arguments, ends[1], ends[0]);
    ::close(ends[1]);
    held.reader = ends[0];
    return held;
}

// Reads everything the held run writes until it ends; returns its screen.
std::string release(HeldRun& held) {
    std::string screen;
    char chunk[65536];
    for (ssize_t got; (got = ::read(held.reader, chunk, sizeof chunk)) > 0;) {
        screen.append(chunk, static_cast<size_t>(got));
    }
    ::close(held.reader);
    return screen;
}

// Waits up to 60 s until the held run has made its new base and is blocked on its screen: it is
// then well inside its pack, and stays there until it is released.
bool wait_until_held_mid_pack(const Board& board, const HeldRun& held) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        if (std::filesystem::exists(board.file("msgs" + k_tmp)) &&
            blocked_writing_screen(held.pid)) {
            return true;
        }
    }
    return false;
}

// Starts the built ka-vex in the folder, its screen going to a new file at screen_path.
pid_t start_ka_vex_shown(const std::string& folder, const std::vector<std::string>& arguments,
                         const std::string& screen_path) {
    int screen = ::open(screen_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = start_ka_vex_to(folder, arguments, screen);
    ::close(screen);
    return pid;
}

std::string screen_of(const std::string& path) {
    Bytes shown = read_file(path);
    return std::string(shown.begin(), shown.end());
}

// Waits up to 60 s for the screen in the file to show the text.
bool shows_within(const std::string& screen_path, const std::string& text) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        if (screen_of(screen_path).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

const std::string k_lock_wait_line =
    "Waiting for another run of ka-vex on this base, at most 60 s : MSGS\r\n";

}  // namespace

// Two overlapping runs: the second waits for the first, held mid-pack, and then finds the base
// packed by it: it stops, touching nothing, and the first run's backup keeps the base from before
// its purge.
TEST(CrashSafety, ARunThatWaitedForAnotherDoesNotPackItsResultAgain) {
    const BigBoard& big = big_board();
    Board board;
    write_board(board, big.base, big.index);
    HeldRun first = start_held(board.dir.path, {"msgs", "S"});
    ASSERT_TRUE(wait_until_held_mid_pack(board, first));
    ScopedTempDir screens;
    pid_t second = start_ka_vex_shown(board.dir.path, {"msgs", "S"}, screens.file("second"));
    EXPECT_TRUE(shows_within(screens.file("second"), k_lock_wait_line));
    std::string first_screen = release(first);
    EXPECT_EQ(wait_for(first.pid), 0) << first_screen.substr(first_screen.size() - 200);
    EXPECT_EQ(wait_for(second), 1);
    EXPECT_NE(screen_of(screens.file("second"))
                  .find(k_lock_wait_line +
                        "Another run held this base while this one waited; run ka-vex again to "
                        "pack it again : MSGS\r\n"),
              std::string::npos);
    EXPECT_TRUE(same_bytes(board.read("msgs.bak"), big.base));
    EXPECT_TRUE(same_bytes(board.read("msgs.bdx"), big.index));
    EXPECT_FALSE(std::filesystem::exists(board.file("msgs" + k_tmp)));
}

// A node that appends a message to the base while the pack is under way: the pack is undone and
// says so, the grown base stays as the node left it, and the next run packs it.
TEST(CrashSafety, AMessageAppendedDuringThePackIsNotLost) {
    const BigBoard& big = big_board();
    Board board;
    write_board(board, big.base, big.index);
    HeldRun run = start_held(board.dir.path, {"msgs", "S"});
    ASSERT_TRUE(wait_until_held_mid_pack(board, run));
    Bytes posted = message_blocks(message(k_big_board_messages + 1, "Posted while packing.\r"));
    Bytes grown = big.base + posted;
    {
        int base = ::open(board.file("msgs").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(base, 0);
        ASSERT_EQ(::write(base, posted.data(), posted.size()), static_cast<ssize_t>(posted.size()));
        ::close(base);
    }
    std::string screen = release(run);
    EXPECT_EQ(wait_for(run.pid), 1);
    EXPECT_NE(screen.find("Pack rolled back, another program changed the file while it was packed "
                          "(its size), run ka-vex again : MSGS\r\n"),
              std::string::npos)
        << screen.substr(screen.size() > 300 ? screen.size() - 300 : 0);
    EXPECT_EQ(list_files(board.dir.path),
              (std::vector<std::string>{"TAGS.KOR", "msgs", "msgs.ndx"}));
    EXPECT_TRUE(same_bytes(board.read("msgs"), grown));

    RunResult again = run_ka_vex(board.dir.path, {"msgs", "S"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_TRUE(same_bytes(board.read("msgs.bak"), grown));
}

// A signal reaches a run that is blocked writing to a pipe nobody reads: it puts the folder back
// and ends within a second or so, with 128 + the signal.
TEST(CrashSafety, ASignalEndsARunBlockedOnItsScreen) {
    const BigBoard& big = big_board();
    Board board;
    write_board(board, big.base, big.index);
    FolderBefore before = folder_before(board.dir.path);
    HeldRun run = start_held(board.dir.path, {"msgs", "S"});
    ASSERT_TRUE(wait_until_held_mid_pack(board, run));
    auto start = std::chrono::steady_clock::now();
    ::kill(run.pid, SIGTERM);
    int code = wait_for(run.pid);
    auto took = std::chrono::steady_clock::now() - start;
    ::close(run.reader);
    EXPECT_EQ(code, k_exit_signal_base + SIGTERM);
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_TRUE(untouched(before));
}

// A base that a node of an older board marks "LOCKED" while it writes to it: a run waits for the
// mark to go and then packs; a mark that stays stops the run, touching nothing; a dry run shows it.
TEST(CrashSafety, ALockedMarkIsWaitedFor) {
    Bytes base = build_base({message(1), killed(message(2)), message(3)});
    Bytes marked = base;
    std::memcpy(marked.data() + 16, "LOCKED", 6);
    Bytes index = index_bytes({2, -4, 6}, 12);
    {
        Board board;
        write_board(board, marked, index);
        FolderBefore before = folder_before(board.dir.path);
        RunResult run =
            run_ka_vex_forked(board.dir.path, {"msgs", "S"}, [] { base_lock_set_wait_ms(200); });
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(
            shows(run.output, banner_screen() +
                                  Said{"marks the base LOCKED", {"1 s", "MSGS"}, "Waiting"} +
                                  Said{"stays marked LOCKED", {"MSGS"}}));
        EXPECT_TRUE(untouched(before));
        RunResult dry = run_ka_vex(board.dir.path, {"msgs", "S", "--dry-run"});
        EXPECT_EQ(dry.exit_code, 0);
        EXPECT_NE(dry.output.find("The base is marked LOCKED by a node of the board, a pack "
                                  "waits for the mark to go : MSGS\r\n"),
                  std::string::npos);
    }
    Board board;
    write_board(board, marked, index);
    ScopedTempDir screens;
    pid_t pid = start_ka_vex_shown(board.dir.path, {"msgs", "S"}, screens.file("run"));
    EXPECT_TRUE(shows_within(
        screens.file("run"),
        "Waiting while a node of the board marks the base LOCKED, at most 60 s : MSGS\r\n"));
    board.write("msgs", base);  // the node is done: the mark goes
    EXPECT_EQ(wait_for(pid), 0);
    EXPECT_TRUE(same_bytes(board.read("msgs"), base_header(3, 1, 2) + message_blocks(message(1)) +
                                                   message_blocks(message(3))));
}

// A header that lost its ':' mark makes its message blocks of no message: the report counts them,
// and N keeps the backups (the only copy of that message), says so and ends with exit code 1.
TEST(CrashSafety, ADamagedBaseKeepsItsBackups) {
    std::vector<MessageSpec> messages = {message(1), message(2, std::string(300, 'd')), message(3)};
    Bytes base = build_base(messages);
    base[k_block_size * 3 + 20] = ' ';  // message 2's header mark, after message 1's two blocks
    Bytes index = index_bytes({2, 3, 6}, 12);
    for (bool delete_backups : {false, true}) {
        SCOPED_TRACE(delete_backups ? "with N" : "without N");
        Board board;
        write_board(board, base, index);
        std::vector<std::string> arguments = {"msgs"};
        if (delete_backups) {
            arguments.push_back("N");
        }
        RunResult run = run_ka_vex(board.dir.path, arguments);
        EXPECT_NE(run.output.find("Blocks Not in Any Message   : 4\r\n"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.exit_code, k_exit_damage_kept);
        EXPECT_TRUE(same_bytes(board.read("msgs.bak"), base));
        EXPECT_TRUE(same_bytes(board.read("msgs.bdx"), index));
        bool said = run.output.find(
                        "Backups kept, the old base holds blocks that belong to no "
                        "message : MSGS.BAK and MSGS.BDX\r\n") != std::string::npos;
        EXPECT_EQ(said, delete_backups) << run.output;
    }
}

// A dry run foresees a refusal of the pack's own steps: a folder under the backup's name stops it
// with the line that names it, exit code 1, touching nothing.
TEST(CrashSafety, ADryRunForeseesAFolderInTheBackupsWay) {
    Board board;
    write_board(board, build_base({message(1), killed(message(2))}), index_bytes({2, -4}, 8));
    ASSERT_EQ(::mkdir(board.file("msgs.bak").c_str(), 0700), 0);
    FolderBefore before = folder_before(board.dir.path);
    RunResult dry = run_ka_vex(board.dir.path, {"msgs", "S", "--dry-run"});
    EXPECT_EQ(dry.exit_code, 1);
    EXPECT_EQ(
        dry.output,
        banner_screen() + "Unable to pack, a folder stands under the backup's name : MSGS.BAK\r\n");
    EXPECT_TRUE(untouched(before));
}

// Counts the operations of one kind in a forked run, for the hooks below.
int g_creates = 0;
int g_after_record = 0;

// A run killed after its commit, while its record stands (as kill -9 while the report is stuck
// would leave it); then a node posts to the packed base; then the same command. The post is the
// board's: it is packed, never put back over by the old base.
TEST(CrashSafety, APostAfterACutOffCommitIsKept) {
    Bytes base = build_base({message(1), killed(message(2)), message(3)});
    Board board;
    write_board(board, base, index_bytes({2, -4, 6}, 12));
    g_creates = 0;
    RunResult killed_run = run_ka_vex_forked(board.dir.path, {"msgs", "S"}, [] {
        dos_set_fault_hook([](DosOperation operation, int) {
            g_creates += operation == DosOperation::create ? 1 : 0;
            if (operation == DosOperation::delete_file && g_creates == 3) {
                ::_exit(k_exit_signal_base + SIGKILL);  // the record's deletion: the commit is made
            }
            return DosFault{};
        });
    });
    ASSERT_EQ(killed_run.exit_code, k_exit_signal_base + SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(board.file("msgs.commit" + k_tmp)));
    Bytes posted = message_blocks(message(4, "Posted after the pack.\r"));
    Bytes grown = board.read("msgs") + posted;
    board.write("msgs", grown);

    RunResult again = run_ka_vex(board.dir.path, {"msgs", "S"});
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_NE(again.output.find("Deleted the files of an earlier run that was cut short; the base "
                                "is as another program left it : MSGS\r\n"),
              std::string::npos)
        << again.output;
    EXPECT_TRUE(same_bytes(board.read("msgs.bak"), grown));  // what this run packed
    Bytes packed = board.read("msgs");
    EXPECT_NE(std::search(packed.begin(), packed.end(), posted.begin(), posted.end()),
              packed.end());
    EXPECT_FALSE(std::filesystem::exists(board.file("msgs.commit" + k_tmp)));
}

// A node that replaces the base while the run syncs its commit record and folder, the moment
// before the exchange: the check right before it sees it, the node's file stays under the name,
// with N too, and the old base, now under no board name, is kept aside and named.
TEST(CrashSafety, ABaseReplacedInTheCommitWindowIsNeverRenamedOver) {
    Bytes base = build_base({message(1), killed(message(2)), message(3)});
    Bytes node_file = build_base({message(1), message(3), message(5)});
    for (bool delete_backups : {false, true}) {
        SCOPED_TRACE(delete_backups ? "with N" : "without N");
        Board board;
        write_board(board, base, index_bytes({2, -4, 6}, 12));
        write_file(board.file("node"), node_file);
        g_creates = 0;
        g_after_record = 0;
        std::vector<std::string> arguments = {"msgs", "S"};
        if (delete_backups) {
            arguments.push_back("N");
        }
        RunResult run = run_ka_vex_forked(board.dir.path, arguments, [] {
            dos_set_fault_hook([](DosOperation operation, int) {
                g_creates += operation == DosOperation::create ? 1 : 0;
                // The folder sync after the record's own: the last step before the check.
                if (g_creates == 3 && operation == DosOperation::sync && ++g_after_record == 2) {
                    ::rename("node", "msgs");
                }
                return DosFault{};
            });
        });
        EXPECT_EQ(run.exit_code, 1) << run.output;
        EXPECT_NE(run.output.find("Pack rolled back, another program changed the file while it was "
                                  "packed (replaced), run ka-vex again : MSGS\r\n"),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(same_bytes(board.read("msgs"), node_file));
        // The old base stood only under the run's second name: it is kept aside and named.
        EXPECT_TRUE(same_bytes(board.read("msgs.bak.ka-vex-kept"), base));
        EXPECT_NE(run.output.find("Kept a file of a run that stands under no other name; look at "
                                  "it before you delete it : msgs.bak.ka-vex-kept\r\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(
            list_files(board.dir.path),
            (std::vector<std::string>{"TAGS.KOR", "msgs", "msgs.bak.ka-vex-kept", "msgs.ndx"}));
    }
}

// A run that finds the base locked says so at once, and when the lock comes free it does not
// pack, whatever it finds: the base is left as it is, exit code 1.
TEST(CrashSafety, ARunThatWaitedStopsWhenTheLockComesFree) {
    Board board;
    write_board(board, build_base({message(1), killed(message(2))}), index_bytes({2, -4}, 8));
    int holder = ::open(board.file("msgs").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    FolderBefore before = folder_before(board.dir.path);
    ScopedTempDir screens;
    pid_t pid = start_ka_vex_shown(board.dir.path, {"msgs", "S"}, screens.file("run"));
    EXPECT_TRUE(shows_within(screens.file("run"), k_lock_wait_line));
    ::close(holder);
    EXPECT_EQ(wait_for(pid), 1);
    EXPECT_EQ(screen_of(screens.file("run")),
              banner_screen() + k_lock_wait_line +
                  "Another run held this base while this one waited; run ka-vex again to pack it "
                  "again : MSGS\r\n");
    EXPECT_TRUE(untouched(before));
}

namespace {

int g_file_syncs = 0;
int g_folder_syncs = 0;

DosFault count_syncs(DosOperation operation, int handle) {
    if (operation == DosOperation::sync) {
        ++(handle >= 0 ? g_file_syncs : g_folder_syncs);
    }
    return {};
}

}  // namespace

// Every durability call of a clean pack, counted where the file layer makes them (no other code
// makes one): the new base, the new index and the commit record each synced once; the folder
// after the second names, at the commit point, after the index's exchange and after the backup
// names. The note's rename needs none: where it is lost, the record stands, and the next run
// finishes the commit and stops.
TEST(CrashSafety, APackMakesSevenDurabilityCallsAndNoneMore) {
    struct Case {
        std::vector<std::string> words;
        int file_syncs;
        int folder_syncs;
    };
    for (const Case& c : {Case{{"msgs", "S"}, 3, 4}, Case{{"msgs", "S", "N"}, 3, 4},
                          Case{{"msgs", "S", "NOINDEX"}, 2, 3}}) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        Board board;
        write_board(board, small_base(), small_index());
        RunResult run = run_ka_vex_forked(board.dir.path, c.words, [] {
            g_file_syncs = 0;
            g_folder_syncs = 0;
            dos_set_fault_hook([](DosOperation operation, int handle) {
                DosFault fault = count_syncs(operation, handle);
                if (operation == DosOperation::sync) {
                    // The counts leave the child in a file beside the base, written at each sync.
                    std::string counts =
                        std::to_string(g_file_syncs) + " " + std::to_string(g_folder_syncs);
                    int out = ::open("syncs.count", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    if (out >= 0) {
                        (void)!::write(out, counts.data(), counts.size());
                        ::close(out);
                    }
                }
                return fault;
            });
        });
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(text_of(board.file("syncs.count")),
                  std::to_string(c.file_syncs) + " " + std::to_string(c.folder_syncs));
    }
}
