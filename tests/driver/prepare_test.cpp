// The steps before a pack and the run of --check, called in the test process on real folders: the
// ending each folder gives, its line, and the folder left as it was; a base ready to pack, whose
// new file a stop then rolls back. Each case has a fresh folder: the base's lock that a run takes
// stays with the process.
#include <sys/stat.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base_folder.h"
#include "console/exit_codes.h"
#include "driver/base_prep.h"
#include "driver/check_run.h"
#include "fileio/dos_memory.h"
#include "fileio/record_file.h"

namespace {

// What a case's folder holds besides what every case has.
enum class Holds {
    nothing,
    base_alone,
    no_header,
    sound,
    damaged,
    leftovers,
    folder_in_the_way,
    backups
};

void fill(const ScopedTempDir& dir, Holds holds) {
    switch (holds) {
        case Holds::nothing:
            return;
        case Holds::base_alone:
            write_file(dir.file("MSGS"), sound_base());
            return;
        case Holds::no_header:
            write_file(dir.file("MSGS"), Bytes(40, ' '));
            write_file(dir.file("MSGS.NDX"), sound_index());
            return;
        case Holds::sound:
            write_file(dir.file("MSGS"), sound_base());
            write_file(dir.file("MSGS.NDX"), sound_index());
            return;
        case Holds::damaged: {
            DamagedBase damaged = damaged_bases().front();
            write_file(dir.file("MSGS"), damaged.base);
            write_file(dir.file("MSGS.NDX"), damaged.index);
            return;
        }
        case Holds::leftovers:
            fill(dir, Holds::sound);
            write_file(dir.file("MSGS.ka-vex-tmp"), Bytes(300, 'n'));
            return;
        case Holds::folder_in_the_way:
            fill(dir, Holds::sound);
            ASSERT_EQ(::mkdir(dir.file("MSGS.ka-vex-tmp").c_str(), 0700), 0);
            return;
        case Holds::backups:
            fill(dir, Holds::sound);
            write_file(dir.file("MSGS.BAK"), sound_base());
            write_file(dir.file("MSGS.BDX"), sound_index());
            return;
    }
}

// A base that cannot be packed: the stop and its line, and nothing made.
TEST(PrepareMessageBase, AFolderThatCannotBePackedStopsBeforeAnythingIsMade) {
    struct Case {
        const char* what;
        Holds holds;
        std::string line;   // before " : " and the file as shown
        const char* after;  // the file the line names: the base as shown and this; null: the
                            // run's name of the new base
    };
    const Case cases[] = {
        {"no base", Holds::nothing, "Unable to find", ""},
        {"no index", Holds::base_alone, "Unable to find", ".NDX"},
        {"a base with no header", Holds::no_header, "Message base has no header", ""},
        {"a folder in the way", Holds::folder_in_the_way,
         "Remove this folder by hand, it is in the way", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        fill(dir, c.holds);
        FolderBytes before = folder_bytes(dir.path);
        std::string typed = dir.file("msgs");
        std::string shown = shown_on_screen(typed);
        RunBase base;
        IndexTable index;
        std::optional<RunEnd> end;
        {
            EndCapture capture;
            end = prepare_message_base(typed, PackOptions{}, base, index);
            EXPECT_EQ(capture.screen(), "");
        }
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(end->kind, RunEndKind::stopped);
        EXPECT_EQ(
            end->line,
            c.line + " : " + (c.after == nullptr ? dir.file("MSGS.ka-vex-tmp") : shown + c.after));
        EXPECT_FALSE(base.commit.under_way);
        EXPECT_EQ(folder_bytes(dir.path), before);
    }
}

// A sound base is ready to pack: its new file made under the run's name, the commit under way;
// a stop then rolls it back, as a pack that stops once its files are made.
TEST(PrepareMessageBase, ASoundBaseIsReadyAndAStopRollsItBack) {
    ScopedTempDir dir;
    fill(dir, Holds::sound);
    FolderBytes board = folder_bytes(dir.path);
    std::string typed = dir.file("msgs");
    std::string shown = shown_on_screen(typed);
    RunBase base;
    IndexTable index;
    EndCapture capture;
    std::optional<RunEnd> end = prepare_message_base(typed, PackOptions{}, base, index);
    ASSERT_FALSE(end.has_value()) << end->line;
    EXPECT_EQ(capture.screen(), "Ka-Vexing : " + shown);
    EXPECT_TRUE(base.commit.under_way);
    EXPECT_TRUE(identity_of(dir.file("MSGS.ka-vex-tmp")).has_value());
    EXPECT_EQ(index.size, sound_index().size());
    record_file_close(base.files.new_base);
    record_file_close(base.files.old_base);
    dos_freemem(index.bytes);

    RunExit taken = run_end_take(run_end_stop("Stopped : " + shown), base);
    EXPECT_EQ(taken.code, k_exit_stop);
    EXPECT_EQ(capture.screen(), "Ka-Vexing : " + shown + "\r\nStopped : " + shown + "\r\n");
    EXPECT_EQ(capture.error(), "");
    EXPECT_FALSE(base.commit.under_way);
    EXPECT_EQ(folder_bytes(dir.path), board);
}

// The check: its ending for each folder, the line shown when the ending is taken, and nothing
// changed.
TEST(CheckRunMain, EachFolderGivesItsEndingAndTouchesNothing) {
    struct Case {
        const char* what;
        Holds holds;
        const char* typed;  // the name typed in the folder
        bool undo;          // --undo given too
        RunEndKind kind;
        int code;
        std::string line;   // before " : " and what it names
        const char* after;  // what the line names: the base as shown and this; null: the run's
                            // name of the new base
        const char* word = nullptr;  // else the word given, when it names one
    };
    const std::string leftovers =
        "Left by an earlier run that was cut short, not checked; run ka-vex on the base to "
        "finish it";
    const Case cases[] = {
        {"no base", Holds::nothing, "msgs", false, RunEndKind::stopped, k_exit_stop,
         "Unable to find", ""},
        {"a sound base", Holds::sound, "msgs", false, RunEndKind::done, k_exit_success,
         "Sound, no damage found", ""},
        {"a base with no header", Holds::no_header, "msgs", false, RunEndKind::done,
         k_exit_damage_found, "Message base has no header", ""},
        {"a damaged base", Holds::damaged, "msgs", false, RunEndKind::done, k_exit_damage_found,
         "Damage found", ""},
        {"a run's leftovers", Holds::leftovers, "msgs", false, RunEndKind::stopped, k_exit_stop,
         leftovers, nullptr},
        {"the backups", Holds::backups, "msgs.bak", false, RunEndKind::done, k_exit_success,
         "Sound, no damage found", ".BAK"},
        {"with --undo", Holds::sound, "msgs", true, RunEndKind::stopped, k_exit_stop,
         std::string(k_check_usage_line), "", "--undo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        fill(dir, c.holds);
        FolderBytes before = folder_bytes(dir.path);
        std::string shown = shown_on_screen(dir.file("msgs"));
        std::string named = c.word != nullptr    ? c.word
                            : c.after == nullptr ? dir.file("MSGS.ka-vex-tmp")
                                                 : shown + c.after;
        PackOptions options;
        options.undo = c.undo;
        RunBase base;
        EndCapture capture;
        RunEnd end = check_run_main(dir.file(c.typed), options, base);
        EXPECT_EQ(end.kind, c.kind);
        EXPECT_EQ(end.line, c.line + " : " + named);
        RunExit taken = run_end_take(end, base);
        EXPECT_EQ(taken.code, c.code);
        EXPECT_TRUE(capture.screen().ends_with(c.line + " : " + named + "\r\n"))
            << capture.screen();
        EXPECT_EQ(folder_bytes(dir.path), before);
    }
}

}  // namespace
