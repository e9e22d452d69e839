#include "pack/message_age.h"

#include <string>

#include "console/utilities.h"

namespace {

constexpr int k_window_start = 80;  // 80-99 are the 1900s, 00-79 the 2000s

int64_t date_day_number(std::string_view text) {
    std::string date(text.substr(0, 8));
    date.resize(8, ' ');  // a short text reads as blank fields
    int64_t month = digits_to_int(date.substr(0, 2));
    int64_t day = digits_to_int(date.substr(3, 2));
    int64_t year = full_year(digits_to_int(date.substr(6, 2)));
    return day_number(day, month, year);
}

}  // namespace

int full_year(int two_digit_year) {
    return two_digit_year >= k_window_start ? 1900 + two_digit_year : 2000 + two_digit_year;
}

int64_t day_number(int64_t day, int64_t month, int64_t year) {
    if (year == 1900 && month < 3) {
        return month == 1 ? day - 1 : day + 30;
    }
    // Start the year in March, so that the leap day is the last day of the year.
    if (month > 2) {
        month -= 3;
    } else {
        month += 9;
        year -= 1;
    }
    year -= 1900;
    return day + (year * 1461) / 4 + (month * 153 + 2) / 5 + 58;
}

int64_t message_age(std::string_view message_date, std::string_view today) {
    return date_day_number(today) - date_day_number(message_date);
}
