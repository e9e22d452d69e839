/*
 * Checks how the text of a tags file becomes a TagList and what the TagsScan reports about it.
 * Table rows hold raw file bytes; load_text writes each row to a temporary file and loads it, and
 * the loop compares the result with the row. The first table covers the tags themselves and the
 * flag for a lone LF, the second the line count, the cut lines and the warning built from the
 * scan. The last test covers files that cannot be loaded.
 */
#include "driver/tag_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base_writer.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;

// Copies only the first tag_count slots, so what stands in the slots beyond the count is not
// compared.
std::vector<std::string> entries(const TagList& tags) {
    return std::vector<std::string>(tags.tags.begin(), tags.tags.begin() + tags.tag_count);
}

// Numbers start at 1 and every line ends in CR LF: lines(2, "T") gives "T1\r\nT2\r\n". At the
// start of a file the number in the text is therefore the line's own number.
std::string lines(int count, const std::string& prefix) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += prefix + std::to_string(i) + "\r\n";
    }
    return text;
}

// The tags that lines() with the same prefix should load as, so numbered(25, p) is the expected
// list for lines(30, p).
std::vector<std::string> numbered(int count, const std::string& prefix) {
    std::vector<std::string> tags;
    for (int i = 1; i <= count; ++i) {
        tags.push_back(prefix + std::to_string(i));
    }
    return tags;
}

// Loads the list from a tags file holding the text.
bool load_text(const std::string& text, TagList& tags, TagsScan& scan) {
    // Must outlive the load below, which reads the file from this folder.
    ScopedTempDir dir;
    std::string path = dir.file("TAGS.KOR");
    write_text_file(path, text);
    return load_tag_list(tags, path, &scan);
}

TEST(LoadTagList, FileContents) {
    const std::string forty = "0123456789012345678901234567890123456789";
    const std::string long_prefix(20, 'L');  // lines of 22 and 23 characters, 128-byte reads
    // A line ends at a CR, which takes one directly following LF with it; any other LF is a
    // character of the tag. The LF-only row is thus a single line cut at 25 characters: four words
    // and three LFs, 5+1+5+1+7+1+5. A Ctrl-Z ends the file, and adds no tag when it directly
    // follows a line end.
    struct {
        const char* what;
        std::string file;
        std::vector<std::string> expected;
        bool line_feed_alone = false;  // an LF that does not follow a CR was read
    } const cases[] = {
        {"empty file", "", {}},
        {"only a Ctrl-Z", "\x1A", {}},
        {"a Ctrl-Z after the last line end", "ONE\r\n\x1A", {"ONE"}},
        {"a 40-character line", forty + "\r\nNEXT\r\n", {forty.substr(0, 25), "NEXT"}},
        {"exactly 25 characters",
         forty.substr(0, 25) + "\r\nNEXT\r\n",
         {forty.substr(0, 25), "NEXT"}},
        {"30 lines give the first 25", lines(30, long_prefix), numbered(25, long_prefix)},
        {"last line without a line end", "ONE\r\nTWO\r\nTHREE", {"ONE", "TWO", "THREE"}},
        {"an empty line at the end", "ABC\r\n\r\n", {"ABC", ""}},
        {"CR alone ends a line", "ONE\rTWO\r", {"ONE", "TWO"}},
        {"only one LF belongs to the line end", "ONE\r\n\nTWO\r\n", {"ONE", "\nTWO"}, true},
        {"blanks, tabs and case kept", "  Net Mail \t \r\nlower\r\n", {"  Net Mail \t ", "lower"}},
        {"LF-only lines are one line",
         "alpha\nbravo\ncharlie\ndelta\necho\n",
         {"alpha\nbravo\ncharlie\ndelta"},
         true},
        {"a Ctrl-Z ends the file in a line",
         "AB\x1A"
         "CD\r\nEF\r\n",
         {"AB"}},
        {"a Ctrl-Z in a skipped long line",
         forty + "\x1A"
                 "\r\nNEXT\r\n",
         {forty.substr(0, 25)}},
        {"zero bytes are characters", "A\0B\r\n"s, {"A\0B"s}},
        {"an LF as the first byte", "\nONE\r\n", {"\nONE"}, true},
        {"an LF in a skipped long line",
         forty + "\n\r\nNEXT\r\n",
         {forty.substr(0, 25), "NEXT"},
         true},
        {"an LF after the 25th line is not read", lines(25, "T") + "LAST\n", numbered(25, "T")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        TagList tags;
        tags.tag_count = 7;  // whatever a list held before, loading starts it afresh
        TagsScan scan;
        // Starts as the opposite of the expected value, so the row passes only if loading sets the
        // flag, to true or to false.
        scan.line_feeds_alone = !row.line_feed_alone;
        ASSERT_TRUE(load_text(row.file, tags, scan));
        EXPECT_EQ(entries(tags), row.expected);
        EXPECT_EQ(scan.line_feeds_alone, row.line_feed_alone);
    }
}

// What the list leaves out or cuts, and the one warning line that names it.
TEST(LoadTagList, ScanNamesTheLinesLeftOutAndCut) {
    const std::string long_line(40, 'x');
    const std::string head =
        "TAGS.KOR : only the first 25 lines and 25 characters of a line count; ";
    struct {
        const char* what;
        std::string file;
        // Counts lines past the 25th too, but none after a Ctrl-Z: 27 lines, a Ctrl-Z and 5 more
        // give 27.
        size_t line_count;
        // 1-based numbers of the cut lines among the first 25; a long line after those is left
        // out, not cut.
        std::vector<size_t> cut_lines;
        // Empty when nothing was left out or cut.
        std::string warning;
    } const cases[] = {
        {"25 lines of 25 characters", lines(25, "T"), 25, {}, ""},
        {"exactly 25 characters", std::string(25, 'y') + "\r\n", 1, {}, ""},
        {"26 lines", lines(26, "T"), 26, {}, head + "line 26 of 26 is left out"},
        {"30 lines, the last without a line end",
         lines(29, "T") + "LAST",
         30,
         {},
         head + "lines 26 to 30 of 30 are left out"},
        {"a Ctrl-Z ends the count",
         lines(27, "T") + "\x1A" + lines(5, "Z"),
         27,
         {},
         head + "lines 26 to 27 of 27 are left out"},
        {"one long line", "A\r\n" + long_line + "\r\nB\r\n", 3, {2}, head + "line 2 is cut"},
        {"three long lines and 28 lines",
         long_line + "\r\n" + long_line + "\r\nC\r\n" + long_line + "\r\n" + lines(24, "T"),
         28,
         {1, 2, 4},
         head + "lines 26 to 28 of 28 are left out, lines 1, 2 and 4 are cut"},
        {"a long line after the 25th is only counted",
         lines(25, "T") + long_line + "\r\n",
         26,
         {},
         head + "line 26 of 26 is left out"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        TagList tags;
        TagsScan scan;
        ASSERT_TRUE(load_text(row.file, tags, scan));
        EXPECT_EQ(scan.line_count, row.line_count);
        EXPECT_EQ(scan.cut_lines, row.cut_lines);
        EXPECT_EQ(tags_cut_line(scan), row.warning);
        // The list stops at 25 while the scan counts on: 28 lines give 25 tags, 3 lines give 3.
        EXPECT_EQ(tags.tag_count, std::min<size_t>(row.line_count, 25));
    }
}

TEST(LoadTagList, MissingOrUnreadableFileGivesFalse) {
    ScopedTempDir dir;
    std::filesystem::create_directory(dir.file("FOLDER.KOR"));  // opens, but cannot be read
    // The first name was never created, the second is the folder made above.
    for (const char* name : {"TAGS.KOR", "FOLDER.KOR"}) {
        SCOPED_TRACE(name);
        TagList tags;
        testing::internal::CaptureStdout();  // keep any error line off the test's own output
        bool loaded = load_tag_list(tags, dir.file(name));
        // Ends the capture before the checks, so that their failure messages reach the real
        // output.
        std::string screen = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(loaded) << screen;
        EXPECT_EQ(tags.tag_count, 0u);
    }
}

}  // namespace
