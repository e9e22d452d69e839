// What a pack leaves when it is killed for real, when two runs meet on one base, when a link is
// planted where a file is made, and when an earlier run left its temporary files behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "fileio/dos_file.h"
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

using Files = std::map<std::string, Bytes>;

Files files_of(const std::string& folder) {
    Files files;
    for (const std::string& name : list_files(folder)) {
        files[name] = read_file(folder + "/" + name);
    }
    return files;
}

std::string names_of(const Files& files) {
    std::string names;
    for (const auto& [name, bytes] : files) {
        names += " " + name + "(" + std::to_string(bytes.size()) + ")";
    }
    return names;
}

pid_t start_ka_vex(const std::string& folder, const std::vector<std::string>& arguments) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(250);
        }
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv;
        std::string program = KA_VEX_BINARY;
        argv.push_back(program.data());
        for (std::string& argument : copies) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(252);
    }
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
        killed += wait_for(pid) == 128 + SIGKILL ? 1 : 0;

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
        EXPECT_TRUE(after == (old_in_place ? packed : twice)) << names_of(after);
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
        EXPECT_EQ(wait_for(first), 0);
        EXPECT_EQ(wait_for(second), 0);
        Files after = files_of(board.dir.path);
        EXPECT_TRUE(after == packed) << names_of(after);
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
    auto before = snapshot(board.dir.path);

    auto start = std::chrono::steady_clock::now();
    RunResult run =
        run_ka_vex_forked(board.dir.path, {"msgs", "S"}, [] { dos_set_lock_wait_ms(300); });
    auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output, banner_screen() + "Another run is packing this base : MSGS\r\n");
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_EQ(snapshot(board.dir.path), before);
    RunResult dry =
        run_ka_vex_forked(board.dir.path, {"msgs", "--dry-run"}, [] { dos_set_lock_wait_ms(100); });
    EXPECT_EQ(dry.exit_code, 1);
    EXPECT_EQ(dry.output, banner_screen() + "Another run is packing this base : MSGS\r\n");

    RunResult other =
        run_ka_vex_forked(board.dir.path, {"other"}, [] { dos_set_lock_wait_ms(300); });
    EXPECT_EQ(other.exit_code, 0) << other.output;
    ::close(holder);
}

// What a run cut short can leave beside the base is cleared by the next run, which then packs
// as if it had never been there.
TEST(CrashSafety, LeftoversOfAnEarlierRunAreCleared) {
    Bytes base = build_base({message(1), killed(message(2)), message(3)});
    Bytes index = index_bytes({2, -4, 6}, 12);
    Files clean;
    {
        Board board;
        write_board(board, base, index);
        ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "S"}).exit_code, 0);
        clean = files_of(board.dir.path);
    }
    const std::vector<std::vector<std::string>> leftovers = {
        {"msgs" + k_tmp},                          // a new base half written
        {"msgs" + k_tmp, "msgs.ndx" + k_tmp},      // and its new index
        {"msgs.bak" + k_tmp, "msgs.bdx" + k_tmp},  // second names not yet given
        {"msgs" + k_tmp, "msgs.bak", "msgs.bdx"},  // backups already given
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
        EXPECT_TRUE(files_of(board.dir.path) == clean) << names_of(files_of(board.dir.path));
    }
}

// An earlier run that had put its new base in place but not yet its new index: the next run puts
// that index in place first, then packs the base it finds.
TEST(CrashSafety, ANewIndexLeftBesideItsBaseIsPutInPlace) {
    Board board;
    Bytes packed_base = build_base({message(1), message(3)});
    write_board(board, packed_base, index_bytes({2, -4, 6}, 12));
    board.write("msgs.ndx" + k_tmp, index_bytes({2, 0, 4}, 12));

    RunResult run = run_ka_vex(board.dir.path, {"msgs"});

    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(same_bytes(board.read("msgs.ndx"), index_bytes({2, 0, 4}, 12)));
    EXPECT_TRUE(same_bytes(board.read("msgs.bdx"), index_bytes({2, 0, 4}, 12)));
    EXPECT_FALSE(std::filesystem::exists(board.file("msgs.ndx" + k_tmp)));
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

DosFault plant_hook(DosOperation operation) {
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

// A link put under the index's own name while the pack runs is replaced, not written through.
TEST(CrashSafety, ALinkUnderTheIndexNameIsReplacedNotFollowed) {
    Board board;
    write_board(board, build_base({message(1), killed(message(2))}), index_bytes({2, -4}, 8));
    ScopedTempDir elsewhere;
    g_plant_target = elsewhere.file("victim");
    write_file(g_plant_target, Bytes(8, 'v'));
    g_plant = {"index name", DosOperation::create, 2, "msgs.ndx"};
    g_plant_seen = 0;

    RunResult run = run_ka_vex_forked(board.dir.path, {"msgs", "S"}, [] {
        dos_set_fault_hook([](DosOperation operation) {
            if (operation == DosOperation::create && ++g_plant_seen == 2) {
                ::unlink("msgs.ndx");
                if (::symlink(g_plant_target.c_str(), "msgs.ndx") != 0) {
                    ::_exit(249);
                }
            }
            return DosFault{};
        });
    });

    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(same_bytes(read_file(g_plant_target), Bytes(8, 'v')));
    struct stat info = {};
    ASSERT_EQ(::lstat(board.file("msgs.ndx").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_TRUE(same_bytes(board.read("msgs.ndx"), index_bytes({2, 0}, 8)));
}

TEST(CrashSafety, AReadOnlyBaseIsPacked) {
    Board board;
    write_board(board, build_base({message(1), killed(message(2)), message(3)}),
                index_bytes({2, -4, 6}, 12));
    ::chmod(board.file("msgs").c_str(), 0444);

    RunResult run = run_ka_vex(board.dir.path, {"msgs", "S"});

    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(same_bytes(board.read("msgs"), base_header(3, 1, 2) + message_blocks(message(1)) +
                                                   message_blocks(message(3))));
    struct stat info = {};
    ::stat(board.file("msgs").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

}  // namespace
