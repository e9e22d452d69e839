#include "driver/base_prep.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "console/runtime_error.h"
#include "console/utilities.h"
#include "driver/run_end.h"
#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"
#include "fileio/file_query.h"

namespace {

// What the way back needs: the files, and how far the run has gone.
struct RestoreState {
    BaseFiles* files = nullptr;
    std::string display;
    bool with_index = false;
    bool made_backup = false;        // the backup name is a second name of the old base
    bool made_index_backup = false;  // the index backup name is a second name of the old index
    bool base_committed = false;     // the new base stands under the base's name
    bool index_committed = false;    // the new index stands under the index's name
};

RestoreState g_restore;

std::string name_part(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An extension in the two spellings a new name can take.
struct Extension {
    std::string_view upper;
    std::string_view lower;
};
constexpr Extension k_backup_extension{".BAK", ".bak"};
constexpr Extension k_index_extension{".NDX", ".ndx"};
constexpr Extension k_index_backup_extension{".BDX", ".bdx"};

// The path of the file that goes with the base under the extension: an existing file that
// matches ignoring case, else a new name in the letter case of the base's own name (upper case
// when it has any upper-case letter).
std::string companion_name(const std::string& base_path, const Extension& extension) {
    std::string directory = dos_directory_of(base_path);
    std::string name = name_part(base_path);
    bool has_upper =
        std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    std::string wanted = name + std::string(has_upper ? extension.upper : extension.lower);
    std::string found = find_in_directory_any_case(directory, wanted).value_or(wanted);
    return base_path.find('/') == std::string::npos ? found : file_path_in(directory, found);
}

std::string temporary_name(const std::string& name) {
    return name + std::string(k_temporary_suffix);
}

void close_quietly(RecordFile& file) {
    // No flush: what the new file holds is thrown away with it.
    if (file.handle >= 0) {
        dos_close(file.handle);
        file.handle = -1;
    }
    dos_freemem(file.buffer);
}

void delete_if_there(const std::string& name) {
    if (file_name_taken(name)) {
        dos_delete(name);
    }
}

// Takes the lock of the base for the rest of the run, waiting for a run that holds it. The lock
// belongs to the file: when the run that held it has put a new base under the name meanwhile,
// the new file is locked instead.
void lock_message_base(const BaseFiles& files, const std::string& display) {
    for (;;) {
        int handle = dos_open(files.base_name, k_open_read);
        if (handle == -1) {
            run_stop("Unable to open : " + display);
        }
        if (dos_lock(handle) != 0) {
            int code = dos_call_block().code;
            dos_close(handle);
            if (runtime_signal_pending() != 0) {
                run_end_interrupted();
            }
            if (code == k_dos_lock_violation) {
                run_stop("Another run is packing this base : " + display);
            }
            run_stop("Unable to lock : " + display);
        }
        if (file_is_open_as(handle, files.base_name)) {
            return;  // held until the process ends
        }
        dos_close(handle);
    }
}

// Clears what an earlier run that was cut short left behind (see the header for the states).
void clear_leftovers(const BaseFiles& files, const std::string& display) {
    const std::string backup_link = temporary_name(files.backup_name);
    const std::string index_backup_link = temporary_name(files.index_backup);
    const std::string* leftovers[] = {&files.new_index_name, &index_backup_link, &backup_link,
                                      &files.new_base_name};
    for (const std::string* name : leftovers) {
        bool directory = false;
        if (file_name_taken(*name, &directory) && directory) {
            run_stop("Remove this folder by hand, it is in the way : " + *name);
        }
    }
    bool changed = false;
    if (!file_name_taken(files.new_base_name) && file_name_taken(files.new_index_name)) {
        // The earlier run had put its new base in place but not yet its new index.
        if (dos_rename(files.new_index_name, files.index_name) != 0) {
            run_stop("The new index of an earlier run stands as : " + display + ".NDX" +
                     std::string(k_temporary_suffix));
        }
        changed = true;
    }
    // The new index goes before the new base, so that a run cut short here still finds the new
    // base and knows that the earlier run never committed.
    for (const std::string* name : leftovers) {
        if (file_name_taken(*name)) {
            dos_delete(*name);
            changed = true;
        }
    }
    if (changed) {
        dos_commit_directory(files.base_name);
    }
}

// Gives the file a second name: a hard link under a temporary name, then renamed over the
// target, so that a stale file there is replaced as a rename would and the file's own name
// never stands empty. Returns 0 or the DOS code of the refused step.
int give_second_name(const std::string& name, const std::string& second_name) {
    std::string link_name = temporary_name(second_name);
    if (dos_link(name, link_name) != 0) {
        return dos_call_block().code;
    }
    if (dos_rename(link_name, second_name) != 0) {
        int code = dos_call_block().code;
        dos_delete(link_name);
        return code;
    }
    return 0;
}

// The second name goes only when it still is a second name of the file this run gave it to.
void take_back_second_name(const std::string& second_name, const std::string& name) {
    if (file_same(second_name, name)) {
        dos_delete(second_name);
    }
}

// Puts the old file back under its name: by renaming the backup back when the new file has
// taken the name, else by taking back the second name this run gave it. False, after the line
// that says where the old file stands, when the rename back was refused.
bool put_back(bool committed, bool second_name_given, const std::string& backup,
              const std::string& name, const std::string& where_it_stands) {
    if (committed) {
        if (dos_rename(backup, name) != 0) {
            console_write_line(where_it_stands);
            return false;
        }
    } else if (second_name_given) {
        take_back_second_name(backup, name);
    }
    return true;
}

// A rename of the commit that the system refused: its DOS error line, under the name shown.
void report_refused(int code, const std::string& name) {
    dos_set_file_name(name);
    dos_print_error(code);
}

}  // namespace

bool restore_message_base() {
    if (g_restore.files == nullptr) {
        return true;
    }
    BaseFiles& files = *g_restore.files;
    close_quietly(files.old_base);
    close_quietly(files.new_base);
    // Temporaries first, the new index before the new base (see clear_leftovers).
    delete_if_there(files.new_index_name);
    delete_if_there(temporary_name(files.index_backup));
    delete_if_there(temporary_name(files.backup_name));
    delete_if_there(files.new_base_name);
    bool restored =
        put_back(g_restore.index_committed, g_restore.made_index_backup, files.index_backup,
                 files.index_name, "The old index stands as : " + g_restore.display + ".BDX");
    restored =
        put_back(g_restore.base_committed, g_restore.made_backup, files.backup_name,
                 files.base_name, "The old base stands as : " + g_restore.display + ".BAK") &&
        restored;
    dos_commit_directory(files.base_name);
    g_restore.files = nullptr;
    return restored;
}

PackStatus commit_message_base() {
    if (g_restore.files == nullptr) {
        return PackStatus::packed;
    }
    BaseFiles& files = *g_restore.files;
    auto interrupted = [] { return runtime_signal_pending() != 0; };
    if (interrupted()) {
        return PackStatus::interrupted;
    }
    // Runs that start from now on find the new base under the name: it takes the lock too.
    int new_lock = dos_open(files.new_base_name, k_open_read);
    if (new_lock == -1 || dos_lock(new_lock) != 0) {
        return PackStatus::failed;
    }
    if (dos_rename(files.new_base_name, files.base_name) != 0) {
        report_refused(dos_call_block().code, files.base_name);
        return PackStatus::failed;
    }
    g_restore.base_committed = true;
    if (g_restore.with_index) {
        // The new base is in place for good before the new index follows it.
        if (interrupted()) {
            return PackStatus::interrupted;
        }
        if (dos_commit_directory(files.base_name) != 0) {
            return PackStatus::failed;
        }
        if (interrupted()) {
            return PackStatus::interrupted;
        }
        if (dos_rename(files.new_index_name, files.index_name) != 0) {
            report_refused(dos_call_block().code, files.index_name);
            return PackStatus::failed;
        }
        g_restore.index_committed = true;
    }
    if (interrupted()) {
        return PackStatus::interrupted;
    }
    if (dos_commit_directory(files.base_name) != 0) {
        return PackStatus::failed;
    }
    g_restore.files = nullptr;
    return PackStatus::packed;
}

BasesOpening open_message_bases(BaseFiles& files, size_t old_window_records,
                                size_t new_window_records) {
    // The old base is only read; the new one is a file of this run's own making.
    record_file_open(files.old_base, files.backup_name, old_window_records, k_block_size,
                     k_open_read);
    if (files.old_base.failed) {
        return BasesOpening::old_base_not_opened;
    }
    int new_handle = dos_create_new(files.new_base_name);
    if (new_handle == -1) {
        return BasesOpening::new_base_not_made;
    }
    record_file_adopt(files.new_base, new_handle, files.new_base_name, new_window_records,
                      k_block_size);
    dos_copy_permissions(files.new_base.handle, files.base_name);
    if (!record_file_read(files.old_base, files.base_header.data()) || files.old_base.failed) {
        return BasesOpening::header_not_read;
    }
    record_file_write(files.new_base, files.base_header.data());
    return BasesOpening::opened;
}

void index_table_prepare(IndexTable& index, const BaseFiles& files) {
    index.size = static_cast<size_t>(file_size(files.index_backup));
    dos_getmem(index.bytes, index.size);
    std::memset(index.bytes, 0, index.size);
}

void find_message_base(const std::string& typed_path, const PackOptions& options, BaseFiles& files,
                       std::string& display, bool clear_earlier_run) {
    display = typed_path;
    upper_case(display);

    // Every name is settled before anything on the disk changes.
    std::optional<std::string> base_path = resolve_path_any_case(typed_path);
    if (!base_path) {
        run_stop("Unable to find : " + display);
    }
    files.base_name = *base_path;
    files.backup_name = companion_name(files.base_name, k_backup_extension);
    files.index_name = companion_name(files.base_name, k_index_extension);
    files.index_backup = companion_name(files.base_name, k_index_backup_extension);
    files.new_base_name = temporary_name(files.base_name);
    files.new_index_name = temporary_name(files.index_name);
    dos_set_shown_name(files.base_name, display);
    dos_set_shown_name(files.backup_name, display + ".BAK");
    dos_set_shown_name(files.index_name, display + ".NDX");
    dos_set_shown_name(files.index_backup, display + ".BDX");
    dos_set_shown_name(files.new_base_name, display);
    dos_set_shown_name(files.new_index_name, display + ".NDX");

    lock_message_base(files, display);
    if (clear_earlier_run) {
        clear_leftovers(files, display);
    }

    if (!options.no_index && !file_exists(files.index_name)) {
        run_stop("Unable to find : " + display + ".NDX");
    }
    int64_t base_bytes = file_size(files.base_name);
    if (base_bytes < static_cast<int64_t>(k_block_size)) {
        run_stop("Message base has no header : " + display);
    }
    if (static_cast<uint64_t>(base_bytes) / k_block_size > k_max_base_blocks) {
        run_stop("Message base too large to pack : " + display);
    }
}

void prepare_message_base(const std::string& typed_path, const PackOptions& options,
                          BaseFiles& files, IndexTable& index, std::string& display) {
    find_message_base(typed_path, options, files, display, true);

    if (file_exists(files.backup_name)) {
        dos_delete(files.backup_name);
    }
    if (!options.no_index && file_exists(files.index_backup)) {
        dos_delete(files.index_backup);
    }

    if (runtime_signal_pending() != 0) {
        run_end_interrupted();  // stopped before anything was made
    }
    // From here on every end of the run puts the folder back (run_end_cleanup).
    g_restore = RestoreState{&files, display, !options.no_index};
    if (int code = give_second_name(files.base_name, files.backup_name); code != 0) {
        run_end_runtime_error(code, k_site_rename_base);
    }
    g_restore.made_backup = true;
    if (!options.no_index) {
        if (int code = give_second_name(files.index_name, files.index_backup); code != 0) {
            run_end_runtime_error(code, k_site_rename_index);
        }
        g_restore.made_index_backup = true;
    }

    switch (open_message_bases(files, k_base_window_records, k_base_window_records)) {
        case BasesOpening::opened:
            break;
        case BasesOpening::old_base_not_opened:
            run_stop("Unable to open : " + display + ".BAK");
        case BasesOpening::new_base_not_made:
            run_stop("Unable to create : " + display);
        case BasesOpening::header_not_read:
            run_end_failed_pack(display, PackStatus::failed);
    }
    if (!options.no_index) {
        index_table_prepare(index, files);
    }
    console_write("Ka-Vexing : " + display);
}
