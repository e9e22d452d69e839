#include "driver/preflight.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "console/utilities.h"
#include "driver/folder_check.h"
#include "driver/run_end.h"
#include "fileio/dos_file.h"

namespace {

// The commit record and the folder's entries: two blocks are more than they take.
constexpr int64_t k_commit_blocks = 2;

int64_t rounded_up(int64_t bytes, int64_t block) {
    return (bytes + block - 1) / block * block;
}

// The bytes of the file at path, rounded up to the file system's block; 0 when there is none.
int64_t size_in_blocks(const std::string& path, int64_t block) {
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return rounded_up(static_cast<int64_t>(info.st_size), block);
}

// The room a backup frees when the pack replaces it: its blocks, when it has no other name.
int64_t freed_by_replacing(const std::string& path) {
    struct stat info = {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        return 0;
    }
    return static_cast<int64_t>(info.st_blocks) * 512;
}

// Where the file system that holds the folder is mounted: the highest folder above it on the
// same device.
std::string mount_point(const std::string& folder) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::canonical(folder, error);
    if (error) {
        return folder;
    }
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0) {
        return path.string();
    }
    while (path.has_parent_path() && path.parent_path() != path) {
        struct stat parent = {};
        if (::stat(path.parent_path().c_str(), &parent) != 0 || parent.st_dev != info.st_dev) {
            break;
        }
        path = path.parent_path();
    }
    return path.string();
}

}  // namespace

PackRoom preflight_room(const PackOptions& options, const BaseFiles& files) {
    PackRoom room;
    std::string folder = dos_directory_of(files.base_name);
    struct statvfs disk = {};
    if (::statvfs(folder.c_str(), &disk) != 0 || disk.f_frsize == 0) {
        return room;
    }
    auto block = static_cast<int64_t>(disk.f_frsize);
    room.needed = size_in_blocks(files.base_name, block) + k_commit_blocks * block;
    // Root may use the blocks the file system keeps back from other users.
    auto blocks_free = static_cast<int64_t>(::geteuid() == 0 ? disk.f_bfree : disk.f_bavail);
    room.free = blocks_free * block + freed_by_replacing(files.backup_name);
    if (!options.no_index) {
        room.needed += size_in_blocks(files.index_name, block);
        room.free += freed_by_replacing(files.index_backup);
    }
    room.file_system = mount_point(folder);
    room.known = true;
    return room;
}

std::string preflight_sticky_folder(const PackOptions& options, const BaseFiles& files) {
    std::string folder = dos_directory_of(files.base_name);
    struct stat info = {};
    uid_t user = ::geteuid();
    if (user == 0 || ::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_ISVTX) == 0 ||
        info.st_uid == user) {
        return "";
    }
    std::vector<std::string> renamed = {files.base_name, files.backup_name};
    if (!options.no_index) {
        renamed.push_back(files.index_name);
        renamed.push_back(files.index_backup);
    }
    for (const std::string& path : renamed) {
        struct stat file = {};
        if (::lstat(path.c_str(), &file) == 0 && file.st_uid != user) {
            return "Unable to pack, the folder is sticky and the file belongs to another user : " +
                   dos_shown_name(path);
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

PackRoom preflight_check(const PackOptions& options, const BaseFiles& files,
                         const std::string& display) {
    if (std::string line = folder_check_pack_allowed(files, !options.no_index); !line.empty()) {
        run_stop(line);
    }
    if (std::string line = preflight_sticky_folder(options, files); !line.empty()) {
        run_stop(line);
    }
    PackRoom room = preflight_room(options, files);
    if (room.known && room.free < room.needed) {
        run_stop("Unable to pack, not enough room on " + room.file_system + " (needs " +
                 int_to_text(room.needed) + " bytes, " + int_to_text(room.free) +
                 " free) : " + display);
    }
    return room;
}
