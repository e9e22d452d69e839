// The check of a base against the damage it is built to find, the reading it shares with the
// pack (a pass counts the same damage at every window size), and the notes that are no damage.
#include "pack/base_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "damaged_bases.h"
#include "driver/check_run.h"
#include "fileio/dos_memory.h"
#include "fileio/record_file.h"
#include "pack/pack_loop.h"
#include "temp_dir.h"

namespace {

// The result starts as a failure, so an object that no check has filled in cannot pass for a
// checked base.
struct CheckedBase {
    CheckResult result = CheckResult::base_unreadable;
    BaseCheck check;
};

// Writes both images to a folder that lasts for this call only and runs the check on them. What is
// returned is held by value, so tests can look at it after the folder object is gone.
CheckedBase check_files(const Bytes& base, const Bytes& index) {
    ScopedTempDir dir;
    write_file(dir.file("BASE"), base);
    write_file(dir.file("BASE.NDX"), index);
    CheckedBase checked;
    checked.result = base_check_run(dir.file("BASE"), dir.file("BASE.NDX"), checked.check);
    return checked;
}

// Picks the places of one kind, in the order in which the check noted them, as the lines a user
// would read.
std::vector<std::string> place_lines(const BaseCheck& check, FindingKind kind) {
    std::vector<std::string> lines;
    for (const FindingPlace& place : check.places) {
        if (place.kind == kind) {
            lines.push_back(check_place_line(place));
        }
    }
    return lines;
}

TEST(BaseCheck, SoundBaseHasNoFinding) {
    CheckedBase checked = check_files(sound_base(), sound_index());
    ASSERT_EQ(checked.result, CheckResult::checked);
    EXPECT_FALSE(base_check_damaged(checked.check));
    EXPECT_EQ(checked.check.messages, 10u);
    EXPECT_EQ(checked.check.active, 8u);
    EXPECT_EQ(checked.check.index_slots, 16u);
    EXPECT_TRUE(checked.check.places.empty());
}

class DamagedBaseCheck : public ::testing::TestWithParam<DamagedBase> {};

TEST_P(DamagedBaseCheck, NamesTheDamageAndWhereItIs) {
    const DamagedBase& c = GetParam();
    CheckedBase checked = check_files(c.base, c.index);
    ASSERT_EQ(checked.result, CheckResult::checked);
    EXPECT_TRUE(base_check_damaged(checked.check));
    std::vector<std::string> lines = place_lines(checked.check, c.kind);
    ASSERT_FALSE(lines.empty());
    // Only the first place of the expected kind is compared; the damage may lead to more places or
    // to findings of other kinds.
    EXPECT_EQ(lines.front(), c.place_line);
}

// The pass of a pack (here a dry run with S, so that killed messages are dropped) counts the
// damage that may hide a message as the check does, whatever the size of its read window: a
// message that runs past the window is looked at too.
TEST_P(DamagedBaseCheck, PackCountsWhatTheCheckFinds) {
    const DamagedBase& c = GetParam();
    CheckedBase checked = check_files(c.base, c.index);
    const auto& counts = checked.check.counts;
    ScopedTempDir dir;
    write_file(dir.file("BASE"), c.base);
    MessageBuffer buffer;
    // One message buffer serves the passes of all five window sizes, so it is taken before the
    // loop and given back after it.
    dos_getmem(buffer.bytes, k_message_buffer_size);
    // The small windows make messages run past the end of what is in memory, while 400 blocks can
    // hold far more at once. The counts must not depend on it.
    for (size_t window : {1, 2, 3, 7, 400}) {
        SCOPED_TRACE(::testing::Message() << "window of " << window << " blocks");
        BaseFiles files;
        record_file_open(files.old_base, dir.file("BASE"), window, k_block_size, k_open_read);
        // Reading the header also moves the file on to block 1, so the pass starts behind it.
        ASSERT_TRUE(record_file_read(files.old_base, files.base_header.data()));
        PackOptions options;
        options.dry_run = true;
        options.skip_killed = true;
        options.today = "06-15-95";
        // Fresh counters for each window size; otherwise the counts would add up from pass to
        // pass.
        PackCounters counters;
        // What the pass prints is caught and dropped, since only its status and counters matter
        // here.
        testing::internal::CaptureStdout();
        PackStatus status = pack_messages(options, TagList{}, buffer, files, nullptr, counters);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, PackStatus::packed);
        EXPECT_EQ(counters.stray_blocks, counts[static_cast<size_t>(FindingKind::stray_blocks)]);
        EXPECT_EQ(counters.counts_over_header,
                  counts[static_cast<size_t>(FindingKind::count_over_header)]);
        EXPECT_EQ(counters.cut_off_messages, counts[static_cast<size_t>(FindingKind::cut_off)]);
        EXPECT_EQ(counters.partial_block_bytes,
                  counts[static_cast<size_t>(FindingKind::partial_block)]);
        // Not every finding can hide a message, so the answer expected comes from the table row
        // and not from the mere presence of damage.
        EXPECT_EQ(base_damage_may_hide_messages(counters), c.hides_messages);
    }
    dos_freemem(buffer.bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedBaseCheck, ::testing::ValuesIn(damaged_bases()),
                         [](const ::testing::TestParamInfo<DamagedBase>& p) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and wants each one once, which binds the what texts of the
                             // table.
                             return std::string(p.param.what);
                         });

// The check reads past a damaged count as the pack does: the messages it ran over are checked
// as messages, each against its index entry, and the quote in message 25 is text.
TEST(BaseCheck, DamagedCountEndsAtTheNextHeader) {
    LongCountBase damaged = long_count_base("01-15-95");
    CheckedBase checked = check_files(damaged.base, damaged.index);
    ASSERT_EQ(checked.result, CheckResult::checked);
    EXPECT_EQ(checked.check.messages, 30u);
    EXPECT_EQ(checked.check.active, 30u);
    std::vector<std::string> lines;
    for (const FindingPlace& place : checked.check.places) {
        lines.push_back(check_place_line(place));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Message 9 at block 27 counts 60 blocks, over the "
                                               "header at block 29 (message 10)"}));
}

// What may be a board's own habit: a positive entry for a killed message, header fields that
// differ from what a pack writes. Noted, but no damage.
TEST(BaseCheck, BoardHabitsAreNotesOnly) {
    Bytes base = sound_base();
    // Only the first 12 bytes are replaced, so the rest of the sound header stays as it was.
    std::copy_n(base_header(12, 1, 8).begin(), 12, base.begin());
    Bytes index = sound_index();
    // A slot takes four bytes and slots count from 1, so slot 3 starts at (3 - 1) * 4 = 8.
    std::copy_n(index_bytes({2, 5, 9}, 12).begin() + 8, 4, index.begin() + 8);  // slot 3: +9
    CheckedBase checked = check_files(base, index);
    ASSERT_EQ(checked.result, CheckResult::checked);
    EXPECT_FALSE(base_check_damaged(checked.check));
    std::vector<std::string> lines;
    for (const FindingPlace& place : checked.check.places) {
        lines.push_back(check_place_line(place));
    }
    // The whole list is compared, so any further note, or another order, fails the test.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Note: Slot 3 (message 3) is positive, the message is killed",
                         "Note: the header's high number is 12, a pack writes 10",
                         "Note: the header's message count is 8, a pack writes 10"}));
}

TEST(BaseCheck, ManyFindingsKeepTenPlacesAndCountOn) {
    std::vector<MessageSpec> messages;
    for (int i = 0; i < 25; ++i) {
        // The numbers run from 100 down to 76. The first has nothing before it, which leaves 24
        // that do not increase.
        messages.push_back(message(100 - i));  // every number after the first goes down
    }
    // The index is all zeros and does not belong to this base, so the checks below look at a
    // single kind of finding.
    CheckedBase checked = check_files(build_base(messages), Bytes(400, 0));
    auto kind = static_cast<size_t>(FindingKind::number_not_increasing);
    EXPECT_EQ(checked.check.counts[kind], 24u);
    EXPECT_EQ(checked.check.places_found[kind], 24u);
    // Places beyond k_places_kept are counted but not stored, so the list stays short while both
    // counts reach 24.
    EXPECT_EQ(place_lines(checked.check, FindingKind::number_not_increasing).size(), k_places_kept);
}

// A header beyond doubt needs all of its marks; a text block that holds a quoted date and time
// at the header's offsets lacks the flag or a number of the base.
TEST(BaseCheck, CertainHeaderNeedsEveryMark) {
    struct Case {
        const char* what;
        void (*change)(MessageSpec&);
        bool certain;
    };
    const HeaderNumbers numbers{.low = 5, .high = 20};
    for (const Case& c : {
             Case{"a header", [](MessageSpec&) {}, true},
             Case{"killed", [](MessageSpec& m) { m.active_flag = k_killed; }, true},
             Case{"the lowest number", [](MessageSpec& m) { m.number = 5; }, true},
             Case{"the highest number", [](MessageSpec& m) { m.number = 20; }, true},
             Case{"late date and time",
                  [](MessageSpec& m) { m.date = "12-31-99", m.time = "23:59"; }, true},
             Case{"no mark", [](MessageSpec& m) { m.mark = ' '; }, false},
             Case{"month 13", [](MessageSpec& m) { m.date = "13-15-95"; }, false},
             Case{"month 0", [](MessageSpec& m) { m.date = "00-15-95"; }, false},
             Case{"day 32", [](MessageSpec& m) { m.date = "01-32-95"; }, false},
             Case{"slashes", [](MessageSpec& m) { m.date = "01/15/95"; }, false},
             Case{"a letter in the year", [](MessageSpec& m) { m.date = "01-15-9x"; }, false},
             Case{"hour 24", [](MessageSpec& m) { m.time = "24:00"; }, false},
             Case{"minute 60", [](MessageSpec& m) { m.time = "12:60"; }, false},
             Case{"no time", [](MessageSpec& m) { m.time = "  :  "; }, false},
             Case{"flag of text", [](MessageSpec& m) { m.active_flag = ' '; }, false},
             Case{"number below the low", [](MessageSpec& m) { m.number = 4; }, false},
             Case{"number above the high", [](MessageSpec& m) { m.number = 21; }, false},
         }) {
        MessageSpec spec = message(10);
        c.change(spec);
        EXPECT_EQ(base_certain_header(message_blocks(spec).data(), numbers), c.certain) << c.what;
    }
    EXPECT_EQ(base_header_numbers(base_header(20, 5, 3).data()).low, 5);
    EXPECT_EQ(base_header_numbers(base_header(20, 5, 3).data()).high, 20);
}

TEST(BaseCheck, ContentTellsAnEmptyBaseFromNoBase) {
    struct Case {
        const char* what;
        Bytes file;
        BaseContent content;
    };
    Bytes text(40 * k_block_size, 'a');
    Bytes marked_late = text + stray_block() + stray_block();
    // The mark goes into the last of 42 blocks, so a search that gives up early would take the
    // file for plain text.
    marked_late[marked_late.size() - 128 + k_header_mark_offset] = ':';
    // The 200 bytes of the second row are one block of 128 and 72 bytes over, so no whole block
    // follows the header and it counts as a header alone.
    for (const Case& c :
         {Case{"header alone", base_header(0, 0, 0), BaseContent::header_alone},
          Case{"header and a partial block", Bytes(200, 'a'), BaseContent::header_alone},
          Case{"text", text, BaseContent::no_message},
          Case{"a mark in the last block", marked_late, BaseContent::messages},
          Case{"a base", sound_base(), BaseContent::messages}}) {
        ScopedTempDir dir;
        write_file(dir.file("FILE"), c.file);
        EXPECT_EQ(base_check_content(dir.file("FILE")), c.content) << c.what;
    }
}

}  // namespace
