// What a pack and a dry run refuse before they touch anything (a text file, the index or a
// backup given as the base, a base and index whose links lead into two folders), and a base
// kept behind symbolic links, which is packed where its files stand with the links left as
// they were.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "damaged_bases.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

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
    Said line;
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
        FolderBefore before = folder_before_with_times(board.dir.path);
        std::vector<std::string> words = c.words;
        if (dry_run) {
            words.push_back("--dry-run");
        }

        RunResult run = run_ka_vex(board.dir.path, words);

        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(shows(run.output, banner_screen() + c.line));
        EXPECT_TRUE(untouched(before));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"TextFile", text_file(), {"msgs", "s", "n"}, not_a_base_line("MSGS")},
        RefusalCase{"TextFileNoIndex", text_file(), {"msgs", "noindex"}, not_a_base_line("MSGS")},
        RefusalCase{"IndexGiven", sound_base(), {"msgs.ndx", "s"}, index_given_line("MSGS.NDX")},
        RefusalCase{"IndexGivenNoIndex",
                    sound_base(),
                    {"msgs.ndx", "s", "noindex"},
                    index_given_line("MSGS.NDX")},
        RefusalCase{
            "BackupGiven", sound_base(), {"MSGS.bak", "NOINDEX"}, backup_given_line("MSGS.BAK")}),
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

// A board folder whose base and index are links into a data folder beside it.
struct LinkedBoard {
    ScopedTempDir top;
    std::string board = top.file("board");
    std::string data = top.file("data");
    LinkedBoard() {
        fs::create_directory(board);
        fs::create_directory(data);
        write_text_file(board + "/TAGS.KOR", "");
        write_file(data + "/MSGS", sound_base());
        write_file(data + "/MSGS.NDX", sound_index());
    }
    void link(const std::string& target, const std::string& name) const {
        ASSERT_EQ(::symlink(target.c_str(), (board + "/" + name).c_str()), 0);
    }
    std::string link_target(const std::string& name) const {
        return fs::read_symlink(board + "/" + name).string();
    }
};

// What a pack with S makes of the sound base, as a plain pack in a folder of its own shows it.
std::pair<Bytes, Bytes> plain_pack() {
    Board plain;
    plain.write("MSGS", sound_base());
    plain.write("MSGS.NDX", sound_index());
    EXPECT_EQ(run_ka_vex(plain.dir.path, {"MSGS", "S"}).exit_code, 0);
    return {plain.read("MSGS"), plain.read("MSGS.NDX")};
}

TEST(LinkedBase, PackedInTheFolderOfItsFilesLinksKept) {
    for (bool index_linked : {true, false}) {
        SCOPED_TRACE(index_linked ? "base and index linked" : "base linked, index beside it");
        LinkedBoard board;
        board.link("../data/MSGS", "MSGS");
        if (index_linked) {
            board.link("../data/MSGS.NDX", "MSGS.NDX");
        }
        FolderBefore data_before = folder_before_with_times(board.data);
        RunResult dry = run_ka_vex(board.board, {"MSGS", "S", "--dry-run"});
        EXPECT_EQ(dry.exit_code, 0) << dry.output;
        EXPECT_TRUE(untouched(data_before));

        RunResult run = run_ka_vex(board.board, {"MSGS", "S"});

        EXPECT_EQ(run.exit_code, 0) << run.output;
        std::vector<std::string> links = {"MSGS", "TAGS.KOR"};
        if (index_linked) {
            links.insert(links.begin() + 1, "MSGS.NDX");
        }
        EXPECT_EQ(list_files(board.board), links);
        EXPECT_EQ(board.link_target("MSGS"), "../data/MSGS");
        EXPECT_EQ(list_files(board.data),
                  (std::vector<std::string>{"MSGS", "MSGS.BAK", "MSGS.BDX", "MSGS.NDX",
                                            "MSGS.ka-vex-undo"}));
        auto [base, index] = plain_pack();
        EXPECT_TRUE(same_bytes(read_file(board.board + "/MSGS"), base));
        EXPECT_TRUE(same_bytes(read_file(board.data + "/MSGS.NDX"), index));
        EXPECT_TRUE(same_bytes(read_file(board.data + "/MSGS.BAK"), sound_base()));
        EXPECT_TRUE(same_bytes(read_file(board.data + "/MSGS.BDX"), sound_index()));
    }
}

TEST(LinkedBase, LinksIntoTwoFoldersAreRefusedTouchingNothing) {
    struct Case {
        const char* what;
        bool base_linked;
        bool index_linked;
    };
    for (const Case& c : {Case{"base linked, index in the board folder", true, false},
                          Case{"index linked, base in the board folder", false, true}}) {
        for (bool dry_run : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.what << (dry_run ? ", dry run" : ", pack"));
            LinkedBoard board;
            if (c.base_linked) {
                board.link("../data/MSGS", "MSGS");
            } else {
                write_file(board.board + "/MSGS", sound_base());
            }
            if (c.index_linked) {
                board.link("../data/MSGS.NDX", "MSGS.NDX");
            } else {
                write_file(board.board + "/MSGS.NDX", sound_index());
            }
            FolderBefore board_before = folder_before_with_times(board.board);
            FolderBefore data_before = folder_before_with_times(board.data);
            std::vector<std::string> words = {"MSGS", "S", "N"};
            if (dry_run) {
                words.push_back("--dry-run");
            }

            RunResult run = run_ka_vex(board.board, words);

            EXPECT_EQ(run.exit_code, 1);
            EXPECT_TRUE(
                shows(run.output,
                      banner_screen() + Said{"lead into two folders", {"MSGS"}, "Unable to pack"}));
            EXPECT_TRUE(untouched(board_before));
            EXPECT_TRUE(untouched(data_before));
        }
    }
}

}  // namespace
