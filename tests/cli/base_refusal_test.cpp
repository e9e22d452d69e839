// What a pack and a dry run refuse before they touch anything: a text file, the index or a
// backup given as the base.
#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "damaged_bases.h"
#include "temp_dir.h"

namespace {

// Text without a ':' anywhere: no block of it can read as a message header.
Bytes text_file() {
    std::string line = "ftp             21/tcp\nssh             22/tcp\n";
    std::string text;
    while (text.size() < 3000) {
        text += line;
    }
    return Bytes(text.begin(), text.end());
}

struct RefusalCase {
    const char* what;
    Bytes base;                      // under msgs, with the sound index as msgs.ndx
    std::vector<std::string> words;  // the command line
    std::string line;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, PackAndDryRunStopWithTheLineTouchingNothing) {
    const RefusalCase& c = GetParam();
    for (bool dry_run : {false, true}) {
        SCOPED_TRACE(dry_run ? "dry run" : "pack");
        Board board;
        board.write("msgs", c.base);
        board.write("msgs.ndx", sound_index());
        board.write("msgs.bak", sound_base());
        TimedSnapshot before = snapshot_with_times(board.dir.path);
        std::vector<std::string> words = c.words;
        if (dry_run) {
            words.push_back("--dry-run");
        }

        RunResult run = run_ka_vex(board.dir.path, words);

        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.output, banner_screen() + crlf({c.line}));
        EXPECT_TRUE(snapshot_with_times(board.dir.path) == before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"TextFile",
                    text_file(),
                    {"msgs", "s", "n"},
                    "No message base, not one of its blocks is a message header : MSGS"},
        RefusalCase{"TextFileNoIndex",
                    text_file(),
                    {"msgs", "noindex"},
                    "No message base, not one of its blocks is a message header : MSGS"},
        RefusalCase{"IndexGiven",
                    sound_base(),
                    {"msgs.ndx", "s"},
                    "No message base but an index, give the base without extension : MSGS.NDX"},
        RefusalCase{"IndexGivenNoIndex",
                    sound_base(),
                    {"msgs.ndx", "s", "noindex"},
                    "No message base but an index, give the base without extension : MSGS.NDX"},
        RefusalCase{"BackupGiven",
                    sound_base(),
                    {"MSGS.bak", "NOINDEX"},
                    "No message base but a backup, give the base without extension : MSGS.BAK"}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.what); });

// Random bytes in which the odd block has the mark read as a base with damage: the check says
// so, exit code 2, and the pack is not refused.
TEST(Refusal, RandomBytesAreForTheCheck) {
    Board board;
    Bytes random(64 * k_block_size);
    uint32_t state = 20;
    for (uint8_t& byte : random) {
        state = state * 1103515245 + 12345;
        byte = static_cast<uint8_t>(state >> 24);
    }
    random[5 * k_block_size + k_header_mark_offset] = ':';
    board.write("msgs", random);
    board.write("msgs.ndx", Bytes(64, 0));

    EXPECT_EQ(run_ka_vex(board.dir.path, {"msgs", "--check"}).exit_code, 2);
    RunResult dry = run_ka_vex(board.dir.path, {"msgs", "--dry-run"});
    EXPECT_EQ(dry.exit_code, 0) << dry.output;
}

}  // namespace
