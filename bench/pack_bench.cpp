// Measures a pack against the floor of any pack: a durable copy of the same base file.
//
// 1. Writes a synthetic board with the fixture writer: a base of about 1,000,000 blocks
//    (messages of 1 to 40 blocks, some killed, some received, dates over several years around
//    today, tag lines near the ends of many texts), its index and a tags file.
// 2. Alternately, run after run: puts a fresh copy of the base and index in the work folder
//    (not timed), times "ka-vex BASE S P D30", then times
//    "dd if=BASE of=COPY bs=1M conv=fsync status=none" on the original base file.
// 3. Prints every run, the medians and the ratio pack / copy, for a tags file of 25 tags and
//    again for one of 1 tag, and the pack's peak resident memory beside its index table.
//
//   ka-vex-bench [--runs N] [--blocks N] [--keep] [FOLDER]
//
// FOLDER (default: a fresh folder under the build folder, on the same disk as the build) gets
// a subfolder for the bench files, removed at the end unless --keep is given.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base_writer.h"

#ifndef KA_VEX_BINARY
#error "KA_VEX_BINARY must name the built ka-vex"
#endif
#ifndef KA_VEX_BENCH_DIR
#define KA_VEX_BENCH_DIR "."
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* k_base = "BENCH";
constexpr const char* k_index = "BENCH.NDX";
constexpr size_t k_index_block_bytes = 4096;  // boards preformat the index in blocks of 1024

// Tag lines of a mail network and its mailers; the first is the one of the 1-tag run. Several
// start with bytes that are common in texts (blank, '-', '*'), as real tag lines do.
const std::vector<std::string> k_tags = {
    "--- Relay", " * Origin:", "SEEN-BY:",   "@PATH:",     "@MSGID:",    "@REPLY:",  "--- Netmail",
    " * Via",    "~~~ QWK",    "-!- Tosser", "+ Origin:",  "* Tagline:", ">>> Net:", "@TZUTC:",
    "@CHRS:",    "@PID:",      "@TID:",      "--- Mailer", " + Gate:",   "=== Echo", "::: Hub",
    "* Reader",  "#-# Link",   "%%% Feed",   "^^^ Zone",
};

const std::vector<std::string> k_words = {
    "the",   "board",  "sysop",  "message", "file", "modem", "night", "call",  "door",
    "game",  "upload", "thanks", "for",     "a",    "and",   "to",    "of",    "with",
    "new",   "node",   "reply",  "echo",    "I",    "we",    "you",   "think", "that",
    "is",    "was",    "will",   "next",    "week", "baud",  "line",  "busy",  "again",
    "fixed", "drive",  "backup", "hours",   "menu", "chat",  "local", "area",  "code",
};

struct Options {
    int runs = 5;
    size_t blocks = 1'000'000;
    bool keep = false;
    std::string folder;
};

struct Measure {
    double seconds = 0;
    long max_rss_kib = 0;
    int exit_code = -1;
};

struct Board {
    size_t messages = 0;
    size_t killed = 0;
    size_t received = 0;
    size_t recent = 0;
    size_t tagged_twice = 0;
    size_t tagged_once = 0;
    size_t index_bytes = 0;
    uint64_t base_bytes = 0;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "ka-vex-bench: %s\n", what.c_str());
    std::exit(2);
}

// The block count of a message: mostly short ones, a quarter medium, a few long.
int pick_block_count(std::mt19937& random) {
    int share = std::uniform_int_distribution<int>(1, 100)(random);
    if (share == 1) {
        return 1;  // header only, no text
    }
    if (share <= 71) {
        return std::uniform_int_distribution<int>(2, 8)(random);
    }
    if (share <= 96) {
        return std::uniform_int_distribution<int>(9, 24)(random);
    }
    return std::uniform_int_distribution<int>(25, 40)(random);
}

// Age in days of a message: most of the last 30 days, a quarter over the five years before,
// a few dated ahead by a wrong clock. Negative is in the future.
long pick_age(std::mt19937& random) {
    int share = std::uniform_int_distribution<int>(1, 100)(random);
    if (share <= 70) {
        return std::uniform_int_distribution<long>(0, 30)(random);
    }
    if (share <= 95) {
        return std::uniform_int_distribution<long>(31, 5 * 365)(random);
    }
    return -std::uniform_int_distribution<long>(1, 365)(random);
}

// A text of (blocks - 1) x 128 bytes at most that fills its last block at least partly: lines
// of words ended by the board's line mark E3h, then the tail (tag lines) when it fits.
std::string make_text(std::mt19937& random, int blocks, const std::string& tail) {
    if (blocks <= 1) {
        return {};
    }
    size_t room = static_cast<size_t>(blocks - 1) * k_block_size;
    size_t target = room - std::uniform_int_distribution<size_t>(0, k_block_size - 1)(random);
    bool with_tail = tail.size() + 16 < target;
    size_t body_length = with_tail ? target - tail.size() : target;
    std::string text;
    std::uniform_int_distribution<size_t> word(0, k_words.size() - 1);
    std::uniform_int_distribution<size_t> line_length(30, 75);
    while (text.size() < body_length) {
        size_t line_end = text.size() + line_length(random);
        while (text.size() < line_end) {
            text += k_words[word(random)];
            text += ' ';
        }
        text.back() = '\xE3';
    }
    text.resize(body_length);
    if (with_tail) {
        text += tail;
    }
    text.resize(std::min(text.size(), room));
    return text;
}

std::string tag_line(const std::string& tag, size_t number) {
    return tag + " Board " + std::to_string(number % 97) + " (1:" + std::to_string(number % 500) +
           "/" + std::to_string(number % 31) + ")\xE3";
}

// Writes the base, its index and remembers what the mix holds.
Board write_board(const std::string& folder, size_t total_blocks) {
    std::mt19937 random(20260101);
    std::uniform_int_distribution<int> percent(1, 100);
    std::uniform_int_distribution<size_t> any_tag(0, k_tags.size() - 1);
    const std::string protected_statuses = "#$*+`~";
    const std::string plain_statuses = " -";

    Board board;
    std::vector<MessageSpec> messages;
    std::vector<int64_t> entries;
    size_t blocks_left = total_blocks - 1;  // block 1 is the base header
    const double first_number = 1000;
    double number = first_number;
    int64_t block = 2;
    while (blocks_left > 0) {
        int count = std::min<int>(pick_block_count(random), static_cast<int>(blocks_left));
        if (percent(random) <= 3) {
            number += std::uniform_int_distribution<int>(1, 5)(random);  // numbers gone earlier
        }
        std::string tail;
        int tail_kind = percent(random);
        if (tail_kind <= 45) {
            // The relay's own line, then an origin line: the second is cut off.
            const std::string& first = percent(random) <= 60 ? k_tags[0] : k_tags[any_tag(random)];
            tail = tag_line(first, messages.size()) +
                   tag_line(k_tags[any_tag(random)], messages.size() + 1);
        } else if (tail_kind <= 60) {
            tail = tag_line(k_tags[0], messages.size());
        }
        MessageSpec spec = message(number, make_text(random, count, tail));
        spec.block_count = count;
        long age = pick_age(random);
        spec.date = date_from_today(-age);
        board.recent += age <= 30 ? 1 : 0;
        if (count > 1 && !tail.empty() && spec.text.size() >= tail.size() &&
            spec.text.compare(spec.text.size() - tail.size(), tail.size(), tail) == 0) {
            (tail_kind <= 45 ? board.tagged_twice : board.tagged_once) += 1;
        }
        spec.status = plain_statuses[static_cast<size_t>(percent(random)) % plain_statuses.size()];
        if (percent(random) <= 10) {
            spec.received = "14:05";
            board.received += 1;
            if (percent(random) <= 30) {
                spec.status = protected_statuses[static_cast<size_t>(percent(random)) %
                                                 protected_statuses.size()];
            }
        }
        if (percent(random) <= 8) {
            spec = killed(spec);
            board.killed += 1;
        }
        int64_t slot = static_cast<int64_t>(number - first_number) + 1;
        entries.resize(static_cast<size_t>(slot), 0);
        entries[static_cast<size_t>(slot) - 1] = spec.active_flag == k_active ? block : -block;
        messages.push_back(std::move(spec));
        blocks_left -= static_cast<size_t>(count);
        block += count;
        number += 1;
    }
    Bytes base = build_base(messages);
    if (base.size() != total_blocks * k_block_size) {
        fail("the synthetic base came out " + std::to_string(base.size()) + " bytes long");
    }
    write_file(folder + "/" + k_base, base);
    size_t index_length = (entries.size() * k_index_entry_size + k_index_block_bytes - 1) /
                          k_index_block_bytes * k_index_block_bytes;
    write_file(folder + "/" + k_index, index_bytes(entries, index_length));
    board.messages = messages.size();
    board.index_bytes = index_length;
    board.base_bytes = base.size();
    return board;
}

void sync_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) {
        fail("cannot sync " + path + ": " + std::strerror(errno));
    }
    ::close(fd);
}

// Replaces the work folder's base and index with fresh copies of the originals and puts them
// on disk, so that no write-back of them falls into a timed run.
void restore_base(const std::string& original, const std::string& work) {
    for (const char* name : {"BENCH", "BENCH.NDX", "BENCH.BAK", "BENCH.BDX", "COPY"}) {
        fs::remove(work + "/" + name);
    }
    for (const char* name : {k_base, k_index}) {
        fs::copy_file(original + "/" + name, work + "/" + name);
        sync_file(work + "/" + name);
    }
    sync_file(work);
    ::sync();
}

// Runs the command in the folder with standard output into output_path, and measures its wall
// time and peak resident memory. This runs in a small process of its own (see run_timed): a
// child's peak as wait4 reports it starts from the resident size of the process that forked it.
Measure measure_command(const std::vector<std::string>& command, const std::string& folder,
                        const std::string& output_path) {
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    timespec start = {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child < 0) {
        fail(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || ::chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage = {};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            fail(std::string("wait4: ") + std::strerror(errno));
        }
    }
    timespec end = {};
    clock_gettime(CLOCK_MONOTONIC, &end);
    Measure measure;
    measure.seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                      static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    measure.max_rss_kib = usage.ru_maxrss;
    measure.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return measure;
}

// Measures the command from a fresh image of this program ("--measure FOLDER OUTPUT COMMAND...")
// so that the bench's own memory (the synthetic base it wrote) does not count for the command.
Measure run_timed(const std::vector<std::string>& command, const std::string& folder,
                  const std::string& output_path) {
    std::vector<std::string> words = {"/proc/self/exe", "--measure", folder, output_path};
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    int result_pipe[2];
    if (::pipe(result_pipe) != 0) {
        fail(std::string("pipe: ") + std::strerror(errno));
    }
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) {
        fail(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        ::close(result_pipe[0]);
        ::dup2(result_pipe[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(result_pipe[1]);
    std::string reply;
    char chunk[256];
    for (;;) {
        ssize_t got = ::read(result_pipe[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        reply.append(chunk, static_cast<size_t>(got));
    }
    ::close(result_pipe[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    Measure measure;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(reply.c_str(), "%lf %ld %d", &measure.seconds, &measure.max_rss_kib,
                    &measure.exit_code) != 3) {
        fail("measuring " + command[0] + " failed");
    }
    return measure;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The statistics lines of the pack's report, to show what the purge rules dropped.
void print_report_lines(const std::string& screen) {
    for (const char* label : {"Killed Messages  Purged     : ", "Private/Received Purged     : ",
                              "Aged Messages    Purged     : ", "Total Space      Reclaimed  : "}) {
        size_t at = screen.find(label);
        if (at == std::string::npos) {
            fail(std::string("the pack's report has no line ") + label);
        }
        size_t end = screen.find('\r', at);
        std::printf("    %s\n", screen.substr(at, end - at).c_str());
    }
}

struct Series {
    std::vector<double> pack;
    std::vector<double> copy;
    long max_rss_kib = 0;
};

Series run_series(const Options& options, const std::string& original, const std::string& work,
                  size_t tag_count) {
    std::vector<std::string> tags(k_tags.begin(), k_tags.begin() + static_cast<long>(tag_count));
    write_text_file(work + "/TAGS.KOR", tags_text(tags));
    std::printf("\n%zu tag%s in TAGS.KOR\n", tag_count, tag_count == 1 ? "" : "s");
    Series series;
    const std::string screen_path = work + "/../pack-screen.txt";
    uint64_t packed_size = 0;
    for (int run = 1; run <= options.runs; ++run) {
        restore_base(original, work);
        Measure pack = run_timed({KA_VEX_BINARY, k_base, "S", "P", "D30"}, work, screen_path);
        std::string screen = file_text(screen_path);
        if (pack.exit_code != 0) {
            std::fwrite(screen.data(), 1, screen.size(), stderr);
            fail("the pack ended with exit code " + std::to_string(pack.exit_code));
        }
        uint64_t size = fs::file_size(work + "/" + k_base);
        if (run == 1) {
            print_report_lines(screen);
            packed_size = size;
        } else if (size != packed_size) {
            fail("a pack of the same base came out " + std::to_string(size) + " bytes, not " +
                 std::to_string(packed_size));
        }
        Measure copy = run_timed({"dd", "if=" + original + "/" + k_base, "of=" + work + "/COPY",
                                  "bs=1M", "conv=fsync", "status=none"},
                                 work, screen_path);
        if (copy.exit_code != 0) {
            fail("dd ended with exit code " + std::to_string(copy.exit_code));
        }
        std::printf("  run %d: pack %8.1f ms   copy %8.1f ms   pack peak memory %ld KiB\n", run,
                    pack.seconds * 1e3, copy.seconds * 1e3, pack.max_rss_kib);
        std::fflush(stdout);
        series.pack.push_back(pack.seconds);
        series.copy.push_back(copy.seconds);
        series.max_rss_kib = std::max(series.max_rss_kib, pack.max_rss_kib);
        fs::remove(work + "/COPY");
    }
    double pack_median = median(series.pack);
    double copy_median = median(series.copy);
    std::printf("  median: pack %8.1f ms   copy %8.1f ms   ratio pack/copy %.3f (target <= 1.5)\n",
                pack_median * 1e3, copy_median * 1e3, pack_median / copy_median);
    return series;
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if ((word == "--runs" || word == "--blocks") && i + 1 < argc) {
            long value = std::strtol(argv[++i], nullptr, 10);
            if (value < 1) {
                fail(word + " needs a positive number");
            }
            if (word == "--runs") {
                options.runs = static_cast<int>(value);
            } else {
                options.blocks = static_cast<size_t>(value);
            }
        } else if (word == "--keep") {
            options.keep = true;
        } else if (!word.empty() && word[0] != '-' && options.folder.empty()) {
            options.folder = word;
        } else {
            fail("usage: ka-vex-bench [--runs N] [--blocks N] [--keep] [FOLDER]");
        }
    }
    if (options.blocks < 2) {
        fail("--blocks needs at least 2 (the header and one message)");
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--measure") {
        Measure measure =
            measure_command(std::vector<std::string>(argv + 4, argv + argc), argv[2], argv[3]);
        std::printf("%.9f %ld %d\n", measure.seconds, measure.max_rss_kib, measure.exit_code);
        return 0;
    }
    Options options = parse_options(argc, argv);
    std::string parent = options.folder.empty() ? std::string(KA_VEX_BENCH_DIR) : options.folder;
    fs::create_directories(parent);
    std::string pattern = parent + "/ka-vex-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("cannot make a folder in " + parent + ": " + std::strerror(errno));
    }
    const std::string root = pattern;
    const std::string original = root + "/original";
    const std::string work = root + "/work";
    fs::create_directories(original);
    fs::create_directories(work);

    std::printf("ka-vex-bench: %s\n", KA_VEX_BINARY);
    std::printf("folder %s\n", root.c_str());
    Board board = write_board(original, options.blocks);
    std::printf(
        "base of %zu blocks (%llu bytes): %zu messages, %zu killed, %zu received, %zu of at most "
        "30 days, %zu ending in two tag lines, %zu in one\n",
        options.blocks, static_cast<unsigned long long>(board.base_bytes), board.messages,
        board.killed, board.received, board.recent, board.tagged_twice, board.tagged_once);
    std::printf("index of %zu bytes; command: ka-vex %s S P D30; %d runs of each\n",
                board.index_bytes, k_base, options.runs);

    Series many = run_series(options, original, work, k_tags.size());
    Series one = run_series(options, original, work, 1);

    long max_rss_kib = std::max(many.max_rss_kib, one.max_rss_kib);
    double index_kib = static_cast<double>(board.index_bytes) / 1024.0;
    double limit_kib = 4096.0 + index_kib;
    std::printf(
        "\npeak resident memory of the pack: %ld KiB; index table %.1f KiB; limit 4 MiB + index "
        "table = %.1f KiB (%s)\n",
        max_rss_kib, index_kib, limit_kib,
        static_cast<double>(max_rss_kib) <= limit_kib ? "within" : "OVER");
    std::printf("ratio pack/copy: 25 tags %.3f, 1 tag %.3f\n",
                median(many.pack) / median(many.copy), median(one.pack) / median(one.copy));

    if (options.keep) {
        std::printf("kept %s\n", root.c_str());
    } else {
        fs::remove_all(root);
    }
    return 0;
}
