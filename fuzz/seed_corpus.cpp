// Writes the fuzzer's seed inputs into a folder: small boards built with the fixture writer, in
// the input layout of fuzz_pack (options, days, index length, tags text, base).
#include <cstdio>
#include <string>
#include <vector>

#include "base_writer.h"

namespace {

constexpr uint8_t k_skip_killed = 1;
constexpr uint8_t k_purge_received = 2;
constexpr uint8_t k_purge_aged = 4;
constexpr uint8_t k_no_index = 8;

// windows: records in the read and write windows, 0 for the usual size.
Bytes fuzz_input(uint8_t options, uint8_t days, size_t index_length, uint8_t windows,
                 const std::vector<std::string>& tags, const Bytes& base) {
    std::string tags_file = tags_text(tags);
    Bytes input = {options,
                   days,
                   static_cast<uint8_t>(index_length & 0xFF),
                   static_cast<uint8_t>(index_length >> 8),
                   windows,
                   windows,
                   static_cast<uint8_t>(tags_file.size())};
    input.insert(input.end(), tags_file.begin(), tags_file.end());
    return input + base;
}

std::string text_with_tags() {
    return "Hello, sysop.\r\r--- Relay 2.1\r * Origin: The Board (1:2/3)\rtrailing line\r";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_corpus FOLDER\n");
        return 1;
    }
    std::string folder = argv[1];
    std::vector<std::string> tags = {"--- Relay", " * Origin:"};

    // A plain board: every rule has something to drop, two texts are cut.
    MessageSpec received = message(3, "Read by its addressee.\r");
    received.received = "RCVD!";
    MessageSpec kept_received = received;
    kept_received.number = 4;
    kept_received.status = '*';
    MessageSpec kept_tilde = received;  // '~' is the last of the statuses P keeps
    kept_tilde.number = 7;
    kept_tilde.status = '~';
    MessageSpec old = message(5, "An old message.\r");
    old.date = "01-15-95";
    std::vector<MessageSpec> board = {message(1, text_with_tags()),
                                      killed(message(2)),
                                      received,
                                      kept_received,
                                      old,
                                      message(6, text_with_tags() + text_with_tags()),
                                      kept_tilde};
    for (MessageSpec& spec : board) {
        if (spec.number != old.number) {
            spec.date = "03-01-26";  // two weeks before the day the fuzzer packs on
        }
    }
    Bytes plain = build_base(board);
    write_file(folder + "/plain_board",
               fuzz_input(k_skip_killed | k_purge_received | k_purge_aged, 30, 40, 3, tags, plain));

    // Odd shapes: a header of block count 0, a stray block, numbers that fall and jump, an index
    // whose length is not a multiple of 4, a base that ends inside its last message.
    MessageSpec empty = message(8, "");
    empty.block_count = 0;
    MessageSpec cut_short = message(20, std::string(600, 'z'));
    cut_short.block_count = 9;
    Bytes odd = build_base({message(7), empty, killed(message(3)), message(12)}) + stray_block() +
                message_blocks(cut_short);
    write_file(folder + "/odd_shapes", fuzz_input(0, 0, 26, 2, tags, odd));

    // One long message that no read window holds in one piece, tags near its end.
    std::string long_text(200 * 128, '.');
    long_text.replace(long_text.size() - 300, 80, text_with_tags());
    Bytes long_base = build_base({message(1, long_text), message(2, "after it\r")});
    write_file(folder + "/long_message", fuzz_input(k_skip_killed, 0, 8, 0, tags, long_base));

    // No index: the table is not built, the base still packed.
    Bytes killed_first = build_base({killed(message(10)), message(11), killed(message(12))});
    write_file(folder + "/no_index",
               fuzz_input(k_no_index | k_skip_killed, 0, 0, 1, {}, killed_first));

    // A header alone: nothing to pack, the index written at its old length.
    write_file(folder + "/header_only",
               fuzz_input(k_purge_aged, 1, 400, 0, tags, base_header(0, 0, 0)));
    return 0;
}
