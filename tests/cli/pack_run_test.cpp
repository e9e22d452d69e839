// Successful packs of small bases written by hand: the whole screen, the new base and index
// byte for byte against bases built from the kept messages, the backups, and what N and
// NOINDEX delete or leave alone.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "console/exit_codes.h"
#include "split_run.h"
#include "temp_dir.h"

namespace {

struct DotsCase {
    int messages;
    int stray_blocks;  // blocks without a header mark, put after the first message
    size_t dots;       // one per 10 reads, the final read that finds nothing included
};

TEST(PackRun, WholeScreenWithOneDotPerTenReads) {
    for (const DotsCase& c : {
             DotsCase{0, 0, 0},   // one read, no dot
             DotsCase{9, 0, 1},   // the tenth read is the one that finds nothing
             DotsCase{25, 0, 2},  // 26 reads
             DotsCase{27, 2, 3},  // stray blocks count as reads
         }) {
        SCOPED_TRACE(testing::Message()
                     << c.messages << " messages, " << c.stray_blocks << " stray blocks");
        Board board;
        std::vector<MessageSpec> messages;
        std::vector<int64_t> entries;
        for (int i = 1; i <= c.messages; ++i) {
            messages.push_back(message(i, i % 2 == 0 ? "" : "Short text.\r"));
        }
        Bytes packed = build_base(messages);  // no message: the three counts are zero bytes
        Bytes old_base = packed;
        if (c.messages > 0) {
            Bytes strays;
            for (int i = 0; i < c.stray_blocks; ++i) {
                strays = strays + stray_block(static_cast<uint8_t>('s' + i));
            }
            old_base = base_header(c.messages, 1, c.messages) + message_blocks(messages[0]) +
                       strays + blocks_of({messages.begin() + 1, messages.end()});
        }
        // Message i (odd ones have a text block) starts after the header and the messages
        // before it.
        int64_t block = 2;
        for (const MessageSpec& spec : messages) {
            entries.push_back(block);
            block += spec.text.empty() ? 1 : 2;
        }
        // The old index's bytes are never read; the two bytes after its last whole entry
        // come out zero.
        Bytes old_index(130, 0x77);
        board.write("msgs", old_base);
        board.write("msgs.ndx", old_index);

        RunResult run = run_ka_vex(board.dir.path, {"msgs"});

        // Blocks of no message are damage that may hide a message: a code of its own.
        EXPECT_EQ(run.exit_code, c.stray_blocks != 0 ? k_exit_damage_kept : k_exit_success);
        Screen screen = run_screen("MSGS", c.dots, 0, 0, 0, 0);
        if (c.stray_blocks != 0) {
            screen = banner_screen() + progress_text("MSGS", c.dots) +
                     report_with_counts(0, 0, 0, 128 * c.stray_blocks,
                                        stray_blocks_line(c.stray_blocks)) +
                     damage_line("MSGS", k_damage_stray);
        }
        EXPECT_TRUE(shows(run.output, screen));
        EXPECT_TRUE(same_bytes(board.read("msgs"), packed));
        EXPECT_TRUE(same_bytes(board.read("msgs.ndx"), index_bytes(entries, 130)));
        EXPECT_TRUE(same_bytes(board.read("msgs.bak"), old_base));
        EXPECT_TRUE(same_bytes(board.read("msgs.bdx"), old_index));
    }
}

TEST(PackRun, IndexOfKeptMessagesWithGapsAndDrops) {
    // Messages 1-3 and 5 are killed and dropped by S, 4 and 8 are kept, 6 and 7 do not exist;
    // every message takes 3 blocks.
    Board board;
    std::string text = filler_text(200);
    MessageSpec m4 = message(4, text);
    MessageSpec m8 = message(8, text);
    Bytes old_base = build_base({killed(message(1, text)), killed(message(2, text)),
                                 killed(message(3, text)), m4, killed(message(5, text)), m8});
    Bytes old_index = index_bytes({2, 5, 8, 11, 14, 0, 0, 17, 99, 99}, 40);
    board.write("msgs", old_base);
    board.write("msgs.ndx", old_index);

    RunResult run = run_ka_vex(board.dir.path, {"msgs", "s"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, run_screen("MSGS", 0, 4, 0, 0, 12 * 128));
    Bytes packed = board.read("msgs");
    EXPECT_TRUE(same_bytes(packed, base_header(8, 4, 2) + message_blocks(m4) + message_blocks(m8)));
    EXPECT_EQ(mbf_field(packed, 0), 8);
    EXPECT_EQ(mbf_field(packed, 4), 4);
    EXPECT_EQ(mbf_field(packed, 8), 2);
    EXPECT_TRUE(same_bytes(board.read("msgs.ndx"), index_bytes({2, 0, 0, 0, 5}, 40)));
    EXPECT_TRUE(same_bytes(board.read("msgs.bak"), old_base));
    EXPECT_TRUE(same_bytes(board.read("msgs.bdx"), old_index));
}

// The same base of eight two-block messages, packed with different rules.
struct RulesCase {
    const char* what;
    std::vector<std::string> options;
    std::vector<int> kept;  // message numbers, in base order
    int64_t high;
    int64_t killed;
    int64_t received;
    int64_t aged;
    std::vector<int64_t> index;
};

void PrintTo(const RulesCase& c, std::ostream* out) {
    *out << c.what;
}

class PurgeRules : public ::testing::TestWithParam<RulesCase> {};

TEST_P(PurgeRules, DropTheMessagesTheyApplyToAndCountThem) {
    const RulesCase& c = GetParam();
    std::string today = date_days_ago(0);
    std::vector<MessageSpec> messages;
    for (int i = 1; i <= 8; ++i) {
        MessageSpec spec = message(i);
        spec.date = date_days_ago(2);
        messages.push_back(spec);
    }
    messages[1] = killed(messages[1]);  // 2: killed and old: S, else D
    messages[1].date = date_days_ago(400);
    messages[2].received = "12:24";  // 3: received, status blank: P
    messages[3].received = "12:24";  // 4: received, but status '*' keeps it
    messages[3].status = '*';
    messages[4].date = date_days_ago(10);  // 5: exactly as old as D10 allows
    messages[5].date = date_days_ago(11);  // 6: one day older: D
    messages[6].received = "09:01";        // 7: received, status '-': P
    messages[6].status = '-';
    messages[7] = killed(messages[7]);  // 8: killed but recent: only S drops it

    Board board;
    Bytes old_base = build_base(messages);
    board.write("msgs", old_base);
    board.write("msgs.ndx", Bytes(36, 0xEE));  // 9 slots and 0 bytes left over
    std::vector<std::string> arguments = {"msgs"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    RunResult run = run_ka_vex(board.dir.path, arguments);
    if (date_days_ago(0) != today) {
        GTEST_SKIP() << "the date changed during the run";
    }

    std::vector<MessageSpec> kept;
    for (int number : c.kept) {
        kept.push_back(messages[static_cast<size_t>(number - 1)]);
    }
    int64_t dropped_blocks = 2 * static_cast<int64_t>(8 - kept.size());
    EXPECT_EQ(run.exit_code, 0);
    Screen screen = banner_screen();
    if (std::string(c.what) == "LastDaysCount") {
        screen = with_ignored(screen, {"SS", "NOIDX"});  // named, not used
    }
    screen += progress_text("MSGS", 0) +
              report_screen(c.killed, c.received, c.aged, dropped_blocks * 128);
    EXPECT_TRUE(shows(run.output, screen));
    EXPECT_TRUE(same_bytes(
        board.read("msgs"),
        base_header(static_cast<double>(c.high), c.kept.front(), static_cast<double>(kept.size())) +
            blocks_of(kept)));
    EXPECT_TRUE(same_bytes(board.read("msgs.ndx"), index_bytes(c.index, 36)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PurgeRules,
    ::testing::Values(
        // Nothing dropped: the killed messages keep negative entries; the last message is
        // killed, so the high number is that of message 7.
        RulesCase{
            "NoOptions", {}, {1, 2, 3, 4, 5, 6, 7, 8}, 7, 0, 0, 0, {2, -4, 6, 8, 10, 12, 14, -16}},
        // Message 2 is killed and too old: it counts as killed only.
        RulesCase{"AllRules", {"S", "P", "D10"}, {1, 4, 5}, 5, 2, 2, 1, {2, 0, 0, 4, 6}},
        RulesCase{"AgeOnly", {"d10"}, {1, 3, 4, 5, 7, 8}, 7, 0, 0, 2, {2, 0, 4, 6, 8, 0, 10, -12}},
        // The last D option decides the days; unknown words are named and ignored.
        RulesCase{"LastDaysCount",
                  {"D5", "SS", "D400", "NOIDX"},
                  {1, 2, 3, 4, 5, 6, 7, 8},
                  7,
                  0,
                  0,
                  0,
                  {2, -4, 6, 8, 10, 12, 14, -16}},
        RulesCase{
            "ReceivedOnly", {"p"}, {1, 2, 4, 5, 6, 8}, 6, 0, 2, 0, {2, -4, 0, 6, 8, 10, 0, -12}}),
    [](const ::testing::TestParamInfo<RulesCase>& p) { return std::string(p.param.what); });

TEST(PackRun, KeptMessagesAreCutAtTheSecondTagFound) {
    const std::string tag_a = "--- Tosser 2.1";
    const std::string tag_b = " * Origin: Somewhere";
    Board board({tag_a, tag_b, ""});  // an empty tag never matches

    // 1: four blocks, A at 10 and B at 200: cut at 200, three blocks left.
    std::string text1 = filler_text(384);
    text1.replace(10, tag_a.size(), tag_a);
    text1.replace(200, tag_b.size(), tag_b);
    // 2: the same tag twice: unchanged.
    std::string text2 = filler_text(300);
    text2.replace(20, tag_a.size(), tag_a);
    text2.replace(150, tag_a.size(), tag_a);
    // 3: six blocks, B at 5 and A at 300: cut at 300, four blocks left.
    std::string text3 = filler_text(640);
    text3.replace(5, tag_b.size(), tag_b);
    text3.replace(300, tag_a.size(), tag_a);
    // 4: a lower-case tag does not match.
    std::string text4 = "--- tosser 2.1\r * Origin: Somewhere\r";

    Bytes old_base =
        build_base({message(1, text1), message(2, text2), message(3, text3), message(4, text4)});
    board.write("msgs", old_base);
    board.write("msgs.ndx", Bytes(16, 0));
    // The tags file is found whatever the case of its name.
    std::filesystem::rename(board.file("TAGS.KOR"), board.file("Tags.kor"));

    RunResult run = run_ka_vex(board.dir.path, {"msgs"});

    std::string cut1 = text1.substr(0, 200) + std::string(56, ' ');
    std::string cut3 = text3.substr(0, 300) + std::string(84, ' ');
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, run_screen("MSGS", 0, 0, 0, 0, 3 * 128));
    EXPECT_TRUE(same_bytes(board.read("msgs"), base_header(4, 1, 4) +
                                                   message_blocks(message(1, cut1)) +
                                                   message_blocks(message(2, text2)) +
                                                   message_blocks(message(3, cut3)) +
                                                   message_blocks(message(4, text4))));
    EXPECT_TRUE(same_bytes(board.read("msgs.ndx"), index_bytes({2, 5, 9, 13}, 16)));
}

// What N and NOINDEX do to the index and the backups. The base always loses its two killed
// messages of 4 and 6 blocks to S: 10 blocks, 1280 bytes.
struct BackupCase {
    const char* what;
    std::vector<std::string> options;
    bool index_present;
    bool stale_backups;  // a .bak and a .bdx left by an earlier run
    std::vector<std::string> files_after;
    bool index_rewritten;
};

void PrintTo(const BackupCase& c, std::ostream* out) {
    *out << c.what;
}

class Backups : public ::testing::TestWithParam<BackupCase> {};

TEST_P(Backups, AreKeptReplacedOrDeletedAsAsked) {
    const BackupCase& c = GetParam();
    Board board;
    MessageSpec m1 = message(1);
    MessageSpec m4 = message(4);
    Bytes old_base = build_base({m1, killed(message(2, filler_text(3 * 128))),
                                 killed(message(3, filler_text(5 * 128 - 7))), m4});
    Bytes old_index = index_bytes({2, -4, -8, 14}, 48);
    Bytes stale_bak(640, 'k');
    Bytes stale_bdx(20, 'x');
    board.write("msgs", old_base);
    if (c.index_present) {
        board.write("msgs.ndx", old_index);
    }
    if (c.stale_backups) {
        board.write("msgs.bak", stale_bak);
        board.write("msgs.bdx", stale_bdx);
    }
    std::vector<std::string> arguments = {"msgs", "S"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    RunResult run = run_ka_vex(board.dir.path, arguments);

    EXPECT_EQ(run.exit_code, 0);
    // An index that NOINDEX left as it was no longer points at message 4, which moved.
    Screen screen = run_screen("MSGS", 0, 2, 0, 0, 1280);
    if (c.index_present && !c.index_rewritten) {
        screen += index_left_line("MSGS.NDX");
    }
    EXPECT_TRUE(shows(run.output, screen));
    EXPECT_EQ(list_files(board.dir.path), c.files_after);
    EXPECT_TRUE(same_bytes(board.read("msgs"),
                           base_header(4, 1, 2) + message_blocks(m1) + message_blocks(m4)));
    if (c.index_present) {
        EXPECT_TRUE(same_bytes(board.read("msgs.ndx"),
                               c.index_rewritten ? index_bytes({2, 0, 0, 4}, 48) : old_index));
    }
    auto files = list_files(board.dir.path);
    auto has = [&](const std::string& name) {
        return std::find(files.begin(), files.end(), name) != files.end();
    };
    if (has("msgs.bak")) {
        EXPECT_TRUE(same_bytes(board.read("msgs.bak"), old_base));
    }
    if (has("msgs.bdx")) {
        // NOINDEX leaves an earlier index backup alone; otherwise it is the old index.
        EXPECT_TRUE(same_bytes(board.read("msgs.bdx"), c.index_rewritten ? old_index : stale_bdx));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Backups,
    ::testing::Values(
        BackupCase{"Kept",
                   {},
                   true,
                   false,
                   {"TAGS.KOR", "msgs", "msgs.bak", "msgs.bdx", "msgs.ka-vex-undo", "msgs.ndx"},
                   true},
        BackupCase{"EarlierBackupsReplaced",
                   {},
                   true,
                   true,
                   {"TAGS.KOR", "msgs", "msgs.bak", "msgs.bdx", "msgs.ka-vex-undo", "msgs.ndx"},
                   true},
        BackupCase{"DeletedWithN", {"n"}, true, true, {"TAGS.KOR", "msgs", "msgs.ndx"}, true},
        // The index and an earlier index backup are not looked at.
        BackupCase{"NoIndexLeavesIndexAndIndexBackup",
                   {"NoIndex"},
                   true,
                   true,
                   {"TAGS.KOR", "msgs", "msgs.bak", "msgs.bdx", "msgs.ka-vex-undo", "msgs.ndx"},
                   false},
        BackupCase{"NoIndexWithoutAnIndex",
                   {"noindex"},
                   false,
                   false,
                   {"TAGS.KOR", "msgs", "msgs.bak", "msgs.ka-vex-undo"},
                   false},
        // N deletes an earlier index backup even when the index is left alone.
        BackupCase{
            "NoIndexAndN", {"NOINDEX", "N"}, true, true, {"TAGS.KOR", "msgs", "msgs.ndx"}, false}),
    [](const ::testing::TestParamInfo<BackupCase>& p) { return std::string(p.param.what); });

TEST(PackRun, TwoDigitYearsFrom80AreOfTheLastCentury) {
    // Years 80-99 are 1980-1999 and 00-79 are 2000-2079, for today and the messages alike.
    std::string today = date_days_ago(0);
    MessageSpec now = message(1);
    now.date = today;
    MessageSpec end_of_1999 = message(2);
    end_of_1999.date = "12-31-99";
    MessageSpec start_of_1980 = message(3);
    start_of_1980.date = "01-01-80";
    MessageSpec in_2079 = message(4);
    in_2079.date = "06-30-79";
    Board board;
    board.write("msgs", build_base({now, end_of_1999, start_of_1980, in_2079}));
    board.write("msgs.ndx", Bytes(16, 0));

    RunResult run = run_ka_vex(board.dir.path, {"msgs", "D0"});
    if (date_days_ago(0) != today) {
        GTEST_SKIP() << "the date changed during the run";
    }

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, run_screen("MSGS", 0, 0, 0, 2, 2 * 256));
    EXPECT_TRUE(same_bytes(board.read("msgs"),
                           base_header(4, 1, 2) + message_blocks(now) + message_blocks(in_2079)));
    EXPECT_TRUE(same_bytes(board.read("msgs.ndx"), index_bytes({2, 0, 0, 4}, 16)));
}

TEST(PackRun, OddBlockCountsAreCopiedWhole) {
    Board board({"--- Tosser 2.1", " * Origin: Somewhere"});
    // A block count of 0 is a message of its header alone, copied with the count as read.
    MessageSpec no_count = message(1, "");
    no_count.block_count = 0;
    // 100 blocks, more than 70: the whole text is searched, the cut falls at 12000.
    std::string long_text = filler_text(99 * 128);
    long_text.replace(9000, 14, "--- Tosser 2.1");
    long_text.replace(12000, 20, " * Origin: Somewhere");
    // The base ends inside the last message: it claims 5 blocks and has 3.
    MessageSpec cut_short = message(4, filler_text(2 * 128));
    cut_short.block_count = 5;
    MessageSpec m2 = message(2);
    Bytes old_base = base_header(4, 1, 4) + message_blocks(no_count) + stray_block() +
                     message_blocks(m2) + message_blocks(message(3, long_text)) +
                     message_blocks(cut_short);
    board.write("msgs", old_base);
    board.write("msgs.ndx", Bytes(16, 0));

    RunResult run = run_ka_vex(board.dir.path, {"msgs"});

    std::string long_cut = long_text.substr(0, 12000) + std::string(12032 - 12000, ' ');
    MessageSpec whole_short = cut_short;
    whole_short.block_count = 3;
    EXPECT_EQ(run.exit_code, k_exit_damage_kept);
    // Reclaimed: the stray block and the 5 blocks after the cut; the missing blocks of the
    // last message were never on the disk.
    Screen screen = banner_screen() + progress_text("MSGS", 0) +
                    report_with_counts(0, 0, 0, 6 * 128, stray_blocks_line(1) + cut_off_line(1)) +
                    damage_line("MSGS", k_damage_hides);
    EXPECT_TRUE(shows(run.output, screen));
    EXPECT_TRUE(same_bytes(board.read("msgs"),
                           base_header(4, 1, 4) + message_blocks(no_count) + message_blocks(m2) +
                               message_blocks(message(3, long_cut)) + message_blocks(whole_short)));
    EXPECT_TRUE(same_bytes(board.read("msgs.ndx"), index_bytes({2, 3, 5, 100}, 16)));
}

// A screen that takes nothing from the first byte on (standard output on a full device): every
// kind of run says so in one line on standard error and changes nothing; exit code 101.
TEST(ClosedScreen, EveryRunSaysSoOnStandardErrorAndChangesNothing) {
    for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
             {"msgs", "s", "p"}, {"msgs", "--check"}, {"msgs", "s", "--dry-run"}, {"--help"}}) {
        SCOPED_TRACE(words[0] + " " + words[1 % words.size()]);
        ScopedTempDir dir;
        write_small_board(dir.path);
        FolderBefore before = folder_before(dir.path);

        SplitRun run = run_split_forked(dir.path, words, [] {
            int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(full, 0);
            ::dup2(full, STDOUT_FILENO);
            ::close(full);
        });

        EXPECT_EQ(run.exit_code, 101);
        EXPECT_TRUE(shows(run.err, piped({"screen could not be written", {}, "ka-vex: "})));
        EXPECT_TRUE(untouched(before));
    }
}

}  // namespace
