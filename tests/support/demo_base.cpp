// Writes a demonstration board into a folder (DEMO, DEMO.NDX, TAGS.KOR), lists the messages of
// a base, or shows what a pack did to each message. Used by `./build.sh demo` to show a pack
// from start to end, and by hand to make a base large enough to kill a pack half-way through.
//
//   ka-vex-demo make FOLDER [BLOCKS]         writes the demo base, its index and a tags file
//                                            into FOLDER, made when it does not exist (its parent
//                                            must exist), after removing what an earlier demo or
//                                            pack left there; 30 messages, or the same mix of
//                                            messages repeated to fill up to BLOCKS blocks
//   ka-vex-demo show BASE                    lists the base header and every message header
//   ka-vex-demo compare OLD NEW [OPTION]...  lists each message of OLD with what became of it in
//                                            NEW: kept, kept but its text cut at a tag, or
//                                            dropped and by which of the pack's options
//   ka-vex-demo --help                       shows this on standard output
//
// Every failure is one line on standard error and exit code 1; usage errors exit 2.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base_writer.h"
#include "console/utilities.h"
#include "pack/message_age.h"

namespace {

std::string body(int64_t number, int lines, bool tagged) {
    std::string text;
    for (int line = 1; line <= lines; ++line) {
        text += "Message " + std::to_string(number) + ", line " + std::to_string(line) +
                ": news from the board.\xE3";
    }
    if (tagged) {
        text += "--- Relay 2.1\xE3 * Origin: The Demo Board (1:234/567)\xE3";
        text += "--- Relay 2.1\xE3 * Origin: A Far Away Board (1:765/432)\xE3";
    }
    return text;
}

int fail(const std::string& line) {
    std::fprintf(stderr, "ka-vex-demo: %s\n", line.c_str());
    return 1;
}

// The folder exists afterwards, or false with the reason in error.
bool folder_make(const std::string& folder, std::string& error) {
    struct stat status {};
    if (stat(folder.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            return true;
        }
        error = folder + " exists and is not a folder";
        return false;
    }
    if (errno != ENOENT || mkdir(folder.c_str(), 0777) != 0) {
        error = "cannot create the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Closes a file that was written (written: whether every write went through), so that a full
// disk that only shows when the buffered bytes go out still counts; false with the reason in
// error.
bool close_written(std::FILE* file, bool written, const std::string& path, std::string& error) {
    int write_errno = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        write_errno = errno;
    }
    if (!written) {
        error = "cannot write " + path + ": " + std::strerror(write_errno);
    }
    return written;
}

// The file holds exactly the bytes afterwards, or false with the reason in error. The close is
// checked too: a full disk may only show when the buffered bytes go out.
bool file_write(const std::string& path, std::string_view bytes, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return close_written(file, written, path, error);
}

// The small board: 30 messages in 91 blocks, the base header included.
constexpr int64_t k_demo_messages = 30;
constexpr size_t k_demo_blocks = 91;
// The largest base a pack takes (2 GiB).
constexpr size_t k_largest_base_blocks = 16777216;
// Boards preformat the index in steps of 4096 bytes.
constexpr size_t k_index_step = 4096;

// What make wrote.
struct DemoBoard {
    int64_t messages = 0;
    size_t blocks = 1;  // the base header's block
    size_t index_bytes = 0;
    // Slot n of the index: message n's header block, negative when it is killed, as a pack
    // writes it, so that a fresh board checks sound.
    std::vector<int64_t> index_entries;
};

// The days before today of the 30 shapes of message, computed once: a large base repeats them.
struct DemoDates {
    std::string dates[k_demo_messages];
};

DemoDates demo_dates() {
    DemoDates dates;
    for (int shape = 1; shape <= k_demo_messages; ++shape) {
        dates.dates[shape - 1] = date_from_today(-(shape % 5 == 0 ? 400 + shape : shape * 3));
    }
    return dates;
}

// The writers of the demo board's messages.
constexpr std::array<const char*, 5> k_demo_names = {"SYSOP", "ANN SMITH", "BOB JONES",
                                                     "CARL DIXON", "DORA LEE"};

// Message n of the demo board. The board repeats a mix of 30 so that every rule and the tag cut
// meet several messages in each 30: every 4th is killed, every 6th from the first is private
// and received, every 5th is more than 400 days old, every 3rd carries tags.
MessageSpec demo_message(int64_t number, const DemoDates& dates) {
    int shape = static_cast<int>((number - 1) % k_demo_messages) + 1;
    MessageSpec spec =
        message(static_cast<double>(number), body(number, 1 + shape % 7, shape % 3 == 0));
    spec.date = dates.dates[shape - 1];
    spec.from = k_demo_names[static_cast<size_t>(shape) % k_demo_names.size()];
    spec.to =
        shape % 6 == 1 ? k_demo_names[static_cast<size_t>(shape + 1) % k_demo_names.size()] : "ALL";
    spec.subject = "Demo message " + std::to_string(number);
    if (shape % 4 == 0) {
        spec = killed(spec);
    }
    if (shape % 6 == 1) {
        spec.status = '-';
        spec.received = "12:00";  // private and already read by its addressee
    }
    return spec;
}

// Writes the demo base of as many whole messages as fit in the blocks; the base header,
// written last, gives their numbers and count. False with the reason in error, as file_write.
bool base_write(const std::string& path, size_t block_limit, DemoBoard& board, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    DemoDates dates = demo_dates();
    Bytes header = base_header(0, 0, 0);
    bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    while (written) {
        MessageSpec spec = demo_message(board.messages + 1, dates);
        Bytes blocks = message_blocks(spec);
        size_t count = blocks.size() / k_block_size;
        if (board.blocks + count > block_limit) {
            break;
        }
        written = std::fwrite(blocks.data(), 1, blocks.size(), file) == blocks.size();
        auto header_block = static_cast<int64_t>(board.blocks + 1);
        board.index_entries.push_back(spec.active_flag == k_active ? header_block : -header_block);
        board.messages += 1;
        board.blocks += count;
    }
    if (written) {
        double count = static_cast<double>(board.messages);
        header = base_header(count, board.messages == 0 ? 0 : 1, count);
        written = std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0 &&
                  std::fwrite(header.data(), 1, header.size(), file) == header.size();
    }
    return close_written(file, written, path, error);
}

// Whether a name in the folder belongs to an earlier demo or pack of DEMO and is not one that
// make writes anew: the backups, the note of the last pack, the temporary and kept-aside files
// of a pack, and the board's names in
// another letter case, which ka-vex could take in place of the new ones.
bool stale_demo_name(const std::string& name) {
    std::string upper = name;
    upper_case(upper);
    if (upper == "DEMO" || upper == "DEMO.NDX" || upper == "TAGS.KOR") {
        return name != upper;
    }
    constexpr std::string_view temporary = ".KA-VEX-TMP";
    constexpr std::string_view kept = ".KA-VEX-KEPT";
    return upper == "DEMO.BAK" || upper == "DEMO.BDX" || upper == "DEMO.KA-VEX-UNDO" ||
           (upper.starts_with("DEMO.") && (upper.ends_with(temporary) || upper.ends_with(kept)));
}

// Removes the stale names of the folder (see stale_demo_name) and lists them in removed; false
// with the reason in error when the folder cannot be read or a name cannot be removed.
bool stale_files_remove(const std::string& folder, std::vector<std::string>& removed,
                        std::string& error) {
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        error = "cannot read the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(directory)) {
        if (stale_demo_name(entry->d_name)) {
            stale.emplace_back(entry->d_name);
        }
    }
    closedir(directory);
    std::sort(stale.begin(), stale.end());
    for (const std::string& name : stale) {
        if (unlink((folder + "/" + name).c_str()) != 0) {
            error = "cannot remove " + folder + "/" + name + ": " + std::strerror(errno);
            return false;
        }
        removed.push_back(name);
    }
    return true;
}

int make(const std::string& folder, size_t block_limit) {
    DemoBoard board;
    std::vector<std::string> removed;
    std::string error;
    if (!folder_make(folder, error) || !stale_files_remove(folder, removed, error) ||
        !base_write(folder + "/DEMO", block_limit, board, error)) {
        return fail(error);
    }
    size_t index_entries = static_cast<size_t>(board.messages) * k_index_entry_size;
    board.index_bytes =
        std::max<size_t>(1, (index_entries + k_index_step - 1) / k_index_step) * k_index_step;
    Bytes index = index_bytes(board.index_entries, board.index_bytes);
    std::string_view index_view(reinterpret_cast<const char*>(index.data()), index.size());
    if (!file_write(folder + "/DEMO.NDX", index_view, error) ||
        !file_write(folder + "/TAGS.KOR", tags_text({"--- Relay", " * Origin:"}), error)) {
        return fail(error);
    }
    if (!removed.empty()) {
        std::string names;
        for (const std::string& name : removed) {
            names += " " + name;
        }
        std::printf("Removed from %s what an earlier run left:%s\n", folder.c_str(), names.c_str());
    }
    std::printf("Wrote %s/DEMO (%lld messages in %zu blocks), DEMO.NDX and TAGS.KOR\n",
                folder.c_str(), static_cast<long long>(board.messages), board.blocks);
    return 0;
}

// One message header of a base, as the listings show it.
struct MessageLine {
    size_t block = 0;  // the header's block number, from 1 (the base header is block 1)
    int64_t number = 0;
    std::string date;
    char status = ' ';
    std::string received;
    size_t blocks = 0;  // the header's block count, header included
    bool active = false;
    std::string text;  // the text blocks that follow the header in the base
};

// The message headers of a base in file order; blocks without the header mark are passed over.
std::vector<MessageLine> base_messages(const Bytes& base) {
    std::vector<MessageLine> messages;
    for (size_t block = 1; block < base.size() / k_block_size;) {
        const uint8_t* header = base.data() + block * k_block_size;
        if (header[k_header_mark_offset] != k_header_mark) {
            ++block;
            continue;
        }
        MessageLine line;
        line.block = block + 1;
        line.number = mbf_field(base, block * k_block_size + k_message_number_offset);
        line.date.assign(reinterpret_cast<const char*>(header + k_date_offset), k_date_length);
        line.status = static_cast<char>(header[k_status_offset]);
        line.received.assign(reinterpret_cast<const char*>(header + k_received_offset),
                             k_received_length);
        line.blocks = header[k_block_count_offset] == 0 ? 1 : header[k_block_count_offset];
        line.active = header[k_active_flag_offset] == k_active;
        size_t text_start = (block + 1) * k_block_size;
        size_t text_end = std::min(base.size(), (block + line.blocks) * k_block_size);
        if (text_start < text_end) {
            line.text.assign(reinterpret_cast<const char*>(base.data()) + text_start,
                             text_end - text_start);
        }
        messages.push_back(line);
        block += line.blocks;
    }
    return messages;
}

bool base_read(const std::string& path, Bytes& base) {
    base = read_file(path);
    if (base.size() < k_block_size) {
        std::fprintf(stderr, "ka-vex-demo: %s: no base header\n", path.c_str());
        return false;
    }
    return true;
}

int show(const std::string& path) {
    Bytes base;
    if (!base_read(path, base)) {
        return 1;
    }
    std::printf("%s: %zu blocks, high %lld, low %lld, active %lld\n", path.c_str(),
                base.size() / k_block_size,
                static_cast<long long>(mbf_field(base, k_high_number_offset)),
                static_cast<long long>(mbf_field(base, k_low_number_offset)),
                static_cast<long long>(mbf_field(base, k_active_count_offset)));
    for (const MessageLine& line : base_messages(base)) {
        std::printf("  block %5zu  message %4lld  %s  status '%c'  %3zu blocks  %s\n", line.block,
                    static_cast<long long>(line.number), line.date.c_str(), line.status,
                    line.blocks, line.active ? "active" : "killed");
    }
    return 0;
}

// The purge rules of a pack, as its option words give them.
struct Rules {
    bool killed = false;
    bool received = false;
    bool aged = false;
    int64_t days = 0;
    bool limited = false;
    int64_t limit = 0;
    std::string words;  // as given, for the heading
};

// The digits after the option's letter, or false when anything else stands there.
bool digits_after_letter(const std::string& word, std::string_view& digits) {
    digits = std::string_view(word).substr(1);
    return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Reads the option words as a pack reads them, in any letter case: S, P, D with its days (a bare
// D is 0 days), M with its count, and N, NOINDEX and --dry-run, which change nothing in what
// becomes of a message. Of several D or M the last decides. False with the word in bad_word
// for any other word, so that a slip does not pass for a rule.
bool rules_parse(int count, char** words, Rules& rules, std::string& bad_word) {
    for (int i = 0; i < count; ++i) {
        std::string word = words[i];
        std::string upper = word;
        upper_case(upper);
        std::string_view digits;
        if (upper == "S") {
            rules.killed = true;
        } else if (upper == "P") {
            rules.received = true;
        } else if (upper[0] == 'D' && digits_after_letter(upper, digits)) {
            rules.aged = true;
            rules.days = digits_saturated(digits);
        } else if (upper.size() > 1 && upper[0] == 'M' && digits_after_letter(upper, digits)) {
            rules.limited = true;
            rules.limit = digits_saturated(digits);
        } else if (upper != "N" && upper != "NOINDEX" && upper != "--DRY-RUN") {
            bad_word = word;
            return false;
        }
        rules.words += (rules.words.empty() ? "" : " ") + word;
    }
    return true;
}

// The statuses the received rule never drops, as the packer keeps them.
constexpr std::string_view k_statuses_kept = "#$*+`~";

// The letter of the first rule, in the packer's order S, P, D, that drops the message, or 0.
char rule_dropping(const MessageLine& line, const Rules& rules, const std::string& today) {
    if (rules.killed && !line.active) {
        return 'S';
    }
    if (rules.received && line.received != "     " &&
        k_statuses_kept.find(line.status) == std::string_view::npos) {
        return 'P';
    }
    if (rules.aged && message_age(line.date, today) > rules.days) {
        return 'D';
    }
    return 0;
}

// For each message of the old base, the letter of the rule that drops it, or 0: S, P, D as
// rule_dropping says, then M for the oldest (the first) of the rest while more than the limit
// are left.
std::vector<char> rules_apply(const std::vector<MessageLine>& messages, const Rules& rules) {
    std::string today = today_text();
    std::vector<char> letters;
    size_t left = 0;
    for (const MessageLine& line : messages) {
        letters.push_back(rule_dropping(line, rules, today));
        left += letters.back() == 0 ? 1 : 0;
    }
    for (size_t i = 0;
         rules.limited && i < letters.size() && left > static_cast<size_t>(rules.limit); ++i) {
        if (letters[i] == 0) {
            letters[i] = 'M';
            --left;
        }
    }
    return letters;
}

int compare(const std::string& old_path, const std::string& new_path, const Rules& rules) {
    Bytes old_base;
    Bytes new_base;
    if (!base_read(old_path, old_base) || !base_read(new_path, new_base)) {
        return 1;
    }
    std::vector<MessageLine> before = base_messages(old_base);
    std::vector<MessageLine> after = base_messages(new_base);
    std::vector<char> letters = rules_apply(before, rules);
    std::printf("What the pack with \"%s\" did, from %s (before) and %s (after):\n",
                rules.words.c_str(), old_path.c_str(), new_path.c_str());
    std::printf("  message  date      status  blocks    what became of it\n");
    size_t next = 0;  // the kept messages come in the same order, so one walk matches them
    size_t dropped_killed = 0;
    size_t dropped_received = 0;
    size_t dropped_aged = 0;
    size_t dropped_limit = 0;
    size_t kept = 0;
    size_t cut = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        const MessageLine& line = before[i];
        std::string blocks = std::to_string(line.blocks);
        std::string fate;
        if (next < after.size() && after[next].number == line.number) {
            ++kept;
            blocks += " -> " + std::to_string(after[next].blocks);
            fate = "kept";
            // A kept message is copied as it was, but for a text cut at a tag: the rest of the
            // text blanked and the blocks past the cut left out.
            if (after[next].text != line.text) {
                ++cut;
                fate = "kept, cut at a tag";
            }
            ++next;
        } else if (letters[i] == 'S') {
            ++dropped_killed;
            fate = "dropped by S: killed";
        } else if (letters[i] == 'P') {
            ++dropped_received;
            fate = "dropped by P: received";
        } else if (letters[i] == 'D') {
            ++dropped_aged;
            fate = "dropped by D: older than " + std::to_string(rules.days) + " days";
        } else if (letters[i] == 'M') {
            ++dropped_limit;
            fate = "dropped by M: over the limit of " + std::to_string(rules.limit);
        } else {
            fate = "dropped, by none of these rules";
        }
        std::printf("  %7lld  %s  '%c'     %-8s  %s\n", static_cast<long long>(line.number),
                    line.date.c_str(), line.status, blocks.c_str(), fate.c_str());
    }
    std::string limit_count =
        rules.limited ? ", " + std::to_string(dropped_limit) + " by M" : std::string();
    std::printf("Dropped %zu by S, %zu by P, %zu by D%s; kept %zu, %zu of them cut at a tag.\n",
                dropped_killed, dropped_received, dropped_aged, limit_count.c_str(), kept, cut);
    size_t old_blocks = old_base.size() / k_block_size;
    size_t new_blocks = new_base.size() / k_block_size;
    std::printf("The base went from %zu blocks to %zu: %zu bytes reclaimed.\n", old_blocks,
                new_blocks, old_blocks > new_blocks ? (old_blocks - new_blocks) * k_block_size : 0);
    if (next != after.size()) {
        return fail(new_path + " holds messages that are not in " + old_path);
    }
    return 0;
}

constexpr const char* k_usage =
    "usage: ka-vex-demo make FOLDER [BLOCKS] | show BASE | compare OLD NEW [OPTION]...\n";

constexpr const char* k_help =
    "  make FOLDER [BLOCKS]   write a demo board into FOLDER (made when missing, its parent\n"
    "                         must exist): DEMO, DEMO.NDX and TAGS.KOR, after removing the\n"
    "                         backups and temporary files an earlier run left there; 30\n"
    "                         messages in 91 blocks, or the same mix repeated to fill up to\n"
    "                         BLOCKS blocks of 128 bytes (91 to 16777216)\n"
    "  show BASE              list the base header and every message header of BASE\n"
    "  compare OLD NEW [OPTION]...\n"
    "                         list each message of OLD (the base before the pack, such as\n"
    "                         DEMO.BAK) with what became of it in NEW: kept, cut at a tag, or\n"
    "                         dropped and by which option; the options as ka-vex takes them:\n"
    "                         S, P, Dnn, Mnn, N, NOINDEX, --dry-run, in any letter case\n"
    "  --help, -h             show this help\n";

// The block count of make, or 0 when the word is no number from 91 to 16777216.
size_t block_count_parse(std::string_view word) {
    if (word.empty() || word.size() > 8 || word.find_first_not_of("0123456789") != word.npos) {
        return 0;
    }
    size_t count = std::stoul(std::string(word));
    return count >= k_demo_blocks && count <= k_largest_base_blocks ? count : 0;
}

int usage_fail(const std::string& line) {
    std::fprintf(stderr, "ka-vex-demo: %s\n%s", line.c_str(), k_usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc >= 2 ? argv[1] : "";
    if (argc == 2 && (command == "--help" || command == "-h")) {
        std::printf("%s%s", k_usage, k_help);
        return 0;
    }
    if (command == "make" && (argc == 3 || argc == 4)) {
        size_t blocks = argc == 4 ? block_count_parse(argv[3]) : k_demo_blocks;
        if (blocks == 0) {
            return usage_fail(std::string("the block count must be a number from 91 to ") +
                              std::to_string(k_largest_base_blocks) + ": " + argv[3]);
        }
        return make(argv[2], blocks);
    }
    if (command == "show" && argc == 3) {
        return show(argv[2]);
    }
    if (command == "compare" && argc >= 4) {
        Rules rules;
        std::string bad_word;
        if (!rules_parse(argc - 4, argv + 4, rules, bad_word)) {
            return usage_fail("not an option of ka-vex: " + bad_word);
        }
        return compare(argv[2], argv[3], rules);
    }
    std::fprintf(stderr, "%s", k_usage);
    return 2;
}
