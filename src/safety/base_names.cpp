#include "safety/base_names.h"

#include <algorithm>

#include "console/utilities.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"

namespace {

// The companions of a base: the extension in both spellings a new name can take, and what
// error lines show after the base's own name.
struct Companion {
    std::string BaseFiles::*name;
    std::string_view upper;
    std::string_view lower;
};
constexpr std::array<Companion, 3> k_companions = {{
    {&BaseFiles::backup_name, ".BAK", ".bak"},
    {&BaseFiles::index_name, ".NDX", ".ndx"},
    {&BaseFiles::index_backup, ".BDX", ".bdx"},
}};

// The ending of the record a run writes just before its commit; it is a temporary name too.
constexpr std::string_view k_commit_record_ending = ".commit";
// The ending of the note of the last pack, and of a file moved aside because it has no other name.
constexpr std::string_view k_undo_note_ending = ".ka-vex-undo";
constexpr std::string_view k_set_aside_ending = ".ka-vex-kept";

std::string name_part(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path of the file that goes with the base under the extension: an existing file that
// matches ignoring case, else a new name in the letter case of the base's own name (upper case
// when it has any upper-case letter).
std::string companion_name(const std::string& base_path, const Companion& companion) {
    std::string folder = dos_folder_of(base_path);
    std::string name = name_part(base_path);
    bool has_upper =
        std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    std::string wanted = name + std::string(has_upper ? companion.upper : companion.lower);
    std::string found = find_in_folder_any_case(folder, wanted).value_or(wanted);
    return base_path.find('/') == std::string::npos ? found : file_path_in(folder, found);
}

}  // namespace

std::string base_temporary_name(const std::string& name) {
    return name + std::string(k_temporary_suffix);
}

void base_names_of_run(BaseFiles& files) {
    files.new_base_name = base_temporary_name(files.base_name);
    files.new_index_name = base_temporary_name(files.index_name);
    files.backup_link = base_temporary_name(files.backup_name);
    files.index_link = base_temporary_name(files.index_backup);
    files.commit_record =
        base_temporary_name(files.base_name + std::string(k_commit_record_ending));
    // The note of the last pack or undo that --undo reads: its commit record at rest.
    files.note = files.base_name + std::string(k_undo_note_ending);
}

std::string base_set_aside_name(const std::string& temporary_name) {
    std::string stem = temporary_name;
    if (stem.ends_with(k_temporary_suffix)) {
        stem.resize(stem.size() - k_temporary_suffix.size());
    }
    std::string name = stem + std::string(k_set_aside_ending);
    for (int number = 2; file_name_taken(name); ++number) {
        name = stem + std::string(k_set_aside_ending) + "." + std::to_string(number);
    }
    return name;
}

std::optional<std::string> base_set_aside_index(const std::string& path) {
    std::string ending(k_set_aside_ending);
    size_t at = path.rfind(ending);
    size_t slash = path.rfind('/');
    if (at == std::string::npos || at < 4 || (slash != std::string::npos && slash > at - 4)) {
        return std::nullopt;
    }
    std::string number = path.substr(at + ending.size());
    if (!number.empty() && (number[0] != '.' || !only_digits(number.substr(1)))) {
        return std::nullopt;
    }
    std::string extension = path.substr(at - 4, 4);
    if (extension != ".bak" && extension != ".BAK") {
        return std::nullopt;
    }
    return path.substr(0, at - 4) + (extension == ".bak" ? ".bdx" : ".BDX") + ending + number;
}

std::array<std::string, 2> base_set_aside_pair_names(const BaseFiles& files) {
    std::string ending(k_set_aside_ending);
    std::array<std::string, 2> names = {files.backup_name + ending, files.index_backup + ending};
    for (int number = 2; file_name_taken(names[0]) || file_name_taken(names[1]); ++number) {
        std::string numbered = ending + "." + std::to_string(number);
        names = {files.backup_name + numbered, files.index_backup + numbered};
    }
    return names;
}

namespace {

// The folder as the base's path gives it ("" for the current one), as the run's names have it.
std::string folder_part(const BaseFiles& files) {
    return files.base_name.substr(0, files.base_name.size() - name_part(files.base_name).size());
}

}  // namespace

std::optional<std::string> base_other_name(const BaseFiles& files, uint64_t inode) {
    for (const std::string& name : file_folder_names(dos_folder_of(files.base_name))) {
        std::string path = folder_part(files) + name;
        FileIdentity identity;
        if (path == files.backup_name || path == files.backup_link || path == files.new_base_name ||
            file_look(path, identity) != FileLook::found) {
            continue;
        }
        if (identity.regular && identity.inode == inode) {
            return path;
        }
    }
    return std::nullopt;
}

std::vector<std::string> base_set_aside_files(const BaseFiles& files) {
    std::string own_name = name_part(files.base_name);
    std::vector<std::string> set_aside;
    for (const std::string& name : file_folder_names(dos_folder_of(files.base_name))) {
        if (name.starts_with(own_name + ".") &&
            name.find(k_set_aside_ending) != std::string::npos) {
            set_aside.push_back(folder_part(files) + name);
        }
    }
    return set_aside;
}

std::string base_names_shown(std::string_view path, ShownCase shown_case) {
    std::string shown(path);
    if (shown_case == ShownCase::upper) {
        upper_case(shown);
    }
    return shown;
}

std::string base_names_shown_file(const std::string& shown, const std::string& file_name,
                                  ShownCase shown_case) {
    std::string name = name_part(file_name);
    size_t dot = name.rfind('.');
    return base_names_shown(shown + (dot == std::string::npos ? "" : name.substr(dot)), shown_case);
}

bool base_names_find(const std::string& typed_path, BaseFiles& files, std::string& shown,
                     ShownCase shown_case) {
    shown = base_names_shown(typed_path, shown_case);
    std::optional<std::string> base_path = resolve_path_any_case(typed_path);
    if (!base_path) {
        return false;
    }
    // A base behind a link is packed where its file stands: the backups and the run's own
    // files go beside it, and the link keeps leading to the packed base. The index is the one
    // beside the name typed (after its link) when there is one there, else the one beside the
    // base's file.
    files.base_name = file_link_target(*base_path);
    dos_set_shown_name(files.base_name, shown);
    for (const Companion& companion : k_companions) {
        files.*companion.name = companion_name(files.base_name, companion);
        dos_set_shown_name(files.*companion.name,
                           base_names_shown_file(shown, files.*companion.name, shown_case));
    }
    // An index that is not there is named as it was looked for.
    std::string index_shown = file_name_taken(files.index_name)
                                  ? base_names_shown_file(shown, files.index_name, shown_case)
                                  : shown + ".NDX";
    if (std::string typed_index = companion_name(*base_path, k_companions[1]);
        file_name_taken(typed_index)) {
        files.index_name = file_link_target(typed_index);
        index_shown = base_names_shown_file(shown, typed_index, shown_case);
    }
    dos_set_shown_name(files.index_name, index_shown);
    base_names_of_run(files);
    dos_set_shown_name(files.new_base_name, shown);
    dos_set_shown_name(files.new_index_name, index_shown);
    dos_set_made_name(files.new_base_name, shown + std::string(k_temporary_suffix));
    dos_set_made_name(files.new_index_name, index_shown + std::string(k_temporary_suffix));
    dos_set_shown_name(files.commit_record, shown + std::string(k_commit_record_ending) +
                                                std::string(k_temporary_suffix));
    return true;
}

std::optional<std::string> base_names_newer_index(const BaseFiles& files) {
    return find_in_folder_any_case(dos_folder_of(files.base_name),
                                   name_part(files.base_name) + ".IDX");
}
