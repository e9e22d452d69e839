/*
 * Runs the small text, number and date helpers over tables of input and expected output, each row
 * an ordinary value or an edge. The three digit readers part ways on large numbers: digits_value
 * gives 0, digits_to_int keeps sixteen bits and digits_saturated stops at the largest 32-bit
 * value. The date test puts its own clock in place of the system's, feeds it through a variable
 * shared with the clock function, and must give the system clock back before it ends.
 */
#include "console/utilities.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base_writer.h"
#include "temp_dir.h"

namespace {

// A result of 0 can mean no digits, a number above 2147483647 or a real zero, so a caller cannot
// tell these apart. Leading zeros do not count as overflow.
TEST(DigitsValue, CollectsTheDigitsAmongTheFirst128Characters) {
    struct {
        std::string text;
        int32_t expected;
    } const cases[] = {
        {"", 0},
        {"abc", 0},
        {"a1b2c3", 123},
        {"-12", 12},  // the sign is skipped like any other character
        {"12.5", 125},
        {" 3 0 ", 30},
        {"0000000000012", 12},  // eleven zeros, then 12
        {"2147483647", 2147483647},
        {"2147483648", 0},  // above the largest 32-bit value
        {"99999999999999999999", 0},
        {"00000000000000000002147483647", 2147483647},
        {std::string(127, 'x') + "5", 5},   // the 128th character is seen
        {std::string(128, 'x') + "5", 0},   // the 129th is not
        {std::string(127, 'x') + "56", 5},  // only the first digit falls inside
    };
    for (const auto& row : cases) {
        EXPECT_EQ(digits_value(row.text), row.expected) << row.text;
    }
}

// 40000 is above 32767 and becomes 40000 - 65536 = -25536, while 70000 leaves 70000 - 65536 =
// 4464.
TEST(DigitsToInt, LowSixteenBitsAsSigned) {
    struct {
        const char* text;
        int16_t expected;
    } const cases[] = {
        {"0", 0},     {"32767", 32767}, {"32768", -32768}, {"40000", -25536}, {"65535", -1},
        {"65536", 0}, {"70000", 4464},  {"D30", 30},       {"2147483648", 0},  // digits_value gives
                                                                               // 0 first
    };
    for (const auto& row : cases) {
        EXPECT_EQ(digits_to_int(row.text), row.expected) << row.text;
    }
}

TEST(DigitsSaturated, NoWrapAndNoWindow) {
    struct {
        std::string digits;
        int32_t expected;
    } const cases[] = {
        {"", 0},
        {"0", 0},
        {"30", 30},
        {"40000", 40000},  // no 16-bit wrap
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999999999", 2147483647},
        {std::string(200, '0') + "7", 7},  // leading zeros beyond 128 characters still count
    };
    for (const auto& row : cases) {
        EXPECT_EQ(digits_saturated(row.digits), row.expected) << row.digits;
    }
}

TEST(IntToText, DecimalWithoutPadding) {
    struct {
        // Sixty-four bits are needed: 8589934592 is 2 to the 33rd, and its low 32 bits are all
        // zero.
        int64_t number;
        const char* expected;
    } const cases[] = {
        {0, "0"},
        {25, "25"},
        {-1, "-1"},
        {-32768, "-32768"},
        {32767, "32767"},
        {2147483647, "2147483647"},
        {8589934592, "8589934592"},  // sizes of large bases
    };
    for (const auto& row : cases) {
        EXPECT_EQ(int_to_text(row.number), row.expected);
    }
}

TEST(UpperCase, OnlyAsciiLettersChange) {
    struct {
        // A std::string keeps its length, so the last row can hold a zero byte; a plain C string
        // would end after the a.
        std::string text;
        std::string expected;
    } const cases[] = {
        {"", ""},
        {"abcxyz", "ABCXYZ"},
        {"Main.Base d30", "MAIN.BASE D30"},
        {"`{@[", "`{@["},  // the neighbours of a-z and A-Z
        {"0123456789-_./", "0123456789-_./"},
        {"\x81\x84\xA0\xE1\xFF", "\x81\x84\xA0\xE1\xFF"},  // accented letters stay
        {std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const auto& row : cases) {
        // upper_case changes its argument in place and the rows are const, so it works on a copy.
        std::string text = row.text;
        upper_case(text);
        EXPECT_EQ(text, row.expected);
    }
}

TEST(TwoDigits, LastTwoDigitsWithLeadingZero) {
    struct {
        int number;
        const char* expected;
    } const cases[] = {
        {0, "00"}, {7, "07"}, {10, "10"}, {99, "99"}, {100, "00"}, {124, "24"}, {2026, "26"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(two_digits(row.number), row.expected) << row.number;
    }
}

// fixed_clock takes no argument, so the date reaches it through this variable.
CalendarDate g_fixed_date;
CalendarDate fixed_clock() {
    return g_fixed_date;
}

TEST(TodayText, FixedDates) {
    struct {
        CalendarDate date;
        const char* today;
    } const cases[] = {
        {{1989, 3, 5}, "03-05-89"},  // month first, then day
        {{2000, 1, 1}, "01-01-00"},   {{1999, 12, 31}, "12-31-99"}, {{2024, 2, 29}, "02-29-24"},
        {{2026, 12, 22}, "12-22-26"}, {{2079, 10, 9}, "10-09-79"},
    };
    // Setting the clock once is enough, since fixed_clock reads the variable anew at each call.
    utilities_set_clock(fixed_clock);
    for (const auto& row : cases) {
        g_fixed_date = row.date;
        SCOPED_TRACE(row.today);
        EXPECT_EQ(today_text(), row.today);
    }
    // Without this, a later test in the same process that asks for the date would still get the
    // last row's.
    utilities_set_clock(nullptr);
    CalendarDate system = calendar_today();  // the system clock again
    // The real date is unknown, so only a range is checked; the machine's clock must stand between
    // 2020 and 2079.
    EXPECT_GE(system.year, 2020);
    EXPECT_LT(system.year, 2080);
    EXPECT_EQ(today_text().size(), 8u);
}

}  // namespace
