#include "console/utilities.h"

#include <dirent.h>
#include <sys/stat.h>

#include <ctime>
#include <limits>
#include <vector>

#include "fileio/dos_file.h"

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

bool is_ordinary_file(const std::string& name) {
    struct stat info = {};
    return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool exists_at_all(const std::string& name) {
    struct stat info = {};
    return ::stat(name.c_str(), &info) == 0;
}

char lower_letter(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// The entry of the directory that matches name ignoring case; exact first, else the first in
// byte order. With want_file only ordinary files count, else directories only.
std::optional<std::string> match_entry(const std::string& directory, std::string_view name,
                                       bool want_file) {
    auto joined = [&](std::string_view entry) {
        return directory == "/" ? "/" + std::string(entry) : directory + "/" + std::string(entry);
    };
    auto fits = [&](const std::string& path) {
        struct stat info = {};
        if (::stat(path.c_str(), &info) != 0) {
            return false;
        }
        return want_file ? S_ISREG(info.st_mode) : S_ISDIR(info.st_mode);
    };
    if (fits(joined(name))) {
        return std::string(name);
    }
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> best;
    while (dirent* entry = ::readdir(listing)) {
        std::string_view entry_name = entry->d_name;
        if (!equal_ignoring_case(entry_name, name) || !fits(joined(entry_name))) {
            continue;
        }
        if (!best || entry_name < *best) {
            best = std::string(entry_name);
        }
    }
    ::closedir(listing);
    return best;
}

}  // namespace

int32_t digits_value(std::string_view text) {
    text = text.substr(0, k_digits_window);
    int64_t value = 0;
    bool any = false;
    for (char c : text) {
        if (c < '0' || c > '9') {
            continue;
        }
        any = true;
        value = value * 10 + (c - '0');
        if (value > k_int32_max) {
            return 0;
        }
    }
    return any ? static_cast<int32_t>(value) : 0;
}

int16_t digits_to_int(std::string_view text) {
    return static_cast<int16_t>(static_cast<uint16_t>(digits_value(text) & 0xFFFF));
}

int32_t digits_saturated(std::string_view digits) {
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            continue;
        }
        value = value * 10 + (c - '0');
        if (value > k_int32_max) {
            return static_cast<int32_t>(k_int32_max);
        }
    }
    return static_cast<int32_t>(value);
}

std::string int_to_text(int64_t number) {
    return std::to_string(number);
}

void upper_case(std::string& text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower_letter(a[i]) != lower_letter(b[i])) {
            return false;
        }
    }
    return true;
}

bool file_exists(std::string_view name) {
    dos_set_file_name(name);
    return is_ordinary_file(std::string(name));
}

int64_t file_size(std::string_view name) {
    struct stat info = {};
    std::string path(name);
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    return static_cast<int64_t>(info.st_size);
}

std::optional<std::string> find_in_directory_any_case(const std::string& directory,
                                                      std::string_view name) {
    return match_entry(directory, name, true);
}

std::optional<std::string> resolve_path_any_case(std::string_view path) {
    std::string typed(path);
    if (is_ordinary_file(typed)) {
        return typed;
    }
    if (typed.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= typed.size()) {
        size_t slash = typed.find('/', start);
        if (slash == std::string::npos) {
            slash = typed.size();
        }
        parts.push_back(typed.substr(start, slash - start));
        start = slash + 1;
    }
    std::string resolved = typed[0] == '/' ? "/" : ".";
    bool relative = typed[0] != '/';
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        bool last = i + 1 == parts.size();
        if (part.empty()) {
            if (last) {
                return std::nullopt;  // a path that ends in "/" names no file
            }
            continue;
        }
        std::string next;
        if (part == "." || part == "..") {
            next = part;
            std::string candidate = resolved == "/" ? "/" + next : resolved + "/" + next;
            if (last || !exists_at_all(candidate)) {
                return std::nullopt;
            }
        } else {
            std::optional<std::string> match = match_entry(resolved, part, last);
            if (!match) {
                return std::nullopt;
            }
            next = *match;
        }
        resolved = resolved == "/" ? "/" + next : resolved + "/" + next;
    }
    if (relative && resolved.rfind("./", 0) == 0) {
        resolved.erase(0, 2);
    }
    return resolved;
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

std::string day_text() {
    return two_digits(calendar_today().day);
}

std::string month_text() {
    return two_digits(calendar_today().month);
}

std::string year_text() {
    return two_digits(calendar_today().year - 1900);
}

std::string today_text() {
    // One reading of the clock for all three fields, so that a run started at midnight cannot
    // join the month of one day to the day of the next.
    CalendarDate today = calendar_today();
    return two_digits(today.month) + "-" + two_digits(today.day) + "-" +
           two_digits(today.year - 1900);
}
