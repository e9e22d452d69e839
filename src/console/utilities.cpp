#include "console/utilities.h"

#include <ctime>
#include <limits>
#include <optional>

namespace {

constexpr size_t k_digits_window = 128;
constexpr int64_t k_int32_max = std::numeric_limits<int32_t>::max();

CalendarDate system_clock_today() {
    std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    return CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

ClockSource g_clock = system_clock_today;

}  // namespace

namespace {

// The value of the decimal digits in the text, every other character skipped; nullopt when it
// exceeds 2147483647, and 0 when there are no digits.
std::optional<int32_t> parse_digits(std::string_view text) {
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            continue;
        }
        value = value * 10 + (c - '0');
        if (value > k_int32_max) {
            return std::nullopt;
        }
    }
    return static_cast<int32_t>(value);
}

}  // namespace

int32_t digits_value(std::string_view text) {
    return parse_digits(text.substr(0, k_digits_window)).value_or(0);
}

int16_t digits_to_int(std::string_view text) {
    return static_cast<int16_t>(static_cast<uint16_t>(digits_value(text) & 0xFFFF));
}

int32_t digits_saturated(std::string_view digits) {
    return parse_digits(digits).value_or(static_cast<int32_t>(k_int32_max));
}

std::string int_to_text(int64_t number) {
    return std::to_string(number);
}

char upper_case_letter(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

void upper_case(std::string& text) {
    for (char& c : text) {
        c = upper_case_letter(c);
    }
}

std::string upper_cased(std::string_view text) {
    std::string word(text);
    upper_case(word);
    return word;
}

bool only_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper_case_letter(a[i]) != upper_case_letter(b[i])) {
            return false;
        }
    }
    return true;
}

void utilities_set_clock(ClockSource clock) {
    g_clock = clock != nullptr ? clock : system_clock_today;
}

CalendarDate calendar_today() {
    return g_clock();
}

std::string two_digits(int number) {
    std::string text(2, '0');
    text[0] = static_cast<char>('0' + (number / 10) % 10);
    text[1] = static_cast<char>('0' + number % 10);
    return text;
}

std::string today_text() {
    // One reading of the clock for all three fields, so that a run started at midnight cannot
    // join the month of one day to the day of the next.
    CalendarDate today = calendar_today();
    return two_digits(today.month) + "-" + two_digits(today.day) + "-" +
           two_digits(today.year - 1900);
}
