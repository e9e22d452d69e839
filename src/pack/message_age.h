// The age of a message in days: from the MM-DD-YY date in its header to today's MM-DD-YY.
// Two-digit years are read in a window: 80-99 are 1980-1999, 00-79 are 2000-2079.
// Convention: returns the age; no date is refused.
#pragma once

#include <cstdint>
#include <string_view>

// Today's day number minus the message date's day number (negative for a date after today).
// Each text is 8 characters: month at 1-2, day at 4-5, year at 7-8; the separators are not read.
// A field counts only its digits (no digit gives 0); no date is checked for range.
int64_t message_age(std::string_view message_date, std::string_view today);
// The four-digit year of a two-digit year, by the window above.
int full_year(int two_digit_year);
// Days since 1 January 1900 (day 0); exact from 1 January 1900 to 28 February 2100.
int64_t day_number(int64_t day, int64_t month, int64_t year);
