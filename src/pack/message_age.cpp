#include "pack/message_age.h"

#include <algorithm>
#include <array>

#include "console/utilities.h"
#include "pack/base_format.h"

namespace {

constexpr int k_window_start = 80;  // 80-99 are the 1900s, 00-79 the 2000s

int64_t date_day_number(std::string_view text) {
    std::array<char, k_date_length> date;
    date.fill(' ');  // a short text reads as blank fields
    text = text.substr(0, k_date_length);
    std::copy(text.begin(), text.end(), date.begin());
    std::string_view fields(date.data(), date.size());
    int64_t month = digits_to_int(fields.substr(0, 2));
    int64_t day = digits_to_int(fields.substr(3, 2));
    int64_t year = full_year(digits_to_int(fields.substr(6, 2)));
    return day_number(day, month, year);
}

// Today is the same text for every message of a pack: its day number is worked out once and
// kept with the text it came from.
struct TodayCache {
    std::array<char, k_date_length> text{};
    size_t length = 0;
    bool known = false;
    int64_t day = 0;
};

TodayCache g_today;

int64_t today_day_number(std::string_view today) {
    today = today.substr(0, k_date_length);
    if (!g_today.known || std::string_view(g_today.text.data(), g_today.length) != today) {
        std::copy(today.begin(), today.end(), g_today.text.begin());
        g_today.length = today.size();
        g_today.day = date_day_number(today);
        g_today.known = true;
    }
    return g_today.day;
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
    return today_day_number(today) - date_day_number(message_date);
}
