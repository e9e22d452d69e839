/*
 * Decides whether a base must be refused, going from the cheapest test to the dearest: the name's
 * extension, then the folders of base and index, then the blocks of the base itself. The first
 * test that objects supplies the line, and later ones are not run. base_refusal_extension needs
 * only the shown name and no disk, so it can also be called by itself.
 */
#include "driver/base_refusal.h"

#include <array>
#include <optional>
#include <string_view>

#include "console/utilities.h"
#include "driver/run_end.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"
#include "pack/base_check.h"

namespace {

// The extensions of a base's other files, and what the file under one of them is.
struct OtherFile {
    std::string_view extension;
    std::string_view what;
};
constexpr std::array<OtherFile, 3> k_other_files = {{
    {".NDX", "an index"},
    {".BAK", "a backup"},
    {".BDX", "a backup"},
}};

// Whether the two files stand in one folder (the folders compared as files, not as paths).
bool in_one_folder(const std::string& name, const std::string& other_name) {
    // Places are compared because one folder can be reached by two different paths.
    std::optional<FilePlace> folder = file_place(dos_folder_of(name));
    std::optional<FilePlace> other_folder = file_place(dos_folder_of(other_name));
    if (!folder || !other_folder) {
        return true;  // nothing to compare: the pack's own calls meet what stands in the way
    }
    return *folder == *other_folder;
}

}  // namespace

std::string base_refusal_extension(const std::string& shown) {
    size_t slash = shown.rfind('/');
    std::string_view name =
        std::string_view(shown).substr(slash == std::string::npos ? 0 : slash + 1);
    for (const OtherFile& other : k_other_files) {
        // The name must be longer than the extension, so a file called just ".BAK" passes. For
        // "mail/BOARD.ndx" the name is "BOARD.ndx", 9 characters; its last 4, ".ndx", match ".NDX"
        // and the base is refused as an index.
        if (name.size() > other.extension.size() &&
            equal_ignoring_case(name.substr(name.size() - other.extension.size()),
                                other.extension)) {
            return "No message base but " + std::string(other.what) +
                   ", give the base without extension : " + shown;
        }
    }
    return "";
}

std::string base_refusal(const PackOptions& options, const BaseFiles& files,
                         const std::string& shown) {
    if (std::string line = base_refusal_extension(shown); !line.empty()) {
        return line;
    }
    // A missing index is no reason to refuse here; base_prep_index_present reports it later.
    if (!options.no_index && file_exists(files.index_name) &&
        !in_one_folder(files.base_name, files.index_name)) {
        return run_end_unable_line(
            "pack, the links of the base and its index lead into two folders", shown);
    }
    DosFailure failure;
    switch (base_check_content(files.base_name, &failure)) {
        // A base with a header and no messages is accepted, unlike one whose blocks hold no
        // message header.
        case BaseContent::header_alone:
        case BaseContent::messages:
            return "";
        case BaseContent::no_message:
            return "No message base, not one of its blocks is a message header : " + shown;
        case BaseContent::not_opened:
            return run_end_unable_line("open", shown, failure);
        case BaseContent::unreadable:
            return run_end_unable_line("read", shown, failure);
    }
    return "";
}
