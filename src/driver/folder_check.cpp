#include "driver/folder_check.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <string_view>

#include "fileio/dos_file.h"
#include "fileio/file_query.h"

namespace {

std::string refusal(std::string_view reason, const std::string& name) {
    return "Unable to pack, " + std::string(reason) + " : " + name;
}

std::string folder_shown(const std::string& folder) {
    if (folder == ".") {
        char path[PATH_MAX];
        if (::getcwd(path, sizeof path) != nullptr) {
            return path;
        }
    }
    return folder;
}

// "immutable" or "append-only" when the entry carries that flag; "" when it carries neither, or
// the file system has no such flags, or the entry cannot be opened to ask (a link, no right to
// read: the pack's own calls then meet whatever stands in the way).
std::string_view flag_held(const std::string& path) {
    int handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        return "";
    }
    int flags = 0;
    bool asked = ::ioctl(handle, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(handle);
    if (!asked) {
        return "";
    }
    if ((flags & FS_IMMUTABLE_FL) != 0) {
        return "immutable";
    }
    if ((flags & FS_APPEND_FL) != 0) {
        return "append-only";
    }
    return "";
}

// Neither flag on a file that a pack links, renames or deletes.
std::string check_file(const std::string& path) {
    struct stat info = {};
    if (::lstat(path.c_str(), &info) != 0) {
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
std::string check_backup(const std::string& path, dev_t base_device) {
    struct stat info = {};
    if (::lstat(path.c_str(), &info) != 0) {
        return "";
    }
    if (S_ISDIR(info.st_mode)) {
        return refusal("a folder stands under the backup's name", dos_shown_name(path));
    }
    if (info.st_dev != base_device) {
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
    if (::access(folder.c_str(), X_OK) != 0) {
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
    std::string line = check_folder(dos_directory_of(files.base_name));
    if (!line.empty()) {
        return line;
    }
    struct stat base = {};
    if (::stat(files.base_name.c_str(), &base) != 0) {
        return "";  // nothing to pack: the dry run's own questions say so
    }
    line = check_file(files.base_name);
    if (line.empty()) {
        line = check_backup(files.backup_name, base.st_dev);
    }
    if (line.empty() && with_index) {
        line = check_file(files.index_name);
        if (line.empty()) {
            line = check_backup(files.index_backup, base.st_dev);
        }
    }
    return line;
}
