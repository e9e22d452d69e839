// A second pack the same night, which has nothing to drop or cut: it commits nothing, so every
// file of the board stays as it was, times and all, and --undo still puts back what the first
// pack replaced.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "temp_dir.h"

namespace {

// A base of plain and killed messages with the index a board keeps for it.
void write_board(Board& board) {
    std::vector<MessageSpec> specs = {message(1), killed(message(2)), message(3),
                                      killed(message(4)), message(5)};
    std::vector<int64_t> entries;
    int64_t block = 2;
    for (const MessageSpec& spec : specs) {
        entries.push_back(spec.active_flag == k_active ? block : -block);
        block += static_cast<int64_t>(message_blocks(spec).size() / 128);
    }
    board.write("msgs", build_base(specs));
    board.write("msgs.ndx", index_bytes(entries, entries.size() * 4));
}

TEST(UnchangedPack, ASecondPackTheSameNightLeavesEveryFileAndTheUndo) {
    for (bool delete_backups : {false, true}) {
        SCOPED_TRACE(delete_backups ? "with N" : "without N");
        Board board;
        write_board(board);
        Bytes original = board.read("msgs");
        Bytes original_index = board.read("msgs.ndx");
        std::vector<std::string> words = {"msgs", "S"};
        if (delete_backups) {
            words.push_back("N");
        }
        ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "S"}).exit_code, 0);
        FolderBefore before = folder_before_with_times(board.dir.path);

        RunResult second = run_ka_vex(board.dir.path, words);

        EXPECT_EQ(second.exit_code, 0) << second.output;
        // The report as ever, then the one line; every name, byte and time as it was (N deletes
        // no backup of an earlier run), nothing of the run left.
        EXPECT_TRUE(shows(second.output,
                          run_screen("MSGS", 0, 0, 0, 0, 0) + nothing_changed_line("MSGS", true)));
        EXPECT_TRUE(untouched(before));

        RunResult undo = run_ka_vex(board.dir.path, {"msgs", "--undo"});
        EXPECT_EQ(undo.exit_code, 0) << undo.output;
        EXPECT_TRUE(same_bytes(board.read("msgs"), original));
        EXPECT_TRUE(same_bytes(board.read("msgs.ndx"), original_index));
    }
}

// A board that was never packed and has nothing to drop gets no backups: the line says none
// were made, and the folder holds what it held.
TEST(UnchangedPack, NothingToDropMakesNoBackups) {
    Board board;
    board.write("msgs", build_base({message(1), message(2)}));
    board.write("msgs.ndx", index_bytes({2, 4}, 8));
    FolderBefore before = folder_before_with_times(board.dir.path);

    RunResult run = run_ka_vex(board.dir.path, {"msgs", "S", "P"});

    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(
        shows(run.output, run_screen("MSGS", 0, 0, 0, 0, 0) + nothing_changed_line("MSGS", false)));
    EXPECT_TRUE(untouched(before));
}

}  // namespace
