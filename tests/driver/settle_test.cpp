// What a run does, before it touches its base, about what an earlier run left beside it: on real
// folders, the ending it gets (or none, when it goes on), the line it shows and the folder it
// leaves, for a pack and for the run of --undo.
#include "driver/settle.h"

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base_folder.h"
#include "console/exit_codes.h"
#include "safety/commit_record.h"
#include "safety/fingerprint.h"

namespace {

const Bytes& old_base() {
    static const Bytes bytes = build_base({message(1), killed(message(2)), message(3)});
    return bytes;
}
const Bytes& new_base() {
    static const Bytes bytes =
        base_header(3, 1, 2) + message_blocks(message(1)) + message_blocks(message(3));
    return bytes;
}
const Bytes& old_index() {
    static const Bytes bytes = index_bytes({2, -4, 6}, 16);
    return bytes;
}
const Bytes& new_index() {
    static const Bytes bytes = index_bytes({2, 0, 4}, 16);
    return bytes;
}

// The folder of a pack cut short once its commit was made and its backups named, with the
// record still under its temporary name: the packed base and index under the board's names,
// the files it read under the backup names. With whole_base (N) the record holds the hash of every
// byte of the old base.
void write_committed(BaseFolder& folder, bool whole_base) {
    const BaseFiles& files = folder.files();
    write_file(files.base_name, new_base());
    write_file(files.index_name, new_index());
    write_file(files.backup_name, old_base());
    write_file(files.index_backup, old_index());
    CommitRecord record;
    record.new_base = *fingerprint_take(files.base_name, FingerprintOf::ends);
    record.old_base = *fingerprint_take(files.backup_name, FingerprintOf::ends);
    record.new_index = fingerprint_take(files.index_name, FingerprintOf::whole);
    record.old_index = fingerprint_take(files.index_backup, FingerprintOf::whole);
    if (whole_base) {
        record.old_base_whole = fingerprint_take(files.backup_name, FingerprintOf::whole);
    }
    record.old_base_file = commit_record_file(*identity_of(files.backup_name));
    record.old_index_file = commit_record_file(*identity_of(files.index_backup));
    ASSERT_TRUE(commit_record_write(folder.name(RunName::commit_record), record));
}

// The folder as the commit's finish leaves it: the record kept as the note of the last pack, its
// bytes as they were, and every other name as it stood but for the backups named.
FolderBytes finished(const FolderBytes& before, bool base_backup, bool index_backup) {
    FolderBytes after = before;
    if (auto record = after.find("MSGS.commit.ka-vex-tmp"); record != after.end()) {
        after["MSGS.ka-vex-undo"] = record->second;
        after.erase(record);
    }
    if (!base_backup) {
        after.erase("MSGS.BAK");
    }
    if (!index_backup) {
        after.erase("MSGS.BDX");
    }
    return after;
}

TEST(SettleEarlierRun, EachFolderGivesItsEndingLineAndFolder) {
    enum class Leaves { as_it_was, board, finished, finished_no_backups };
    enum class Named { base, new_base, backups };
    struct Case {
        const char* what;
        std::function<void(BaseFolder&)> make;
        bool undo_run;
        bool keep_backups;
        std::optional<RunEndKind> kind;  // none: the run goes on
        int code;                        // of a done ending
        std::string line;                // the ending's line, before " : " and its name
        Named named;                     // what the ending's line ends with
        std::string screen;              // before " : " and the base as shown
        Leaves leaves;
    };
    const std::string deleted =
        "Deleted the files of an earlier run that was cut short before its commit";
    const std::string finish = "Finished the cut-off commit of an earlier run, nothing more to do";
    // The run goes on to its own work after finishing a record of the other kind of run.
    const std::string finish_going_on = "Finished the cut-off commit of an earlier run";
    auto half_written = [](BaseFolder& folder) {
        write_file(folder.name(RunName::new_base), Bytes(300, 'n'));
    };
    auto committed = [](BaseFolder& folder) { write_committed(folder, false); };
    auto committed_whole = [](BaseFolder& folder) { write_committed(folder, true); };
    const Case cases[] = {
        {"a clean folder", [](BaseFolder&) {}, false, true, std::nullopt, 0, "", Named::base, "",
         Leaves::as_it_was},
        {"a pack cut before its commit", half_written, false, true, std::nullopt, 0, "",
         Named::base, deleted, Leaves::board},
        {"the same for the run of --undo", half_written, true, true, std::nullopt, 0, "",
         Named::base, deleted, Leaves::board},
        {"a pack cut while it wrote its record",
         [](BaseFolder& folder) {
             write_text_file(folder.name(RunName::commit_record), "ka-vex: commit record of");
         },
         false, true, std::nullopt, 0, "", Named::base, deleted, Leaves::board},
        {"a folder under the new base's name",
         [](BaseFolder& folder) {
             ASSERT_EQ(::mkdir(folder.name(RunName::new_base).c_str(), 0700), 0);
         },
         false, true, RunEndKind::stopped, 0, "Remove this folder by hand, it is in the way",
         Named::new_base, "", Leaves::as_it_was},
        {"a committed pack: the pack is done", committed, false, true, RunEndKind::done,
         k_exit_success, "", Named::base, finish, Leaves::finished},
        {"a committed pack for the run of --undo: the undo goes on", committed, true, true,
         std::nullopt, 0, "", Named::base, finish_going_on, Leaves::finished},
        // Without the whole old base's hash the record vouches for neither backup.
        {"a committed pack with N, its record without the whole base", committed, false, false,
         RunEndKind::stopped, 0,
         "Backups kept, the cut-off run's record does not vouch for them as the sound files it "
         "read",
         Named::backups, finish, Leaves::finished},
        {"a committed pack with N, its record with the whole base", committed_whole, false, false,
         RunEndKind::done, k_exit_success, "", Named::base, finish, Leaves::finished_no_backups},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BaseFolder folder;
        FolderBytes board = folder.entries();
        c.make(folder);
        FolderBytes before = folder.entries();
        PackOptions options;
        options.keep_backups = c.keep_backups;
        std::optional<RunEnd> end;
        std::string screen;
        {
            EndCapture capture;
            end = settle_earlier_run(folder.base, options, c.undo_run);
            screen = capture.screen();
            EXPECT_EQ(capture.error(), "");
        }
        EXPECT_EQ(end.has_value(), c.kind.has_value());
        if (end && c.kind) {
            EXPECT_EQ(end->kind, *c.kind);
            EXPECT_EQ(end->code, c.code);
            const std::string& shown = folder.base.shown;
            std::string named = c.named == Named::base       ? shown
                                : c.named == Named::new_base ? folder.name(RunName::new_base)
                                                             : shown + ".BAK and " + shown + ".BDX";
            EXPECT_EQ(end->line, c.line.empty() ? "" : c.line + " : " + named);
        }
        EXPECT_EQ(screen, c.screen.empty() ? "" : c.screen + " : " + folder.base.shown + "\r\n");
        FolderBytes after = folder.entries();
        switch (c.leaves) {
            case Leaves::as_it_was:
                EXPECT_EQ(after, before);
                break;
            case Leaves::board:
                EXPECT_EQ(after, board);
                break;
            case Leaves::finished:
                EXPECT_EQ(after, finished(before, true, true));
                break;
            case Leaves::finished_no_backups: {
                FolderBytes expected = finished(before, false, false);
                expected.erase("MSGS.ka-vex-undo");  // no backups, no note
                EXPECT_EQ(after, expected);
                break;
            }
        }
    }
}

}  // namespace
