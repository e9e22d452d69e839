#include "console/exit_codes.h"

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fileio/dos_file.h"

namespace {

// Every constant of the header, by its name.
const std::vector<std::pair<int, std::string>> k_header_list = {
    {k_exit_success, "k_exit_success"},
    {k_exit_stop, "k_exit_stop"},
    {k_exit_damage_found, "k_exit_damage_found"},
    {k_exit_damage_kept, "k_exit_damage_kept"},
    {k_exit_packed_unfinished, "k_exit_packed_unfinished"},
    {k_exit_packed_unreported, "k_exit_packed_unreported"},
    {k_exit_no_memory, "k_exit_no_memory"},
    {k_child_not_started, "k_child_not_started"},
    {k_exit_signal_base, "k_exit_signal_base"},
    {k_error_console_write, "k_error_console_write"},
    {k_error_unhandled_exception, "k_error_unhandled_exception"},
};

// The DOS error numbers the file layer names: the table gives some as examples of the
// framed report's numbers, and they live with the file layer, not among the exit codes.
const std::set<int> k_dos_codes = {
    k_dos_file_not_found, k_dos_path_not_found,  k_dos_too_many_open_files, k_dos_access_denied,
    k_dos_invalid_handle, k_dos_not_same_device, k_dos_general_failure,     k_dos_sharing_violation,
    k_dos_lock_violation, k_dos_disk_full,       k_dos_file_exists,         k_dos_invalid_parameter,
};

struct TableCode {
    int code;
    std::string row;  // the row it stands in, for the failure's message
};

std::vector<int> numbers_in(const std::string& text, const std::regex& pattern) {
    std::vector<int> numbers;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        numbers.push_back(std::stoi((*it)[1].str()));
    }
    return numbers;
}

// The codes of README.md's table under "The exit codes a job sees": the numbers of the first
// column ("97, 98", "128 + n" gives 128), and for the "*n*" row the error numbers its text
// names ("5 access denied", "101 the screen ...").
std::vector<TableCode> readme_codes() {
    std::ifstream file(std::string(KA_VEX_SOURCE_DIR) + "/README.md");
    EXPECT_TRUE(file) << "README.md cannot be read";
    std::vector<TableCode> codes;
    std::string line;
    bool in_table = false;
    const std::regex leading_number("(\\d+)");
    const std::regex named_number("[(;] ?(\\d+) ");
    while (std::getline(file, line)) {
        if (line.find("The exit codes a job sees:") != std::string::npos) {
            in_table = true;
            continue;
        }
        if (!in_table || line.starts_with("| code ") || line.starts_with("|---")) {
            continue;
        }
        if (!line.starts_with("|")) {
            if (!codes.empty()) {
                break;  // the line after the table
            }
            continue;
        }
        size_t cell_end = line.find('|', 1);
        std::string code_cell = line.substr(1, cell_end - 1);
        std::string meaning = line.substr(cell_end + 1);
        std::vector<int> numbers = code_cell.find("*n*") != std::string::npos
                                       ? numbers_in(meaning, named_number)
                                       : numbers_in(code_cell, leading_number);
        EXPECT_FALSE(numbers.empty()) << "a row without a code: " << line;
        for (int number : numbers) {
            codes.push_back({number, line});
        }
    }
    return codes;
}

// The constants as the header's text defines them, name and value, so that a constant added
// there and not to the list above fails too.
std::map<std::string, int> header_text_codes() {
    std::ifstream file(std::string(KA_VEX_SOURCE_DIR) + "/src/console/exit_codes.h");
    EXPECT_TRUE(file) << "console/exit_codes.h cannot be read";
    std::map<std::string, int> codes;
    const std::regex definition("constexpr int (k_\\w+) = (\\d+);");
    std::smatch match;
    for (std::string line; std::getline(file, line);) {
        if (std::regex_search(line, match, definition)) {
            codes[match[1].str()] = std::stoi(match[2].str());
        }
    }
    return codes;
}

TEST(ExitCodes, ReadmeTableAndHeaderNameTheSameCodes) {
    std::map<std::string, int> listed;
    for (const auto& [code, name] : k_header_list) {
        listed[name] = code;
    }
    EXPECT_EQ(header_text_codes(), listed) << "the list here and console/exit_codes.h differ";
    std::map<int, std::string> header_codes;
    for (const auto& [code, name] : k_header_list) {
        auto [other, added] = header_codes.emplace(code, name);
        EXPECT_TRUE(added) << name << " and " << other->second << " are both " << code;
    }
    std::vector<TableCode> table = readme_codes();
    ASSERT_FALSE(table.empty()) << "README.md's table of exit codes was not found";
    std::set<int> in_table;
    for (const TableCode& entry : table) {
        in_table.insert(entry.code);
        bool known = header_codes.contains(entry.code) ||
                     (entry.code < 100 && k_dos_codes.contains(entry.code));
        EXPECT_TRUE(known) << "README.md names exit code " << entry.code
                           << ", which console/exit_codes.h lacks, in: " << entry.row;
    }
    for (const auto& [code, name] : header_codes) {
        EXPECT_TRUE(in_table.contains(code))
            << name << " (" << code << ") is missing from README.md's table of exit codes";
    }
}

}  // namespace
