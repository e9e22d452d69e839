// Packs of a message base taken from a real board (a header and four two-block messages
// numbered 1 to 4, all active and dated 04-05-24; message 2 has status blank and a received
// field "22:22", the others are not received) with an index of four 4096-byte index blocks.
// The base lives outside the repository and is copied into a temporary folder for each run.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "temp_dir.h"

namespace {

// The real base comes with the index of a newer board version, which a pack leaves as it is.
constexpr std::string_view k_newer_index_line =
    "A newer board's index is left as it is, and does not match the packed base : TEST.IDX";

const std::string k_real_base_dir = KA_VEX_REAL_BASE_DIR;

Bytes block(const Bytes& base, size_t number) {
    auto start = base.begin() + static_cast<std::ptrdiff_t>((number - 1) * k_block_size);
    return Bytes(start, start + static_cast<std::ptrdiff_t>(k_block_size));
}

struct RealCase {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> tags;
    std::vector<std::string> files_after;  // besides TAGS.KOR and test.idx
    int64_t received;
    int64_t aged;
    int64_t reclaimed;
};

void PrintTo(const RealCase& c, std::ostream* out) {
    *out << c.what;
}

class RealBase : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealBase, PacksAsWorkedOutByHand) {
    const RealCase& c = GetParam();
    if (!std::filesystem::exists(k_real_base_dir + "/test")) {
        GTEST_SKIP() << "no real base at " << k_real_base_dir;
    }
    Board board(c.tags);
    for (const char* name : {"test", "test.ndx", "test.idx"}) {
        std::filesystem::copy_file(k_real_base_dir + "/" + name, board.file(name));
        ::chmod(board.file(name).c_str(), 0644);
    }
    const Bytes old_base = board.read("test");
    const Bytes old_index = board.read("test.ndx");
    const Bytes other_index = board.read("test.idx");
    ASSERT_EQ(old_base.size(), 9 * k_block_size);
    ASSERT_EQ(old_index.size(), 16384u);
    std::vector<std::string> arguments = {"test"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    RunResult run = run_ka_vex(board.dir.path, arguments);

    EXPECT_EQ(run.exit_code, 0);
    std::string screen = run_screen("TEST", 0, 0, c.received, c.aged, c.reclaimed);
    screen.insert(screen.find("Ka-Vexing"), crlf({k_newer_index_line}));
    EXPECT_EQ(run.output, screen);
    std::vector<std::string> files = c.files_after;
    files.push_back("TAGS.KOR");
    files.push_back("test.idx");
    if (std::find(files.begin(), files.end(), "test.bak") != files.end()) {
        files.push_back("test.ka-vex-undo");  // the note of the last pack, for --undo
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(list_files(board.dir.path), files);
    EXPECT_TRUE(same_bytes(board.read("test.idx"), other_index));

    // The header keeps its high (4) and low (1) numbers while messages 1 and 4 stay.
    Bytes header = block(old_base, 1);
    Bytes expected_base;
    Bytes expected_index(16384, 0);
    const std::string what = c.what;
    if (what == "ReceivedPurged") {
        // Message 2 goes; 3 moves to block 4 and 4 to block 6. Active count 3: 00 00 40 82.
        header[10] = 0x40;
        header[11] = 0x82;
        expected_base = header + block(old_base, 2) + block(old_base, 3) + block(old_base, 6) +
                        block(old_base, 7) + block(old_base, 8) + block(old_base, 9);
        expected_index = index_bytes({2, 0, 4, 6}, 16384);
    } else if (what == "AllAged") {
        // Nothing kept: the three numbers are zero bytes, the index all zero.
        std::fill(header.begin(), header.begin() + 12, 0);
        expected_base = header;
    } else if (what == "TagsCut") {
        // Message 1's text "Test Message" holds both tags; the cut at "Message" (offset 5)
        // blanks the rest of its only text block.
        expected_base = old_base;
        std::fill(expected_base.begin() + 2 * 128 + 5, expected_base.begin() + 3 * 128, ' ');
        expected_index = old_index;
    } else {
        // Every message kept where it was: the new base and index equal the old ones.
        expected_base = old_base;
        expected_index = old_index;
    }
    EXPECT_TRUE(same_bytes(board.read("test"), expected_base));
    bool no_index = std::find(c.options.begin(), c.options.end(), "NOINDEX") != c.options.end();
    EXPECT_TRUE(same_bytes(board.read("test.ndx"), no_index ? old_index : expected_index));
    if (std::filesystem::exists(board.file("test.bak"))) {
        EXPECT_TRUE(same_bytes(board.read("test.bak"), old_base));
    }
    if (std::filesystem::exists(board.file("test.bdx"))) {
        EXPECT_TRUE(same_bytes(board.read("test.bdx"), old_index));
    }
}

const std::vector<std::string> k_all_files = {"test", "test.bak", "test.bdx", "test.ndx"};

INSTANTIATE_TEST_SUITE_P(
    Cases, RealBase,
    ::testing::Values(
        RealCase{"NoOptions", {}, {}, k_all_files, 0, 0, 0},
        // No message is killed; message 2 is received with a blank status.
        RealCase{"ReceivedPurged", {"S", "P"}, {}, k_all_files, 1, 0, 256},
        // The messages are far younger than 99999 days, and all older than 0 days.
        RealCase{"LargeDayCount", {"D99999"}, {}, k_all_files, 0, 0, 0},
        RealCase{"AllAged", {"D0"}, {}, k_all_files, 0, 4, 1024},
        RealCase{"BackupsDeleted", {"N"}, {}, {"test", "test.ndx"}, 0, 0, 0},
        RealCase{"IndexLeftAlone", {"NOINDEX"}, {}, {"test", "test.bak", "test.ndx"}, 0, 0, 0},
        RealCase{"TagsCut", {}, {"Test", "Message"}, k_all_files, 0, 0, 0}),
    [](const ::testing::TestParamInfo<RealCase>& p) { return std::string(p.param.what); });

// A folder holding a copy of the real base, or nothing when the base is absent.
bool copy_real_base(const Board& board) {
    if (!std::filesystem::exists(k_real_base_dir + "/test")) {
        return false;
    }
    for (const char* name : {"test", "test.ndx", "test.idx"}) {
        std::filesystem::copy_file(k_real_base_dir + "/" + name, board.file(name));
        ::chmod(board.file(name).c_str(), 0644);
    }
    return true;
}

TEST(RealBaseExtras, DryRunShowsWhatThePackDoesAndChangesNothing) {
    Board board({"Test", "Message"});
    if (!copy_real_base(board)) {
        GTEST_SKIP() << "no real base at " << k_real_base_dir;
    }
    FolderBefore before = folder_before(board.dir.path);

    RunResult run = run_ka_vex(board.dir.path, {"test", "P", "--dry-run", "M3", "N"});

    // P drops message 2, which leaves three messages for the limit of 3; message 1 ("Test
    // Message") is cut at "Message" but keeps its one text block.
    std::string screen = run_screen("TEST", 0, 0, 1, 0, 256);
    screen.insert(screen.find("Total Space"),
                  crlf({"Limit Messages   Purged     : 0", "Messages Cut at a Tag       : 1"}));
    screen.insert(screen.find("Ka-Vexing"),
                  crlf({k_newer_index_line, room_line(board.dir.path, "test", true),
                        "Dry run : nothing on the disk is changed"}));
    screen += crlf({"Tags Read from TAGS.KOR     : 2", "  [Test]", "  [Message]", ""});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, screen);
    EXPECT_TRUE(untouched(before));
}

TEST(RealBaseExtras, LimitKeepsTheLastMessages) {
    Board board;
    if (!copy_real_base(board)) {
        GTEST_SKIP() << "no real base at " << k_real_base_dir;
    }
    const Bytes old_base = board.read("test");

    RunResult run = run_ka_vex(board.dir.path, {"test", "m2"});

    std::string screen = run_screen("TEST", 0, 0, 0, 0, 512);
    screen.insert(screen.find("Total Space"), crlf({"Limit Messages   Purged     : 1"}));
    screen.replace(screen.find("Purged     : 1"), 14, "Purged     : 2");
    screen.insert(screen.find("Ka-Vexing"), crlf({k_newer_index_line}));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, screen);
    // Messages 3 and 4 stay, at blocks 2 and 4: low 3, high 4, active count 2.
    Bytes header = block(old_base, 1);
    Bytes numbers = base_header(4, 3, 2);
    std::copy(numbers.begin(), numbers.begin() + 12, header.begin());
    EXPECT_TRUE(same_bytes(board.read("test"), header + block(old_base, 6) + block(old_base, 7) +
                                                   block(old_base, 8) + block(old_base, 9)));
    EXPECT_TRUE(same_bytes(board.read("test.ndx"), index_bytes({2, 4}, 16384)));
    EXPECT_TRUE(same_bytes(board.read("test.bak"), old_base));
}

}  // namespace
