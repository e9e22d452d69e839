// Measures a pack against the physical floor of any pack: one read of the input and a durable
// write of exactly the bytes the pack writes.
//
// 1. Writes a synthetic board with the fixture writer: a base of the chosen number of blocks
//    (messages of 1 to 40 blocks, some killed, some received, dates over several years around
//    today, tag lines near the ends of many texts), its index and a tags file.
// 2. Runs paired rounds. Each round starts from fresh copies of the base and index, written and
//    synced before anything is timed (so the input is in the page cache and nothing is dirty),
//    and times in turn:
//      pack   "ka-vex BENCH S P D30";
//      floor  "cat BENCH >/dev/null" on a fresh copy of the same input, then
//             "dd if=PACKED of=COPY bs=1M conv=fsync status=none", where PACKED is the base the
//             pack of this round wrote: the floor writes exactly the bytes the pack writes;
//      copy   "dd if=BENCH of=COPY bs=1M conv=fsync status=none", the whole input made durable,
//             for reference;
//      rules  "ka-vex BENCH S P D30 K<blocks/12> W" on its own fresh copy: the least count and
//             the weed against the pack without them (K keeps aged messages back on these
//             boards, and W compares every kept message, none of them a copy).
// 3. Prints every round and the medians: pack, floor, copy, the ratio pack / floor (the median
//    of the rounds' ratios) and pack / copy, for a tags file of 25 tags and one of 1 tag, at
//    each base size, and the pack's peak resident memory beside its index table; and rules /
//    pack with the peak memory of the pack with K and W against the one without, checked against
//    the weed's bound of bytes a kept message.
//
//   ka-vex-bench [--runs N] [--blocks N]... [--against KA_VEX] [--keep] [FOLDER]
//
// --against KA_VEX: another build of ka-vex, timed in each round right after the pack on its
// own fresh copy; the rounds then also show pack / other, and the medians its median.
// --runs N: rounds per series (default 15; the targets are judged on at least 15).
// --blocks N: a base size in blocks; may be given more than once (default 1000000 and 4000000).
// FOLDER (default: a fresh folder under the build folder, on the same disk as the build) gets
// a subfolder for the bench files, removed at the end unless --keep is given.
#include <fcntl.h>
#include <sys/resource.h>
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
#include <utility>
#include <vector>

#include "base_writer.h"
#include "bench_process.h"
#include "bench_stats.h"
#include "pack/duplicate_weed.h"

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
    int runs = 15;
    std::vector<size_t> sizes;  // base sizes in blocks, in the order given
    bool keep = false;
    std::string folder;
    std::string against;  // another ka-vex to time beside this one, or empty
};

constexpr int k_rounds_for_targets = 15;
constexpr double k_target_many_tags = 1.10;  // pack / floor with 25 tags
constexpr double k_target_one_tag = 1.05;    // pack / floor with 1 tag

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

// The status and the received and killed marks of a message, counted in the board.
void pick_marks(MessageSpec& spec, std::mt19937& random,
                std::uniform_int_distribution<int>& percent, Board& board) {
    const std::string protected_statuses = "#$*+`~";
    const std::string plain_statuses = " -";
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
}

// Writes the base, its index and remembers what the mix holds.
Board write_board(const std::string& folder, size_t total_blocks) {
    std::mt19937 random(20260101);
    std::uniform_int_distribution<int> percent(1, 100);
    std::uniform_int_distribution<size_t> any_tag(0, k_tags.size() - 1);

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
        pick_marks(spec, random, percent, board);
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
        bench_fail("the synthetic base came out " + std::to_string(base.size()) + " bytes long");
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
        bench_fail("cannot sync " + path + ": " + std::strerror(errno));
    }
    ::close(fd);
}

// Empties the work folder but for the tags file, puts fresh copies of the original base and
// index there and puts them on disk, so that no write-back of them falls into a timed step.
void restore_base(const std::string& original, const std::string& work) {
    for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
        if (entry.path().filename() != "TAGS.KOR") {
            fs::remove(entry.path());
        }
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
    BenchRun run = bench_run(command, folder, output_path);
    return {run.seconds, run.max_rss_kib, run.exit_code};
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
        bench_fail(std::string("pipe: ") + std::strerror(errno));
    }
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) {
        bench_fail(std::string("fork: ") + std::strerror(errno));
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
        bench_fail("measuring " + command[0] + " failed");
    }
    return measure;
}

// The statistics lines of the pack's report, to show what the purge rules dropped.
void print_report_lines(const std::string& screen) {
    for (const char* label : {"Killed Messages  Purged     : ", "Private/Received Purged     : ",
                              "Aged Messages    Purged     : ", "Total Space      Reclaimed  : "}) {
        size_t at = screen.find(label);
        if (at == std::string::npos) {
            bench_fail(std::string("the pack's report has no line ") + label);
        }
        size_t end = screen.find('\r', at);
        std::printf("    %s\n", screen.substr(at, end - at).c_str());
    }
}

struct Round {
    double pack = 0;
    double read = 0;   // cat of the input
    double write = 0;  // durable write of the packed base
    double copy = 0;   // durable copy of the whole input
    double other = 0;  // the pack of the other build (--against), 0 without one
    double rules = 0;  // the pack with K and W
    double floor() const { return read + write; }
};

struct Series {
    size_t blocks = 0;
    size_t tag_count = 0;
    std::vector<Round> rounds;
    uint64_t packed_bytes = 0;
    long max_rss_kib = 0;
    long rules_max_rss_kib = 0;  // of the pack with K and W
    int64_t rules_kept = 0;      // messages the pack with K and W kept (its header's count)
};

std::vector<double> series_values(const Series& series, double (*pick)(const Round&)) {
    std::vector<double> values;
    for (const Round& round : series.rounds) {
        values.push_back(pick(round));
    }
    return values;
}

double median_pack(const Series& s) {
    return stats_median(series_values(s, [](const Round& r) { return r.pack; }));
}
double median_floor(const Series& s) {
    return stats_median(series_values(s, [](const Round& r) { return r.floor(); }));
}
double median_copy(const Series& s) {
    return stats_median(series_values(s, [](const Round& r) { return r.copy; }));
}
// The median of the rounds' own ratios: each pack is set against the floor of its round.
double median_floor_ratio(const Series& s) {
    return stats_median(series_values(s, [](const Round& r) { return r.pack / r.floor(); }));
}
double median_copy_ratio(const Series& s) {
    return stats_median(series_values(s, [](const Round& r) { return r.pack / r.copy; }));
}

// How far the median ratio of the larger base may stand from that of the smaller one by the
// rounds' own spread alone (see stats_median_difference_interval).
Interval median_ratio_difference_interval(const Series& large, const Series& small) {
    auto ratios = [](const Series& s) {
        return series_values(s, [](const Round& r) { return r.pack / r.floor(); });
    };
    return stats_median_difference_interval(ratios(large), ratios(small));
}

double timed_step(const std::vector<std::string>& command, const std::string& folder,
                  const std::string& output_path) {
    Measure step = run_timed(command, folder, output_path);
    if (step.exit_code != 0) {
        bench_fail(command[0] + " ended with exit code " + std::to_string(step.exit_code));
    }
    return step.seconds;
}

// The files of a series' rounds.
struct RoundFiles {
    std::string original;  // the folder of the board's base and index
    std::string work;      // the folder the commands run in
    std::string screen;    // what the pack showed
    std::string packed;    // what the pack wrote, kept for the floor's write
    std::string input;     // the base in the work folder
    std::string copy;      // the floor's and the copy's output
};

// Times the other build (--against) on its own fresh copy, after the pack of the round: what it
// writes must be as large as what the pack wrote (size bytes). The pack's base is put back.
double time_other(const Options& options, const RoundFiles& files, uint64_t size) {
    fs::rename(files.input, files.packed);
    restore_base(files.original, files.work);
    double seconds =
        timed_step({options.against, k_base, "S", "P", "D30"}, files.work, files.screen);
    if (fs::file_size(files.input) != size) {
        bench_fail("the other build packed the base to another size");
    }
    fs::remove(files.input);
    fs::rename(files.packed, files.input);
    return seconds;
}

// The pack with the least count and the weed: K at a twelfth of the base's blocks keeps aged
// messages back on these boards (S, P and D30 leave about one message in fourteen blocks).
std::vector<std::string> rules_command(size_t blocks) {
    return {KA_VEX_BINARY, k_base, "S", "P", "D30", "K" + std::to_string(blocks / 12), "W"};
}

// Times the pack with K and W on its own fresh copy, after the pack of the round, and notes its
// peak memory and the messages it kept. The pack's base is put back.
double time_rules(const RoundFiles& files, Series& series) {
    fs::rename(files.input, files.packed);
    restore_base(files.original, files.work);
    Measure rules = run_timed(rules_command(series.blocks), files.work, files.screen);
    if (rules.exit_code != 0) {
        bench_fail("the pack with K and W ended with exit code " + std::to_string(rules.exit_code));
    }
    series.rules_max_rss_kib = std::max(series.rules_max_rss_kib, rules.max_rss_kib);
    std::ifstream in(files.input, std::ios::binary);
    Bytes header(k_block_size);
    in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(k_block_size));
    series.rules_kept = mbf_field(header, k_active_count_offset);
    in.close();
    fs::remove(files.input);
    fs::rename(files.packed, files.input);
    return rules.seconds;
}

// Times the floor and the copy of the round, each on the fresh input the pack had.
void time_floor_and_copy(const RoundFiles& files, Round& round) {
    // Keep what the pack wrote, then give the floor the same fresh input the pack had.
    fs::rename(files.input, files.packed);
    restore_base(files.original, files.work);
    round.read = timed_step({"cat", k_base}, files.work, "/dev/null");
    round.write = timed_step(
        {"dd", "if=" + files.packed, "of=" + files.copy, "bs=1M", "conv=fsync", "status=none"},
        files.work, files.screen);
    fs::remove(files.copy);
    ::sync();
    round.copy = timed_step(
        {"dd", "if=" + files.input, "of=" + files.copy, "bs=1M", "conv=fsync", "status=none"},
        files.work, files.screen);
    fs::remove(files.copy);
    fs::remove(files.packed);
}

// One paired round (the first shows the pack's report lines): the pack, then the other build,
// the floor and the copy. Every pack of the series must write as many bytes as the first.
Round run_round(const Options& options, const RoundFiles& files, int run, Series& series) {
    Round round;
    restore_base(files.original, files.work);
    Measure pack = run_timed({KA_VEX_BINARY, k_base, "S", "P", "D30"}, files.work, files.screen);
    std::string screen = bench_file_text(files.screen);
    if (pack.exit_code != 0) {
        std::fwrite(screen.data(), 1, screen.size(), stderr);
        bench_fail("the pack ended with exit code " + std::to_string(pack.exit_code));
    }
    round.pack = pack.seconds;
    uint64_t size = fs::file_size(files.input);
    if (run == 1) {
        print_report_lines(screen);
        series.packed_bytes = size;
    } else if (size != series.packed_bytes) {
        bench_fail("a pack of the same base came out " + std::to_string(size) + " bytes, not " +
                   std::to_string(series.packed_bytes));
    }
    series.max_rss_kib = std::max(series.max_rss_kib, pack.max_rss_kib);
    if (!options.against.empty()) {
        round.other = time_other(options, files, size);
    }
    round.rules = time_rules(files, series);
    time_floor_and_copy(files, round);
    std::printf(
        "  round %2d: pack %8.1f ms   floor %8.1f ms (read %6.1f + write %7.1f)   copy %8.1f "
        "ms   pack/floor %.3f   pack/copy %.3f   peak %ld KiB\n",
        run, round.pack * 1e3, round.floor() * 1e3, round.read * 1e3, round.write * 1e3,
        round.copy * 1e3, round.pack / round.floor(), round.pack / round.copy, pack.max_rss_kib);
    if (round.other > 0) {
        std::printf("            other %8.1f ms   pack/other %.3f\n", round.other * 1e3,
                    round.pack / round.other);
    }
    std::printf("            K W   %8.1f ms   rules/pack %.3f   peak %ld KiB\n", round.rules * 1e3,
                round.rules / round.pack, series.rules_max_rss_kib);
    std::fflush(stdout);
    return round;
}

Series run_series(const Options& options, const std::string& root, const std::string& original,
                  const std::string& work, size_t blocks, size_t tag_count) {
    std::vector<std::string> tags(k_tags.begin(), k_tags.begin() + static_cast<long>(tag_count));
    write_text_file(work + "/TAGS.KOR", tags_text(tags));
    std::printf("\n%zu blocks, %zu tag%s in TAGS.KOR\n", blocks, tag_count,
                tag_count == 1 ? "" : "s");
    Series series;
    series.blocks = blocks;
    series.tag_count = tag_count;
    const RoundFiles files{.original = original,
                           .work = work,
                           .screen = root + "/pack-screen.txt",
                           .packed = root + "/PACKED",
                           .input = work + "/" + k_base,
                           .copy = work + "/COPY"};
    for (int run = 1; run <= options.runs; ++run) {
        series.rounds.push_back(run_round(options, files, run, series));
    }
    if (!options.against.empty()) {
        std::printf(
            "  median:   other %8.1f ms   pack/other %.3f\n",
            stats_median(series_values(series, [](const Round& r) { return r.other; })) * 1e3,
            stats_median(series_values(series, [](const Round& r) { return r.pack / r.other; })));
    }
    std::printf(
        "  median:   pack %8.1f ms   floor %8.1f ms   copy %8.1f ms   pack/floor %.3f   "
        "pack/copy %.3f\n",
        median_pack(series) * 1e3, median_floor(series) * 1e3, median_copy(series) * 1e3,
        median_floor_ratio(series), median_copy_ratio(series));
    std::printf("  packed base %llu bytes\n", static_cast<unsigned long long>(series.packed_bytes));
    return series;
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if ((word == "--runs" || word == "--blocks") && i + 1 < argc) {
            long value = std::strtol(argv[++i], nullptr, 10);
            if (value < 1) {
                bench_fail(word + " needs a positive number");
            }
            if (word == "--runs") {
                options.runs = static_cast<int>(value);
            } else if (value < 2) {
                bench_fail("--blocks needs at least 2 (the header and one message)");
            } else {
                options.sizes.push_back(static_cast<size_t>(value));
            }
        } else if (word == "--against" && i + 1 < argc) {
            options.against = argv[++i];
        } else if (word == "--keep") {
            options.keep = true;
        } else if (!word.empty() && word[0] != '-' && options.folder.empty()) {
            options.folder = word;
        } else {
            bench_fail(
                "usage: ka-vex-bench [--runs N] [--blocks N]... [--against KA_VEX] [--keep] "
                "[FOLDER]");
        }
    }
    if (options.sizes.empty()) {
        options.sizes = {1'000'000, 4'000'000};
    }
    return options;
}

// The results at one base size: the board and its two series.
struct SizeResult {
    Board board;
    Series many;
    Series one;
};

// Writes the board of the size and runs its two series, 25 tags and 1 tag.
SizeResult run_size(const Options& options, const std::string& root, const std::string& original,
                    const std::string& work, size_t blocks) {
    SizeResult result;
    result.board = write_board(original, blocks);
    const Board& board = result.board;
    std::printf(
        "\nbase of %zu blocks (%llu bytes): %zu messages, %zu killed, %zu received, %zu of "
        "at most 30 days, %zu ending in two tag lines, %zu in one; index of %zu bytes\n",
        blocks, static_cast<unsigned long long>(board.base_bytes), board.messages, board.killed,
        board.received, board.recent, board.tagged_twice, board.tagged_once, board.index_bytes);
    result.many = run_series(options, root, original, work, blocks, k_tags.size());
    result.one = run_series(options, root, original, work, blocks, 1);
    fs::remove_all(original);
    fs::create_directories(original);
    return result;
}

// Prints the table of medians; true when every series meets its pack/floor target.
bool print_summary(const std::vector<SizeResult>& results, int runs) {
    std::printf("\nsummary (medians of %d paired rounds)\n", runs);
    std::printf("  %9s %5s %10s %10s %10s %11s %7s %10s %12s %12s\n", "blocks", "tags", "pack ms",
                "floor ms", "copy ms", "pack/floor", "target", "pack/copy", "peak KiB",
                "index KiB");
    bool all_met = true;
    for (const SizeResult& result : results) {
        for (const Series* series : {&result.many, &result.one}) {
            double ratio = median_floor_ratio(*series);
            double target = series->tag_count == 1 ? k_target_one_tag : k_target_many_tags;
            all_met = all_met && ratio <= target;
            std::printf("  %9zu %5zu %10.1f %10.1f %10.1f %11.3f %7.2f %10.3f %12ld %12.1f\n",
                        series->blocks, series->tag_count, median_pack(*series) * 1e3,
                        median_floor(*series) * 1e3, median_copy(*series) * 1e3, ratio, target,
                        median_copy_ratio(*series), series->max_rss_kib,
                        static_cast<double>(result.board.index_bytes) / 1024.0);
        }
    }
    return all_met;
}

// Prints the peak resident memory at each size; true when every one is within its limit.
bool print_memory(const std::vector<SizeResult>& results) {
    bool memory_within = true;
    for (const SizeResult& result : results) {
        long peak = std::max(result.many.max_rss_kib, result.one.max_rss_kib);
        double limit_kib = 4096.0 + static_cast<double>(result.board.index_bytes) / 1024.0;
        bool within = static_cast<double>(peak) <= limit_kib;
        memory_within = memory_within && within;
        std::printf(
            "peak resident memory at %zu blocks: %ld KiB; limit 4 MiB + index table = %.1f KiB "
            "(%s)\n",
            result.board.base_bytes / k_block_size, peak, limit_kib, within ? "within" : "OVER");
    }
    return memory_within;
}

// Prints the time of the pack with K and W against the pack without them, and its peak memory
// against the pack's: true when the difference stays within the weed's bound for the messages
// it kept.
bool print_rules(const std::vector<SizeResult>& results) {
    bool within_all = true;
    for (const SizeResult& result : results) {
        for (const Series* series : {&result.many, &result.one}) {
            double ratio = stats_median(
                series_values(*series, [](const Round& r) { return r.rules / r.pack; }));
            double rules_ms =
                stats_median(series_values(*series, [](const Round& r) { return r.rules; })) * 1e3;
            long more_kib = series->rules_max_rss_kib - series->max_rss_kib;
            // The weed's bound, as README states it: bytes a kept message, and besides.
            double bound_kib = (static_cast<double>(k_weed_bytes_per_kept_message) *
                                    static_cast<double>(series->rules_kept) +
                                static_cast<double>(k_weed_fixed_bytes)) /
                               1024.0;
            bool within = static_cast<double>(more_kib) <= bound_kib;
            within_all = within_all && within;
            std::printf(
                "K and W at %zu blocks, %zu tag%s: %.1f ms, rules/pack %.3f; peak %ld KiB against "
                "%ld KiB without (%+ld KiB); %lld messages kept, bound %zu B each + %zu B = "
                "%.1f KiB (%s)\n",
                series->blocks, series->tag_count, series->tag_count == 1 ? "" : "s", rules_ms,
                ratio, series->rules_max_rss_kib, series->max_rss_kib, more_kib,
                static_cast<long long>(series->rules_kept), k_weed_bytes_per_kept_message,
                k_weed_fixed_bytes, bound_kib, within ? "within" : "OVER");
        }
    }
    return within_all;
}

// Prints how the ratio of each larger base stands against the next smaller one, and returns the
// verdict. The larger base's ratio is worse only where the whole interval of the difference lies
// above zero: a difference inside the rounds' spread is noise of the disk, not cost.
const char* print_larger_base_ratios(const std::vector<SizeResult>& results) {
    bool linear = true;
    bool within_noise = false;
    for (size_t i = 1; i < results.size(); ++i) {
        for (bool many : {true, false}) {
            const Series& small = many ? results[i - 1].many : results[i - 1].one;
            const Series& large = many ? results[i].many : results[i].one;
            if (large.blocks <= small.blocks) {
                continue;
            }
            double difference = median_floor_ratio(large) - median_floor_ratio(small);
            Interval interval = median_ratio_difference_interval(large, small);
            std::printf(
                "pack/floor at %zu blocks minus at %zu, %zu %s: %+.3f (95 %% of resamplings "
                "of the rounds: %+.3f to %+.3f)\n",
                large.blocks, small.blocks, large.tag_count, large.tag_count == 1 ? "tag" : "tags",
                difference, interval.low, interval.high);
            if (interval.low > 0) {
                linear = false;
            } else if (difference > 0) {
                within_noise = true;
            }
        }
    }
    return !linear ? "WORSE" : within_noise ? "no worse beyond the rounds' spread" : "no worse";
}

// A fresh folder for the bench files under the folder given (or the build folder).
std::string make_bench_folder(const Options& options) {
    return bench_make_folder(
        options.folder.empty() ? std::string(KA_VEX_BENCH_DIR) : options.folder, "ka-vex-bench-");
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
    const std::string root = make_bench_folder(options);
    const std::string original = root + "/original";
    const std::string work = root + "/work";
    fs::create_directories(original);
    fs::create_directories(work);

    std::printf("ka-vex-bench: %s\n", KA_VEX_BINARY);
    std::printf("folder %s; command: ka-vex %s S P D30; %d paired rounds per series\n",
                root.c_str(), k_base, options.runs);
    if (options.runs < k_rounds_for_targets) {
        std::printf("(fewer than %d rounds: the figures do not judge the targets)\n",
                    k_rounds_for_targets);
    }
    std::vector<SizeResult> results;
    for (size_t blocks : options.sizes) {
        results.push_back(run_size(options, root, original, work, blocks));
    }
    bool all_met = print_summary(results, options.runs);
    bool memory_within = print_memory(results);
    const char* larger_base = print_larger_base_ratios(results);
    bool weed_within = print_rules(results);
    std::printf("ratio targets %s; memory %s; larger base's ratio %s; K and W memory %s\n",
                all_met ? "met" : "NOT met", memory_within ? "within" : "OVER", larger_base,
                weed_within ? "within" : "OVER");

    if (options.keep) {
        std::printf("kept %s\n", root.c_str());
    } else {
        fs::remove_all(root);
    }
    return 0;
}
