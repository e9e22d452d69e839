// Small shared routines: digits to numbers and back, upper case, and today's date as the text
// MM-DD-YY. They keep no state, touch no file and depend on nothing else of the program.
// Convention: every routine returns its answer; none fails.
#pragma once

#include <cstdint>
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
// The letter a to z as A to Z; every other byte as it is. The one case fold of the program.
char upper_case_letter(char c);
// Raises a to z to A to Z in place; every other byte stays.
void upper_case(std::string& text);
// A copy of the text raised as upper_case raises it.
std::string upper_cased(std::string_view text);
// True when the text is one decimal digit or more and nothing else (false for "").
bool only_digits(std::string_view text);
// Compares two names letter by letter, a to z matching A to Z.
bool equal_ignoring_case(std::string_view a, std::string_view b);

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
// Today as MM-DD-YY, from a single reading of the clock.
std::string today_text();
