// A run's ending taken in the test process: for each kind of ending, the exit code, the run-time
// error's location and where the line goes; the rollback of a commit under way, and no rollback
// once the commit is made or before anything is made; a screen that takes nothing, as far as the
// commit went. The console's state is put back after each case.
#include "driver/run_end.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base_folder.h"
#include "console/exit_codes.h"
#include "console/runtime_signal.h"
#include "console/runtime_sites.h"
#include "fileio/dos_memory.h"

namespace {

constexpr const char* k_open_line = "Ka-Vexing : MSGS";

void expect_exit(const RunExit& taken, int code, RuntimeLocation location) {
    EXPECT_EQ(taken.code, code);
    EXPECT_EQ(taken.location.segment, location.segment);
    EXPECT_EQ(taken.location.offset, location.offset);
}

// Nothing of the run stands beside the base: each kind's code, location and line.
TEST(RunEndTake, EachKindGivesItsCodeAndItsLine) {
    BaseFolder folder;
    const std::string& shown = folder.base.shown;
    struct Case {
        const char* what;
        RunEnd end;
        bool open_line;  // the progress text stands on the screen without a line end
        int code;
        RuntimeLocation location;
        std::string screen;  // after the open line, if any
    };
    const Case cases[] = {
        {"done, no line", run_end_done(), false, k_exit_success, {}, ""},
        {"done with its code and line",
         run_end_done(k_exit_damage_found, "Damage found : " + shown),
         false,
         k_exit_damage_found,
         {},
         "Damage found : " + shown + "\r\n"},
        {"stop",
         run_end_stop(run_end_unable_line("find", shown)),
         false,
         k_exit_stop,
         {},
         "Unable to find : " + shown + "\r\n"},
        {"stop after an open line: the line is ended first",
         run_end_stop("Stopped : " + shown),
         true,
         k_exit_stop,
         {},
         "\r\nStopped : " + shown + "\r\n"},
        {"stop in the middle of a line",
         run_end_of(RunEndKind::stopped_mid_line, "Half"),
         false,
         k_exit_stop,
         {},
         "Half"},
        // The test process has caught no signal: 128 plus none.
        {"interrupted",
         run_end_failed_pack(shown, "", true),
         false,
         k_exit_signal_base,
         {},
         "Pack interrupted, base left as it was : " + shown + "\r\n"},
        {"a failed pack gives its reason",
         run_end_failed_pack(shown, "No space left", false),
         false,
         k_exit_stop,
         {},
         "Pack failed, base left as it was : " + shown + " (No space left)\r\n"},
        {"the index not made: a bell and an empty line first",
         run_end_of(RunEndKind::index_not_made, "Error Opening New Index file!"),
         true,
         k_exit_stop,
         {},
         "\r\n\a\r\nError Opening New Index file!"},
        {"no memory",
         run_end_of(RunEndKind::no_memory, "Not enough memory"),
         false,
         k_exit_no_memory,
         {},
         "Not enough memory\r\n"},
        {"a run-time error: its report is the halt's, the screen gets nothing",
         run_end_runtime_error(5, {2, 7}),
         true,
         5,
         {2, 7},
         ""},
        {"backups kept, both",
         run_end_backups_kept(folder.files(), true, true, k_backups_unread),
         false,
         k_exit_stop,
         {},
         "Backups kept, " + std::string(k_backups_unread) + " : " + shown + ".BAK and " + shown +
             ".BDX\r\n"},
        {"backups kept, the index's alone",
         run_end_backups_kept(folder.files(), false, true, "why"),
         false,
         k_exit_stop,
         {},
         "Backups kept, why : " + shown + ".BDX\r\n"},
    };
    FolderBytes before = folder.entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EndCapture capture;
        if (c.open_line) {
            console_write(k_open_line);
        }
        expect_exit(run_end_take(c.end, folder.base), c.code, c.location);
        EXPECT_EQ(capture.screen(), (c.open_line ? std::string(k_open_line) : "") + c.screen);
        EXPECT_EQ(capture.error(), "");
        EXPECT_EQ(folder.entries(), before);
    }
}

// A committed run whose last steps failed, or whose report could not be shown: one line on
// standard error, whatever the screen, and the base left as it stands.
TEST(RunEndTake, ACommittedRunEndsOnStandardError) {
    struct Case {
        const char* what;
        RunEnd end;
        bool undo;
        bool record_left;  // the commit record still stands beside the base
        bool open_line;
        int code;
        std::string error;     // before " : " and the base as shown
        bool damaged = false;  // the pack found damage that may hide a message
    };
    const std::string what = "the note could not be written";
    const Case cases[] = {
        {"a pack unfinished", run_end_unfinished(what), false, false, false,
         k_exit_packed_unfinished, "ka-vex: packed, the new base is in place, but " + what},
        {"a pack unfinished, its record left for the next run", run_end_unfinished(what), false,
         true, false, k_exit_packed_unfinished,
         "ka-vex: packed, the new base is in place, but " + what +
             "; the next run of ka-vex completes the commit"},
        {"an undo unfinished, after an open line", run_end_unfinished(what), true, false, true,
         k_exit_packed_unfinished, "ka-vex: undone, the backups stand as the base, but " + what},
        {"a pack unreported", run_end_of(RunEndKind::unreported), false, false, false,
         k_exit_packed_unreported,
         "ka-vex: packed, the new base and index are in place; the report could not be shown"},
        {"a damaged pack unreported: the line names the damage the report would have",
         run_end_of(RunEndKind::unreported), false, false, false, k_exit_packed_unreported,
         "ka-vex: packed, the new base and index are in place and the damaged old files kept as "
         "the backups; the report could not be shown",
         true},
        {"an undo unreported", run_end_of(RunEndKind::unreported), true, false, false,
         k_exit_packed_unreported,
         "ka-vex: undone, the backups stand as the base and index; the line could not be shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BaseFolder folder;
        folder.base.commit.under_way = true;
        folder.base.commit.committed = true;
        folder.base.commit.ended = true;
        folder.base.commit.undo = c.undo;
        folder.base.commit.original_damaged = c.damaged;
        if (c.record_left) {
            write_text_file(folder.name(RunName::commit_record), "a record");
        }
        FolderBytes before = folder.entries();
        EndCapture capture;
        if (c.open_line) {
            console_write(k_open_line);
        }
        expect_exit(run_end_take(c.end, folder.base), c.code, {});
        EXPECT_EQ(capture.screen(), c.open_line ? std::string(k_open_line) + "\r\n" : "");
        EXPECT_EQ(capture.error(), c.error + " : " + folder.base.shown + "\n");
        EXPECT_EQ(folder.entries(), before);
    }
}

// The board's files as a run found them, and beside them what a run left: the new base half
// written, the new index, the old files' second names.
struct RunFolder : BaseFolder {
    FolderBytes board;  // the board's files alone
    RunFolder() {
        write_file(dir.file("MSGS.BAK"), build_base({message(1)}));
        write_file(dir.file("MSGS.BDX"), index_bytes({2}, 16));
        board = entries();
        write_file(name(RunName::new_base), Bytes(300, 'n'));
        write_file(name(RunName::new_index), index_bytes({2, 0}, 16));
        EXPECT_EQ(::link(files().base_name.c_str(), name(RunName::base_link).c_str()), 0);
        EXPECT_EQ(::link(files().index_name.c_str(), name(RunName::index_link).c_str()), 0);
    }
};

// A commit under way and not made: an ending that rolls back leaves the board's files byte for
// byte and nothing of the run; the others leave the folder for the next run.
TEST(RunEndTake, AnEndingRollsBackACommitUnderWayAsItsKindSays) {
    struct Case {
        const char* what;
        RunEnd end;
        bool rolled_back;
        int code;
        std::string screen;
    };
    const Case cases[] = {
        {"stop", run_end_stop("Stopped"), true, k_exit_stop, "Stopped\r\n"},
        {"stop mid line", run_end_of(RunEndKind::stopped_mid_line, "Half"), true, k_exit_stop,
         "Half"},
        {"interrupted", run_end_interrupted(), true, k_exit_signal_base, ""},
        {"index not made", run_end_of(RunEndKind::index_not_made, "No index"), true, k_exit_stop,
         "\a\r\nNo index"},
        {"no memory", run_end_of(RunEndKind::no_memory, "No memory"), true, k_exit_no_memory,
         "No memory\r\n"},
        {"run-time error", run_end_runtime_error(5, {2, 7}), true, 5, ""},
        {"done leaves the folder for the next run", run_end_done(), false, k_exit_success, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        FolderBytes before = folder.entries();
        folder.base.commit.under_way = true;
        EndCapture capture;
        RunExit taken = run_end_take(c.end, folder.base);
        EXPECT_EQ(taken.code, c.code);
        EXPECT_EQ(capture.screen(), c.screen);
        EXPECT_EQ(capture.error(), "");
        EXPECT_EQ(folder.entries(), c.rolled_back ? folder.board : before);
        EXPECT_EQ(folder.base.commit.under_way, !c.rolled_back);
    }
}

// What the run has not made, and what a made commit holds, are not rolled back.
TEST(RunEndTake, NoRollbackBeforeTheRunMakesItsFilesOrOnceItsCommitIsMade) {
    struct Case {
        const char* what;
        bool under_way;
        bool committed;
    };
    for (const Case& c :
         {Case{"not under way: an earlier run's files wait for the next run", false, false},
          Case{"committed and ended", true, true}}) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        FolderBytes before = folder.entries();
        folder.base.commit.under_way = c.under_way;
        folder.base.commit.committed = c.committed;
        if (c.committed) {
            folder.base.commit.ended = true;
        }
        EndCapture capture;
        EXPECT_EQ(run_end_take(run_end_stop("Stopped"), folder.base).code, k_exit_stop);
        EXPECT_EQ(capture.screen(), "Stopped\r\n");
        EXPECT_EQ(folder.entries(), before);
        EXPECT_EQ(folder.base.commit.under_way, c.under_way);
    }
}

// A file under one of the run's names that stands under no other name is kept aside, and its line
// comes before the ending's.
TEST(RunEndTake, ARollbackSaysWhatItKeptBeforeTheLine) {
    RunFolder folder;
    ASSERT_EQ(::unlink(folder.name(RunName::base_link).c_str()), 0);
    write_file(folder.name(RunName::base_link), Bytes(256, 'k'));
    folder.base.commit.under_way = true;
    EndCapture capture;
    EXPECT_EQ(run_end_take(run_end_stop("Stopped"), folder.base).code, k_exit_stop);
    std::string kept = folder.dir.file("MSGS.BAK.ka-vex-kept");
    EXPECT_EQ(capture.screen(),
              "Kept a file of a run that stands under no other name; look at it before you "
              "delete it : " +
                  kept + "\r\nStopped\r\n");
    FolderBytes expected = folder.board;
    expected["MSGS.BAK.ka-vex-kept"] = std::string(256, 'k');
    EXPECT_EQ(folder.entries(), expected);
}

// The screen takes nothing, from a write of the run before its ending or from the ending's own
// line: the run-time error of the screen, with a line on standard error that says what stands.
TEST(RunEndTake, ALostScreenEndsAsFarAsTheCommitWent) {
    enum class Stage { nothing_made, under_way, committed };
    struct Case {
        const char* what;
        Stage stage;
        bool failed_before;  // a write of the run failed before its ending
        RunEnd end;
        int code;
        RuntimeLocation location;
        std::string error;  // " : " and the base as shown follow, but for nothing_made
    };
    const RuntimeLocation screen = k_site_console_write;
    const std::string nothing = "ka-vex: the screen could not be written, nothing was changed";
    const std::string rolled_back =
        "ka-vex: the pack was rolled back, the base is as it was; its output could not be written";
    const std::string packed =
        "ka-vex: packed, the new base and index are in place; the report could not be shown";
    const Case cases[] = {
        {"nothing made, an earlier write failed", Stage::nothing_made, true, run_end_stop("x"),
         k_error_console_write, screen, nothing},
        {"nothing made, the line failed", Stage::nothing_made, false, run_end_stop("x"),
         k_error_console_write, screen, nothing},
        {"nothing made, done after a failed write", Stage::nothing_made, true, run_end_done(),
         k_error_console_write, screen, nothing},
        {"nothing made, the screen lost", Stage::nothing_made, true, run_end_screen_lost(),
         k_error_console_write, screen, nothing},
        {"under way, an earlier write failed", Stage::under_way, true, run_end_screen_lost(),
         k_error_console_write, screen, rolled_back},
        {"under way, the stop's line failed", Stage::under_way, false, run_end_stop("x"),
         k_error_console_write, screen, rolled_back},
        {"committed: the packed base stands",
         Stage::committed,
         true,
         run_end_done(),
         k_exit_packed_unreported,
         {},
         packed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFolder folder;
        FolderBytes before = folder.entries();
        CommitState& commit = folder.base.commit;
        commit.under_way = c.stage != Stage::nothing_made;
        commit.committed = c.stage == Stage::committed;
        if (commit.committed) {
            commit.ended = true;
        }
        EndCapture capture(true);
        if (c.failed_before) {
            console_write_line("Checking the folder");
            ASSERT_EQ(console_pending_error(), k_error_console_write);
        }
        expect_exit(run_end_take(c.end, folder.base), c.code, c.location);
        EXPECT_EQ(
            capture.error(),
            c.error + (c.stage == Stage::nothing_made ? "\n" : " : " + folder.base.shown + "\n"));
        EXPECT_EQ(folder.entries(), c.stage == Stage::under_way ? folder.board : before);
        EXPECT_FALSE(commit.under_way && !commit.committed);
    }
}

// In a child process, where a caught signal and quiet mode stay for the rest of the process.
// The child ends with the code the ending gave, less 100: a child that a signal killed cannot
// pass for one that took its ending.
TEST(RunEndTake, AnInterruptedRunEndsWith128AndTheSignal) {
    BaseFolder folder;
    RunResult run = run_forked(folder.dir.path, [&] {
        runtime_signals_install();
        std::raise(SIGTERM);
        console_set_output_fd(STDOUT_FILENO);
        RunExit taken = run_end_take(run_end_interrupted("Interrupted"), folder.base);
        std::_Exit(taken.code - 100);
    });
    EXPECT_EQ(run.exit_code, k_exit_signal_base + SIGTERM - 100);
    EXPECT_EQ(run.output, "Interrupted\r\n");
}

TEST(RunEndTake, QuietModeSendsAStopToStandardErrorAndLeavesTheLostScreenToTheReport) {
    struct Case {
        const char* what;
        bool lost_screen;
        RunEnd end;
        int code;
        std::string output;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a stop", false, run_end_stop("Stopped"), k_exit_stop, "", "ka-vex: msgs: Stopped\n"},
        {"done", false, run_end_done(k_exit_success, "Packed"), k_exit_success, "Packed\n", ""},
        {"the screen lost before anything was made: the report's own line says it", true,
         run_end_stop("Stopped"), k_error_console_write, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BaseFolder folder;
        std::string error_file = folder.dir.file("error");
        RunResult run = run_forked(folder.dir.path, [&] {
            FILE* error = std::fopen(error_file.c_str(), "w");
            ::dup2(fileno(error), STDERR_FILENO);
            console_set_quiet("ka-vex: msgs: ");
            console_set_output_fd(STDOUT_FILENO);
            if (c.lost_screen) {
                console_set_output_fd(::open("/dev/full", O_WRONLY));
                console_write_line("Checking the folder");
            }
            RunExit taken = run_end_take(c.end, folder.base);
            std::_Exit(taken.code);
        });
        EXPECT_EQ(run.exit_code, c.code);
        EXPECT_EQ(run.output, c.output);
        Bytes error = read_file(error_file);
        EXPECT_EQ(std::string(error.begin(), error.end()), c.error);
    }
}

// The file layer's failures show their lines as they happen, where the screen stands: a DOS error
// line after the open line, and the line of a block that could not be had before exit 99.
TEST(RunEndFailureLines, TheFileLayersFailuresAreShownWhereTheyHappen) {
    BaseFolder folder;
    std::string missing = folder.dir.file("nodir/MSGS.ka-vex-tmp");
    RunResult run = run_forked(folder.dir.path, [&] {
        console_set_output_fd(STDOUT_FILENO);
        run_end_install(folder.base);
        console_write(k_open_line);
        dos_create_new(missing);
        console_write_line("after");
        std::_Exit(0);
    });
    EXPECT_EQ(run.output, std::string(k_open_line) + "DOS error [dir not found] on " + missing +
                              "\r\nafter\r\n");
    RunResult no_memory = run_forked(folder.dir.path, [&] {
        console_set_output_fd(STDOUT_FILENO);
        run_end_install(folder.base);
        dos_set_fault_hook([](DosOperation operation, int /*handle*/) {
            return operation == DosOperation::allocate ? DosFault{ENOMEM, false} : DosFault{};
        });
        console_write(k_open_line);
        uint8_t* block = nullptr;
        dos_getmem(block, 70000);
        std::_Exit(0);
    });
    EXPECT_EQ(no_memory.exit_code, k_exit_no_memory);
    EXPECT_EQ(no_memory.output,
              std::string(k_open_line) + "dos_getmem: can't allocate 70000 bytes.\r\n");
}

}  // namespace
