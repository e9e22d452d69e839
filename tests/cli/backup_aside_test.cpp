// The backups of the last pack are replaced by the next pack only while they are as its note
// says: a backup that a node wrote to after the pack read it is set aside with its pair, said in
// a line, and named with its size by every later pack until the sysop deletes it.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "temp_dir.h"

namespace {

// A base of plain and killed messages, with the index a board keeps for it.
void write_board(Board& board, int messages) {
    std::vector<MessageSpec> specs;
    std::vector<int64_t> entries;
    int64_t block = 2;
    for (int n = 1; n <= messages; ++n) {
        MessageSpec spec = n % 3 == 0 ? killed(message(n)) : message(n);
        entries.push_back(spec.active_flag == k_active ? block : -block);
        block += static_cast<int64_t>(message_blocks(spec).size() / 128);
        specs.push_back(spec);
    }
    board.write("msgs", build_base(specs));
    board.write("msgs.ndx", index_bytes(entries, entries.size() * 4));
}

TEST(BackupAside, ABackupWrittenAfterThePackIsSetAsideWithItsPairAndNamedLater) {
    Board board;
    write_board(board, 9);
    ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "S"}).exit_code, 0);
    // A node that held the old base open writes to it once the pack is over.
    Bytes written = board.read("msgs.bak");
    written[300] ^= 0x20;
    board.write("msgs.bak", written);  // in place: the same file
    Bytes index_backup = board.read("msgs.bdx");
    node_kills_the_first_message(board);
    Bytes night_two_base = board.read("msgs");

    RunResult second = run_ka_vex(board.dir.path, {"msgs", "S"});
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_NE(second.output.find("Set aside the backups of the last pack, another program changed "
                                 "them since; look at them before you delete them : "
                                 "msgs.bak.ka-vex-kept, msgs.bdx.ka-vex-kept"),
              std::string::npos)
        << second.output;
    EXPECT_EQ(board.read("msgs.bak.ka-vex-kept"), written);
    EXPECT_EQ(board.read("msgs.bdx.ka-vex-kept"), index_backup);
    EXPECT_EQ(board.read("msgs.bak"), night_two_base);

    RunResult third = run_ka_vex(board.dir.path, {"msgs", "S"});
    EXPECT_EQ(third.exit_code, 0) << third.output;
    EXPECT_NE(third.output.find("Kept aside by an earlier run until you delete it : "
                                "msgs.bak.ka-vex-kept (" +
                                std::to_string(written.size()) + " bytes)"),
              std::string::npos)
        << third.output;
    EXPECT_EQ(board.read("msgs.bak.ka-vex-kept"), written);
}

// Backups as the note says are replaced as ever, with no line about them.
TEST(BackupAside, UnchangedBackupsAreReplaced) {
    Board board;
    write_board(board, 9);
    ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "S"}).exit_code, 0);
    node_kills_the_first_message(board);
    Bytes packed = board.read("msgs");
    RunResult second = run_ka_vex(board.dir.path, {"msgs", "S"});
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_EQ(second.output.find("aside"), std::string::npos) << second.output;
    EXPECT_EQ(board.read("msgs.bak"), packed);
    EXPECT_NE(::access(board.file("msgs.bak.ka-vex-kept").c_str(), F_OK), 0);
}

}  // namespace
