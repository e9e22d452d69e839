#include "fileio/dos_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "console/console.h"

namespace {

DosCallBlock g_block;
std::string g_file_name;
DosFaultHook g_fault_hook = nullptr;
std::vector<std::pair<std::string, std::string>> g_shown_names;  // path, name shown
std::vector<std::pair<int, std::string>> g_handle_names;  // open handle, path it was opened as

constexpr int k_open_attempts = 3;

bool directory_exists(const std::string& path) {
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void begin_call(DosFunction function, int handle) {
    g_block.function = function;
    g_block.handle = handle;
}

// Records a failure of the call in the block: the DOS code in the result word.
void fail_call(int system_error, std::string_view path) {
    g_block.code = dos_error_code(system_error, path);
    g_block.result = g_block.code;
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

// The path the handle was opened or created as; the current file name for a handle the layer
// does not know (one never opened, or closed already).
const std::string& path_of_handle(int handle) {
    for (const auto& entry : g_handle_names) {
        if (entry.first == handle) {
            return entry.second;
        }
    }
    return g_file_name;
}

void print_error_on(int code, std::string_view path) {
    console_emit("DOS error [" + dos_error_text(code) + "] on " + dos_shown_name(path) + "\r\n");
}

// A DOS error that the layer reports: the line naming the path, then -1 in the result word.
void report_call(std::string_view path) {
    print_error_on(static_cast<int>(g_block.result), path);
    g_block.result = -1;
}

// The same for a call on an open handle: the line names the handle's file.
void report_handle_call(int handle) {
    report_call(path_of_handle(handle));
}

bool fault_injected(DosOperation operation, std::string_view path) {
    DosFault fault = dos_fault_for(operation);
    if (fault.system_error != 0) {
        fail_call(fault.system_error, path);
        return true;
    }
    return false;
}

bool is_disk_full(int system_error) {
    return system_error == ENOSPC || system_error == EDQUOT || system_error == EFBIG;
}

}  // namespace

std::string dos_directory_of(std::string_view path) {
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

DosFault dos_fault_for(DosOperation operation) {
    return g_fault_hook != nullptr ? g_fault_hook(operation) : DosFault{};
}

const DosCallBlock& dos_call_block() {
    return g_block;
}

const std::string& dos_file_name() {
    return g_file_name;
}

void dos_set_file_name(std::string_view name) {
    g_file_name.assign(name);
}

int dos_error_code(int system_error, std::string_view path) {
    switch (system_error) {
        case ENOENT:
            if (!path.empty() && !directory_exists(dos_directory_of(path))) {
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

void dos_set_shown_name(std::string_view path, std::string_view shown) {
    for (auto& entry : g_shown_names) {
        if (entry.first == path) {
            entry.second.assign(shown);
            return;
        }
    }
    g_shown_names.emplace_back(std::string(path), std::string(shown));
}

std::string dos_shown_name(std::string_view path) {
    for (const auto& entry : g_shown_names) {
        if (entry.first == path) {
            return entry.second;
        }
    }
    return std::string(path);
}

void dos_print_error(int code) {
    print_error_on(code, g_file_name);
}

int dos_open(std::string_view name, uint8_t mode) {
    dos_set_file_name(name);
    static constexpr int k_flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    int flags = (mode < 3 ? k_flags[mode] : O_RDWR) | O_CLOEXEC;
    for (int attempt = 1; attempt <= k_open_attempts; ++attempt) {
        begin_call(DosFunction::open, -1);
        if (fault_injected(DosOperation::open, name)) {
            continue;
        }
        int handle = ::open(g_file_name.c_str(), flags);
        if (handle >= 0) {
            struct stat info = {};
            if (::fstat(handle, &info) == 0 && S_ISDIR(info.st_mode)) {
                ::close(handle);  // a directory is not a file that can be opened
                fail_call(EISDIR, name);
                continue;
            }
            g_block.result = handle;
            remember_handle(handle, g_file_name);
            return handle;
        }
        fail_call(errno, name);
    }
    return -1;
}

int dos_create_new(std::string_view name) {
    dos_set_file_name(name);
    begin_call(DosFunction::create, -1);
    if (!fault_injected(DosOperation::create, name)) {
        int handle =
            ::open(g_file_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (handle >= 0) {
            g_block.result = handle;
            remember_handle(handle, g_file_name);
            return handle;
        }
        fail_call(errno, name);
    }
    report_call(g_file_name);
    return -1;
}

int64_t dos_read(int handle, void* buffer, size_t count) {
    begin_call(DosFunction::read, handle);
    g_block.count = count;
    DosFault fault = dos_fault_for(DosOperation::read);
    if (fault.system_error != 0) {
        fail_call(fault.system_error, {});
        report_handle_call(handle);
        return -1;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    size_t limit = fault.short_transfer ? count / 2 : count;
    while (total < count) {
        ssize_t got = ::read(handle, bytes + total, (total < limit ? limit : count) - total);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_call(errno, {});
            report_handle_call(handle);
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    g_block.result = static_cast<int64_t>(total);
    return g_block.result;
}

int64_t dos_write(int handle, const void* buffer, size_t count) {
    begin_call(DosFunction::write, handle);
    g_block.count = count;
    DosFault fault = dos_fault_for(DosOperation::write);
    if (fault.system_error != 0) {
        fail_call(fault.system_error, {});
        report_handle_call(handle);
        return -1;
    }
    if (count == 0) {
        off_t position = ::lseek(handle, 0, SEEK_CUR);
        if (position < 0 || ::ftruncate(handle, position) != 0) {
            fail_call(errno, {});
            report_handle_call(handle);
            return -1;
        }
        g_block.result = 0;
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    size_t total = 0;
    size_t limit = fault.short_transfer ? count / 2 : count;
    bool disk_full = fault.short_transfer;
    while (total < limit) {
        ssize_t put = ::write(handle, bytes + total, limit - total);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (is_disk_full(errno)) {
                disk_full = true;
                break;  // DOS reports a full disk as a short count, not as a failure
            }
            fail_call(errno, {});
            report_handle_call(handle);
            return -1;
        }
        total += static_cast<size_t>(put);
    }
    if (disk_full) {
        // The count says that the write came short; the line says where and why.
        g_block.code = k_dos_disk_full;
        print_error_on(k_dos_disk_full, path_of_handle(handle));
    }
    g_block.result = static_cast<int64_t>(total);
    return g_block.result;
}

int64_t dos_seek(int handle, int64_t offset, uint8_t method) {
    begin_call(DosFunction::seek, handle);
    if (!fault_injected(DosOperation::seek, {})) {
        static constexpr int k_whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        off_t position = ::lseek(handle, offset, method < 3 ? k_whence[method] : SEEK_SET);
        if (position >= 0) {
            g_block.result = position;
            return position;
        }
        fail_call(errno, {});
    }
    report_handle_call(handle);
    return -1;
}

int64_t dos_seek_record(int handle, uint64_t record, size_t record_size, uint8_t method) {
    return dos_seek(handle, static_cast<int64_t>(record * record_size), method);
}

int dos_close(int handle) {
    begin_call(DosFunction::close, handle);
    forget_handle(handle);
    if (fault_injected(DosOperation::close, {})) {
        if (handle >= 0) {
            ::close(handle);  // the handle is gone whatever close answered
        }
        return -1;
    }
    if (::close(handle) != 0) {
        fail_call(errno, {});
        return -1;
    }
    return 0;
}

int dos_delete(std::string_view name) {
    dos_set_file_name(name);
    begin_call(DosFunction::remove, -1);
    if (fault_injected(DosOperation::remove, name)) {
        return -1;
    }
    if (::unlink(g_file_name.c_str()) != 0) {
        fail_call(errno, name);
        return -1;
    }
    return 0;
}

namespace {

// A call that makes a name from another: 0, or -1 after the DOS error line naming the name
// being made, which becomes the current file name.
int two_name_call(DosFunction function, DosOperation operation, std::string_view first_name,
                  std::string_view second_name, int (*call)(const char*, const char*)) {
    std::string first(first_name);
    dos_set_file_name(second_name);
    begin_call(function, -1);
    if (!fault_injected(operation, first)) {
        if (call(first.c_str(), g_file_name.c_str()) == 0) {
            g_block.result = 0;
            return 0;
        }
        int error = errno;
        // A missing file is "dir not found" when either name's folder is missing.
        fail_call(error, g_file_name);
        if (g_block.code == k_dos_file_not_found) {
            fail_call(error, first);
        }
    }
    report_call(g_file_name);
    return -1;
}

}  // namespace

int dos_rename(std::string_view old_name, std::string_view new_name) {
    return two_name_call(DosFunction::rename, DosOperation::rename, old_name, new_name, ::rename);
}

int dos_link(std::string_view existing_name, std::string_view new_name) {
    return two_name_call(DosFunction::link, DosOperation::link, existing_name, new_name, ::link);
}

int dos_lock(int handle) {
    begin_call(DosFunction::lock, handle);
    if (fault_injected(DosOperation::lock, {})) {
        return -1;
    }
    for (;;) {
        if (::flock(handle, LOCK_EX | LOCK_NB) == 0) {
            g_block.result = 0;
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EWOULDBLOCK) {
            g_block.code = k_dos_lock_violation;
            g_block.result = k_dos_lock_violation;
        } else {
            fail_call(errno, {});
        }
        return -1;
    }
}

int dos_sync(int handle) {
    begin_call(DosFunction::sync, handle);
    if (!fault_injected(DosOperation::sync, {})) {
        if (::fsync(handle) == 0) {
            g_block.result = 0;
            return 0;
        }
        fail_call(errno, {});
    }
    report_handle_call(handle);
    return -1;
}

int dos_sync_folder(std::string_view file_in_directory) {
    std::string directory = dos_directory_of(file_in_directory);
    dos_set_file_name(directory);
    begin_call(DosFunction::sync, -1);
    if (!fault_injected(DosOperation::sync, directory)) {
        int handle = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (handle >= 0) {
            int synced = ::fsync(handle);
            int error = errno;
            ::close(handle);
            // Some file systems cannot sync a directory; their entries are as safe as they get.
            if (synced == 0 || error == EINVAL || error == EROFS) {
                g_block.result = 0;
                return 0;
            }
            fail_call(error, {});
        } else {
            fail_call(errno, directory);
        }
    }
    report_call(directory);
    return -1;
}

int dos_copy_permissions(int handle, std::string_view model_name) {
    begin_call(DosFunction::attributes, handle);
    std::string model(model_name);
    if (fault_injected(DosOperation::permissions, {})) {
        report_handle_call(handle);
        return -1;
    }
    struct stat info = {};
    if (::stat(model.c_str(), &info) != 0) {
        fail_call(errno, model);
        report_call(model);
        return -1;
    }
    // The board's own programs must still be able to open the files: same bits, same owner.
    if (::fchown(handle, info.st_uid, info.st_gid) != 0) {
        // Only the super-user may give a file away; the bits below still apply.
    }
    if (::fchmod(handle, info.st_mode & 07777) != 0) {
        fail_call(errno, {});
        report_handle_call(handle);
        return -1;
    }
    g_block.result = 0;
    return 0;
}

void dos_start_writeback(int handle, uint64_t offset, uint64_t length) {
#if defined(__linux__)
    if (handle >= 0 && length > 0) {
        ::sync_file_range(handle, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE);
    }
#else
    (void)handle;
    (void)offset;
    (void)length;
#endif
}
