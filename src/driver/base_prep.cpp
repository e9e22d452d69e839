#include "driver/base_prep.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "console/runtime_error.h"
#include "console/utilities.h"
#include "driver/command_line.h"
#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"

namespace {

constexpr size_t k_base_window_records = 400;

// What the way back needs: the files, and which of them have been moved aside.
struct RestoreState {
    BaseFiles* files = nullptr;
    std::string display;
    bool base_moved = false;
    bool index_moved = false;
};

RestoreState g_restore;

void restore_at_exit() {
    restore_message_base();
}

[[noreturn]] void stop_with(const std::string& line) {
    console_write_line(line);
    runtime_exit(k_exit_fatal);
}

std::string name_part(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path of the file that goes with the base under the extension: an existing file that
// matches ignoring case, else a new name in the letter case of the base's own name.
std::string companion_name(const std::string& base_path, std::string extension) {
    std::string directory = dos_directory_of(base_path);
    std::string name = name_part(base_path);
    bool has_upper =
        std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!has_upper) {
        for (char& c : extension) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
    }
    std::string wanted = name + extension;
    std::optional<std::string> existing = find_in_directory_any_case(directory, wanted);
    std::string prefix =
        base_path.find('/') == std::string::npos ? "" : directory + (directory == "/" ? "" : "/");
    return prefix + existing.value_or(wanted);
}

void close_quietly(RecordFile& file) {
    // No flush: what the new file holds is thrown away with it.
    if (file.handle >= 0) {
        dos_close(file.handle);
        file.handle = -1;
    }
    dos_freemem(file.buffer);
}

}  // namespace

bool restore_message_base() {
    runtime_set_cleanup(nullptr);
    if (g_restore.files == nullptr) {
        return true;
    }
    BaseFiles& files = *g_restore.files;
    close_quietly(files.old_base);
    close_quietly(files.new_base);
    bool restored = true;
    if (g_restore.index_moved) {
        if (dos_rename(files.index_backup, files.index_name) == 0) {
            g_restore.index_moved = false;
        } else {
            restored = false;
            console_write_line("The old index stands as : " + g_restore.display + ".BDX");
        }
    }
    if (g_restore.base_moved) {
        if (dos_rename(files.backup_name, files.base_name) == 0) {
            g_restore.base_moved = false;
        } else {
            restored = false;
            console_write_line("The old base stands as : " + g_restore.display + ".BAK");
        }
    }
    if (restored) {
        dos_commit_directory(files.base_name);
    }
    g_restore.files = nullptr;
    return restored;
}

bool commit_message_base() {
    if (g_restore.files == nullptr) {
        return true;
    }
    if (dos_commit_directory(g_restore.files->base_name) != 0) {
        return false;
    }
    runtime_set_cleanup(nullptr);
    g_restore.files = nullptr;
    return true;
}

void abandon_message_base(const std::string& display, bool interrupted, int exit_code) {
    bool restored = restore_message_base();
    if (!console_at_line_start()) {
        console_new_lines(1);
    }
    std::string what = interrupted ? "Pack interrupted" : "Pack failed";
    if (restored) {
        console_write_line(what + ", base left as it was : " + display);
    } else {
        console_write_line(what + ", base not restored : " + display);
    }
    runtime_exit(exit_code);
}

void prepare_message_base(const std::string& typed_path, const PackOptions& options,
                          BaseFiles& files, IndexTable& index, std::string& display) {
    display = typed_path;
    upper_case(display);

    // Every name is settled before anything on the disk changes.
    std::optional<std::string> base_path = resolve_path_any_case(typed_path);
    if (!base_path) {
        stop_with("Unable to find : " + display);
    }
    files.base_name = *base_path;
    files.backup_name = companion_name(files.base_name, ".BAK");
    files.index_name = companion_name(files.base_name, ".NDX");
    files.index_backup = companion_name(files.base_name, ".BDX");
    dos_set_shown_name(files.base_name, display);
    dos_set_shown_name(files.backup_name, display + ".BAK");
    dos_set_shown_name(files.index_name, display + ".NDX");
    dos_set_shown_name(files.index_backup, display + ".BDX");
    if (!options.no_index && !file_exists(files.index_name)) {
        stop_with("Unable to find : " + display + ".NDX");
    }
    int64_t base_bytes = file_size(files.base_name);
    if (base_bytes < static_cast<int64_t>(k_block_size)) {
        stop_with("Message base has no header : " + display);
    }
    if (static_cast<uint64_t>(base_bytes) / k_block_size > k_max_base_blocks) {
        stop_with("Message base too large to pack : " + display);
    }

    if (file_exists(files.backup_name)) {
        dos_delete(files.backup_name);
    }
    if (!options.no_index && file_exists(files.index_backup)) {
        dos_delete(files.index_backup);
    }

    if (int signal_number = runtime_signal_pending(); signal_number != 0) {
        runtime_exit(128 + signal_number);  // stopped before anything was moved
    }
    g_restore = RestoreState{&files, display, false, false};
    runtime_set_cleanup(restore_at_exit);
    if (int code = dos_rename(files.base_name, files.backup_name); code != 0) {
        runtime_error_halt(code, k_site_rename_base);
    }
    g_restore.base_moved = true;
    if (!options.no_index) {
        if (int code = dos_rename(files.index_name, files.index_backup); code != 0) {
            runtime_error_halt(code, k_site_rename_index);
        }
        g_restore.index_moved = true;
    }

    record_file_open(files.old_base, files.backup_name, k_base_window_records, k_block_size);
    if (record_file_status()) {
        stop_with("Unable to open : " + display + ".BAK");
    }
    if (!record_file_create(files.base_name)) {
        stop_with("Unable to create : " + display);
    }
    record_file_open(files.new_base, files.base_name, k_base_window_records, k_block_size);
    if (record_file_status()) {
        stop_with("Unable to open : " + display);
    }
    dos_copy_permissions(files.new_base.handle, files.backup_name);

    record_file_read(files.old_base, files.base_header.data());
    if (record_file_status() || files.old_base.failed) {
        abandon_message_base(display, false, k_exit_fatal);
    }
    record_file_write(files.new_base, files.base_header.data());

    if (!options.no_index) {
        index.size = static_cast<size_t>(file_size(files.index_backup));
        dos_getmem(index.bytes, index.size);
        std::memset(index.bytes, 0, index.size);
    }
    console_write("Ka-Vexing : " + display);
}
