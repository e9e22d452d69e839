// The note of the last pack: it belongs to the base's owner and group, readable by the owner
// alone, so that the owner undoes a pack that root ran; its first line says what it is; a pack
// that leaves no backups leaves no note; a note the undo cannot read is named with the reason.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "damaged_bases.h"
#include "fileio/file_query.h"
#include "other_user.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

constexpr const char* k_pack_note_line =
    "ka-vex: note of the last pack, for --undo (under a temporary name: the commit record of a "
    "run cut short), format 5";

std::string first_line(const std::string& path) {
    std::string text = text_of(path);
    return text.substr(0, text.find('\n'));
}

class NoteOwner : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root, to pack a board of another user";
        }
        if (!program.unusable.empty()) {
            GTEST_SKIP() << program.unusable;
        }
        write_small_board(dir.path);
        for (const std::string& path :
             {dir.path, dir.file("msgs"), dir.file("msgs.ndx"), dir.file("TAGS.KOR")}) {
            ASSERT_EQ(::chown(path.c_str(), k_other_user, k_other_group), 0) << path;
        }
    }
    ReachableProgram program;
    ScopedTempDir dir;  // the board's folder and files, of the other user
};

// Root packs the board of another user, who then undoes it: the note is that user's.
TEST_F(NoteOwner, RootPacksABoardOfAnotherUserWhoThenUndoesIt) {
    RunResult packed = run_ka_vex(dir.path, {"msgs", "s"});
    ASSERT_EQ(packed.exit_code, 0) << packed.output;
    EXPECT_EQ(owner_of(dir.file("msgs.ka-vex-undo")), (Owner{k_other_user, k_other_group, 0600}));

    RunResult undone = run_as_other_user(program, dir.path, {"msgs", "--undo"});

    EXPECT_EQ(undone.exit_code, 0) << undone.output;
    EXPECT_TRUE(same_bytes(read_file(dir.file("msgs")), small_board().base));
    EXPECT_TRUE(same_bytes(read_file(dir.file("msgs.ndx")), small_board().index));
    // The undo's own note, for the next --undo, is the owner's too.
    EXPECT_EQ(owner_of(dir.file("msgs.ka-vex-undo")), (Owner{k_other_user, k_other_group, 0600}));
}

// A note the undo may not read (left by root, by a build that kept it root's) is named with the
// system's reason, and nothing is touched.
TEST_F(NoteOwner, ANoteTheUndoCannotReadIsNamedWithTheReason) {
    ASSERT_EQ(run_ka_vex(dir.path, {"msgs", "s"}).exit_code, 0);
    ASSERT_EQ(::chown(dir.file("msgs.ka-vex-undo").c_str(), 0, 0), 0);
    FolderBefore before = folder_before_with_times(dir.path);

    RunResult refused = run_as_other_user(program, dir.path, {"msgs", "--undo"});

    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_EQ(refused.output,
              banner_screen() + crlf({"Unable to read the note of the last pack, nothing undone : "
                                      "MSGS.KA-VEX-UNDO (permission denied)"}));
    EXPECT_TRUE(untouched(before));
}

// The note stands beside backups to undo to, and says what it is in its first line; a pack
// whose N deletes the backups leaves none, and takes away the one an earlier pack left.
TEST(Note, StandsBesideTheBackupsAndSaysWhatItIs) {
    ScopedTempDir dir;
    write_small_board(dir.path);

    ASSERT_EQ(run_ka_vex(dir.path, {"msgs", "s"}).exit_code, 0);
    EXPECT_EQ(first_line(dir.file("msgs.ka-vex-undo")), k_pack_note_line);

    ASSERT_EQ(run_ka_vex(dir.path, {"msgs", "--undo"}).exit_code, 0);
    EXPECT_EQ(first_line(dir.file("msgs.ka-vex-undo")),
              "ka-vex: note of the last undo, for --undo (under a temporary name: the commit "
              "record of a run cut short), format 5");

    RunResult deleted = run_ka_vex(dir.path, {"msgs", "s", "n"});

    EXPECT_EQ(deleted.exit_code, 0) << deleted.output;
    EXPECT_EQ(list_files(dir.path), (std::vector<std::string>{"TAGS.KOR", "msgs", "msgs.ndx"}));
    RunResult undo = run_ka_vex(dir.path, {"msgs", "--undo"});
    EXPECT_EQ(undo.exit_code, 1);
    EXPECT_EQ(undo.output, banner_screen() + crlf({"No backups to undo : MSGS"}));
}

// N keeps the backups of a base whose damage may hide a message, and the note beside them.
TEST(Note, StaysWithTheBackupsThatNKeeps) {
    for (const DamagedBase& damaged : damaged_bases()) {
        if (!damaged.hides_messages) {
            continue;
        }
        SCOPED_TRACE(damaged.what);
        ScopedTempDir dir;
        write_text_file(dir.file("TAGS.KOR"), "");
        write_file(dir.file("msgs"), damaged.base);
        write_file(dir.file("msgs.ndx"), damaged.index);

        run_ka_vex(dir.path, {"msgs", "n"});

        EXPECT_TRUE(file_exists(dir.file("msgs.bak")));
        EXPECT_EQ(first_line(dir.file("msgs.ka-vex-undo")), k_pack_note_line);
    }
}

// A note of the format before (its first line "commit record of a run cut short") is undone as
// ever.
TEST(Note, ANoteOfTheFormatBeforeIsStillUndone) {
    ScopedTempDir dir;
    write_small_board(dir.path);
    ASSERT_EQ(run_ka_vex(dir.path, {"msgs", "s"}).exit_code, 0);
    std::string note = text_of(dir.file("msgs.ka-vex-undo"));
    // Format 4: another first line, and no line of the original's damage.
    note.replace(0, note.find('\n'), "ka-vex: commit record of a run cut short, format 4");
    size_t damage = note.find("original sound\n");
    ASSERT_NE(damage, std::string::npos) << note;
    note.erase(damage, std::string("original sound\n").size());
    write_text_file(dir.file("msgs.ka-vex-undo"), note);

    RunResult undone = run_ka_vex(dir.path, {"msgs", "--undo"});

    EXPECT_EQ(undone.exit_code, 0) << undone.output;
    EXPECT_TRUE(same_bytes(read_file(dir.file("msgs")), small_board().base));
}

}  // namespace
