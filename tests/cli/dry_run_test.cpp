// The dry run against a real pack of the same base with the same words: the same numbers on the
// same screen, and not one file created, changed, moved or touched. Also the checks that come
// first, the tags as read, and the unknown words that begin with a dash.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string k_tag_a = "--- Tosser 2.1";
const std::string k_tag_b = " * Origin: Somewhere";

// Puts every file's times back to a day long past, so that any write would move them.
void age_files(const std::string& directory) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0);
    }
}

// Runs ka-vex with the words in the board, which is then aged: the run must stop with exit code
// 1 after the banner and the line, every file as it was.
void expect_stop_untouched(const Board& board, const std::vector<std::string>& arguments,
                           const Screen& line) {
    age_files(board.dir.path);
    FolderBefore before = folder_before_with_times(board.dir.path);

    RunResult run = run_ka_vex(board.dir.path, arguments);

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(shows(run.output, banner_screen() + line));
    EXPECT_TRUE(untouched(before));
}

// What a dry run shows, made from the screen of the real pack with the same words: the room line
// and the dry-run line before the progress line (after the lines before, which come first), the
// count of cut messages before the space line, then the tags as shown.
Screen dry_screen(const std::string& real, int64_t cut, const std::vector<std::string>& tags,
                  const Said& room, const Screen& lines_before = {}) {
    size_t progress = real.find("Ka-Vexing : ");
    EXPECT_NE(progress, std::string::npos);
    size_t total = real.find("Total Space      Reclaimed  : ");
    EXPECT_NE(total, std::string::npos);
    return Screen(real.substr(0, progress)) + lines_before + room + dry_run_line() +
           real.substr(progress, total - progress) + cut_at_tag_line(cut) + real.substr(total) +
           tags_read_lines(tags) + crlf({""});
}

// Twelve messages that the rules treat in different ways, two of them cut at a tag.
std::vector<MessageSpec> mixed_messages() {
    std::vector<MessageSpec> messages;
    for (int i = 1; i <= 12; ++i) {
        MessageSpec spec = message(i, filler_text(static_cast<size_t>(i % 3) * 128));
        spec.date = date_days_ago(2);
        messages.push_back(spec);
    }
    messages[1] = killed(messages[1]);  // 2: killed and old
    messages[1].date = date_days_ago(400);
    messages[2].received = "12:24";  // 3: received, status blank
    messages[3].received = "12:24";  // 4: received, protected by '*'
    messages[3].status = '*';
    messages[4].date = date_days_ago(10);  // 5: as old as D10 allows
    messages[5].date = date_days_ago(11);  // 6: one day older
    messages[6].received = "09:01";        // 7: received, status '-'
    messages[6].status = '-';
    messages[7] = killed(messages[7]);  // 8: killed but recent
    // 9 and 11: both tags, cut to fewer blocks; 10: one tag twice, left whole.
    std::string text9 = filler_text(5 * 128);
    text9.replace(10, k_tag_a.size(), k_tag_a);
    text9.replace(140, k_tag_b.size(), k_tag_b);
    messages[8].text = text9;
    std::string text10 = filler_text(3 * 128);
    text10.replace(5, k_tag_a.size(), k_tag_a);
    text10.replace(300, k_tag_a.size(), k_tag_a);
    messages[9].text = text10;
    std::string text11 = filler_text(2 * 128);
    text11.replace(0, k_tag_b.size(), k_tag_b);
    text11.replace(20, k_tag_a.size(), k_tag_a);
    messages[10].text = text11;
    return messages;
}

struct DryCase {
    const char* what;
    std::vector<std::string> options;  // --dry-run is added at dry_at
    size_t dry_at;
    bool index_present;
    bool stale_backups;
    int64_t cut;
};

void PrintTo(const DryCase& c, std::ostream* out) {
    *out << c.what;
}

class DryRun : public ::testing::TestWithParam<DryCase> {};

TEST_P(DryRun, ShowsTheNumbersOfARealPackAndTouchesNothing) {
    const DryCase& c = GetParam();
    std::string today = date_days_ago(0);
    Board dry_board({k_tag_a, k_tag_b, ""});
    Board real_board({k_tag_a, k_tag_b, ""});
    Bytes old_base = build_base(mixed_messages());
    for (const Board* board : {&dry_board, &real_board}) {
        board->write("msgs", old_base);
        if (c.index_present) {
            board->write("msgs.ndx", Bytes(64, 0xEE));
        }
        if (c.stale_backups) {
            board->write("msgs.bak", Bytes(640, 'k'));
            board->write("msgs.bdx", Bytes(20, 'x'));
        }
    }
    age_files(dry_board.dir.path);
    FolderBefore before = folder_before_with_times(dry_board.dir.path);
    std::vector<std::string> arguments = {"msgs"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    std::vector<std::string> dry_arguments = arguments;
    dry_arguments.insert(dry_arguments.begin() + static_cast<std::ptrdiff_t>(1 + c.dry_at),
                         "--dry-run");

    bool with_index = std::none_of(c.options.begin(), c.options.end(), [](const std::string& word) {
        return word == "NoIndex" || word == "noindex" || word == "NOINDEX";
    });
    Said room = room_line(dry_board.dir.path, "msgs", with_index);
    RunResult dry = run_ka_vex(dry_board.dir.path, dry_arguments);
    RunResult real = run_ka_vex(real_board.dir.path, arguments);
    if (date_days_ago(0) != today) {
        GTEST_SKIP() << "the date changed during the runs";
    }

    EXPECT_EQ(real.exit_code, 0);
    EXPECT_EQ(dry.exit_code, 0);
    // What a pack says after its report of the index it left as it was, a dry run does not.
    std::string real_screen = real.output;
    if (!with_index && c.index_present) {
        size_t last = real_screen.rfind("\r\n", real_screen.size() - 3);
        ASSERT_NE(last, std::string::npos) << real_screen;
        Screen index_left = Said(index_left_line("MSGS.NDX"));
        ASSERT_TRUE(shows(real_screen.substr(last + 2), index_left));
        real_screen.resize(last + 2);
    }
    EXPECT_TRUE(shows(dry.output, dry_screen(real_screen, c.cut, {k_tag_a, k_tag_b, ""}, room)));
    EXPECT_TRUE(untouched(before));
    // The real pack did change its folder: the comparison is with a pack that happened.
    EXPECT_NE(snapshot(real_board.dir.path), before.state.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DryRun,
    ::testing::Values(DryCase{"NoOptions", {}, 0, true, false, 2},
                      DryCase{"AllRules", {"S", "P", "D10"}, 3, true, false, 2},
                      DryCase{"AgeOnly", {"d10"}, 0, true, false, 2},
                      DryCase{"LastDaysCount", {"D5", "SS", "D400", "NOIDX"}, 2, true, false, 2},
                      DryCase{"ReceivedOnly", {"p"}, 1, true, false, 2},
                      DryCase{"KilledOnly", {"s"}, 0, true, false, 2},
                      // N deletes nothing in a dry run, not even earlier backups.
                      DryCase{"BackupsDeleted", {"N"}, 1, true, true, 2},
                      DryCase{"EarlierBackups", {}, 0, true, true, 2},
                      DryCase{"NoIndex", {"NoIndex"}, 0, true, true, 2},
                      DryCase{"NoIndexWithoutAnIndex", {"noindex"}, 1, false, false, 2},
                      DryCase{"NoIndexAndN", {"NOINDEX", "N"}, 2, true, true, 2},
                      // Of the eight that S leaves, the first five go: 9 stays, 11 stays.
                      DryCase{"LimitAfterS", {"S", "M3"}, 2, true, false, 1},
                      DryCase{"LimitNone", {"M0"}, 0, true, false, 0},
                      DryCase{"LimitAbove", {"P", "M20"}, 1, true, false, 2}),
    [](const ::testing::TestParamInfo<DryCase>& p) { return std::string(p.param.what); });

TEST(DryRunChecks, StopAsARealRunWouldAndTouchNothing) {
    struct StopCase {
        const char* what;
        std::vector<std::string> arguments;
        bool tags;
        bool base;
        bool index;
        Screen line;
    };
    const StopCase cases[] = {
        {"NoTagsFile", {"msgs", "--dry-run", "DX"}, false, true, true, {}},  // the line naming the
                                                                             // folder looked in
        {"NoBase", {"msgs", "--dry-run"}, true, false, true, crlf({"Unable to find : MSGS"})},
        {"NoIndex",
         {"msgs", "S", "--dry-run"},
         true,
         true,
         false,
         crlf({"Unable to find : MSGS.NDX"})},
        {"BadDays",
         {"msgs", "--dry-run", "D1A"},
         true,
         true,
         true,
         std::string("Error in Purge Days Specification")},  // no line end
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        if (!c.tags) {
            fs::remove(board.file("TAGS.KOR"));
        }
        if (c.base) {
            board.write("msgs", build_base({message(1), message(2)}));
        }
        if (c.index) {
            board.write("msgs.ndx", Bytes(8, 0));
        }
        expect_stop_untouched(board, c.arguments, c.tags ? c.line : no_tags_line(board.dir.path));
    }
}

TEST(DryRunTags, AFileWithLinuxLineEndsShowsItselfAsOneTag) {
    Board board;
    board.write("TAGS.KOR", Bytes{'T', 'e', 's', 't', '\n', 'M', 'e', 's', 's', 'a', 'g', 'e', '\n',
                                  '\t', '\x7f'});
    // The text holds both words, yet nothing is cut: the one tag is the whole file.
    Bytes old_base = build_base({message(1, "Test\rMessage\r"), message(2)});
    board.write("msgs", old_base);
    board.write("msgs.ndx", Bytes(8, 0));
    age_files(board.dir.path);
    FolderBefore before = folder_before_with_times(board.dir.path);

    RunResult run = run_ka_vex(board.dir.path, {"msgs", "--DRY-RUN"});

    // The warning of the LF line ends comes before the room line.
    Screen expected = dry_screen(run_screen("MSGS", 0, 0, 0, 0, 0), 0, {"Test^JMessage^J^I^?"},
                                 room_line(board.dir.path, "msgs", true), tags_lf_line("TAGS.KOR"));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(shows(run.output, expected));
    EXPECT_TRUE(untouched(before));
}

TEST(DryRunTags, AnEmptyTagsFileListsNoTag) {
    Board board;
    board.write("msgs", build_base({message(1)}));
    board.write("msgs.ndx", Bytes(4, 0));

    RunResult run = run_ka_vex(board.dir.path, {"msgs", "--dry-run"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(shows(run.output, dry_screen(run_screen("MSGS", 0, 0, 0, 0, 0), 0, {},
                                             room_line(board.dir.path, "msgs", true))));
}

TEST(UnknownDashWords, StopTheRunBeforeAnythingIsTouched) {
    struct WordCase {
        std::vector<std::string> arguments;
        Screen line;
    };
    const WordCase cases[] = {
        {{"msgs", "--dryrun"}, unknown_option_line("--dryrun")},
        {{"msgs", "S", "-s"}, unknown_option_line("-s")},
        {{"msgs", "--Dry-Run=yes", "N"}, unknown_option_line("--Dry-Run=yes")},
        {{"msgs", "-"}, unknown_option_line("-")},
        // Words are taken in order: the first faulty one speaks (without a line end).
        {{"msgs", "D1X", "--dryrun"}, std::string("Error in Purge Days Specification")},
        {{"msgs", "--dryrun", "D1X"}, unknown_option_line("--dryrun")},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        Board board;
        board.write("msgs", build_base({message(1), killed(message(2))}));
        board.write("msgs.ndx", Bytes(8, 0));
        expect_stop_untouched(board, c.arguments, c.line);
    }
}

}  // namespace
