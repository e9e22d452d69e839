#include "driver/preflight.h"

#include <optional>
#include <vector>

#include "console/utilities.h"
#include "driver/folder_check.h"
#include "driver/run_end.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"

namespace {

// The commit record and the folder's entries: two blocks are more than they take.
constexpr int64_t k_commit_blocks = 2;

// Adding block - 1 before the division carries a started block up: 5000 bytes in blocks of 4096
// give 9095 / 4096 = 2, so 8192, while 4096 stays 4096. The block must be above zero.
int64_t rounded_up(int64_t bytes, int64_t block) {
    return (bytes + block - 1) / block * block;
}

// The bytes of the file, rounded up to the file system's block; 0 when there is none.
int64_t size_in_blocks(const std::string& path, int64_t block) {
    return rounded_up(file_size(path), block);
}

}  // namespace

PackRoom preflight_room(const PackOptions& options, const BaseFiles& files) {
    PackRoom room;
    std::string folder = dos_folder_of(files.base_name);
    std::optional<FileSpace> space = file_space(folder);
    if (!space) {
        return room;
    }
    room.needed = size_in_blocks(files.base_name, space->block) + k_commit_blocks * space->block;
    // The previous backups are replaced only after the commit point, once the new files are
    // whole: the room they free comes too late to count.
    room.free = space->blocks_free * space->block;
    if (!options.no_index) {
        room.needed += size_in_blocks(files.index_name, space->block);
    }
    room.file_system = file_mount_point(folder);
    room.known = true;
    return room;
}

std::string preflight_read_only(const PackOptions& options, const BaseFiles& files,
                                bool with_index) {
    std::vector<std::string> replaced = {files.base_name};
    if (with_index) {
        replaced.push_back(files.index_name);
    }
    for (const std::string& path : replaced) {
        if (file_read_only_to_owner(path)) {
            // The packed file would take the same bits: a base kept read-only would be replaced
            // all the same, and read-only again after it.
            std::string why = "the file is read-only (its owner may not write it)";
            if (options.dry_run) {
                return "A pack would be refused, " + why + " : " + dos_shown_name(path);
            }
            return run_end_unable_line(std::string(options.undo ? "undo, " : "pack, ") + why,
                                       dos_shown_name(path));
        }
    }
    return "";
}

std::string preflight_owner(const PackOptions& options, const BaseFiles& files) {
    std::vector<std::string> kept = {files.base_name};
    if (!options.no_index) {
        kept.push_back(files.index_name);
    }
    for (const std::string& path : kept) {
        if (!file_owner_keepable(path)) {
            // The new files would be this user's, which the board's own programs may not open.
            return run_end_unable_line(
                "pack, the file belongs to another user and the packed one must keep its owner; "
                "run ka-vex as the owner of the files, or as root",
                dos_shown_name(path));
        }
    }
    return "";
}

std::string preflight_sticky_folder(const PackOptions& options, const BaseFiles& files) {
    if (!file_folder_sticky_for_user(dos_folder_of(files.base_name))) {
        return "";
    }
    std::vector<std::string> renamed = {files.base_name, files.backup_name};
    if (!options.no_index) {
        renamed.push_back(files.index_name);
        renamed.push_back(files.index_backup);
    }
    for (const std::string& path : renamed) {
        if (file_owned_by_another_user(path)) {
            return run_end_unable_line(
                "pack, the folder is sticky and the file belongs to another user",
                dos_shown_name(path));
        }
    }
    return "";
}

std::string preflight_room_line(const PackRoom& room) {
    if (!room.known) {
        return "Room the pack needs : unknown, the file system could not be asked";
    }
    return "Room the pack needs : at most " + int_to_text(room.needed) +
           " bytes, free on its file system";
}

std::optional<RunEnd> preflight_check(const PackOptions& options, const BaseFiles& files,
                                      const std::string& shown, PackRoom& room) {
    if (std::string line = preflight_read_only(options, files, !options.no_index); !line.empty()) {
        return run_end_stop(line);
    }
    if (std::string line = folder_check_pack_allowed(files, !options.no_index); !line.empty()) {
        return run_end_stop(line);
    }
    if (std::string line = preflight_owner(options, files); !line.empty()) {
        return run_end_stop(line);
    }
    if (std::string line = preflight_sticky_folder(options, files); !line.empty()) {
        return run_end_stop(line);
    }
    room = preflight_room(options, files);
    if (room.known && room.free < room.needed) {
        return run_end_stop(run_end_unable_line("pack, not enough room on " + room.file_system +
                                                    " (needs " + int_to_text(room.needed) +
                                                    " bytes, " + int_to_text(room.free) + " free)",
                                                shown));
    }
    return std::nullopt;
}
