#include "fileio/dos_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "fileio/system_call.h"

namespace {

DosFaultHook g_fault_hook = nullptr;
DosFailureHandler g_failure_handler = nullptr;
std::vector<std::pair<std::string, std::string>> g_shown_names;  // path, name shown
std::vector<std::pair<std::string, std::string>> g_made_names;   // path, name a failed make shows
std::vector<std::pair<int, std::string>> g_handle_names;  // open handle, path it was opened as

constexpr int k_open_attempts = 3;

bool folder_exists(const std::string& path) {
    struct stat info = {};
    return system_call_retried([&] { return ::stat(path.c_str(), &info); }) == 0 &&
           S_ISDIR(info.st_mode);
}

// The failure of a call: the operation, the DOS code of the errno (a missing file is "dir not
// found" when code_path's folder is missing; an empty code_path asks no folder), the errno
// itself, and the shown name of the file at name_path.
DosFailure failure_of_call(DosOperation operation, int system_error, std::string_view code_path,
                           std::string_view name_path) {
    return {.operation = operation,
            .code = dos_error_code(system_error, code_path),
            .system_error = system_error,
            .name = dos_shown_name(name_path)};
}

// Gives the failure to the caller that asked for it; -1.
int give(DosFailure* out, DosFailure failure) {
    if (out != nullptr) {
        *out = std::move(failure);
    }
    return -1;
}

// Hands the failure on for its DOS error line and gives it to the caller; -1.
int hand_and_give(DosFailure* out, DosFailure failure) {
    dos_hand_failure(failure);
    return give(out, std::move(failure));
}

void remember_handle(int handle, std::string_view path) {
    for (auto& entry : g_handle_names) {
        if (entry.first == handle) {
            entry.second.assign(path);  // the number of a handle closed behind the layer's back
            return;
        }
    }
    g_handle_names.emplace_back(handle, std::string(path));
}

void forget_handle(int handle) {
    for (size_t i = 0; i < g_handle_names.size(); ++i) {
        if (g_handle_names[i].first == handle) {
            g_handle_names.erase(g_handle_names.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// The path the handle was opened or created as; "" for a handle the layer does not know (one
// never opened through it, or closed already).
std::string path_of_handle(int handle) {
    for (const auto& entry : g_handle_names) {
        if (entry.first == handle) {
            return entry.second;
        }
    }
    return {};
}

// A failed call on an open handle: its failure under the handle's file, handed on; -1.
int fail_handle_call(DosOperation operation, int handle, int system_error, DosFailure* out) {
    return hand_and_give(out, failure_of_call(operation, system_error, {}, path_of_handle(handle)));
}

bool is_disk_full(int system_error) {
    return system_error == ENOSPC || system_error == EDQUOT || system_error == EFBIG;
}

// Writes the count bytes, going on after partial writes. Returns the bytes written; when that
// is short of count, error holds the errno that stopped it (else 0).
size_t write_fully(int handle, const uint8_t* bytes, size_t count, int& error) {
    size_t total = 0;
    error = 0;
    while (total < count) {
        ssize_t put =
            system_call_retried([&] { return ::write(handle, bytes + total, count - total); });
        if (put < 0) {
            error = errno;
            break;
        }
        total += static_cast<size_t>(put);
    }
    return total;
}

// A count of 0 written: the file ends at the current position.
int64_t set_end_here(int handle, DosFailure* out) {
    off_t position = system_call_retried([&] { return ::lseek(handle, 0, SEEK_CUR); });
    if (position < 0 || system_call_retried([&] { return ::ftruncate(handle, position); }) != 0) {
        return fail_handle_call(DosOperation::write, handle, errno, out);
    }
    return 0;
}

}  // namespace

std::string dos_folder_of(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return std::string(path.substr(0, slash));
}

void dos_set_fault_hook(DosFaultHook hook) {
    g_fault_hook = hook;
}

void dos_set_failure_handler(DosFailureHandler handler) {
    g_failure_handler = handler;
}

void dos_hand_failure(const DosFailure& failure) {
    if (g_failure_handler != nullptr) {
        g_failure_handler(failure);
    }
}

DosFault dos_fault_for(DosOperation operation, int handle) {
    return g_fault_hook != nullptr ? g_fault_hook(operation, handle) : DosFault{};
}

int dos_error_code(int system_error, std::string_view path) {
    switch (system_error) {
        case ENOENT:
            if (!path.empty() && !folder_exists(dos_folder_of(path))) {
                return k_dos_path_not_found;
            }
            return k_dos_file_not_found;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return k_dos_path_not_found;
        case EMFILE:
        case ENFILE:
            return k_dos_too_many_open_files;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return k_dos_access_denied;
        case EBADF:
            return k_dos_invalid_handle;
        case EXDEV:
            return k_dos_not_same_device;
        case EBUSY:
        case ETXTBSY:
            return k_dos_sharing_violation;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return k_dos_disk_full;
        case EEXIST:
        case ENOTEMPTY:
            return k_dos_file_exists;
        case EINVAL:
            return k_dos_invalid_parameter;
        default:
            return k_dos_general_failure;
    }
}

std::string dos_error_text(int code) {
    switch (code) {
        case k_dos_file_not_found:
            return "file not found";
        case k_dos_path_not_found:
            return "dir not found";
        case k_dos_too_many_open_files:
            return "too many open files";
        case k_dos_access_denied:
            return "access denied";
        case k_dos_not_same_device:
            return "not same drive";
        case k_dos_general_failure:
            return "general failure";
        case k_dos_sharing_violation:
            return "sharing violation";
        case k_dos_lock_violation:
            return "lock violation";
        case k_dos_disk_full:
            return "disk full";
        case k_dos_file_exists:
            return "file exists";
        case k_dos_invalid_parameter:
            return "invalid parameter";
        default:
            // 6, a bad handle, only arises from a fault of the program itself: its number.
            return std::to_string(static_cast<unsigned>(code));
    }
}

std::string dos_failure_text(const DosFailure& failure) {
    // A file system with free blocks but no free inode refuses a new file as full: the text
    // says what was refused, not that the disk is full.
    if (failure.operation == DosOperation::create && failure.system_error == ENOSPC) {
        return "no room for a new file";
    }
    // Only a reason that the code stands for: a code set apart from the errno keeps its text.
    if (dos_error_code(failure.system_error) == failure.code) {
        switch (failure.system_error) {
            case EPERM:
                return "operation not permitted";
            case EROFS:
                return "read-only file system";
            case EISDIR:
                return "is a directory";
            case ENOTDIR:
                return "not a directory";
            case ELOOP:
                return "too many levels of symbolic links";
            case ENAMETOOLONG:
                return "file name too long";
            case EDQUOT:
                return "disk quota exceeded";
            case EFBIG:
                return "file too large";
            case EIO:
                return "input/output error";
            default:
                break;
        }
    }
    return dos_error_text(failure.code);
}

std::string dos_system_text(const DosFailure& failure) {
    if (failure.system_error == 0) {
        return dos_failure_text(failure);
    }
    std::string text = std::strerror(failure.system_error);
    for (char& c : text) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

namespace {

void set_name(std::vector<std::pair<std::string, std::string>>& names, std::string_view path,
              std::string_view shown) {
    for (auto& entry : names) {
        if (entry.first == path) {
            entry.second.assign(shown);
            return;
        }
    }
    names.emplace_back(std::string(path), std::string(shown));
}

// The name the table gives the path, or none.
const std::string* name_in(const std::vector<std::pair<std::string, std::string>>& names,
                           std::string_view path) {
    for (const auto& entry : names) {
        if (entry.first == path) {
            return &entry.second;
        }
    }
    return nullptr;
}

}  // namespace

void dos_set_shown_name(std::string_view path, std::string_view shown) {
    set_name(g_shown_names, path, shown);
}

void dos_set_made_name(std::string_view path, std::string_view shown) {
    set_name(g_made_names, path, shown);
}

std::string dos_shown_name(std::string_view path) {
    const std::string* shown = name_in(g_shown_names, path);
    return shown != nullptr ? *shown : std::string(path);
}

namespace {

int open_with_flags(std::string_view name, int flags, DosFailure* out) {
    std::string path(name);
    int error = 0;
    for (int attempt = 1; attempt <= k_open_attempts; ++attempt) {
        DosFault fault = dos_fault_for(DosOperation::open);
        if (fault.system_error != 0) {
            error = fault.system_error;
            continue;
        }
        int handle = system_call_retried([&] { return ::open(path.c_str(), flags); });
        if (handle >= 0) {
            struct stat info = {};
            if (system_call_retried([&] { return ::fstat(handle, &info); }) == 0 &&
                S_ISDIR(info.st_mode)) {
                ::close(handle);  // a folder is not a file that can be opened
                error = EISDIR;
                continue;
            }
            remember_handle(handle, path);
            return handle;
        }
        error = errno;
    }
    return give(out, failure_of_call(DosOperation::open, error, path, path));
}

}  // namespace

int dos_open(std::string_view name, uint8_t mode, DosFailure* failure) {
    static constexpr int k_flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    return open_with_flags(name, (mode < 3 ? k_flags[mode] : O_RDWR) | O_CLOEXEC, failure);
}

int dos_open_no_link(std::string_view name, DosFailure* failure) {
    return open_with_flags(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, failure);
}

int dos_create_new(std::string_view name, DosFailure* failure) {
    std::string path(name);
    DosFault fault = dos_fault_for(DosOperation::create);
    int error = fault.system_error;
    if (error == 0) {
        int handle = system_call_retried([&] {
            return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
        if (handle >= 0) {
            remember_handle(handle, path);
            return handle;
        }
        error = errno;
    }
    DosFailure made = failure_of_call(DosOperation::create, error, path, path);
    if (const std::string* made_name = name_in(g_made_names, path)) {
        made.name = *made_name;  // the file that could not be made, as it is named
    }
    return hand_and_give(failure, std::move(made));
}

int64_t dos_read(int handle, void* buffer, size_t count, DosFailure* failure) {
    DosFault fault = dos_fault_for(DosOperation::read, handle);
    if (fault.system_error != 0) {
        return fail_handle_call(DosOperation::read, handle, fault.system_error, failure);
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    int64_t got = 0;
    if (fault.short_transfer) {
        got = system_read_fully(handle, bytes, count / 2);  // as a partial read: the rest follows
        bytes += got < 0 ? 0 : got;
        count -= got < 0 ? 0 : static_cast<size_t>(got);
    }
    int64_t rest = got < 0 ? -1 : system_read_fully(handle, bytes, count);
    if (rest < 0) {
        return fail_handle_call(DosOperation::read, handle, errno, failure);
    }
    return got + rest;
}

int64_t dos_read_at(int handle, void* buffer, size_t count, uint64_t offset, DosFailure* failure) {
    DosFault fault = dos_fault_for(DosOperation::read, handle);
    if (fault.system_error != 0) {
        return fail_handle_call(DosOperation::read, handle, fault.system_error, failure);
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while (total < count) {
        ssize_t got = system_call_retried([&] {
            return ::pread(handle, bytes + total, count - total,
                           static_cast<off_t>(offset + total));
        });
        if (got < 0) {
            return fail_handle_call(DosOperation::read, handle, errno, failure);
        }
        if (got == 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(total);
}

int64_t dos_write(int handle, const void* buffer, size_t count, DosFailure* failure) {
    DosFault fault = dos_fault_for(DosOperation::write, handle);
    if (fault.system_error != 0) {
        return fail_handle_call(DosOperation::write, handle, fault.system_error, failure);
    }
    if (count == 0) {
        return set_end_here(handle, failure);
    }
    int error = 0;
    size_t wanted = fault.short_transfer ? count / 2 : count;
    size_t written = write_fully(handle, static_cast<const uint8_t*>(buffer), wanted, error);
    if (fault.short_transfer && error == 0) {
        error = ENOSPC;
    }
    if (error == 0) {
        return static_cast<int64_t>(written);
    }
    if (!is_disk_full(error)) {
        return fail_handle_call(DosOperation::write, handle, error, failure);
    }
    // DOS reports a full disk as a short count, not as a failure: the count says that the write
    // came short, the failure handed on says where and why.
    fail_handle_call(DosOperation::write, handle, error, failure);
    return static_cast<int64_t>(written);
}

int64_t dos_seek(int handle, int64_t offset, uint8_t method, DosFailure* failure) {
    DosFault fault = dos_fault_for(DosOperation::seek, handle);
    if (fault.system_error != 0) {
        return fail_handle_call(DosOperation::seek, handle, fault.system_error, failure);
    }
    static constexpr int k_whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    int whence = method < 3 ? k_whence[method] : SEEK_SET;
    off_t position = system_call_retried([&] { return ::lseek(handle, offset, whence); });
    if (position < 0) {
        return fail_handle_call(DosOperation::seek, handle, errno, failure);
    }
    return position;
}

int64_t dos_seek_record(int handle, uint64_t record, size_t record_size, uint8_t method,
                        DosFailure* failure) {
    return dos_seek(handle, static_cast<int64_t>(record * record_size), method, failure);
}

int dos_close(int handle) {
    std::string path = path_of_handle(handle);
    forget_handle(handle);
    int error = dos_fault_for(DosOperation::close, handle).system_error;
    if (error != 0) {
        if (handle >= 0) {
            ::close(handle);  // the handle is gone whatever close answered
        }
    } else if (::close(handle) != 0) {
        error = errno;
    }
    // An interrupted close is never made again: the handle is released already, and a second
    // close could release the handle of a later open. Nor is it a failure: every file whose
    // data counts is synced before it is closed.
    if (error != 0 && error != EINTR) {
        return -1;
    }
    return 0;
}

int dos_delete(std::string_view name, DosFailure* failure) {
    std::string path(name);
    int error = dos_fault_for(DosOperation::delete_file).system_error;
    if (error == 0 && system_call_retried([&] { return ::unlink(path.c_str()); }) == 0) {
        return 0;
    }
    return give(failure,
                failure_of_call(DosOperation::delete_file, error != 0 ? error : errno, path, path));
}

namespace {

// The failure of a call that makes the name second from first: a missing file is "dir not found"
// when either name's folder is missing.
DosFailure failure_of_naming(DosOperation operation, int error, const std::string& first,
                             const std::string& second) {
    DosFailure failure = failure_of_call(operation, error, second, second);
    if (failure.code == k_dos_file_not_found) {
        failure = failure_of_call(operation, error, first, second);
    }
    return failure;
}

// A call that makes a name from another: 0, or -1 after the failure naming the name
// being made.
int two_name_call(DosOperation operation, std::string_view first_name, std::string_view second_name,
                  int (*call)(const char*, const char*), DosFailure* failure) {
    std::string first(first_name);
    std::string second(second_name);
    int error = dos_fault_for(operation).system_error;
    if (error == 0) {
        if (system_call_retried([&] { return call(first.c_str(), second.c_str()); }) == 0) {
            return 0;
        }
        error = errno;
    }
    return hand_and_give(failure, failure_of_naming(operation, error, first, second));
}

}  // namespace

int dos_rename(std::string_view old_name, std::string_view new_name, DosFailure* failure) {
    return two_name_call(DosOperation::rename, old_name, new_name, ::rename, failure);
}

int dos_rename_new(std::string_view old_name, std::string_view new_name, DosFailure* failure) {
    std::string first(old_name);
    std::string second(new_name);
    int error = dos_fault_for(DosOperation::rename).system_error;
    if (error == 0) {
        long done = system_call_retried([&] {
            return ::syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(),
                             RENAME_NOREPLACE);
        });
        error = done == 0 ? 0 : errno;
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
            error = 0;
            if (system_call_retried([&] { return ::link(first.c_str(), second.c_str()); }) != 0 ||
                system_call_retried([&] { return ::unlink(first.c_str()); }) != 0) {
                error = errno;
            }
        }
    }
    if (error == 0) {
        return 0;
    }
    return hand_and_give(failure, failure_of_naming(DosOperation::rename, error, first, second));
}

int dos_link(std::string_view existing_name, std::string_view new_name, DosFailure* failure) {
    return two_name_call(DosOperation::link, existing_name, new_name, ::link, failure);
}

int dos_lock(int handle, DosLockMode mode, DosFailure* failure) {
    int error = dos_fault_for(DosOperation::lock, handle).system_error;
    if (error == 0) {
        int operation = (mode == DosLockMode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
        if (system_call_retried([&] { return ::flock(handle, operation); }) == 0) {
            return 0;
        }
        error = errno;
    }
    DosFailure lock_failure =
        failure_of_call(DosOperation::lock, error, {}, path_of_handle(handle));
    if (error == EWOULDBLOCK) {
        lock_failure.code = k_dos_lock_violation;  // another process holds it
    }
    return give(failure, std::move(lock_failure));
}

int dos_unlock(int handle) {
    return system_call_retried([&] { return ::flock(handle, LOCK_UN); }) == 0 ? 0 : -1;
}

int dos_sync(int handle, DosFailure* failure) {
    int error = dos_fault_for(DosOperation::sync, handle).system_error;
    if (error == 0 && system_call_retried([&] { return ::fsync(handle); }) == 0) {
        return 0;
    }
    return fail_handle_call(DosOperation::sync, handle, error != 0 ? error : errno, failure);
}

int dos_sync_folder(std::string_view file_in_folder, DosFailure* failure) {
    std::string folder = dos_folder_of(file_in_folder);
    int error = dos_fault_for(DosOperation::sync).system_error;
    std::string_view code_path = folder;
    if (error == 0) {
        int handle = system_call_retried(
            [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (handle < 0) {
            error = errno;
        } else {
            int synced = system_call_retried([&] { return ::fsync(handle); });
            error = synced == 0 ? 0 : errno;
            ::close(handle);
            // Some file systems cannot sync a folder; their entries are as safe as they get.
            if (error == 0 || error == EINVAL || error == EROFS) {
                return 0;
            }
            code_path = {};
        }
    }
    return hand_and_give(failure, failure_of_call(DosOperation::sync, error, code_path, folder));
}

int dos_copy_owner(int handle, std::string_view model_name, DosFailure* failure) {
    std::string model(model_name);
    struct stat info = {};
    if (system_call_retried([&] { return ::stat(model.c_str(), &info); }) != 0) {
        return give(failure, failure_of_call(DosOperation::permissions, errno, model, model));
    }
    // Only root may give a file away, and only where the file system lets it (not under an NFS
    // export that squashes root); an owner may give it only a group of its own.
    if (system_call_retried([&] { return ::fchown(handle, info.st_uid, info.st_gid); }) != 0) {
        return give(failure,
                    failure_of_call(DosOperation::permissions, errno, {}, path_of_handle(handle)));
    }
    return 0;
}

int dos_copy_permissions(int handle, std::string_view model_name, DosFailure* failure) {
    int error = dos_fault_for(DosOperation::permissions, handle).system_error;
    if (error != 0) {
        return fail_handle_call(DosOperation::permissions, handle, error, failure);
    }
    std::string model(model_name);
    struct stat info = {};
    if (system_call_retried([&] { return ::stat(model.c_str(), &info); }) != 0) {
        return hand_and_give(failure,
                             failure_of_call(DosOperation::permissions, errno, model, model));
    }
    // The board's own programs must still be able to open the files: the same bits.
    if (system_call_retried([&] { return ::fchmod(handle, info.st_mode & 07777); }) != 0) {
        return fail_handle_call(DosOperation::permissions, handle, errno, failure);
    }
    return 0;
}

void dos_start_writeback(int handle, uint64_t offset, uint64_t length) {
#if defined(__linux__)
    if (handle >= 0 && length > 0) {
        system_call_retried([&] {
            return ::sync_file_range(handle, static_cast<off64_t>(offset),
                                     static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
        });
    }
#else
    (void)handle;
    (void)offset;
    (void)length;
#endif
}

DosExchange dos_exchange(std::string_view first_name, std::string_view second_name,
                         DosFailure* failure) {
    std::string first(first_name);
    std::string second(second_name);
    int error = dos_fault_for(DosOperation::exchange).system_error;
    if (error == 0) {
        long done = system_call_retried([&] {
            return ::syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(),
                             RENAME_EXCHANGE);
        });
        if (done == 0) {
            return DosExchange::exchanged;
        }
        error = errno;
    }
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EXDEV) {
        return DosExchange::unsupported;
    }
    hand_and_give(failure, failure_of_naming(DosOperation::exchange, error, first, second));
    return DosExchange::failed;
}

DosFailure dos_failure_of(DosOperation operation, int system_error, std::string_view name) {
    return failure_of_call(operation, system_error, name, name);
}

std::string dos_failure_reason(const DosFailure& failure) {
    std::string reason = dos_failure_text(failure);
    return failure.name.empty() ? reason : reason + " on " + failure.name;
}
