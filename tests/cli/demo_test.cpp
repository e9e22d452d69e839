// The demo tool that `./build.sh demo` runs: it writes the demo board, small or large, into a
// folder it creates or clears of an earlier run's files, fails with one line and exit code 1
// when it cannot, and tells what a pack did to each message.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "temp_dir.h"

namespace {

struct DemoRun {
    int exit_code = -1;
    std::string output;
    std::string errors;
};

std::string file_text(const std::string& path) {
    Bytes bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

// Runs the built demo tool with the arguments in the folder, both output streams captured.
DemoRun run_demo(const std::string& directory, const std::vector<std::string>& arguments) {
    ScopedTempDir capture;
    std::string out_path = capture.file("out");
    std::string err_path = capture.file("err");
    pid_t child = fork();
    if (child == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        std::vector<char*> argv{const_cast<char*>(KA_VEX_DEMO_BINARY)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(KA_VEX_DEMO_BINARY, argv.data());
        _exit(127);
    }
    DemoRun run;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    }
    run.output = file_text(out_path);
    run.errors = file_text(err_path);
    return run;
}

// What a pack does to message n of the demo board, which repeats a mix of 30 so that every
// rule and the tag cut meet several messages: every 4th is killed, every 6th from the first is
// private and received, every 5th is more than 400 days old, every 3rd carries tags. Each rule
// is checked only when the pack's words give it; limit_dropped says that the limit M took it.
std::string expected_fate(int64_t n, bool purge, bool limit_dropped) {
    int64_t shape = (n - 1) % 30 + 1;
    if (purge && shape % 4 == 0) {
        return "dropped by S: killed";
    }
    if (purge && shape % 6 == 1) {
        return "dropped by P: received";
    }
    if (purge && shape % 5 == 0) {
        return "dropped by D: older than 365 days";
    }
    if (limit_dropped) {
        return "dropped by M: over the limit of 5";
    }
    return shape % 3 == 0 ? "kept, cut at a tag" : "kept";
}

// The number at the start of each message line of a comparison, checked in turn against the
// expected fate at the line's end; the summary lines after them are returned.
std::string check_fates(const std::string& comparison, int64_t messages, bool purge,
                        int64_t limit) {
    std::istringstream lines(comparison);
    std::string line;
    std::getline(lines, line);  // the heading
    std::getline(lines, line);  // the column heads
    // With the limit, the oldest of the messages S, P and D leave are dropped until 5 are left.
    int64_t survivors = 0;
    for (int64_t n = 1; n <= messages; ++n) {
        survivors += expected_fate(n, purge, false).starts_with("kept") ? 1 : 0;
    }
    int64_t over_limit = limit < 0 ? 0 : std::max<int64_t>(0, survivors - limit);
    for (int64_t n = 1; n <= messages; ++n) {
        SCOPED_TRACE("message " + std::to_string(n));
        if (!std::getline(lines, line)) {
            ADD_FAILURE() << "the comparison ends before message " << n;
            return "";
        }
        std::istringstream fields(line);
        int64_t number = 0;
        fields >> number;
        EXPECT_EQ(number, n);
        bool kept_by_rules = expected_fate(n, purge, false).starts_with("kept");
        std::string fate = expected_fate(n, purge, kept_by_rules && over_limit > 0);
        over_limit -= kept_by_rules && over_limit > 0 ? 1 : 0;
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), fate.size() + 2)), "  " + fate);
    }
    return {std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>()};
}

// The tool's line for a board it wrote: the base with its messages and blocks, then the index
// and the tags file.
Said wrote_line(int64_t messages, int64_t blocks) {
    return piped({"Wrote",
                  {"board/DEMO", std::to_string(messages) + " messages",
                   std::to_string(blocks) + " blocks", "DEMO.NDX", "TAGS.KOR"}});
}

// The comparison's two summary lines: how many each rule dropped (M only when given, -1 not),
// how many were kept and cut, and the blocks before and after with the bytes reclaimed.
Screen summary_lines(int64_t s, int64_t p, int64_t d, int64_t m, int64_t kept, int64_t cut,
                     int64_t blocks_before, int64_t blocks_after) {
    std::vector<std::string> dropped = {std::to_string(s) + " by S", std::to_string(p) + " by P",
                                        std::to_string(d) + " by D"};
    if (m >= 0) {
        dropped.push_back(std::to_string(m) + " by M");
    }
    dropped.push_back("kept " + std::to_string(kept));
    dropped.push_back(std::to_string(cut));
    return Screen(piped({"Dropped", dropped})) +
           piped({"blocks",
                  {std::to_string(blocks_before), std::to_string(blocks_after),
                   std::to_string((blocks_before - blocks_after) * k_block_size)}});
}

TEST(Demo, MakesItsFolderAndTellsWhatThePackDidToEachMessage) {
    struct Case {
        const char* what;
        std::vector<std::string> words;  // of the pack and of the comparison
        int64_t limit;                   // the M given, or -1
        const char* report;              // the report's tail from the counts on
        Screen summary;                  // the comparison's last two lines
    };
    const Case cases[] = {
        {"the rules of ./build.sh demo",
         {"s", "p", "d365"},
         -1,
         "Killed Messages  Purged     : 7\r\n"
         "Private/Received Purged     : 5\r\n"
         "Aged Messages    Purged     : 4\r\n"
         "Total Space      Reclaimed  : 6656\r\n",
         // 52 blocks of 128 bytes go: the three rules drop 16 messages and six texts are cut.
         summary_lines(7, 5, 4, -1, 14, 6, 91, 39)},
        {"the limit after the rules, words in upper case",
         {"S", "P", "D365", "M5"},
         5,
         "Killed Messages  Purged     : 7\r\n"
         "Private/Received Purged     : 5\r\n"
         "Aged Messages    Purged     : 4\r\n"
         "Limit Messages   Purged     : 9\r\n"
         "Total Space      Reclaimed  : 9856\r\n",
         summary_lines(7, 5, 4, 9, 5, 1, 91, 14)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ScopedTempDir dir;
        std::string board = dir.file("board");

        DemoRun made = run_demo(dir.path, {"make", "board"});

        EXPECT_EQ(made.exit_code, 0);
        EXPECT_TRUE(shows(made.output, wrote_line(30, 91)));
        EXPECT_EQ(made.errors, "");
        ASSERT_EQ(list_files(board), (std::vector<std::string>{"DEMO", "DEMO.NDX", "TAGS.KOR"}));
        EXPECT_EQ(run_ka_vex(board, {"DEMO", "--check"}).exit_code, 0);

        std::vector<std::string> pack_words{"DEMO"};
        pack_words.insert(pack_words.end(), test.words.begin(), test.words.end());
        RunResult pack = run_ka_vex(board, pack_words);
        ASSERT_EQ(pack.exit_code, 0);
        EXPECT_NE(pack.output.find(test.report), std::string::npos) << pack.output;

        std::vector<std::string> arguments{"compare", "DEMO.BAK", "DEMO"};
        arguments.insert(arguments.end(), test.words.begin(), test.words.end());
        DemoRun compared = run_demo(board, arguments);

        EXPECT_EQ(compared.exit_code, 0);
        EXPECT_EQ(compared.errors, "");
        std::string words;
        for (const std::string& word : test.words) {
            words += (words.empty() ? "" : " ") + word;
        }
        // The heading names the words and both bases, the one before first.
        EXPECT_TRUE(says(compared.output.substr(0, compared.output.find('\n')),
                         {"What the pack", {"\"" + words + "\"", "DEMO.BAK", "DEMO"}}))
            << compared.output;
        std::string summary = check_fates(compared.output, 30, true, test.limit);
        EXPECT_TRUE(shows(summary, test.summary));
        if (test.limit < 0) {
            EXPECT_FALSE(says(summary, {" by M"})) << summary;
        }
    }
}

// A large demo base is the small board's mix repeated up to the block count: whole messages
// until the next would not fit, a header that counts them, an index sized for them, and a pack
// that treats each message as its place in the mix says.
TEST(Demo, MakesALargeBaseOfTheBlocksAskedFor) {
    ScopedTempDir dir;
    DemoRun made = run_demo(dir.path, {"make", "board", "5000"});

    ASSERT_EQ(made.exit_code, 0) << made.errors;
    long long messages = 0;
    size_t blocks = 0;
    ASSERT_EQ(std::sscanf(made.output.c_str(), "Wrote board/DEMO (%lld messages in %zu blocks)",
                          &messages, &blocks),
              2)
        << made.output;
    std::string board = dir.file("board");
    Bytes base = read_file(board + "/DEMO");
    EXPECT_EQ(base.size(), blocks * k_block_size);
    // No message of the mix takes more than 5 blocks, so fewer than that are left over.
    EXPECT_LE(blocks, 5000u);
    EXPECT_GT(blocks, 5000u - 5);
    EXPECT_GT(messages, 1000);
    EXPECT_EQ(mbf_field(base, k_high_number_offset), messages);
    EXPECT_EQ(mbf_field(base, k_low_number_offset), 1);
    EXPECT_EQ(mbf_field(base, k_active_count_offset), messages);
    // Four bytes an entry, in whole steps of 4096 bytes; each message's entry points at its
    // header, so the fresh board checks sound.
    size_t index_length = (static_cast<size_t>(messages) * 4 + 4095) / 4096 * 4096;
    Bytes index = read_file(board + "/DEMO.NDX");
    EXPECT_EQ(index.size(), index_length);
    EXPECT_EQ(index_entry(index, 1), 2);  // message 1 right after the base header
    EXPECT_LT(index_entry(index, 4), 0);  // every 4th is killed: its entry is negative
    RunResult checked = run_ka_vex(board, {"DEMO", "--check"});
    EXPECT_EQ(checked.exit_code, 0);
    EXPECT_TRUE(ends_saying(checked.output, sound_line("DEMO")));

    ASSERT_EQ(run_ka_vex(board, {"DEMO", "s", "p", "d365"}).exit_code, 0);
    DemoRun compared = run_demo(board, {"compare", "DEMO.BAK", "DEMO", "s", "p", "d365"});
    EXPECT_EQ(compared.exit_code, 0);
    size_t counts[5] = {0, 0, 0, 0, 0};  // S, P, D, kept, cut
    for (int64_t n = 1; n <= messages; ++n) {
        std::string fate = expected_fate(n, true, false);
        counts[fate.starts_with("dropped by S")   ? 0
               : fate.starts_with("dropped by P") ? 1
               : fate.starts_with("dropped by D") ? 2
                                                  : 3] += 1;
        counts[4] += fate == "kept, cut at a tag" ? 1 : 0;
    }
    EXPECT_TRUE(check_fates(compared.output, messages, true, -1)
                    .starts_with("Dropped " + std::to_string(counts[0]) + " by S, " +
                                 std::to_string(counts[1]) + " by P, " + std::to_string(counts[2]) +
                                 " by D; kept " + std::to_string(counts[3]) + ", " +
                                 std::to_string(counts[4]) + " of them cut at a tag.\n"));
}

// make over a folder where a demo was packed, or a pack was cut off: the backups, every
// temporary name of a pack and the board's names in another letter case go, other files stay,
// and a pack then finds the fresh board alone.
TEST(Demo, MakeClearsWhatAnEarlierDemoOrPackLeft) {
    ScopedTempDir dir;
    std::string board = dir.file("board");
    ASSERT_EQ(run_demo(dir.path, {"make", "board"}).exit_code, 0);
    ASSERT_EQ(run_ka_vex(board, {"DEMO", "s", "p", "d365"}).exit_code, 0);
    // A pack cut off while the base had its backup as a second name.
    std::filesystem::remove(board + "/DEMO.BAK");
    std::filesystem::create_hard_link(board + "/DEMO", board + "/DEMO.BAK");
    for (const char* name : {"DEMO.ka-vex-tmp", "DEMO.NDX.ka-vex-tmp", "DEMO.BAK.ka-vex-tmp",
                             "tags.kor", "demo.ndx", "OTHER.BAK", "NOTES.ka-vex-tmp"}) {
        write_file(board + "/" + name, {'x'});
    }

    DemoRun made = run_demo(dir.path, {"make", "board"});

    EXPECT_EQ(made.exit_code, 0);
    // Every name it removed, in order, and no other; then the board it wrote.
    const std::vector<std::string> removed = {
        "DEMO.BAK",        "DEMO.BAK.ka-vex-tmp", "DEMO.BDX", "DEMO.NDX.ka-vex-tmp",
        "DEMO.ka-vex-tmp", "DEMO.ka-vex-undo",    "demo.ndx", "tags.kor"};
    std::vector<std::string> named = {"board"};
    named.insert(named.end(), removed.begin(), removed.end());
    EXPECT_TRUE(shows(made.output, Screen(piped({"Removed", named})) + wrote_line(30, 91)));
    // The names stand alone after the colon, no other among them.
    std::string list;
    for (const std::string& name : removed) {
        list += (list.empty() ? "" : " ") + name;
    }
    EXPECT_TRUE(made.output.substr(0, made.output.find('\n')).ends_with(": " + list))
        << made.output;
    EXPECT_EQ(made.errors, "");
    EXPECT_EQ(list_files(board), (std::vector<std::string>{"DEMO", "DEMO.NDX", "NOTES.ka-vex-tmp",
                                                           "OTHER.BAK", "TAGS.KOR"}));
    RunResult pack = run_ka_vex(board, {"DEMO", "s", "p", "d365"});
    EXPECT_EQ(pack.exit_code, 0);
    std::string report = report_screen(7, 5, 4, 6656);
    ASSERT_GE(pack.output.size(), report.size());
    EXPECT_EQ(pack.output.substr(pack.output.size() - report.size()), report);
}

// The command lines of the tool: --help on standard output with exit code 0; a slip in the
// words or the block count is a usage error (exit code 2), never a rule left out or a wrong
// base.
TEST(Demo, CommandLine) {
    const std::string usage =
        "usage: ka-vex-demo make FOLDER [BLOCKS] | show BASE | compare OLD NEW [OPTION]...\n";
    // The tool's line for a word that no pack takes, and for a block count out of its range.
    auto not_an_option = [](const char* word) {
        return piped({"not an option", {word}, "ka-vex-demo: "});
    };
    auto block_count = [](const char* word) {
        return piped({"block count", {"91", "16777216", word}, "ka-vex-demo: "});
    };
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        std::vector<Said> error;  // the line before the usage line, if any
    };
    const Case cases[] = {
        {{"compare", "DEMO.BAK", "DEMO", "x"}, 2, {not_an_option("x")}},
        // "d 30" is a bare D (0 days) and a word that is no option.
        {{"compare", "DEMO.BAK", "DEMO", "d", "30"}, 2, {not_an_option("30")}},
        {{"compare", "DEMO.BAK", "DEMO", "m"}, 2, {not_an_option("m")}},
        {{"make", "board", "90"}, 2, {block_count("90")}},
        {{"make", "board", "16777217"}, 2, {block_count("16777217")}},
        {{"make", "board", "5k"}, 2, {block_count("5k")}},
        {{}, 2, {}},
        {{"make"}, 2, {}},
        {{"help"}, 2, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.empty() ? "no arguments" : test.arguments.back());
        ScopedTempDir dir;
        DemoRun run = run_demo(dir.path, test.arguments);
        EXPECT_EQ(run.exit_code, test.exit_code);
        EXPECT_EQ(run.output, "");
        Screen errors;
        for (const Said& line : test.error) {
            errors += line;
        }
        EXPECT_TRUE(shows(run.errors, errors + usage));
        EXPECT_EQ(list_files(dir.path), std::vector<std::string>{});
    }

    // Every other option of a pack is taken, even where it changes nothing in what becomes of a
    // message, and a bare D is 0 days.
    ScopedTempDir dir;
    ASSERT_EQ(run_demo(dir.path, {"make", "board"}).exit_code, 0);
    std::string board = dir.file("board");
    DemoRun compared =
        run_demo(board, {"compare", "DEMO", "DEMO", "n", "NoIndex", "--DRY-RUN", "D"});
    EXPECT_EQ(compared.exit_code, 0) << compared.errors;
    EXPECT_NE(compared.output.find("Dropped 0 by S, 0 by P, 0 by D; kept 30, 0 of them cut"),
              std::string::npos)
        << compared.output;

    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        DemoRun run = run_demo(dir.path, {help});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(run.output.starts_with(usage)) << run.output;
        EXPECT_NE(run.output.find("S, P, Dnn, Mnn, N, NOINDEX, --dry-run"), std::string::npos);
    }
}

// A folder the demo cannot write into: each case ends with one line on standard error, exit
// code 1 and no claim that anything was written.
TEST(Demo, MakeThatCannotWriteSaysWhyInOneLine) {
    struct Case {
        const char* what;
        const char* folder;
        Said error;  // after "ka-vex-demo: ": what failed, the name, the system's reason
    };
    const Case cases[] = {
        {"parent folder missing",
         "missing/board",
         {"cannot create", {"missing/board", "No such file or directory"}}},
        {"the folder is a file", "plain", {"is not a folder", {"plain"}}},
        {"the base name is a folder",
         "base_is_folder",
         {"cannot write", {"base_is_folder/DEMO", "Is a directory"}}},
        // A full disk shows only when the buffered bytes go out at the close.
        {"disk full", "full", {"cannot write", {"full/DEMO", "No space left on device"}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        if (std::string(test.folder) == "full" &&
            !std::filesystem::is_character_file("/dev/full")) {
            continue;  // no full device to stand for a full disk
        }
        ScopedTempDir dir;
        write_file(dir.file("plain"), {'x'});
        std::filesystem::create_directories(dir.file("base_is_folder/DEMO"));
        std::filesystem::create_directory(dir.file("full"));
        std::filesystem::create_symlink("/dev/full", dir.file("full/DEMO"));

        DemoRun run = run_demo(dir.path, {"make", test.folder});

        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.output, "");
        Said error = piped(test.error);
        error.begins = "ka-vex-demo: ";
        EXPECT_TRUE(shows(run.errors, error));
        EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    }
}

}  // namespace
