/*
 * Answers questions about names, folders and open handles by asking the system afresh on each
 * call, so an answer holds only for the moment it was taken. Looks that go through stat follow a
 * symbolic link, looks through lstat stop at the link itself, and that choice decides what a link
 * counts as in each routine. Most failures fold into the plain answer (false, 0, an empty value or
 * the path as given). Only file_look and file_identity_of_handle ask the fault hook first and can
 * fill a DosFailure. The search ignoring case walks a path part by part, with match_entry settling
 * each part.
 */
#include "fileio/file_query.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "console/utilities.h"
#include "fileio/dos_file.h"
#include "fileio/system_call.h"

namespace {

// stat, lstat and fstat, each made again when a signal interrupts it.
int stat_retried(const std::string& path, struct stat& info) {
    return system_call_retried([&] { return ::stat(path.c_str(), &info); });
}

int lstat_retried(const std::string& path, struct stat& info) {
    return system_call_retried([&] { return ::lstat(path.c_str(), &info); });
}

int fstat_retried(int handle, struct stat& info) {
    return system_call_retried([&] { return ::fstat(handle, &info); });
}

// Follows links, so a link to an ordinary file counts as one, while a dangling link, a folder or a
// device does not.
bool is_ordinary_file(const std::string& name) {
    struct stat info = {};
    return stat_retried(name, info) == 0 && S_ISREG(info.st_mode);
}

bool exists_at_all(const std::string& name) {
    struct stat info = {};
    return stat_retried(name, info) == 0;
}

// The entry of the folder that matches name ignoring case; exact first, else the first in
// byte order. With want_file only ordinary files count, else folders only.
std::optional<std::string> match_entry(const std::string& folder, std::string_view name,
                                       bool want_file) {
    // Asks stat rather than the entry's type in the listing, so that a link is judged by what it
    // leads to.
    auto fits = [&](const std::string& path) {
        struct stat info = {};
        if (stat_retried(path, info) != 0) {
            return false;
        }
        return want_file ? S_ISREG(info.st_mode) : S_ISDIR(info.st_mode);
    };
    // The exact name needs no listing, so it is also found in a folder that may be searched but
    // not read.
    if (fits(file_path_in(folder, name))) {
        return std::string(name);
    }
    DIR* listing = system_call_retried([&] { return ::opendir(folder.c_str()); });
    if (listing == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> best;
    while (dirent* entry = system_call_retried([&] { return ::readdir(listing); })) {
        std::string_view entry_name = entry->d_name;
        // The name is compared first, so that only entries matching it cost a stat.
        if (!equal_ignoring_case(entry_name, name) || !fits(file_path_in(folder, entry_name))) {
            continue;
        }
        // Keeps the lowest name in byte order, because readdir gives entries in no fixed order: of
        // "Msgs.dat" and "MSGS.DAT" the second wins, "S" (0x53) coming before "s" (0x73). The name
        // is copied, since the next readdir may overwrite the entry it points into.
        if (!best || entry_name < *best) {
            best = std::string(entry_name);
        }
    }
    ::closedir(listing);
    return best;
}

}  // namespace

bool file_exists(std::string_view name) {
    return is_ordinary_file(std::string(name));
}

// Gives 0 for a missing name and for anything but an ordinary file, so 0 alone does not tell an
// empty file from none.
int64_t file_size(std::string_view name) {
    struct stat info = {};
    std::string path(name);
    if (stat_retried(path, info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    return static_cast<int64_t>(info.st_size);
}

// Sorted by bytes, so the result does not depend on the order of the listing. Subfolders and names
// starting with a dot are included; a folder that cannot be opened gives the same empty list as an
// empty one.
std::vector<std::string> file_folder_names(std::string_view folder) {
    std::string path(folder);
    std::vector<std::string> names;
    DIR* listing = system_call_retried([&] { return ::opendir(path.c_str()); });
    if (listing == nullptr) {
        return names;
    }
    while (dirent* entry = system_call_retried([&] { return ::readdir(listing); })) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> find_in_folder_any_case(const std::string& folder,
                                                   std::string_view name) {
    return match_entry(folder, name, true);
}

// A path that already names an ordinary file comes back as typed. Otherwise the walk starts at "/"
// or "." and replaces each part with the name found on disk, which becomes the folder searched for
// the next part. A part once chosen is not revisited when a later one finds no match.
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
    // The test is <=, so that a path ending in "/" yields a last empty part: "a/" gives "a" and
    // "", and "/a" gives "" and "a". The empty last part is what the walk below refuses.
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
        // An empty part comes from a leading or doubled slash and changes nothing, unless it is
        // the last.
        if (part.empty()) {
            if (last) {
                return std::nullopt;  // a path that ends in "/" names no file
            }
            continue;
        }
        std::string next;
        // These two are taken literally, not matched against the listing. As the last part they
        // name a folder, so no file can result.
        if (part == "." || part == "..") {
            next = part;
            if (last || !exists_at_all(file_path_in(resolved, next))) {
                return std::nullopt;
            }
        } else {
            // The last part must be an ordinary file, every earlier one a folder.
            std::optional<std::string> match = match_entry(resolved, part, last);
            if (!match) {
                return std::nullopt;
            }
            next = *match;
        }
        resolved = file_path_in(resolved, next);
    }
    // Takes off the "." the walk began with: "msgs/base.dat" may have become "./MSGS/BASE.DAT" and
    // is returned as "MSGS/BASE.DAT". rfind with position 0 matches at the very start only.
    if (relative && resolved.rfind("./", 0) == 0) {
        resolved.erase(0, 2);
    }
    return resolved;
}

// The root already ends in a slash, so "/" and "a" give "/a", while "/x" and "a" give "/x/a".
std::string file_path_in(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (folder != "/") {
        path += '/';
    }
    return path.append(name);
}

// Tells whether the name still leads to the file behind the handle; it turns false once another
// file is renamed over the name. Inode numbers are unique only within one device, so both are
// compared.
bool file_is_open_as(int handle, std::string_view name) {
    struct stat open_file = {};
    struct stat named = {};
    std::string path(name);
    return fstat_retried(handle, open_file) == 0 && stat_retried(path, named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// Two hard links to one file are the same here, but a symbolic link and its target are not, as the
// link has an inode of its own.
bool file_same(std::string_view name, std::string_view other_name) {
    struct stat first = {};
    struct stat second = {};
    std::string a(name);
    std::string b(other_name);
    return lstat_retried(a, first) == 0 && lstat_retried(b, second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Answers true only for two ordinary files read to the end without a difference; a link under
// either name, or a failed open or read, gives false. Unequal sizes settle it before anything is
// opened.
bool file_contents_equal(std::string_view name, std::string_view other_name) {
    struct stat first = {};
    struct stat second = {};
    std::string a(name);
    std::string b(other_name);
    if (lstat_retried(a, first) != 0 || lstat_retried(b, second) != 0 || !S_ISREG(first.st_mode) ||
        !S_ISREG(second.st_mode) || first.st_size != second.st_size) {
        return false;
    }
    int one = system_call_retried([&] { return ::open(a.c_str(), O_RDONLY | O_CLOEXEC); });
    int other = system_call_retried([&] { return ::open(b.c_str(), O_RDONLY | O_CLOEXEC); });
    constexpr size_t k_chunk = 1 << 16;
    std::vector<char> left(k_chunk);
    std::vector<char> right(k_chunk);
    bool equal = one >= 0 && other >= 0;
    while (equal) {
        int64_t got = system_read_fully(one, left.data(), k_chunk);
        int64_t other_got = system_read_fully(other, right.data(), k_chunk);
        // The count is tested before the comparison, so that a failed read (-1) never forms an
        // iterator before the start of the buffer. Two counts of 0 leave equal true and end the
        // loop.
        equal = got >= 0 && got == other_got &&
                std::equal(left.begin(), left.begin() + got, right.begin());
        if (got <= 0) {
            break;
        }
    }
    for (int handle : {one, other}) {
        if (handle >= 0) {
            ::close(handle);
        }
    }
    return equal;
}

FolderWriting file_folder_writing(std::string_view folder) {
    std::string path(folder);
    if (system_call_retried([&] { return ::access(path.c_str(), W_OK); }) == 0) {
        return FolderWriting::allowed;
    }
    // errno still belongs to the access call above, so no other call may come between them.
    return errno == EROFS ? FolderWriting::read_only_file_system : FolderWriting::refused;
}

// A dangling link takes the name too, because the link itself is looked at. The folder flag is
// written on every call that passes one, false when nothing is there.
bool file_name_taken(std::string_view name, bool* folder) {
    struct stat info = {};
    std::string path(name);
    bool taken = lstat_retried(path, info) == 0;
    if (folder != nullptr) {
        *folder = taken && S_ISDIR(info.st_mode);
    }
    return taken;
}

// Search permission (X_OK) is what reaching a name inside the folder needs; listing its names
// needs read permission instead.
bool file_folder_searchable(std::string_view folder) {
    std::string path(folder);
    return system_call_retried([&] { return ::access(path.c_str(), X_OK); }) == 0;
}

std::string file_current_folder() {
    char path[PATH_MAX];
    if (system_call_retried([&] { return ::getcwd(path, sizeof path); }) == nullptr) {
        return "";
    }
    return path;
}

FileFlag file_flag(std::string_view name) {
    std::string path(name);
    // Without blocking, so that a fifo under the name does not hold the question up.
    int handle = system_call_retried(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); });
    if (handle < 0) {
        return FileFlag::none;
    }
    // The flags are asked through an open handle, so a file that cannot be opened for reading, a
    // link, or a file system without such flags reads as having none.
    int flags = 0;
    bool asked = system_call_retried([&] { return ::ioctl(handle, FS_IOC_GETFLAGS, &flags); }) == 0;
    ::close(handle);
    if (!asked) {
        return FileFlag::none;
    }
    // Immutable is tested first and wins when both flags are set.
    if ((flags & FS_IMMUTABLE_FL) != 0) {
        return FileFlag::immutable;
    }
    if ((flags & FS_APPEND_FL) != 0) {
        return FileFlag::append_only;
    }
    return FileFlag::none;
}

namespace {

// The place of the entry under the name, or of the file it leads to when follow_link.
std::optional<FilePlace> place_of(std::string_view name, bool follow_link) {
    struct stat info = {};
    std::string path(name);
    int looked = follow_link ? stat_retried(path, info) : lstat_retried(path, info);
    if (looked != 0) {
        return std::nullopt;
    }
    return FilePlace{.device = static_cast<uint64_t>(info.st_dev),
                     .inode = static_cast<uint64_t>(info.st_ino),
                     .folder = S_ISDIR(info.st_mode)};
}

}  // namespace

std::optional<FilePlace> file_place(std::string_view name) {
    return place_of(name, true);
}

std::optional<FilePlace> file_entry_place(std::string_view name) {
    return place_of(name, false);
}

// Only a link is resolved, to an absolute path with every link on the way followed. Any other
// name, and a link that leads nowhere, comes back as given, possibly relative.
std::string file_link_target(std::string_view name) {
    struct stat info = {};
    std::string path(name);
    if (lstat_retried(path, info) != 0 || !S_ISLNK(info.st_mode)) {
        return path;
    }
    // The system sizes the answer itself: no buffer of a guessed length.
    char* target = system_call_retried([&] { return ::realpath(path.c_str(), nullptr); });
    if (target == nullptr) {
        return path;
    }
    std::string resolved(target);
    // realpath allocated the answer with malloc, so it is freed here once copied.
    std::free(target);
    return resolved;
}

namespace {

FileIdentity identity_from(const struct stat& info) {
    FileIdentity identity;
    identity.inode = static_cast<uint64_t>(info.st_ino);
    identity.size = static_cast<int64_t>(info.st_size);
    // Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns become 2,000,000,005.
    identity.modified_ns =
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    identity.changed_ns =
        static_cast<int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    identity.links = static_cast<uint64_t>(info.st_nlink);
    identity.regular = S_ISREG(info.st_mode);
    identity.folder = S_ISDIR(info.st_mode);
    return identity;
}

}  // namespace

// A name with nothing under it is an answer, not a failure, so ENOENT from lstat gives none. An
// ENOENT from the fault hook skips that branch and gives failed. The identity is written only when
// found.
FileLook file_look(std::string_view name, FileIdentity& identity, DosFailure* failure) {
    struct stat info = {};
    std::string path(name);
    int error = dos_fault_for(DosOperation::look).system_error;
    if (error == 0 && lstat_retried(path, info) != 0) {
        error = errno;
        if (error == ENOENT) {
            return FileLook::none;
        }
    }
    if (error != 0) {
        if (failure != nullptr) {
            *failure = dos_failure_of(DosOperation::look, error, path);
        }
        return FileLook::failed;
    }
    identity = identity_from(info);
    return FileLook::found;
}

// The failure carries an empty name, as only the handle is known here; a caller that shows it has
// to add the name.
bool file_identity_of_handle(int handle, FileIdentity& identity, DosFailure* failure) {
    struct stat info = {};
    int error = dos_fault_for(DosOperation::look, handle).system_error;
    if (error == 0 && fstat_retried(handle, info) != 0) {
        error = errno;
    }
    if (error != 0) {
        if (failure != nullptr) {
            *failure = dos_failure_of(DosOperation::look, error, {});
        }
        return false;
    }
    identity = identity_from(info);
    return true;
}

std::optional<FileSpace> file_space(std::string_view folder) {
    struct statvfs disk = {};
    std::string path(folder);
    // A block size of 0 counts as no answer, so a returned block size is never 0.
    if (system_call_retried([&] { return ::statvfs(path.c_str(), &disk); }) != 0 ||
        disk.f_frsize == 0) {
        return std::nullopt;
    }
    // f_bfree includes the blocks reserved for root, f_bavail leaves them out, so each user gets
    // the count they can really fill.
    return FileSpace{
        .block = static_cast<int64_t>(disk.f_frsize),
        .blocks_free = static_cast<int64_t>(::geteuid() == 0 ? disk.f_bfree : disk.f_bavail)};
}

int64_t file_bytes_freed_by_deleting(std::string_view name) {
    struct stat info = {};
    std::string path(name);
    // With a second hard link the data outlives this name, so deleting it frees nothing.
    if (lstat_retried(path, info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        return 0;
    }
    // st_blocks counts units of 512 bytes whatever the file system's block size: 16 units are 8192
    // bytes, even if the file holds only 5000. A sparse file can take up less than its size.
    return static_cast<int64_t>(info.st_blocks) * 512;
}

// Climbs from the resolved folder while the parent lies on the same device and returns the last
// folder that did. If /data is a mount, /data/a/b climbs to /data and stops, since / has another
// device number.
std::string file_mount_point(std::string_view folder) {
    std::string given(folder);
    char* resolved = system_call_retried([&] { return ::realpath(given.c_str(), nullptr); });
    if (resolved == nullptr) {
        return given;
    }
    // The path must be resolved first: parent_path only cuts text, which would go wrong with ".."
    // or a link in it.
    std::filesystem::path path(resolved);
    std::free(resolved);
    struct stat info = {};
    if (stat_retried(path, info) != 0) {
        return path.string();
    }
    // The root is its own parent, so the second test ends the climb there.
    while (path.has_parent_path() && path.parent_path() != path) {
        struct stat parent = {};
        if (stat_retried(path.parent_path(), parent) != 0 || parent.st_dev != info.st_dev) {
            break;
        }
        path = path.parent_path();
    }
    return path.string();
}

// In a sticky folder only a file's owner, the folder's owner or root may delete or rename the
// file, hence the exceptions for root and the folder's owner.
bool file_folder_sticky_for_user(std::string_view folder) {
    struct stat info = {};
    std::string path(folder);
    uid_t user = ::geteuid();
    return user != 0 && stat_retried(path, info) == 0 && (info.st_mode & S_ISVTX) != 0 &&
           info.st_uid != user;
}

// Looks at the entry itself, so a link is judged by its own owner; a name that cannot be looked at
// gives false.
bool file_owned_by_another_user(std::string_view name) {
    struct stat info = {};
    std::string path(name);
    return lstat_retried(path, info) == 0 && info.st_uid != ::geteuid();
}

// Root can give a file to any owner, another user only keep their own. A missing name counts as
// keepable.
bool file_owner_keepable(std::string_view name) {
    return ::geteuid() == 0 || !file_owned_by_another_user(name);
}

// Reads the permission bit instead of asking access, which would let root write regardless: mode
// 0444 gives true, 0644 false.
bool file_read_only_to_owner(std::string_view name) {
    struct stat info = {};
    std::string path(name);
    return stat_retried(path, info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0;
}
