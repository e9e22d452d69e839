#include "driver/folder_check.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "driver/run_end.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"

namespace {

std::string refusal(std::string_view reason, const std::string& name) {
    return run_end_unable_line("pack, " + std::string(reason), name);
}

std::string folder_shown(const std::string& folder) {
    if (folder == ".") {
        if (std::string current = file_current_folder(); !current.empty()) {
            return current;
        }
    }
    return folder;
}

// "immutable" or "append-only" when the entry carries that flag; "" when it carries neither, or
// the file system has no such flags, or the entry cannot be opened to ask (a link, no right to
// read: the pack's own calls then meet whatever stands in the way).
std::string_view flag_held(const std::string& path) {
    switch (file_flag(path)) {
        case FileFlag::immutable:
            return "immutable";
        case FileFlag::append_only:
            return "append-only";
        case FileFlag::none:
            break;
    }
    return "";
}

// Neither flag on a file that a pack links, renames or deletes.
std::string check_file(const std::string& path) {
    if (!file_name_taken(path)) {
        return "";
    }
    std::string_view flag = flag_held(path);
    if (!flag.empty()) {
        return refusal("the file is " + std::string(flag), dos_shown_name(path));
    }
    return "";
}

// A backup that stands already is replaced by a rename: it must be a file, on the file system of
// the base that takes its place.
std::string check_backup(const std::string& path, uint64_t base_device) {
    std::optional<FilePlace> backup = file_entry_place(path);
    if (!backup) {
        return "";
    }
    if (backup->folder) {
        return refusal("a folder stands under the backup's name", dos_shown_name(path));
    }
    if (backup->device != base_device) {
        return refusal("the backup is on another file system", dos_shown_name(path));
    }
    return check_file(path);
}

std::string check_folder(const std::string& folder) {
    std::string shown = folder_shown(folder);
    // The flags first: they make the permission questions fail too, for root as well.
    std::string_view flag = flag_held(folder);
    if (!flag.empty()) {
        return refusal("the folder is " + std::string(flag), shown);
    }
    if (!file_folder_searchable(folder)) {
        return refusal("the folder may not be searched by this user", shown);
    }
    switch (file_folder_writing(folder)) {
        case FolderWriting::allowed:
            break;
        case FolderWriting::read_only_file_system:
            return refusal("the folder is on a read-only file system", shown);
        case FolderWriting::refused:
            return refusal("the folder may not be written by this user", shown);
    }
    return "";
}

}  // namespace

std::string folder_check_pack_allowed(const BaseFiles& files, bool with_index) {
    std::string line = check_folder(dos_folder_of(files.base_name));
    if (!line.empty()) {
        return line;
    }
    std::optional<FilePlace> base = file_place(files.base_name);
    if (!base) {
        return "";  // nothing to pack: the dry run's own questions say so
    }
    line = check_file(files.base_name);
    if (line.empty()) {
        line = check_backup(files.backup_name, base->device);
    }
    if (line.empty() && with_index) {
        line = check_file(files.index_name);
        if (line.empty()) {
            line = check_backup(files.index_backup, base->device);
        }
    }
    return line;
}
