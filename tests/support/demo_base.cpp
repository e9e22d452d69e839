// Writes a small demonstration board into a folder (DEMO, DEMO.NDX, TAGS.KOR), or lists the
// messages of a base. Used by the README's first command to show a pack from start to end.
//
//   ka-vex-demo make FOLDER     writes the demo base, its index and a tags file
//   ka-vex-demo show BASE       lists the base header and every message header
#include <cstdio>
#include <string>
#include <vector>

#include "base_writer.h"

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
    write_file(folder + "/DEMO", build_base(messages));
    write_file(folder + "/DEMO.NDX", index_bytes({}, 4096));
    write_text_file(folder + "/TAGS.KOR", tags_text({"--- Relay", " * Origin:"}));
    std::printf("Wrote %s/DEMO (30 messages), DEMO.NDX and TAGS.KOR\n", folder.c_str());
    return 0;
}

int show(const std::string& path) {
    Bytes base = read_file(path);
    if (base.size() < k_block_size) {
        std::fprintf(stderr, "%s: no base header\n", path.c_str());
        return 1;
    }
    std::printf("%s: %zu blocks, high %lld, low %lld, active %lld\n", path.c_str(),
                base.size() / k_block_size,
                static_cast<long long>(mbf_field(base, k_high_number_offset)),
                static_cast<long long>(mbf_field(base, k_low_number_offset)),
                static_cast<long long>(mbf_field(base, k_active_count_offset)));
    for (size_t block = 1; block < base.size() / k_block_size;) {
        const uint8_t* header = base.data() + block * k_block_size;
        if (header[k_header_mark_offset] != k_header_mark) {
            ++block;
            continue;
        }
        size_t count = header[k_block_count_offset] == 0 ? 1 : header[k_block_count_offset];
        std::printf(
            "  block %5zu  message %4lld  %.8s  status '%c'  %3zu blocks  %s\n", block + 1,
            static_cast<long long>(mbf_field(base, block * k_block_size + k_message_number_offset)),
            reinterpret_cast<const char*>(header + k_date_offset), header[k_status_offset], count,
            header[k_active_flag_offset] == k_active ? "active" : "killed");
        block += count;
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
    std::fprintf(stderr, "usage: ka-vex-demo make FOLDER | show BASE\n");
    return 2;
}
