/*
 * Checks the text, layout and exit behaviour of the run-time error report. Reports that return are
 * drawn into a ConsoleCapture in this process, while stops that end the process run in a forked
 * child whose output and exit code come back for comparison. Expected bytes are built by one
 * helper, and a second group of helpers replays the text line as a screen would show it, so that
 * overdrawing can be checked by column. The text and hex formatters are also tested directly,
 * without a console.
 */
#include "console/runtime_error.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console_capture.h"

namespace {

// The count is in glyphs, not bytes: each shade takes three bytes in UTF-8, so 60 of them fill 60
// columns with 180 bytes.
std::string shades(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += "▒";
    }
    return out;
}

// The report's five lines as written, composed from the screen layout: number right-aligned in
// three columns, the text line first drawn as blanks and the right frame, then overdrawn from
// column 1 after a carriage return.
std::string expected_report(const std::string& number, const std::string& location,
                            const std::string& text) {
    // With a three-character number and a nine-character location the second line is
    // 5+6+14+3+13+9+5+5 = 60 columns, level with the frame. The number must arrive already padded,
    // as nothing here aligns it.
    return "\a\r\n" + shades(60) + "\r\n" + shades(5) + "      Runtime error " + number +
           " at location " + location + "     " + shades(5) + "\r\n" + std::string(55, ' ') +
           shades(5) + "\r" + shades(5) + "      " + text + "\r\n" + shades(60) + "\r\n";
}

// One screen row as it stands after the line is drawn: a carriage return sends the cursor back
// to column 1 and later characters overwrite earlier ones. Each element is one glyph.
std::vector<std::string> screen_row(const std::string& line) {
    std::vector<std::string> row;
    size_t column = 0;
    for (size_t i = 0; i < line.size();) {
        if (line[i] == '\r') {
            column = 0;
            ++i;
            continue;
        }
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the whole glyph is taken as
        // one column; a shade gives length 3, a letter 1.
        size_t length = 1;
        while (i + length < line.size() &&
               (static_cast<uint8_t>(line[i + length]) & 0xC0) == 0x80) {
            ++length;
        }
        // The column never passes the end of the row: it starts at 0 and moves by one after each
        // glyph stored. It therefore either appends or lands on an existing glyph.
        if (column == row.size()) {
            row.push_back(line.substr(i, length));
        } else {
            row[column] = line.substr(i, length);
        }
        ++column;
        i += length;
    }
    return row;
}

// Takes the half-open range from..to, counted from 0, so index 11 is screen column 12. An end past
// the row is cut to the row's length.
std::string join(const std::vector<std::string>& glyphs, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < glyphs.size(); ++i) {
        out += glyphs[i];
    }
    return out;
}

// The fourth line of a report (the text line), without its CR LF.
std::string text_line(const std::string& report) {
    // Three line ends are skipped: the one after the bell, the top frame's and the error number's.
    // The report must hold at least four, the last of them closing the text line.
    size_t start = 0;
    for (int line = 0; line < 3; ++line) {
        start = report.find("\r\n", start) + 2;
    }
    return report.substr(start, report.find("\r\n", start) - start);
}

TEST(RuntimeErrorReport, ExactBytes) {
    struct {
        int number;
        RuntimeLocation location;
        const char* number_field;
        const char* location_text;
        const char* text;
    } const cases[] = {
        {201, {0x0012, 0x03A4}, "201", "0012:03A4", "FATAL ERROR: Range check"},
        {2, {0x0001, 0x0003}, "  2", "0001:0003", "DOS ERROR: File not found"},
        {17, {0xBEEF, 0x0000}, " 17", "BEEF:0000", "DOS ERROR: Can't rename across drives"},
        // A full disk refusing a backup step: that DOS code has its text too.
        {39, {0x0001, 0x0003}, " 39", "0001:0003", "DOS ERROR: Disk full"},
        {155,
         {0x0004, 0x0001},
         "155",
         "0004:0001",
         "CRITICAL ERROR: Bad drive request structure length"},
        {1234, {0x0000, 0x0010}, "1234", "0000:0010", "UNKNOWN ERROR: 1234"},  // written whole
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.number);
        // A fresh capture for each row keeps the earlier reports out of the comparison.
        ConsoleCapture capture;
        runtime_error_report(row.number, row.location);
        EXPECT_EQ(capture.text(), expected_report(row.number_field, row.location_text, row.text));
    }
}

TEST(RuntimeErrorReport, TextLineLayoutOnScreen) {
    {
        ConsoleCapture capture;
        runtime_error_report(201, {0x0012, 0x03A4});
        std::vector<std::string> row = screen_row(text_line(capture.text()));
        ASSERT_EQ(row.size(), 60u);
        EXPECT_EQ(join(row, 0, 5), shades(5));
        EXPECT_EQ(join(row, 11, 35), "FATAL ERROR: Range check");  // from column 12
        EXPECT_EQ(join(row, 35, 55), std::string(20, ' '));
        EXPECT_EQ(join(row, 55, 60), shades(5));  // right frame at columns 56-60
    }
    {
        // 155's 50-character text runs over the right frame and ends at column 61.
        ConsoleCapture capture;
        runtime_error_report(155, {0x0012, 0x03A4});
        std::vector<std::string> row = screen_row(text_line(capture.text()));
        // The text starts after 11 columns, so 11 + 50 = 61: the row grows by one and nothing of
        // the right frame is left.
        ASSERT_EQ(row.size(), 61u);
        EXPECT_EQ(join(row, 11, 61), "CRITICAL ERROR: Bad drive request structure length");
    }
}

TEST(RuntimeErrorReport, SilentWithoutALocation) {
    ConsoleCapture capture;
    // The number alone does not bring up a report: 201 at 0:0 stays as quiet as 0.
    runtime_error_report(201, {0, 0});
    runtime_error_report(0, {});
    EXPECT_EQ(capture.text(), "");
}

// The cases stand on both sides of each category's edge: 99 and 100, 149 and 150, 199 and 200, 249
// and 250. A number with no message of its own shows its digits after the category, and zero and
// negative numbers count as unknown.
TEST(RuntimeErrorText, CategoriesAndMessages) {
    struct {
        int number;
        const char* expected;
    } const cases[] = {
        {1, "DOS ERROR: 1"},
        {2, "DOS ERROR: File not found"},
        {6, "DOS ERROR: Bad file handle"},
        {7, "DOS ERROR: 7"},
        {11, "DOS ERROR: 11"},
        {12, "DOS ERROR: Bad file access code"},
        {13, "DOS ERROR: 13"},
        {14, "DOS ERROR: 14"},
        {16, "DOS ERROR: Can't remove current dir"},
        {18, "DOS ERROR: 18"},
        {99, "DOS ERROR: 99"},
        {100, "I/O ERROR: Disk read error"},
        {106, "I/O ERROR: Bad numeric format"},
        {107, "I/O ERROR: 107"},
        {149, "I/O ERROR: 149"},
        {150, "CRITICAL ERROR: Disk is write-protected"},
        {162, "CRITICAL ERROR: Hardware failure"},
        {163, "CRITICAL ERROR: 163"},
        {199, "CRITICAL ERROR: 199"},
        {200, "FATAL ERROR: Division by zero"},
        {207, "FATAL ERROR: Bad floating point operation"},
        {208, "FATAL ERROR: 208"},
        {249, "FATAL ERROR: 249"},
        {250, "UNKNOWN ERROR: 250"},
        {32767, "UNKNOWN ERROR: 32767"},
        {0, "UNKNOWN ERROR: 0"},
        {-5, "UNKNOWN ERROR: -5"},
        {-32768, "UNKNOWN ERROR: -32768"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(runtime_error_text(row.number), row.expected) << row.number;
    }
}

// Short values are padded with zeros to four digits: 2748 is 10*256 + 11*16 + 12, hence 0ABC.
TEST(HexWord, FourUpperCaseDigits) {
    struct {
        uint16_t value;
        const char* expected;
    } const cases[] = {
        {0, "0000"},      {2748, "0ABC"},   {0x0012, "0012"}, {0x03A4, "03A4"},
        {0xA5F0, "A5F0"}, {0xFFFF, "FFFF"}, {0x000F, "000F"}, {0x1000, "1000"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(runtime_hex_word(row.value), row.expected) << row.value;
    }
}

TEST(RuntimeExit, OwnStopsWriteNothing) {
    for (int code : {0, 1, 99}) {
        ChildOutcome outcome = run_in_child([code] {
            // The report is installed first, so the empty output shows that an ordinary exit code,
            // even a nonzero one, does not set it off.
            runtime_error_install();
            runtime_exit(code);
        });
        EXPECT_EQ(outcome.exit_code, code);
        EXPECT_EQ(outcome.output, "");
    }
}

TEST(RuntimeExit, HaltShowsTheReportAndEndsWithTheErrorNumber) {
    ChildOutcome outcome = run_in_child([] {
        runtime_error_install();
        runtime_error_halt(201, {0x0012, 0x03A4});
    });
    // An exit status keeps only eight bits, so the number can be compared directly only up to 255.
    EXPECT_EQ(outcome.exit_code, 201);
    EXPECT_EQ(outcome.output, expected_report("201", "0012:03A4", "FATAL ERROR: Range check"));
}

// A real error reported at location 0:0 would be silent; the halt never lets that happen.
TEST(RuntimeExit, HaltWithoutLocationStillReports) {
    ChildOutcome outcome = run_in_child([] {
        runtime_error_install();
        runtime_error_halt(203, {0, 0});
    });
    EXPECT_EQ(outcome.exit_code, 203);
    // Only the start of the line is compared, because the location put in place of 0:0 is not
    // fixed here; the next check just rules out zeros.
    EXPECT_NE(outcome.output.find("Runtime error 203 at location "), std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("0000:0000"), std::string::npos) << outcome.output;
}

TEST(RuntimeExit, CleanupRunsOnceBeforeTheReport) {
    ChildOutcome outcome = run_in_child([] {
        runtime_error_install([] { console_write("cleanup;"); });
        runtime_error_halt(2, {0x0001, 0x0003});
    });
    EXPECT_EQ(outcome.exit_code, 2);
    // Comparing the whole output settles both order and count: a second cleanup run, or one after
    // the report, would add or move the word.
    EXPECT_EQ(outcome.output,
              "cleanup;" + expected_report("  2", "0001:0003", "DOS ERROR: File not found"));
}

}  // namespace
