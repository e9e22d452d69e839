#include "pack/message_age.h"

#include <gtest/gtest.h>

namespace {

TEST(DayNumber, KnownDays) {
    struct {
        int64_t day, month, year;
        int64_t expected;
    } const cases[] = {
        {1, 1, 1900, 0},    // the origin
        {28, 2, 1900, 58},  // January and February 1900 take the special case
        {1, 3, 1900, 59},   // 1900 had no 29 February
        {1, 1, 1901, 365},   {1, 1, 1989, 32507},  {31, 12, 1999, 36523},
        {1, 1, 2000, 36524}, {29, 2, 2000, 36583},  // 2000 is a leap year
        {1, 3, 2000, 36584}, {1, 1, 2026, 46021},  {28, 2, 2100, 73107},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << row.day << "." << row.month << "." << row.year);
        EXPECT_EQ(day_number(row.day, row.month, row.year), row.expected);
    }
}

TEST(DayNumber, OutOfRangeFieldsCarryOver) {
    EXPECT_EQ(day_number(1, 13, 1995), day_number(1, 1, 1996));  // month 13: next January
    EXPECT_EQ(day_number(1, 0, 1995), day_number(1, 12, 1994));  // month 0: December before
    EXPECT_EQ(day_number(32, 1, 1995), day_number(1, 2, 1995));  // day 32: the 1st after
    EXPECT_EQ(day_number(0, 3, 1995), day_number(28, 2, 1995));  // day 0: the day before
}

TEST(TwoDigitYears, WindowSplitsAt80) {
    EXPECT_EQ(full_year(80), 1980);
    EXPECT_EQ(full_year(99), 1999);
    EXPECT_EQ(full_year(0), 2000);
    EXPECT_EQ(full_year(79), 2079);
}

TEST(MessageAge, KnownIntervals) {
    struct {
        const char* message_date;
        const char* today;
        int64_t age;
    } const cases[] = {
        {"05-17-93", "05-17-93", 0},
        {"02-28-88", "03-01-88", 2},  // 1988 has a 29 February
        {"02-29-88", "03-01-88", 1},
        {"02-28-89", "03-01-89", 1},
        {"12-31-88", "01-01-89", 1},
        {"01-01-89", "12-31-89", 364},
        {"06-01-89", "05-01-89", -31},  // a date after today
        {"01-01-00", "03-01-00", 60},   // 2000 has a 29 February
        {"12-31-99", "01-01-00", 1},    // across the century
        {"01-01-00", "12-31-99", -1},
        {"01-01-95", "01-01-26", 11323},   // a 1990s message read today
        {"12-31-79", "01-01-80", -36524},  // 79 is 2079, 80 is 1980
        {"07/04/96", "07.05.96", 1},       // the separators are not read
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << row.message_date << " to " << row.today);
        EXPECT_EQ(message_age(row.message_date, row.today), row.age);
    }
}

TEST(MessageAge, FieldsCountOnlyTheirDigits) {
    struct {
        const char* message_date;
        const char* today;
        int64_t age;
    } const cases[] = {
        {"  -15-95", "01-15-95", 31},  // month 0: 15 December 1994
        {"01-  -95", "01-01-95", 1},   // day 0: 31 December 1994
        {"01-01-  ", "01-02-00", 1},   // year 0: 2000
        {" 5-01-95", "05-02-95", 1},   // a space and a 5 give 5, in either order
        {"5 -01-95", "05-02-95", 1},  {"0x-01-95", "01-01-95", 31},  // no digit but the 0: month 0
        {"  -  -  ", "  -  -  ", 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << '"' << row.message_date << "\" to " << row.today);
        EXPECT_EQ(message_age(row.message_date, row.today), row.age);
    }
}

}  // namespace
