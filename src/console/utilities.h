// Small shared routines: digits to numbers and back, upper case, questions about files (does an
// ordinary file of this name exist, how large is it, which name does it have on disk when the
// letter case differs) and today's date as the text MM-DD-YY.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The value of the decimal digits among the first 128 characters (others skipped); 0 when there
// are none or the value exceeds 2147483647.
int32_t digits_value(std::string_view text);
// The low 16 bits of digits_value, as a signed number.
int16_t digits_to_int(std::string_view text);
// The value of a row of decimal digits, however long, saturated at 2147483647.
int32_t digits_saturated(std::string_view digits);
// The number in decimal, with "-" when negative, no leading blanks or zeros.
std::string int_to_text(int64_t number);
// Raises a to z to A to Z in place; every other byte stays.
void upper_case(std::string& text);
// Compares two names letter by letter, a to z matching A to Z.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// True when an ordinary file of this name exists; the name becomes the current file name.
bool file_exists(std::string_view name);
// The size in bytes of the ordinary file, 0 when there is none.
int64_t file_size(std::string_view name);
// The name, in the directory, of the ordinary file that matches name ignoring letter case: the
// exact name when it exists, else the first match in byte order; nullopt when none matches.
std::optional<std::string> find_in_directory_any_case(const std::string& directory,
                                                      std::string_view name);
// The path of the ordinary file the path names: the path itself when it exists as typed, else
// the path matched on disk ignoring letter case, component by component.
std::optional<std::string> resolve_path_any_case(std::string_view path);

struct CalendarDate {
    int year = 0;   // four digits
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
};
using ClockSource = CalendarDate (*)();
// Replaces the clock (tests); nullptr restores the local date of the system.
void utilities_set_clock(ClockSource clock);
CalendarDate calendar_today();

// The last two digits of a number of 0 or more, with a leading zero.
std::string two_digits(int number);
std::string day_text();
std::string month_text();
std::string year_text();
// Today as MM-DD-YY, from a single reading of the clock.
std::string today_text();
