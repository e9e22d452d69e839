// --undo: the last pack's backups put back in one run, and again to redo the pack; the index
// left alone when the one under its name belongs to the backup; nothing touched without
// backups or with backups that are no pair; and, killed at any of its file operations, a run of
// --undo again (or a pack) that ends as one --undo would, losing no base.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "console/runtime_error.h"
#include "fileio/dos_file.h"
#include "temp_dir.h"

namespace {

// A base whose index points at its messages, as a board keeps it: slot n holds the block of
// message n's header (the header block is block 1, messages start at block 2).
struct Pair {
    Bytes base;
    Bytes index;
};

Pair board_pair() {
    MessageSpec received = message(3);
    received.received = "01-20-95";
    std::vector<MessageSpec> messages = {message(1), killed(message(2)), received,
                                         killed(message(4)), message(5)};
    Pair pair;
    pair.base = build_base(messages);
    std::vector<int64_t> entries;
    int64_t block = 2;
    for (const MessageSpec& spec : messages) {
        entries.push_back(spec.active_flag == k_active ? block : -block);
        block += static_cast<int64_t>(message_blocks(spec).size() / 128);
    }
    pair.index = index_bytes(entries, entries.size() * 4);
    return pair;
}

struct Undone {
    Bytes base, index, backup, index_backup;
};

Undone read_four(const Board& board) {
    auto maybe = [&](const std::string& name) {
        return std::filesystem::exists(board.file(name)) ? board.read(name) : Bytes{};
    };
    return {maybe("msgs"), maybe("msgs.ndx"), maybe("msgs.bak"), maybe("msgs.bdx")};
}

void expect_four(const Board& board, const Bytes& base, const Bytes& index, const Bytes& backup,
                 const Bytes& index_backup) {
    Undone now = read_four(board);
    EXPECT_TRUE(same_bytes(now.base, base));
    EXPECT_TRUE(same_bytes(now.index, index));
    EXPECT_TRUE(same_bytes(now.backup, backup));
    EXPECT_TRUE(same_bytes(now.index_backup, index_backup));
    EXPECT_EQ(list_files(board.dir.path),
              (std::vector<std::string>{"TAGS.KOR", "msgs", "msgs.bak", "msgs.bdx",
                                        "msgs.ka-vex-undo", "msgs.ndx"}));
}

TEST(Undo, PutsTheBackupsBackAndASecondUndoRedoesThePack) {
    Pair pair = board_pair();
    Board board;
    board.write("msgs", pair.base);
    board.write("msgs.ndx", pair.index);
    ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "S"}).exit_code, 0);
    Bytes packed = board.read("msgs");
    Bytes packed_index = board.read("msgs.ndx");
    ::unlink(board.file("TAGS.KOR").c_str());  // an undo reads no tags

    RunResult first = run_ka_vex(board.dir.path, {"--undo", "msgs"});
    EXPECT_EQ(first.exit_code, 0) << first.output;
    // The backups named under the base's names, the files they replaced under the backups'
    // names, and how to take it back.
    EXPECT_TRUE(shows(
        first.output,
        banner_screen() +
            Said{"", {"MSGS", "MSGS.NDX", "MSGS.BAK", "MSGS.BDX", "--undo", "MSGS"}, "Undone"}));
    board.write("TAGS.KOR", {});
    expect_four(board, pair.base, pair.index, packed, packed_index);

    RunResult second = run_ka_vex(board.dir.path, {"msgs", "--undo"});
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_NE(second.output.find("Redone: "), std::string::npos) << second.output;
    expect_four(board, packed, packed_index, pair.base, pair.index);

    // The line follows the files, however many times: undone, redone, undone, ...
    for (int call = 3; call <= 6; ++call) {
        SCOPED_TRACE(testing::Message() << "call " << call);
        bool undoes = call % 2 == 1;
        RunResult run = run_ka_vex(board.dir.path, {"msgs", "--undo"});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_NE(run.output.find(undoes ? "Undone: " : "Redone: "), std::string::npos)
            << run.output;
        if (undoes) {
            expect_four(board, pair.base, pair.index, packed, packed_index);
        } else {
            expect_four(board, packed, packed_index, pair.base, pair.index);
        }
    }
}

// Any change to the packed base after the pack, one byte in the middle included, refuses the
// undo, which touches nothing; so does a note of an earlier version, which could not see it.
TEST(Undo, AChangeAnywhereInTheBaseRefusesTheUndo) {
    std::vector<MessageSpec> messages;
    std::vector<int64_t> entries;
    int64_t block = 2;
    for (int n = 1; n <= 200; ++n) {
        MessageSpec spec = message(n, std::string(2000, static_cast<char>('a' + n % 26)));
        if (n % 7 == 0) {
            spec = killed(spec);
        }
        entries.push_back(spec.active_flag == k_active ? block : -block);
        block += static_cast<int64_t>(message_blocks(spec).size() / 128);
        messages.push_back(spec);
    }
    Board board;
    board.write("msgs", build_base(messages));
    board.write("msgs.ndx", index_bytes(entries, entries.size() * 4));
    ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "S"}).exit_code, 0);
    Bytes packed = board.read("msgs");
    ASSERT_GT(packed.size(), 3u * 65536);
    struct stat as_packed = {};
    ASSERT_EQ(::stat(board.file("msgs").c_str(), &as_packed), 0);
    Bytes edited = packed;
    edited[packed.size() / 2] ^= 0x01;  // far from both ends the note's hashes cover
    board.write("msgs", edited);        // in place: the same file, written to
    FolderBefore before = folder_before(board.dir.path);
    RunResult run = run_ka_vex(board.dir.path, {"msgs", "--undo"});
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("The base changed since the last pack (a post would go into the "
                              "backup), nothing undone : MSGS"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(untouched(before));

    // A copy put in the base's place is not the file the note names either.
    board.write("msgs", packed);
    ASSERT_EQ(::rename(board.file("msgs").c_str(), board.file("moved").c_str()), 0);
    std::filesystem::copy_file(board.file("moved"), board.file("msgs"));
    // The pack's bytes and times, as cp -a keeps them, in another file.
    const struct timespec times[2] = {as_packed.st_atim, as_packed.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, board.file("msgs").c_str(), times, 0), 0);
    ::unlink(board.file("moved").c_str());
    before = folder_before(board.dir.path);
    run = run_ka_vex(board.dir.path, {"msgs", "--undo"});
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("The base is not the file the last pack left (a copy of it, or "
                              "another file put in its place), nothing undone : MSGS"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(untouched(before));

    std::string note = text_of(board.file("msgs.ka-vex-undo"));
    std::string old_note = note.substr(0, note.find("new-base-file"));
    old_note.replace(0, old_note.find('\n'), "ka-vex: commit record of a run cut short, format 3");
    board.write("msgs.ka-vex-undo",
                Bytes(old_note.begin(), old_note.end()) + Bytes{'e', 'n', 'd', '\n'});
    board.write("msgs", packed);
    before = folder_before(board.dir.path);
    run = run_ka_vex(board.dir.path, {"msgs", "--undo"});
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("The note of the last pack is of an earlier version, which cannot "
                              "tell every change to the base; pack again to be able to undo, "
                              "nothing undone : MSGS.KA-VEX-UNDO"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(untouched(before));
}

// After a pack and then a pack with NOINDEX, the index backup is the index from before the
// first pack, while the index under its own name belongs to the base backup: only the bases
// swap.
TEST(Undo, AfterANoIndexPackOnlyTheBasesSwap) {
    Pair pair = board_pair();
    Board board;
    board.write("msgs", pair.base);
    board.write("msgs.ndx", pair.index);
    ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "P"}).exit_code, 0);
    Bytes first_pack = board.read("msgs");
    Bytes first_index = board.read("msgs.ndx");
    ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "S", "NOINDEX"}).exit_code, 0);
    Bytes second_pack = board.read("msgs");

    RunResult undo = run_ka_vex(board.dir.path, {"msgs", "--undo"});
    EXPECT_EQ(undo.exit_code, 0) << undo.output;
    EXPECT_NE(undo.output.find("Undone: the backup stands as MSGS, the base it replaced as "
                               "MSGS.BAK, the index is left as it is; --undo again puts them "
                               "back : MSGS\r\n"),
              std::string::npos)
        << undo.output;
    expect_four(board, first_pack, first_index, second_pack, pair.index);
}

// Each refusal names what is wrong and touches nothing: no note of a pack, a note that is no
// note, a base a node posted to since the pack, a backup edited since, and a dry run.
TEST(Undo, RefusalsTouchNothing) {
    Pair pair = board_pair();
    struct Refusal {
        const char* what;
        std::function<void(const Board&)> change;  // after a pack
        std::vector<std::string> words;
        Said line;
    };
    const Refusal refusals[] = {
        {"no pack", {}, {"msgs", "--undo"}, {"No backups to undo", {"MSGS"}}},
        {"backups but no note",
         [](const Board& board) { ::unlink(board.file("msgs.ka-vex-undo").c_str()); },
         {"msgs", "--undo"},
         {"No note of the last pack", {"MSGS.KA-VEX-UNDO"}}},
        {"a note that is no note",
         [](const Board& board) { board.write("msgs.ka-vex-undo", Bytes(9, 'x')); },
         {"msgs", "--undo"},
         {"Unable to read the note", {"MSGS.KA-VEX-UNDO"}}},
        {"a post since the pack",
         [](const Board& board) {
             board.write("msgs", board.read("msgs") + message_blocks(message(9)));
         },
         {"msgs", "--undo"},
         {"base changed since the last pack", {"MSGS"}}},
        {"a backup edited since the pack",
         [](const Board& board) {
             Bytes backup = board.read("msgs.bak");
             backup.back() ^= 1;
             board.write("msgs.bak", backup);
         },
         {"msgs", "--undo"},
         {"not the files the last pack left", {"MSGS.BAK", "MSGS.BDX"}}},
        {"a dry run",
         [](const Board&) {},
         {"msgs", "--undo", "--dry-run"},
         {"no dry run", {"--undo", "--dry-run"}}},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        Board board;
        board.write("msgs", pair.base);
        board.write("msgs.ndx", pair.index);
        if (refusal.change) {
            ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "S"}).exit_code, 0);
            refusal.change(board);
        }
        FolderBefore before = folder_before(board.dir.path);
        RunResult run = run_ka_vex(board.dir.path, refusal.words);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(shows(run.output, banner_screen() + refusal.line));
        EXPECT_TRUE(untouched(before));
    }
}

// A backup that cannot be read to be told against the note is said to be unreadable, with the
// reason, never taken for a backup another program changed; the undo touches nothing. Each read
// of the undo in turn fails (some of them are the reads of the note, or of the base).
TEST(Undo, AnUnreadableFileIsNamedWithItsReasonNotTakenForAChange) {
    Pair pair = board_pair();
    Files undone;  // what a clean undo leaves
    {
        Board board;
        board.write("msgs", pair.base);
        board.write("msgs.ndx", pair.index);
        ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "S"}).exit_code, 0);
        ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "--undo"}).exit_code, 0);
        undone = files_of(board.dir.path);
    }
    bool backup_named = false;
    for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE(testing::Message() << "read " << k << " fails");
        Board board;
        board.write("msgs", pair.base);
        board.write("msgs.ndx", pair.index);
        ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "S"}).exit_code, 0);
        FolderBefore before = folder_before(board.dir.path);
        static int reads = 0;
        static int failing = 0;
        reads = 0;
        failing = k;
        RunResult run = run_ka_vex_forked(board.dir.path, {"msgs", "--undo"}, [] {
            dos_set_fault_hook([](DosOperation operation, int) {
                bool fail = operation == DosOperation::read && ++reads == failing;
                return DosFault{.system_error = fail ? EIO : 0, .short_transfer = false};
            });
        });
        if (run.exit_code == 0) {
            continue;  // the read failed was none the undo needs to be told by
        }
        if (run.exit_code == k_exit_packed_unfinished) {
            // Past the undo's commit point: the next undo finishes it.
            EXPECT_EQ(run_ka_vex(board.dir.path, {"msgs", "--undo"}).exit_code, 0);
            EXPECT_EQ(files_of(board.dir.path), undone) << names_of(files_of(board.dir.path));
            continue;
        }
        EXPECT_EQ(run.exit_code, 1) << run.output;
        EXPECT_EQ(run.output.find("are not the files the last pack left"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("The base changed since the last pack"), std::string::npos)
            << run.output;
        backup_named =
            backup_named ||
            run.output.find("Unable to read, nothing undone : MSGS.BAK (") != std::string::npos;
        EXPECT_TRUE(untouched(before));
    }
    EXPECT_TRUE(backup_named);
}

// The undo knows the backups of the last pack by its note, whatever the old index held: random
// bytes, all zeros.
TEST(Undo, AfterAnIndexOfAnyBytesPutsBackExactlyWhatThePackReplaced) {
    Pair pair = board_pair();
    for (Bytes old_index : {Bytes(pair.index.size(), 0), Bytes(pair.index.size(), 0xA7)}) {
        Board board;
        board.write("msgs", pair.base);
        board.write("msgs.ndx", old_index);
        ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "S"}).exit_code, 0);
        Bytes packed = board.read("msgs");
        Bytes packed_index = board.read("msgs.ndx");
        RunResult undo = run_ka_vex(board.dir.path, {"msgs", "--undo"});
        EXPECT_EQ(undo.exit_code, 0) << undo.output;
        expect_four(board, pair.base, old_index, packed, packed_index);
    }
}

int g_operations = 0;
int g_kill_at = 0;

DosFault kill_at_operation(DosOperation, int) {
    if (++g_operations == g_kill_at) {
        ::_exit(k_exit_signal_base + SIGKILL);
    }
    return DosFault{};
}

DosFault terminated_at_first_link(DosOperation operation, int) {
    if (operation == DosOperation::link) {
        ::raise(SIGTERM);
    }
    return DosFault{};
}

// A signal before an undo's commit point: the base, index, backups and note as they were, one
// line that speaks of the undo, exit code 128 + the signal.
TEST(Undo, ASignalBeforeItsCommitLeavesTheFilesAndSaysSo) {
    Pair pair = board_pair();
    Board board;
    board.write("msgs", pair.base);
    board.write("msgs.ndx", pair.index);
    ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "S"}).exit_code, 0);
    FolderBefore before = folder_before(board.dir.path);

    RunResult run = run_ka_vex_forked(board.dir.path, {"msgs", "--undo"},
                                      [] { dos_set_fault_hook(terminated_at_first_link); });

    EXPECT_EQ(run.exit_code, k_exit_signal_base + SIGTERM) << run.output;
    EXPECT_NE(
        run.output.find("Undo interrupted, the base and its backups left as they were : MSGS"),
        std::string::npos)
        << run.output;
    EXPECT_TRUE(untouched(before));
}

// Killed at each file operation of an undo, then --undo again: the end is exactly one undo's.
// Killed likewise, then a pack: the pack deals with the undo's leftovers as --undo would (past
// its commit point the undo is finished), then packs: never does it end with the base unpacked.
TEST(Undo, KilledAtEveryOperationThenRunAgain) {
    Pair pair = board_pair();
    Board model;
    model.write("msgs", pair.base);
    model.write("msgs.ndx", pair.index);
    ASSERT_EQ(run_ka_vex(model.dir.path, {"msgs", "S"}).exit_code, 0);
    Undone packed = read_four(model);
    // Killed at the k-th operation, for k = 1, 2, ... until a run gets to its end.
    int kills = 0;
    for (int k = 1;; ++k) {
        bool reached = true;
        for (bool then_pack : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "killed at operation " << k << (then_pack ? ", then a pack" : ""));
            // Packed in place, as the undo's note knows the files by their inodes and times.
            Board board;
            board.write("msgs", pair.base);
            board.write("msgs.ndx", pair.index);
            ASSERT_EQ(run_ka_vex(board.dir.path, {"msgs", "S"}).exit_code, 0);
            g_operations = 0;
            g_kill_at = k;
            RunResult killed = run_ka_vex_forked(board.dir.path, {"msgs", "--undo"},
                                                 [] { dos_set_fault_hook(kill_at_operation); });
            if (killed.exit_code != k_exit_signal_base + SIGKILL) {
                EXPECT_EQ(killed.exit_code, 0) << killed.output;
                reached = false;
                break;
            }
            ++kills;
            // Killed after its last step but the final folder sync, the undo was complete: a
            // run after it finds nothing of it, as after any complete run.
            Undone left = read_four(board);
            bool complete = !std::filesystem::exists(board.file("msgs.commit.ka-vex-tmp")) &&
                            list_files(board.dir.path).size() == 6 && left.base == packed.backup &&
                            left.backup == packed.base;
            if (!then_pack) {
                // Before its commit point the undo is cleared and made again; past it, finished.
                RunResult again = run_ka_vex(board.dir.path, {"msgs", "--undo"});
                EXPECT_EQ(again.exit_code, 0) << again.output;
                if (complete) {
                    expect_four(board, packed.base, packed.index, packed.backup,
                                packed.index_backup);
                } else {
                    expect_four(board, packed.backup, packed.index_backup, packed.base,
                                packed.index);
                }
                continue;
            }
            RunResult pack = run_ka_vex(board.dir.path, {"msgs", "S"});
            EXPECT_EQ(pack.exit_code, 0) << pack.output;
            // The undo's commit finished (the original base back) and then packed, as a complete
            // undo's result is packed: the packed base again, the original its backup. Or the
            // undo cleared before its commit point, and the pack of the packed base changed
            // nothing: the original stays the backup.
            Undone now = read_four(board);
            EXPECT_EQ(pack.output.find("nothing more to do"), std::string::npos) << pack.output;
            EXPECT_TRUE(same_bytes(now.base, packed.base));
            EXPECT_TRUE(same_bytes(now.backup, packed.backup));
            bool finished = pack.output.find("Finished the cut-off commit of an earlier run : ") !=
                            std::string::npos;
            EXPECT_EQ(pack.output.find("Nothing changed: ") != std::string::npos,
                      !complete && !finished)
                << pack.output;
        }
        if (!reached || ::testing::Test::HasFailure()) {
            break;
        }
    }
    EXPECT_GT(kills, 10);
}

}  // namespace
