// The base's lock as the runs that only read take it: a check and a dry run take it shared, side
// by side, and wait while a run that writes holds it; a pack waits for them and then packs. A
// check held against a pack between its renames, against a run that puts a new base in place
// while the check waits, and against a folder that a cut-off pack left never reports damage that
// is not there. Then the check of the backups (a name ending in .BAK) and a check given with
// another action.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

const std::string k_strace = "/usr/bin/strace";
const std::string k_wait_line = "Waiting for another run of ka-vex on this base";
const std::string k_sound_line = "Sound, no damage found : msgs\n";

Started start_ka_vex(const std::string& folder, const std::string& scratch,
                     const std::string& label, const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {KA_VEX_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return start_in(folder, scratch, label, words);
}

int exit_code_of(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool has_exited(pid_t pid, int& code) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) {
        return false;
    }
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

// Waits up to 10 s for the run's standard output to show the text.
bool shows_within(const Started& run, const std::string& text) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
        if (run.out().find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Waits up to 10 s for the run to end; false when it is still running then.
bool ends_within(pid_t pid, int& code) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
        if (has_exited(pid, code)) {
            return true;
        }
    }
    return false;
}

// Whether the process has the file that stands under the path open: the same file, not only a
// file of that name.
bool has_open(pid_t pid, const std::string& path) {
    struct stat file = {};
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* handles = ::opendir(folder.c_str());
    if (handles == nullptr || ::stat(path.c_str(), &file) != 0) {
        if (handles != nullptr) {
            ::closedir(handles);
        }
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(handles)) {
        struct stat open = {};
        found = found || (::stat((folder + "/" + entry->d_name).c_str(), &open) == 0 &&
                          open.st_dev == file.st_dev && open.st_ino == file.st_ino);
    }
    ::closedir(handles);
    return found;
}

// Waits up to 10 s for the process to have the file under the path open.
bool opens_within(pid_t pid, const std::string& path) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
        if (has_open(pid, path)) {
            return true;
        }
    }
    return false;
}

bool strace_works() {
    return ::access(k_strace.c_str(), X_OK) == 0 &&
           std::system((k_strace + " -o /dev/null true 2>/dev/null").c_str()) == 0;
}

ino_t inode_of(const std::string& path) {
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The pid of the one child of a process (the program strace runs), or -1.
pid_t child_of(pid_t parent) {
    std::string path =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    std::istringstream children(text_of(path));
    pid_t child = -1;
    children >> child;
    return child;
}

// A board whose base and index match: the small board packed once without options.
void write_sound_board(const Board& board) {
    write_small_board(board.dir.path, {"--- "});
    ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "--quiet"}).exit_code, 0);
    std::filesystem::remove(board.file("msgs.bak"));
    std::filesystem::remove(board.file("msgs.bdx"));
    ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "--check", "--quiet"}).exit_code, 0);
}

// The same board packed with S P D30: a base whose blocks stand elsewhere, and its index.
struct Packed {
    Bytes base;
    Bytes index;
};
Packed packed_with_rules() {
    Board board;
    write_sound_board(board);
    EXPECT_EQ(run_ka_vex(board.dir.path, {"msgs", "s", "p", "d30", "--quiet"}).exit_code, 0);
    return {board.read("msgs"), board.read("msgs.ndx")};
}

// A lock held on the base by the test, as another run holds it: shared as a check's, exclusive
// as a pack's. Each run starts while it is held. A run that may share it ends while it is held;
// a run that must wait says so and is still there a while later, and goes on once the lock is
// given up.
TEST(CheckLock, ChecksShareTheLockAPackWaitsForThemAndTheyWaitForAPack) {
    struct Case {
        const char* what;
        int held;  // LOCK_SH or LOCK_EX
        std::vector<std::string> arguments;
        bool waits;
        bool packs;
        std::string last_line;  // the end of standard output
    };
    const std::string killed_line = "Killed Messages  Purged     : 1\n";
    const std::vector<Case> cases = {
        {"checks side by side",
         LOCK_SH,
         {"msgs", "--check", "--quiet"},
         false,
         false,
         k_sound_line},
        {"a check waits for a pack",
         LOCK_EX,
         {"msgs", "--check", "--quiet"},
         true,
         false,
         k_sound_line},
        {"a dry run beside a check",
         LOCK_SH,
         {"msgs", "s", "--dry-run", "--quiet"},
         false,
         false,
         killed_line},
        {"a dry run waits for a pack, then reads",
         LOCK_EX,
         {"msgs", "s", "--dry-run", "--quiet"},
         true,
         false,
         killed_line},
        {"a pack that waited only for a check packs",
         LOCK_SH,
         {"msgs", "s", "--quiet"},
         true,
         true,
         killed_line},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Board board;
        write_sound_board(board);
        ScopedTempDir scratch;
        int holder = ::open(board.file("msgs").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(holder, test.held), 0);
        Started run = start_ka_vex(board.dir.path, scratch.path, "run", test.arguments);
        int code = -1;
        bool ended = false;
        if (test.waits) {
            EXPECT_TRUE(shows_within(run, k_wait_line)) << run.out();
            std::this_thread::sleep_for(200ms);  // the lock stays held a while on purpose
            ended = has_exited(run.pid, code);
            EXPECT_FALSE(ended) << "it did not wait for the lock: " << run.out();
        } else {
            ended = ends_within(run.pid, code);
            EXPECT_TRUE(ended) << "it waited for a lock it may share: " << run.out();
        }
        ::close(holder);
        if (!ended) {
            code = exit_code_of(run.pid);
        }
        EXPECT_EQ(code, 0) << run.out() << run.err();
        EXPECT_EQ(run.out().find(k_wait_line) != std::string::npos, test.waits) << run.out();
        EXPECT_NE(run.out().find(test.last_line), std::string::npos) << run.out();
        EXPECT_EQ(run.err(), "");
        EXPECT_EQ(std::filesystem::exists(board.file("msgs.bak")), test.packs);
    }
}

// Another run puts a new base in place while a check waits for the lock, as a pack does: its new
// file locked before it takes the name, the old one given up, the new index renamed in only
// later. The check must wait on the new file and read the new pair: with its lock left on the
// old file it would read the new base beside the old index, and find damage.
TEST(CheckLock, ACheckWaitingWhileTheBaseIsReplacedReadsTheNewPair) {
    Packed packed = packed_with_rules();
    Board board;
    write_sound_board(board);
    ScopedTempDir scratch;
    int old_base = ::open(board.file("msgs").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(old_base, LOCK_EX), 0);
    Started check =
        start_ka_vex(board.dir.path, scratch.path, "check", {"msgs", "--check", "--quiet"});
    ASSERT_TRUE(shows_within(check, k_wait_line)) << check.out();

    board.write("msgs.new", packed.base);
    board.write("msgs.ndx.new", packed.index);
    int new_base = ::open(board.file("msgs.new").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(new_base, LOCK_EX), 0);
    ASSERT_EQ(::rename(board.file("msgs.new").c_str(), board.file("msgs").c_str()), 0);
    ::close(old_base);
    // The new base stands beside the old index until the check has turned to the new file,
    // whose lock it then waits for.
    EXPECT_TRUE(opens_within(check.pid, board.file("msgs"))) << check.out();
    ASSERT_EQ(::rename(board.file("msgs.ndx.new").c_str(), board.file("msgs.ndx").c_str()), 0);
    ::close(new_base);

    EXPECT_EQ(exit_code_of(check.pid), 0) << check.out();
    EXPECT_NE(check.out().find(k_sound_line), std::string::npos) << check.out();
    EXPECT_NE(check.out().find("Messages                    : 1\n"), std::string::npos)
        << check.out();
}

// The strace arguments that hold every rename of a run (whichever call it makes) for the delay.
std::vector<std::string> held_renames(const std::string& trace_path, int delay_ms) {
    return {k_strace,
            "-f",
            "-o",
            trace_path,
            "-e",
            "inject=rename,renameat,renameat2:delay_enter=" + std::to_string(delay_ms * 1000),
            KA_VEX_BINARY};
}

// A pack whose renames are each held for 400 ms, and checks started every 50 ms while it runs:
// every check either reads before the pack took the lock or waits for it to end; none reads the
// folder between the pack's renames, and none says damage.
TEST(CheckLock, ChecksDuringAPackHeldBetweenItsRenamesNeverSayDamage) {
    if (!strace_works()) {
        GTEST_SKIP() << "strace is missing or cannot trace here";
    }
    Board board;
    write_sound_board(board);
    ScopedTempDir scratch;
    std::vector<std::string> words = held_renames(scratch.file("trace"), 400);
    words.insert(words.end(), {"msgs", "s", "p", "d30", "--quiet"});
    Started pack = start_in(board.dir.path, scratch.path, "pack", words);
    std::vector<Started> checks;
    int pack_code = -1;
    while (!has_exited(pack.pid, pack_code) && checks.size() < 100) {
        checks.push_back(start_ka_vex(board.dir.path, scratch.path,
                                      "check" + std::to_string(checks.size()),
                                      {"msgs", "--check", "--quiet"}));
        std::this_thread::sleep_for(50ms);
    }
    if (pack_code == -1) {
        pack_code = exit_code_of(pack.pid);
    }
    EXPECT_EQ(pack_code, 0) << pack.out() << pack.err();
    size_t waited = 0;
    for (const Started& check : checks) {
        EXPECT_EQ(exit_code_of(check.pid), 0) << check.out();
        EXPECT_NE(check.out().find(k_sound_line), std::string::npos) << check.out();
        EXPECT_EQ(check.out().find("Damage"), std::string::npos) << check.out();
        waited += check.out().find(k_wait_line) != std::string::npos ? 1 : 0;
    }
    EXPECT_GT(waited, 0u) << "no check ran while the pack held the base";
}

// A pack killed between its renames, once the new base stands under the base's name: the check
// says that a cut-off run left the folder so, and checks nothing; ka-vex run on the base finishes
// the commit, and the check then finds the packed pair sound.
TEST(CheckLock, AFolderLeftByACutOffPackIsSaidSoNotTakenForDamage) {
    if (!strace_works()) {
        GTEST_SKIP() << "strace is missing or cannot trace here";
    }
    Board board;
    write_sound_board(board);
    ScopedTempDir scratch;
    ino_t old_base = inode_of(board.file("msgs"));
    std::vector<std::string> words = held_renames(scratch.file("trace"), 1000);
    words.insert(words.end(), {"msgs", "s", "p", "d30", "--quiet"});
    Started pack = start_in(board.dir.path, scratch.path, "pack", words);
    bool replaced = false;
    for (auto until = std::chrono::steady_clock::now() + 20s;
         !replaced && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
        replaced = inode_of(board.file("msgs")) != old_base;
    }
    ASSERT_TRUE(replaced) << pack.out() << pack.err();
    pid_t program = child_of(pack.pid);
    if (program <= 0) {
        exit_code_of(pack.pid);
        GTEST_SKIP() << "the system does not list the children of a process";
    }
    ::kill(program, SIGKILL);
    exit_code_of(pack.pid);
    std::vector<std::string> left;
    for (const std::string& name : list_files(board.dir.path)) {
        if (name.ends_with(".ka-vex-tmp")) {
            left.push_back(name);
        }
    }
    ASSERT_FALSE(left.empty()) << "the pack was not cut short between its renames";

    SplitRun check = run_split(board.dir.path, {"msgs", "--check", "--quiet"});
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.err.rfind("ka-vex: msgs: Left by an earlier run that was cut short, not "
                              "checked; run ka-vex on the base to finish it : ",
                              0),
              0u)
        << check.err;
    EXPECT_EQ(check.err.find("Damage"), std::string::npos);

    SplitRun finish = run_split(board.dir.path, {"msgs", "--quiet"});
    EXPECT_EQ(finish.exit_code, 0) << finish.out << finish.err;
    SplitRun again = run_split(board.dir.path, {"msgs", "--check", "--quiet"});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_NE(again.out.find(k_sound_line), std::string::npos) << again.out;
}

// After a pack, a name ending in .BAK (any letter case) checks the backups: the old base with
// the old index's backup as its index, under the base's lock, touching nothing.
TEST(CheckBackups, ANameEndingInBakChecksTheBackupPair) {
    Board board;
    write_sound_board(board);
    ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "s", "p", "d30", "--quiet"}).exit_code, 0);
    FolderBefore before = folder_before_with_times(board.dir.path);
    for (const char* typed : {"msgs.bak", "msgs.BaK"}) {
        SplitRun run = run_split(board.dir.path, {typed, "--check", "--quiet"});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_EQ(run.out.rfind("Checking : msgs.bak\n", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("Messages                    : 4\n"), std::string::npos);
        EXPECT_NE(run.out.find("Sound, no damage found : msgs.bak\n"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(untouched(before));

    // While another run holds the base, the check of its backups waits too.
    ScopedTempDir scratch;
    int holder = ::open(board.file("msgs").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    Started waited =
        start_ka_vex(board.dir.path, scratch.path, "waited", {"msgs.bak", "--check", "--quiet"});
    EXPECT_TRUE(shows_within(waited, k_wait_line)) << waited.out();
    ::close(holder);
    EXPECT_EQ(exit_code_of(waited.pid), 0);
    EXPECT_EQ(waited.out().rfind(k_wait_line, 0), 0u) << waited.out();

    // The index it reads is the backup's: the packed index beside the old base is damage.
    Bytes old_index = board.read("msgs.bdx");
    board.write("msgs.bdx", board.read("msgs.ndx"));
    SplitRun mismatched = run_split(board.dir.path, {"msgs.bak", "--check", "--quiet"});
    EXPECT_EQ(mismatched.exit_code, 2) << mismatched.out;
    EXPECT_NE(mismatched.out.find("Damage found : msgs.bak\n"), std::string::npos);
    board.write("msgs.bdx", old_index);

    // A missing backup index: named, unless NOINDEX; a missing backup: named.
    std::filesystem::remove(board.file("msgs.bdx"));
    SplitRun no_index = run_split(board.dir.path, {"msgs.bak", "--check", "--quiet"});
    EXPECT_EQ(no_index.exit_code, 1);
    EXPECT_TRUE(shows(no_index.err, on_stderr({"", {"msgs.bdx"}, "Unable to find :"}, "msgs.bak")));
    SplitRun base_alone = run_split(board.dir.path, {"msgs.bak", "--check", "noindex", "--quiet"});
    EXPECT_EQ(base_alone.exit_code, 0) << base_alone.out << base_alone.err;
    std::filesystem::remove(board.file("msgs.bak"));
    SplitRun no_backup = run_split(board.dir.path, {"msgs.bak", "--check", "--quiet"});
    EXPECT_EQ(no_backup.exit_code, 1);
    EXPECT_TRUE(
        shows(no_backup.err, on_stderr({"", {"msgs.bak"}, "Unable to find :"}, "msgs.bak")));
}

// --check with another action word, in either order, stops with the usage line, touching
// nothing.
TEST(CheckBackups, ACheckWithAnotherActionIsRefused) {
    Board board;
    write_sound_board(board);
    ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "s", "--quiet"}).exit_code, 0);
    FolderBefore before = folder_before_with_times(board.dir.path);
    // The line of the check's usage, naming the word it refuses.
    auto usage = [](const std::string& word) {
        return Said{"takes no other action", {"BASE.BAK", "--check", word}, "Usage: ka-vex"};
    };
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"msgs", "--check", "--undo"}, "--undo"},
        {{"msgs", "--undo", "--check"}, "--undo"},
        {{"--UNDO", "msgs.bak", "--check"}, "--undo"},
        {{"msgs", "--check", "--dry-run"}, "--dry-run"},
    };
    for (const auto& [arguments, word] : cases) {
        RunResult run = run_ka_vex(board.dir.path, arguments);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(shows(run.output, banner_screen() + usage(word)));
    }
    EXPECT_TRUE(untouched(before));
}

}  // namespace
