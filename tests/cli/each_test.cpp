// ka-vex --each LIST: every base of a list file packed by a run of its own, one outcome line per
// base on standard output, and a list that cannot be taken as it stands refused before any base
// is packed.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "console/runtime_error.h"
#include "console/utilities.h"
#include "damaged_bases.h"
#include "driver/each_run.h"
#include "fileio/file_query.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

// The outcome lines of standard output, each without its date and time; the date and time are
// checked for their form on the way.
std::vector<std::string> outcome_lines(const std::string& out) {
    static const std::regex line("ka-vex: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)");
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        std::string text = out.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? out.size() : end + 1;
        std::smatch match;
        if (text.rfind("ka-vex: ", 0) == 0) {
            EXPECT_TRUE(std::regex_match(text, match, line)) << text;
            lines.push_back(match.size() > 1 ? match[1].str() : text);
        }
    }
    return lines;
}

// The refusal of the list named as the command gives it, after the lines that say why.
Said list_refused_line(const std::string& list) {
    return on_stderr({"list is refused", {}}, list);
}

// A board folder with its tags file and, below it, the bases of the list.
struct ListBoard {
    ListBoard() { write_text_file(dir.file("TAGS.KOR"), tags_text({"--- tag"})); }
    ScopedTempDir dir;
    // A sound base (the small board) as folder/msgs with its index.
    void sound_base(const std::string& folder) const {
        ::mkdir(dir.file(folder).c_str(), 0755);
        write_small_board(dir.file(folder));
    }
    void list(const std::string& text) const { write_text_file(dir.file("bases"), text); }
};

TEST(EachList, PacksTheSoundBaseAndNamesEveryOtherWithItsExitCode) {
    for (bool dry_run : {false, true}) {
        SCOPED_TRACE(dry_run ? "dry run" : "pack");
        ListBoard board;
        board.sound_base("a b");
        board.sound_base("b");
        ::unlink(board.dir.file("b/msgs.ndx").c_str());  // a base without its index
        ::mkdir(board.dir.file("c").c_str(), 0755);
        write_text_file(board.dir.file("c/notes"), "Some notes, no message base.\r\n");
        board.list(
            "# the board's bases\r\n\"a b/msgs\" s\r\n\r\nb/msgs s p\r\n  c/notes noindex\r\n");
        FolderBefore b_before = folder_before(board.dir.file("b"));
        FolderBefore c_before = folder_before(board.dir.file("c"));
        FolderBefore a_before = folder_before(board.dir.file("a b"));
        std::vector<std::string> arguments = {"--each", "bases"};
        if (dry_run) {
            arguments.push_back("--dry-run");
        }

        SplitRun run = run_split(board.dir.path, arguments);

        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        EXPECT_TRUE(outcomes_are(outcome_lines(run.out),
                                 {outcome_line("\"a b/msgs\"", 0, dry_run),
                                  outcome_line("b/msgs", 1), outcome_line("c/notes", 1)}));
        // The run's own counts stand in the log before its outcome line.
        size_t counts = run.out.find("Killed Messages  Purged     : 1\n");
        EXPECT_LT(counts, run.out.find("\"a b/msgs\": ")) << run.out;
        // Each error names its base as the list writes it.
        // The missing index is named in the run's line (in whatever letter case a run shows
        // its files).
        size_t missing = run.err.find("ka-vex: b/msgs: Unable to find : ");
        ASSERT_NE(missing, std::string::npos) << run.err;
        std::string named =
            run.err.substr(missing + 33, run.err.find('\n', missing) - missing - 33);
        upper_case(named);
        EXPECT_EQ(named, "B/MSGS.NDX") << run.err;
        EXPECT_NE(run.err.find("ka-vex: c/notes: "), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("ka-vex: a b/msgs: "), std::string::npos) << run.err;
        EXPECT_TRUE(untouched(b_before));
        EXPECT_TRUE(untouched(c_before));
        if (dry_run) {
            EXPECT_TRUE(untouched(a_before));
        } else {
            EXPECT_TRUE(same_bytes(read_file(board.dir.file("a b/msgs.bak")), small_board().base));
            EXPECT_FALSE(same_bytes(read_file(board.dir.file("a b/msgs")), small_board().base));
        }
    }
}

TEST(EachList, AllSoundEndsWithZero) {
    ListBoard board;
    board.sound_base("a");
    board.sound_base("b");
    board.list("a/msgs s\nb/msgs D30 N\n");

    SplitRun run = run_split(board.dir.path, {"--quiet", "--each", "bases"});

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(outcomes_are(outcome_lines(run.out),
                             {outcome_line("a/msgs", 0), outcome_line("b/msgs", 0)}));
    EXPECT_TRUE(file_exists(board.dir.file("a/msgs.bak")));
    EXPECT_FALSE(file_exists(board.dir.file("b/msgs.bak"))) << "N deleted the backups";
}

// A damaged base among sound ones: it is packed, its line says so, its old files stay as the
// backups (with N too), and the list ends with damage's own code.
TEST(EachList, ADamagedBaseEndsTheListWithTheDamagesCode) {
    ListBoard board;
    board.sound_base("a");
    ::mkdir(board.dir.file("tech").c_str(), 0755);
    LongCountBase damaged = long_count_base(date_days_ago(10));
    write_file(board.dir.file("tech/msgs"), damaged.base);
    write_file(board.dir.file("tech/msgs.ndx"), damaged.index);
    board.list("a/msgs s\ntech/msgs s p d365 n\n");

    SplitRun run = run_split(board.dir.path, {"--each", "bases"});

    EXPECT_EQ(run.exit_code, k_exit_damage_kept) << run.out << run.err;
    EXPECT_TRUE(
        outcomes_are(outcome_lines(run.out),
                     {outcome_line("a/msgs", 0), outcome_line("tech/msgs", k_exit_damage_kept)}));
    EXPECT_TRUE(same_bytes(read_file(board.dir.file("tech/msgs.bak")), damaged.base));
    EXPECT_TRUE(same_bytes(read_file(board.dir.file("tech/msgs.bdx")), damaged.index));
}

struct RefusedCase {
    const char* line;   // the second line of the list, after a sound base
    Said why;           // the refusal after "line 2: "
    const char* named;  // how its not-packed line names the line's base
};

TEST(EachList, ALineThatCannotBeTakenRefusesTheListBeforeAnyPack) {
    for (const RefusedCase& c : {
             RefusedCase{"\"b/msgs s", {"double quote is not closed"}, "line 2"},
             RefusedCase{
                 "b/ms\"gs s", {"double quote stands inside a word", {"b/ms\"gs"}}, "line 2"},
             RefusedCase{"\"b/msgs\"s", {"goes on after its closing double quote"}, "line 2"},
             RefusedCase{"\"\" s", {"double quotes holds nothing"}, "line 2"},
             RefusedCase{"b/msgs\x01 s", {"control character"}, "line 2"},
             RefusedCase{"--dry-run b/msgs", {"begins with an option", {"--dry-run"}}, "line 2"},
             RefusedCase{"b/msgs --undo", {"not an option of a pack", {"--undo"}}, "b/msgs"},
             RefusedCase{"b/msgs --CHECK", {"not an option of a pack", {"--CHECK"}}, "b/msgs"},
             RefusedCase{"b/msgs --each", {"not an option of a pack", {"--each"}}, "b/msgs"},
             RefusedCase{"b/msgs --help", {"not an option of a pack", {"--help"}}, "b/msgs"},
             RefusedCase{
                 "b/msgs sp", {"not an option of a pack", {"sp"}}, "b/msgs"},  // ignored by one run
             RefusedCase{"b/msgs --force", {"not an option of a pack", {"--force"}}, "b/msgs"},
             RefusedCase{
                 "b/msgs d3x", {"", {"d3x"}, "Error in Purge Days Specification"}, "b/msgs"},
             RefusedCase{"b/msgs d 30", {"days go with their D", {"d30", "d 30"}}, "b/msgs"},
         }) {
        SCOPED_TRACE(c.line);
        ListBoard board;
        board.sound_base("a");
        board.sound_base("b");
        board.list("a/msgs s\n" + std::string(c.line) + "\n");
        FolderBefore before = folder_before(board.dir.file("a"));

        SplitRun run = run_split(board.dir.path, {"--each", "bases"});

        EXPECT_EQ(run.exit_code, 1);
        Said why = c.why;
        why.begins = "line 2: " + why.begins;
        EXPECT_TRUE(shows(run.err, on_stderr(why, "bases") + list_refused_line("bases")));
        EXPECT_TRUE(outcomes_are(outcome_lines(run.out),
                                 {not_packed_line("a/msgs"), not_packed_line(c.named)}));
        EXPECT_TRUE(untouched(before));
    }
}

TEST(EachList, WithoutTheTagsFileNothingIsPacked) {
    ListBoard board;
    board.sound_base("a");
    ::unlink(board.dir.file("TAGS.KOR").c_str());
    board.list("a/msgs s\n");
    FolderBefore before = folder_before(board.dir.file("a"));

    SplitRun run = run_split(board.dir.path, {"--each", "bases"});

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(shows(
        run.err, on_stderr(no_tags_line(board.dir.path), "bases") + list_refused_line("bases")));
    EXPECT_TRUE(untouched(before));
}

TEST(EachList, TheSameBaseUnderTwoSpellingsIsRefused) {
    struct Spelling {
        const char* first;
        const char* second;
    };
    for (const Spelling& c : {
             Spelling{"a/msgs", "./A//MSGS"},      // letter case and a dot: the same inode
             Spelling{"a/msgs", "link"},           // a link to it
             Spelling{"z/none", "z/../Z/./none"},  // no such file: the same path from the root
         }) {
        SCOPED_TRACE(c.second);
        ListBoard board;
        board.sound_base("a");
        ASSERT_EQ(::symlink("a/msgs", board.dir.file("link").c_str()), 0);
        board.list(std::string(c.first) + " s\n\n" + c.second + " p\n");
        FolderBefore before = folder_before(board.dir.file("a"));

        SplitRun run = run_split(board.dir.path, {"--each", "bases"});

        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(says(run.err.substr(0, run.err.find('\n')),
                         on_stderr({"same base as line", {"1", c.second}, "line 3: "}, "bases")));
        EXPECT_TRUE(untouched(before));
    }
}

TEST(EachList, TheCommandLineTakesTheListAndNothingElse) {
    struct CommandCase {
        std::vector<std::string> arguments;
        Said err;
    };
    const Said no_list = piped({"needs the name of a list file", {"--each"}, "ka-vex: "});
    // The count of --jobs: digits alone, 1 to the most.
    auto jobs_line = [](const char* word) {
        return on_stderr({"needs a count", {"--jobs", "1", "32", word}}, "bases");
    };
    for (const CommandCase& c : {
             CommandCase{{"--each"}, no_list},
             CommandCase{{"--each", "--dry-run", "bases"}, no_list},
             CommandCase{{"--each", "bases", "s"},
                         on_stderr({"words are in the list",
                                    {"--each", "--dry-run", "--jobs N", "--quiet", "s"}},
                                   "bases")},
             CommandCase{{"--each", "missing"},
                         on_stderr({"", {"missing"}, "Unable to find : "}, "missing")},
             CommandCase{{"--each", "bases", "--jobs"}, jobs_line("--jobs")},
             CommandCase{{"--each", "bases", "--jobs", "0"}, jobs_line("0")},
             CommandCase{{"--each", "bases", "--jobs", "33"}, jobs_line("33")},
             CommandCase{{"--each", "bases", "--JOBS", "-2"}, jobs_line("-2")},
         }) {
        SCOPED_TRACE(c.arguments.back());
        ListBoard board;
        board.sound_base("a");
        board.list("a/msgs\n");
        FolderBefore before = folder_before(board.dir.file("a"));

        SplitRun run = run_split(board.dir.path, c.arguments);

        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(shows(run.err, c.err));
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(untouched(before));
    }
}

// A list run started with its output in pipes, read as it comes.
struct LiveRun {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    std::string out;
    std::string err;
};

LiveRun start_live(const std::string& directory, const std::vector<std::string>& arguments) {
    int out_pipe[2];
    int err_pipe[2];
    EXPECT_EQ(::pipe(out_pipe), 0);
    EXPECT_EQ(::pipe(err_pipe), 0);
    LiveRun run;
    run.pid = ::fork();
    if (run.pid == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(250);
        }
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv = {const_cast<char*>("ka-vex")};
        for (std::string& argument : copies) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        ::execv(KA_VEX_BINARY, argv.data());
        ::_exit(252);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    run.out_fd = out_pipe[0];
    run.err_fd = err_pipe[0];
    return run;
}

// Reads both pipes until standard output holds the text (true) or both pipes are closed or 30
// seconds have passed (false).
bool read_until(LiveRun& run, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.empty() || run.out.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (run.out_fd < 0 && run.err_fd < 0)) {
            return false;
        }
        pollfd fds[2] = {{run.out_fd, POLLIN, 0}, {run.err_fd, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return false;
        }
        int* fd_of[2] = {&run.out_fd, &run.err_fd};
        std::string* into[2] = {&run.out, &run.err};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got <= 0) {
                ::close(*fd_of[i]);
                *fd_of[i] = -1;
            } else {
                into[i]->append(chunk, static_cast<size_t>(got));
            }
        }
    }
    return true;
}

int wait_exit_code(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A signal to the list, one base at a time, while its first base waits for a node's LOCKED
// mark: the wait is the run under way, seen on standard output before the signal is sent.
TEST(EachList, ASignalStopsTheListAndTheBasesNotReachedAreNamed) {
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        ListBoard board;
        board.sound_base("a");
        board.sound_base("b");
        Bytes marked = small_board().base;
        std::copy_n("LOCKED", 6, marked.begin() + 16);
        write_file(board.dir.file("a/msgs"), marked);
        board.list("a/msgs s\nb/msgs s\nc/msgs\n");
        FolderBefore a_before = folder_before(board.dir.file("a"));
        FolderBefore b_before = folder_before(board.dir.file("b"));

        LiveRun run = start_live(board.dir.path, {"--each", "bases", "--jobs", "1"});
        bool waiting = read_until(run, "Waiting while a node of the board marks the base LOCKED");
        ::kill(run.pid, signal_number);
        read_until(run, "");
        int exit_code = wait_exit_code(run.pid);

        ASSERT_TRUE(waiting) << run.out << run.err;
        EXPECT_EQ(exit_code, k_exit_signal_base + signal_number) << run.err;
        EXPECT_TRUE(outcomes_are(
            outcome_lines(run.out),
            {outcome_line("a/msgs", k_exit_signal_base + signal_number),
             not_packed_line("b/msgs", signal_number), not_packed_line("c/msgs", signal_number)}));
        EXPECT_TRUE(untouched(a_before));
        EXPECT_TRUE(untouched(b_before));
    }
}

// A signal to a list at 4 jobs while its first four bases wait for a node's LOCKED mark: each of
// the four gets it and ends as a stopped run does, their lines come out base by base, and the
// two bases not started are named.
TEST(EachList, ASignalReachesEveryBaseUnderWay) {
    ListBoard board;
    Bytes marked = small_board().base;
    std::copy_n("LOCKED", 6, marked.begin() + 16);
    std::vector<FolderBefore> before;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        board.sound_base(name);
        if (std::string("abcd").find(name[0]) != std::string::npos) {
            write_file(board.dir.file(std::string(name) + "/msgs"), marked);
        }
        before.push_back(folder_before(board.dir.file(name)));
    }
    board.list("a/msgs s\nb/msgs s\nc/msgs s\nd/msgs s\ne/msgs s\nf/msgs s\n");

    LiveRun run = start_live(board.dir.path, {"--each", "bases", "--jobs", "4"});
    bool waiting = read_until(run, "Waiting while a node of the board marks the base LOCKED");
    ::usleep(500'000);  // b, c and d, started with a, reach their wait too
    ::kill(run.pid, SIGTERM);
    read_until(run, "");
    int exit_code = wait_exit_code(run.pid);

    ASSERT_TRUE(waiting) << run.out << run.err;
    EXPECT_EQ(exit_code, 143) << run.err;
    std::vector<std::string> lines = outcome_lines(run.out);
    ASSERT_EQ(lines.size(), 6U) << run.out;
    EXPECT_TRUE(says(lines[0], outcome_line("a/msgs", 143)));
    for (size_t i = 1; i < 4; ++i) {
        // A run the signal reached before its handler stood was killed by it: as true a line.
        std::string shown = std::string(1, static_cast<char>('a' + i)) + "/msgs";
        EXPECT_TRUE(says(lines[i], outcome_line(shown, 143)) ||
                    says(lines[i], outcome_line(shown, 143, false, SIGTERM)))
            << lines[i];
    }
    EXPECT_TRUE(says(lines[4], not_packed_line("e/msgs", SIGTERM)));
    EXPECT_TRUE(says(lines[5], not_packed_line("f/msgs", SIGTERM)));
    // Each base's lines stand between the outcome line of the base before it and its own.
    size_t at = 0;
    for (const char* name : {"a/msgs", "b/msgs", "c/msgs", "d/msgs"}) {
        size_t outcome = run.out.find(std::string(" ") + name + ": ", at);
        ASSERT_NE(outcome, std::string::npos) << run.out;
        if (lines[static_cast<size_t>(name[0] - 'a')].find("stopped") != std::string::npos) {
            size_t wait = run.out.find("Waiting while a node", at);
            EXPECT_LT(wait, outcome) << name << "\n" << run.out;
        }
        at = outcome;
    }
    for (const FolderBefore& folder : before) {
        EXPECT_TRUE(untouched(folder));
    }
}

TEST(EachList, ReadsPathsWordsAndLineNumbers) {
    BaseList list = each_read_list(
        "# comment\n"
        "\n"
        "   \t\n"
        "main/msgs S P D30 N\r\n"
        "\t\"the lounge/msgs\"\tnoindex  m500 \n"
        "  # an indented comment\n"
        "last/msgs");
    ASSERT_TRUE(list.refusals.empty()) << each_refusal_text(list.refusals[0]);
    ASSERT_EQ(list.bases.size(), 3u);
    EXPECT_EQ(list.bases[0].path, "main/msgs");
    EXPECT_EQ(list.bases[0].words, (std::vector<std::string>{"S", "P", "D30", "N"}));
    EXPECT_EQ(list.bases[0].line_number, 4);
    EXPECT_EQ(list.bases[1].path, "the lounge/msgs");
    EXPECT_EQ(list.bases[1].words, (std::vector<std::string>{"noindex", "m500"}));
    EXPECT_EQ(list.bases[1].line_number, 5);
    EXPECT_EQ(list.bases[2].path, "last/msgs");
    EXPECT_TRUE(list.bases[2].words.empty());
    EXPECT_EQ(list.bases[2].line_number, 7);
    EXPECT_EQ(each_shown_path(list.bases[1].path), "\"the lounge/msgs\"");
}

TEST(EachList, TheListExitCodeAndEachOutcome) {
    struct CodeCase {
        std::vector<int> codes;
        int stop_signal;
        int expected;
    };
    constexpr int success = k_exit_success;
    constexpr int fatal = k_exit_stop;
    constexpr int unfinished = k_exit_packed_unfinished;
    constexpr int unreported = k_exit_packed_unreported;
    constexpr int damaged = k_exit_damage_kept;
    constexpr int killed = k_exit_signal_base + SIGKILL;
    constexpr int terminated = k_exit_signal_base + SIGTERM;
    for (const CodeCase& c : {
             CodeCase{{}, 0, success}, CodeCase{{success, success}, 0, success},
             CodeCase{{success, unreported}, 0, unreported},
             // the commit to complete outweighs the report
             CodeCase{{unreported, unfinished, success}, 0, unfinished},
             CodeCase{{unfinished, fatal, success}, 0, fatal},  // a failure outweighs both
             // damage found outweighs a clean pack, and the commit and the report outweigh it
             CodeCase{{success, damaged}, 0, damaged},
             CodeCase{{damaged, unreported}, 0, unreported},
             CodeCase{{damaged, unfinished, unreported}, 0, unfinished},
             CodeCase{{damaged, fatal}, 0, fatal},
             CodeCase{{success, 5}, 0, fatal},                 // a run-time error is a failure
             CodeCase{{success, k_exit_no_memory}, 0, fatal},  // so is no memory
             CodeCase{{killed}, 0, fatal},  // and a run killed by a signal of its own
             CodeCase{{fatal, terminated}, SIGTERM, terminated},  // the signal to the list wins
         }) {
        EXPECT_EQ(each_list_exit_code(c.codes, c.stop_signal), c.expected);
    }
    struct WordsCase {
        int code;
        int killed_by;
        bool dry_run;
        const char* words;
    };
    for (const WordsCase& c : {
             WordsCase{k_exit_success, 0, false, "packed"},
             WordsCase{k_exit_success, 0, true, "dry run done, nothing changed"},
             WordsCase{k_exit_stop, 0, false, "stopped with an error"},
             WordsCase{k_exit_damage_kept, 0, false,
                       "packed, damage found, the old files kept as the backups"},
             WordsCase{5, 0, false, "run-time error 5"},
             WordsCase{k_exit_packed_unfinished, 0, false,
                       "packed, the next run completes the commit"},
             WordsCase{k_exit_packed_unreported, 0, false, "packed, the report could not be shown"},
             WordsCase{k_exit_no_memory, 0, false, "out of memory"},
             WordsCase{127, 0, false, "not started"},
             WordsCase{k_exit_signal_base + SIGINT, 0, false, "stopped by signal 2"},
             WordsCase{k_exit_signal_base + SIGTERM, 0, false, "stopped by signal 15"},
             WordsCase{k_exit_signal_base + SIGKILL, SIGKILL, false, "killed by signal 9"},
             WordsCase{203, 0, false, "run-time error 203"},  // above 128, yet no signal
             WordsCase{k_error_unhandled_exception, 0, false, "run-time error 217"},
         }) {
        EXPECT_EQ(each_outcome_words(c.code, c.killed_by, c.dry_run), c.words) << c.code;
    }
}

// A refused list names, in the order of its lines, every base it did not pack: the bases of the
// lines it took, a base listed twice under both its names, the base of each refused line whose
// path can be read, and a refused line whose path cannot be read by its number.
TEST(EachList, ARefusedListNamesEveryBaseItDidNotPack) {
    ListBoard board;
    board.sound_base("a");
    board.sound_base("b");
    board.list(
        "a/msgs s\n"
        "b/msgs d 30\n"
        "\"c d/msgs s\n"       // a double quote not closed
        "./A/msgs p\n"         // a again
        "--dry-run b/msgs\n"   // an option first
        "\"e f/msgs\" sp\n");  // a word no run takes
    FolderBefore a_before = folder_before(board.dir.file("a"));
    FolderBefore b_before = folder_before(board.dir.file("b"));

    SplitRun run = run_split(board.dir.path, {"--each", "bases"});

    EXPECT_EQ(run.exit_code, 1);
    std::string refused = ": not packed (the list was refused)";
    EXPECT_EQ(outcome_lines(run.out),
              (std::vector<std::string>{"a/msgs" + refused, "b/msgs" + refused, "line 3" + refused,
                                        "./A/msgs" + refused, "line 5" + refused,
                                        "\"e f/msgs\"" + refused}))
        << run.out;
    EXPECT_TRUE(untouched(a_before));
    EXPECT_TRUE(untouched(b_before));
}

// The tags are the same for every base of a list: a list with a dry run shows them once, before
// the first base's lines, and a list of packs alone not at all, as a pack does not.
TEST(EachList, ADryRunOfAListShowsTheTagsOnce) {
    struct Case {
        const char* what;
        const char* list;
        std::vector<std::string> arguments;
        size_t tag_lists;
    } const cases[] = {
        {"the whole list dry", "a/msgs s\nb/msgs p\nc/msgs\n", {"--each", "bases", "--dry-run"}, 1},
        {"one base dry", "a/msgs s\nb/msgs p --dry-run\nc/msgs\n", {"--each", "bases"}, 1},
        {"no base dry", "a/msgs s\nb/msgs p\nc/msgs\n", {"--each", "bases"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListBoard board;
        for (const char* folder : {"a", "b", "c"}) {
            board.sound_base(folder);
        }
        board.list(c.list);

        SplitRun run = run_split(board.dir.path, c.arguments);

        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(outcome_lines(run.out).size(), 3U) << run.out;
        const std::string tag_list = "Tags Read from TAGS.KOR     : 1\n  [--- tag]\n";
        size_t shown = 0;
        for (size_t at = run.out.find("Tags Read"); at != std::string::npos;
             at = run.out.find("Tags Read", at + 1)) {
            ++shown;
        }
        EXPECT_EQ(shown, c.tag_lists) << run.out;
        if (c.tag_lists == 1) {
            EXPECT_EQ(run.out.find(tag_list), 0U) << run.out;
        }
    }
}

// A log that takes both streams keeps each line whole: the lines a base's run writes to standard
// error before its progress line (the files kept aside beside it) come before that line, not
// inside it, however the list reads the two pipes.
TEST(EachList, ALogOfBothStreamsKeepsEveryLineWhole) {
    ListBoard board;
    for (const char* base : {"a", "b", "c"}) {
        board.sound_base(base);
        write_text_file(board.dir.file(std::string(base) + "/msgs.bak.ka-vex-kept"), "kept");
    }
    board.list("a/msgs s\nb/msgs s\nc/msgs s\n");
    for (int round = 0; round < 5; ++round) {
        std::string command =
            "cd '" + board.dir.path + "' && '" + KA_VEX_BINARY + "' --each bases >log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::string log = text_of(board.dir.file("log"));
        for (const char* base : {"a", "b", "c"}) {
            std::string kept = "ka-vex: " + std::string(base) +
                               "/msgs: Kept aside by an earlier run until you delete it : " + base +
                               "/msgs.bak.ka-vex-kept (4 bytes)\nKa-Vexing : " + base + "/msgs\n";
            EXPECT_NE(log.find(kept), std::string::npos) << log;
        }
        for (const char* base : {"a", "b", "c"}) {
            ::unlink(board.dir.file(std::string(base) + "/msgs.bak").c_str());
            ::unlink(board.dir.file(std::string(base) + "/msgs.bdx").c_str());
            ::unlink(board.dir.file(std::string(base) + "/msgs.ka-vex-undo").c_str());
            board.sound_base(base);
        }
    }
}

}  // namespace
