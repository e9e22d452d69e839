// Measures a whole board: many small bases packed by one `ka-vex --each LIST` at several jobs,
// against a shell loop that packs them one by one and against the floor of any pack of them.
//
// 1. Writes a board of demo bases (ka-vex-demo make) of 100 to 2,000 blocks each, from a fixed
//    seed, a TAGS.KOR and the list: "NAME/DEMO S P D365" a line.
// 2. Runs paired rounds. Each round times, in an order that turns by one from round to round,
//    every variant on a fresh copy of the board, written and synced before anything is timed:
//      loop     a shell loop of "ka-vex NAME/DEMO S P D365 --quiet", one base after the other;
//      jobs N   "ka-vex --each LIST --quiet --jobs N" for N = 1, 2, 4, 8;
//      default  "ka-vex --each LIST --quiet", without --jobs;
//      floor    in this process: each base read once, then exactly the bytes its pack wrote
//               written to a new file and synced, one base after the other.
//    Every variant must pack the board to the same bytes as the first loop of the bench.
// 3. Prints every round, then per variant the median time and its spread (quartiles, least and
//    most), the medians of the rounds' own ratios to the loop and to the floor, and whether the
//    default meets its targets: at most 0.5 of the loop and at most 2 times the floor.
//
//   ka-vex-board-bench [--runs N] [--bases N] [--keep] [FOLDER]
#include <fcntl.h>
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
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_stats.h"

#ifndef KA_VEX_BINARY
#error "KA_VEX_BINARY must name the built ka-vex"
#endif
#ifndef KA_VEX_DEMO_BINARY
#error "KA_VEX_DEMO_BINARY must name the built ka-vex-demo"
#endif
#ifndef KA_VEX_BENCH_DIR
#define KA_VEX_BENCH_DIR "."
#endif

namespace fs = std::filesystem;

namespace {

constexpr double k_target_of_loop = 0.5;
constexpr double k_target_of_floor = 2.0;
constexpr const char* k_words = "S P D365";

struct Options {
    int runs = 11;
    int bases = 200;
    bool keep = false;
    std::string folder;
};

void write_synced(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        bench_fail("cannot write " + path + ": " + std::strerror(errno));
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            bench_fail("cannot write " + path + ": " + std::strerror(errno));
        }
        done += static_cast<size_t>(written);
    }
    if (::fsync(fd) != 0) {
        bench_fail("cannot sync " + path + ": " + std::strerror(errno));
    }
    ::close(fd);
}

void sync_folder(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::fsync(fd) != 0) {
        bench_fail("cannot sync " + path + ": " + std::strerror(errno));
    }
    ::close(fd);
}

// Runs the command in the folder, standard output and error into output_path; the wall time.
// A command that ends with anything but 0 ends the bench, its output shown.
double run_timed(const std::vector<std::string>& command, const std::string& folder,
                 const std::string& output_path) {
    BenchRun run = bench_run(command, folder, output_path, true);
    if (run.exit_code != 0) {
        std::string output = bench_file_text(output_path);
        std::fwrite(output.data(), 1, output.size(), stderr);
        bench_fail(command[0] + " " + (command.size() > 1 ? command[1] : "") +
                   " did not end with 0");
    }
    return run.seconds;
}

// The board: its bases' names and their bytes (base and index) as written.
struct BoardFiles {
    std::vector<std::string> names;
    std::map<std::string, std::string> bytes;  // "NAME/DEMO" and "NAME/DEMO.NDX"
    std::string tags;
    std::string list;
    uint64_t total = 0;
};

BoardFiles make_board(const Options& options, const std::string& original) {
    std::mt19937 random(20270105);
    std::uniform_int_distribution<int> blocks(100, 2000);
    BoardFiles board;
    fs::create_directories(original);
    for (int i = 0; i < options.bases; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "b%03d", i);
        std::string folder = original + "/" + name;
        run_timed({KA_VEX_DEMO_BINARY, "make", folder, std::to_string(blocks(random))}, original,
                  original + "/make.txt");
        board.names.push_back(name);
        for (const char* file : {"/DEMO", "/DEMO.NDX"}) {
            std::string key = std::string(name) + file;
            board.bytes[key] = bench_file_text(folder + file);
            board.total += board.bytes[key].size();
        }
        if (board.tags.empty()) {
            board.tags = bench_file_text(folder + "/TAGS.KOR");
        }
        board.list += std::string(name) + "/DEMO " + k_words + "\n";
    }
    fs::remove_all(original);
    return board;
}

// Puts a fresh copy of the board in the work folder and on disk.
void restore_board(const BoardFiles& board, const std::string& work) {
    fs::remove_all(work);
    fs::create_directories(work);
    for (const std::string& name : board.names) {
        fs::create_directories(work + "/" + name);
        for (const char* file : {"/DEMO", "/DEMO.NDX"}) {
            write_synced(work + "/" + name + file, board.bytes.at(name + file));
        }
        sync_folder(work + "/" + name);
    }
    write_synced(work + "/TAGS.KOR", board.tags);
    write_synced(work + "/bases", board.list);
    write_synced(work + "/loop.sh",
                 "while read -r base words; do \"$1\" \"$base\" $words --quiet; done <bases\n");
    sync_folder(work);
    ::sync();
}

// The packed bases of the work folder, by base.
std::map<std::string, std::string> packed_bases(const BoardFiles& board, const std::string& work) {
    std::map<std::string, std::string> packed;
    for (const std::string& name : board.names) {
        packed[name] = bench_file_text(work + "/" + name + "/DEMO");
    }
    return packed;
}

// The floor of packing the board: every base read once, then the bytes its pack wrote written
// and synced, one base after the other.
double time_floor(const BoardFiles& board, const std::map<std::string, std::string>& packed,
                  const std::string& work) {
    timespec start = {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (const std::string& name : board.names) {
        std::string input = bench_file_text(work + "/" + name + "/DEMO");
        if (input.size() != board.bytes.at(name + "/DEMO").size()) {
            bench_fail("the floor read another base than the board's: " + name);
        }
        write_synced(work + "/" + name + "/COPY", packed.at(name));
    }
    timespec end = {};
    clock_gettime(CLOCK_MONOTONIC, &end);
    return static_cast<double>(end.tv_sec - start.tv_sec) +
           static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

struct Variant {
    std::string name;
    std::vector<std::string> command;  // empty: the floor
};

std::vector<Variant> variants() {
    std::vector<Variant> all = {{"loop", {"sh", "loop.sh", KA_VEX_BINARY}}};
    for (const char* jobs : {"1", "2", "4", "8"}) {
        all.push_back({std::string("jobs ") + jobs,
                       {KA_VEX_BINARY, "--each", "bases", "--quiet", "--jobs", jobs}});
    }
    all.push_back({"default", {KA_VEX_BINARY, "--each", "bases", "--quiet"}});
    all.push_back({"floor", {}});
    return all;
}

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    double at = q * static_cast<double>(values.size() - 1);
    size_t low = static_cast<size_t>(at);
    size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if ((word == "--runs" || word == "--bases") && i + 1 < argc) {
            long value = std::strtol(argv[++i], nullptr, 10);
            if (value < 1) {
                bench_fail(word + " needs a positive number");
            }
            (word == "--runs" ? options.runs : options.bases) = static_cast<int>(value);
        } else if (word == "--keep") {
            options.keep = true;
        } else if (!word.empty() && word[0] != '-' && options.folder.empty()) {
            options.folder = word;
        } else {
            bench_fail("usage: ka-vex-board-bench [--runs N] [--bases N] [--keep] [FOLDER]");
        }
    }
    return options;
}

std::string make_bench_folder(const Options& options) {
    return bench_make_folder(
        options.folder.empty() ? std::string(KA_VEX_BENCH_DIR) : options.folder,
        "ka-vex-board-bench-");
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    const std::string root = make_bench_folder(options);
    const std::string work = root + "/work";
    BoardFiles board = make_board(options, root + "/original");
    std::printf("ka-vex-board-bench: %s\n", KA_VEX_BINARY);
    std::printf(
        "folder %s; %d bases of 100 to 2000 blocks (%llu bytes with their indexes), "
        "words %s; %d paired rounds\n",
        root.c_str(), options.bases, static_cast<unsigned long long>(board.total), k_words,
        options.runs);

    std::vector<Variant> all = variants();
    // The reference: what a loop of single runs packs the board to.
    restore_board(board, work);
    run_timed(all[0].command, work, root + "/output.txt");
    const std::map<std::string, std::string> reference = packed_bases(board, work);

    std::map<std::string, std::vector<double>> seconds;
    for (int round = 1; round <= options.runs; ++round) {
        std::printf("  round %2d:", round);
        for (size_t k = 0; k < all.size(); ++k) {
            const Variant& variant = all[(k + static_cast<size_t>(round)) % all.size()];
            restore_board(board, work);
            double time = 0;
            if (variant.command.empty()) {
                time = time_floor(board, reference, work);
            } else {
                time = run_timed(variant.command, work, root + "/output.txt");
                if (packed_bases(board, work) != reference) {
                    bench_fail(variant.name + " packed the board to other bytes than the loop");
                }
            }
            seconds[variant.name].push_back(time);
            std::printf("  %s %.1f", variant.name.c_str(), time * 1e3);
        }
        std::printf(" ms\n");
        std::fflush(stdout);
    }

    std::printf("\nsummary (%d paired rounds; ms: median, quartiles, least to most)\n",
                options.runs);
    std::printf("  %-8s %9s %21s %21s %10s %11s\n", "variant", "median", "quartiles", "least-most",
                "/loop", "/floor");
    const std::vector<double>& loop = seconds["loop"];
    const std::vector<double>& floor = seconds["floor"];
    std::map<std::string, std::pair<double, double>> ratios;
    for (const Variant& variant : all) {
        const std::vector<double>& values = seconds[variant.name];
        std::vector<double> of_loop;
        std::vector<double> of_floor;
        for (size_t i = 0; i < values.size(); ++i) {
            of_loop.push_back(values[i] / loop[i]);
            of_floor.push_back(values[i] / floor[i]);
        }
        ratios[variant.name] = {stats_median(of_loop), stats_median(of_floor)};
        std::printf(
            "  %-8s %9.1f %10.1f-%-10.1f %10.1f-%-10.1f %10.3f %11.3f   (/loop %.3f-%.3f)\n",
            variant.name.c_str(), stats_median(values) * 1e3, quantile(values, 0.25) * 1e3,
            quantile(values, 0.75) * 1e3, quantile(values, 0) * 1e3, quantile(values, 1) * 1e3,
            ratios[variant.name].first, ratios[variant.name].second, quantile(of_loop, 0),
            quantile(of_loop, 1));
    }
    auto [of_loop, of_floor] = ratios["default"];
    bool met = of_loop <= k_target_of_loop && of_floor <= k_target_of_floor;
    std::printf("default: %.3f of the loop (target %.1f), %.3f times the floor (target %.1f): %s\n",
                of_loop, k_target_of_loop, of_floor, k_target_of_floor,
                met ? "targets met" : "targets NOT met");
    if (options.keep) {
        std::printf("kept %s\n", root.c_str());
    } else {
        fs::remove_all(root);
    }
    return 0;
}
