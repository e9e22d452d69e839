// Writes a small demonstration board into a folder (DEMO, DEMO.NDX, TAGS.KOR), lists the
// messages of a base, or shows what a pack did to each message. Used by `./build.sh demo` to show
// a pack from start to end.
//
//   ka-vex-demo make FOLDER                  writes the demo base, its index and a tags file;
//                                            creates FOLDER when it does not exist (its parent
//                                            must exist)
//   ka-vex-demo show BASE                    lists the base header and every message header
//   ka-vex-demo compare OLD NEW [S] [P] [Dnn]
//                                            lists each message of OLD with what became of it in
//                                            NEW: kept, kept but its text cut at a tag, or
//                                            dropped and by which of the given rules
//
// Every failure is one line on standard error and exit code 1; usage errors exit 2.
#include <sys/stat.h>

#include <algorithm>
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

std::string body(int number, int lines, bool tagged) {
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

// The file holds exactly the bytes afterwards, or false with the reason in error. The close is
// checked too: a full disk may only show when the buffered bytes go out.
bool file_write(const std::string& path, std::string_view bytes, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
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

std::string_view as_text(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

int make(const std::string& folder) {
    std::vector<MessageSpec> messages;
    for (int number = 1; number <= 30; ++number) {
        MessageSpec spec = message(number, body(number, 1 + number % 7, number % 3 == 0));
        spec.date = date_from_today(-(number % 5 == 0 ? 400 + number : number * 3));
        if (number % 4 == 0) {
            spec = killed(spec);
        }
        if (number % 6 == 1) {
            spec.status = '-';
            spec.received = "12:00";  // private and already read by its addressee
        }
        messages.push_back(spec);
    }
    std::string error;
    if (!folder_make(folder, error) ||
        !file_write(folder + "/DEMO", as_text(build_base(messages)), error) ||
        !file_write(folder + "/DEMO.NDX", as_text(index_bytes({}, 4096)), error) ||
        !file_write(folder + "/TAGS.KOR", tags_text({"--- Relay", " * Origin:"}), error)) {
        return fail(error);
    }
    std::printf("Wrote %s/DEMO (30 messages), DEMO.NDX and TAGS.KOR\n", folder.c_str());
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
    std::string words;  // as given, for the heading
};

bool rules_parse(int count, char** words, Rules& rules) {
    for (int i = 0; i < count; ++i) {
        std::string word = words[i];
        std::string upper = word;
        upper_case(upper);
        if (upper == "S") {
            rules.killed = true;
        } else if (upper == "P") {
            rules.received = true;
        } else if (upper.size() > 1 && upper[0] == 'D' &&
                   upper.find_first_not_of("0123456789", 1) == std::string::npos &&
                   upper.size() <= 10) {
            rules.aged = true;
            rules.days = std::stoll(upper.substr(1));
        } else {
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

int compare(const std::string& old_path, const std::string& new_path, const Rules& rules) {
    Bytes old_base;
    Bytes new_base;
    if (!base_read(old_path, old_base) || !base_read(new_path, new_base)) {
        return 1;
    }
    std::vector<MessageLine> before = base_messages(old_base);
    std::vector<MessageLine> after = base_messages(new_base);
    std::string today = today_text();
    std::printf("What the pack with \"%s\" did, from %s (before) and %s (after):\n",
                rules.words.c_str(), old_path.c_str(), new_path.c_str());
    std::printf("  message  date      status  blocks    what became of it\n");
    size_t next = 0;  // the kept messages come in the same order, so one walk matches them
    size_t dropped[3] = {0, 0, 0};
    size_t kept = 0;
    size_t cut = 0;
    for (const MessageLine& line : before) {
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
        } else {
            char rule = rule_dropping(line, rules, today);
            if (rule == 'S') {
                ++dropped[0];
                fate = "dropped by S: killed";
            } else if (rule == 'P') {
                ++dropped[1];
                fate = "dropped by P: received";
            } else if (rule == 'D') {
                ++dropped[2];
                fate = "dropped by D: older than " + std::to_string(rules.days) + " days";
            } else {
                fate = "dropped, by none of these rules";
            }
        }
        std::printf("  %7lld  %s  '%c'     %-8s  %s\n", static_cast<long long>(line.number),
                    line.date.c_str(), line.status, blocks.c_str(), fate.c_str());
    }
    std::printf("Dropped %zu by S, %zu by P, %zu by D; kept %zu, %zu of them cut at a tag.\n",
                dropped[0], dropped[1], dropped[2], kept, cut);
    size_t old_blocks = old_base.size() / k_block_size;
    size_t new_blocks = new_base.size() / k_block_size;
    std::printf("The base went from %zu blocks to %zu: %zu bytes reclaimed.\n", old_blocks,
                new_blocks, old_blocks > new_blocks ? (old_blocks - new_blocks) * k_block_size : 0);
    if (next != after.size()) {
        return fail(new_path + " holds messages that are not in " + old_path);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "make") {
        return make(argv[2]);
    }
    if (argc == 3 && std::string(argv[1]) == "show") {
        return show(argv[2]);
    }
    Rules rules;
    if (argc >= 4 && std::string(argv[1]) == "compare" && rules_parse(argc - 4, argv + 4, rules)) {
        return compare(argv[2], argv[3], rules);
    }
    std::fprintf(stderr,
                 "usage: ka-vex-demo make FOLDER | show BASE | compare OLD NEW [S] [P] [Dnn]\n");
    return 2;
}
