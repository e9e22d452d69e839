#include "console/utilities.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base_writer.h"
#include "fileio/dos_file.h"
#include "temp_dir.h"

namespace {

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

CalendarDate g_fixed_date;
CalendarDate fixed_clock() {
    return g_fixed_date;
}

TEST(TodayText, FixedDates) {
    struct {
        CalendarDate date;
        const char* today;
        const char* day;
        const char* month;
        const char* year;
    } const cases[] = {
        {{1989, 3, 5}, "03-05-89", "05", "03", "89"},  // month first, then day
        {{2000, 1, 1}, "01-01-00", "01", "01", "00"},
        {{1999, 12, 31}, "12-31-99", "31", "12", "99"},
        {{2024, 2, 29}, "02-29-24", "29", "02", "24"},
        {{2026, 12, 22}, "12-22-26", "22", "12", "26"},
        {{2079, 10, 9}, "10-09-79", "09", "10", "79"},
    };
    utilities_set_clock(fixed_clock);
    for (const auto& row : cases) {
        g_fixed_date = row.date;
        SCOPED_TRACE(row.today);
        EXPECT_EQ(today_text(), row.today);
        EXPECT_EQ(day_text(), row.day);
        EXPECT_EQ(month_text(), row.month);
        EXPECT_EQ(year_text(), row.year);
    }
    utilities_set_clock(nullptr);
    CalendarDate system = calendar_today();  // the system clock again
    EXPECT_GE(system.year, 2020);
    EXPECT_LT(system.year, 2080);
    EXPECT_EQ(today_text().size(), 8u);
}

class FileQueries : public ::testing::Test {
  protected:
    ScopedTempDir dir;
};

TEST_F(FileQueries, OrdinaryFilesOnly) {
    write_file(dir.file("ten.dat"), Bytes(10, 'x'));
    write_file(dir.file("empty.dat"), Bytes{});
    write_file(dir.file("locked.dat"), Bytes(3, 'r'));
    ASSERT_EQ(::chmod(dir.file("locked.dat").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir(dir.file("folder.dat").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("ten.dat", dir.file("link.dat").c_str()), 0);
    std::string long_name = std::string(80, 'n') + ".dat";  // longer than DOS allowed
    write_file(dir.file(long_name), Bytes(5, 'l'));

    struct {
        std::string name;
        bool exists;
        int64_t size;
    } const cases[] = {
        {"ten.dat", true, 10},    {"empty.dat", true, 0},    {"locked.dat", true, 3},
        {"folder.dat", false, 0}, {"missing.dat", false, 0}, {"link.dat", true, 10},
        {long_name, true, 5},     {"TEN.DAT", false, 0},  // exact names only
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::string path = dir.file(row.name);
        EXPECT_EQ(file_exists(path), row.exists);
        EXPECT_EQ(dos_file_name(), path);  // the name tested becomes the current file name
        EXPECT_EQ(file_size(path), row.size);
    }
}

TEST_F(FileQueries, FindInDirectoryAnyCase) {
    write_file(dir.file("Tags.Kor"), Bytes{});
    write_file(dir.file("BOTH.ndx"), Bytes{});
    write_file(dir.file("both.NDX"), Bytes{});
    write_file(dir.file("Both.Ndx"), Bytes{});
    ASSERT_EQ(::mkdir(dir.file("FOLDER.BAK").c_str(), 0755), 0);

    struct {
        const char* name;
        std::optional<std::string> expected;
    } const cases[] = {
        {"TAGS.KOR", "Tags.Kor"},     {"tags.kor", "Tags.Kor"},
        {"Tags.Kor", "Tags.Kor"},     {"both.NDX", "both.NDX"},  // the exact name first
        {"BOTH.NDX", "BOTH.ndx"},                                // else the first in byte order
        {"folder.bak", std::nullopt},                            // a directory is not a file
        {"TAGS.KO", std::nullopt},    {"missing", std::nullopt},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(find_in_directory_any_case(dir.path, row.name), row.expected) << row.name;
    }
    EXPECT_EQ(find_in_directory_any_case(dir.file("nowhere"), "Tags.Kor"), std::nullopt);
}

TEST_F(FileQueries, ResolvePathAnyCase) {
    ASSERT_EQ(::mkdir(dir.file("Boards").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("Boards/main").c_str(), 0755), 0);
    write_file(dir.file("Boards/main/MsgS"), Bytes{});
    write_file(dir.file("Boards/main/exact"), Bytes{});
    write_file(dir.file("Boards/main/EXACT"), Bytes{});
    write_file(dir.file("plain"), Bytes{});

    struct {
        std::string typed;
        std::optional<std::string> expected;
    } const cases[] = {
        {dir.file("Boards/main/MsgS"), dir.file("Boards/main/MsgS")},
        {dir.file("BOARDS/MAIN/MSGS"), dir.file("Boards/main/MsgS")},
        {dir.file("boards/Main/msgs"), dir.file("Boards/main/MsgS")},
        {dir.file("BOARDS/MAIN/EXACT"), dir.file("Boards/main/EXACT")},
        {dir.file("boards/main/exact"), dir.file("Boards/main/exact")},
        {dir.file("Boards//main/MsgS"), dir.file("Boards//main/MsgS")},  // as typed, it exists
        {dir.file("BOARDS//MAIN/MSGS"), dir.file("Boards/main/MsgS")},
        {dir.file("BOARDS/MAIN"), std::nullopt},  // a directory is not a base
        {dir.file("BOARDS/MAIN/"), std::nullopt},
        {dir.file("BOARDS/MISSING/MSGS"), std::nullopt},
        {dir.file("BOARDS/MAIN/MSGS/X"), std::nullopt},  // a file used as a directory
        {dir.file("PLAIN"), dir.file("plain")},
        {"", std::nullopt},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(resolve_path_any_case(row.typed), row.expected) << row.typed;
    }
}

TEST_F(FileQueries, ResolveRelativePathAnyCase) {
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    write_file(dir.file("sub/Main"), Bytes{});
    std::string previous(4096, '\0');
    ASSERT_NE(::getcwd(previous.data(), previous.size()), nullptr);
    previous.resize(previous.find('\0'));
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    std::optional<std::string> typed = resolve_path_any_case("sub/Main");
    std::optional<std::string> other_case = resolve_path_any_case("SUB/MAIN");
    std::optional<std::string> dotted = resolve_path_any_case("./SUB/MAIN");
    std::optional<std::string> missing = resolve_path_any_case("SUB/NONE");
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    EXPECT_EQ(typed, "sub/Main");
    EXPECT_EQ(other_case, "sub/Main");
    ASSERT_TRUE(dotted.has_value());
    EXPECT_TRUE(file_exists(dir.path + "/" + *dotted)) << *dotted;
    EXPECT_NE(dotted->find("sub/Main"), std::string::npos) << *dotted;
    EXPECT_EQ(missing, std::nullopt);
}

}  // namespace
