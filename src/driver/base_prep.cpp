#include "driver/base_prep.h"

#include <cstring>

#include "console/console.h"
#include "console/runtime_signal.h"
#include "driver/base_lock.h"
#include "driver/base_names.h"
#include "driver/commit.h"
#include "driver/leftovers.h"
#include "driver/run_end.h"
#include "driver/run_sites.h"
#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"
#include "fileio/file_query.h"

namespace {

// What the run does after the earlier run's leftovers were dealt with: goes on, or ends.
void settle_leftovers(const BaseFiles& files, const PackOptions& options,
                      const std::string& display) {
    LeftoverResult result = leftovers_recover(files, options);
    switch (result.outcome) {
        case LeftoverOutcome::none:
            return;
        case LeftoverOutcome::cleared:
            console_write_line(
                "Deleted the files of an earlier run that was cut short before its commit : " +
                display);
            return;
        case LeftoverOutcome::undone:
            console_write_line(
                "Undid the cut-off commit of an earlier run, the old base and index are back : " +
                display);
            return;
        case LeftoverOutcome::finished:
            console_write_line(
                "Finished the cut-off commit of an earlier run, nothing more to do : " + display);
            if (result.base_backup_kept || result.index_backup_kept) {
                run_end_backups_kept(display, result.base_backup_kept, result.index_backup_kept,
                                     "it changed after the pack read it");
            }
            run_end(k_exit_success);
        case LeftoverOutcome::in_the_way:
            run_stop("Remove this folder by hand, it is in the way : " + result.name);
        case LeftoverOutcome::unreadable:
            run_stop("Unable to read the commit record of an earlier run : " + display);
        case LeftoverOutcome::not_settled:
            run_stop("The cut-off commit of an earlier run could not be settled : " + display);
    }
}

// A node of an older board marks the base header "LOCKED" while it writes to the base.
void wait_while_marked(const BaseFiles& files, const std::string& display) {
    switch (base_lock_wait_unmarked(files.base_name)) {
        case MarkOutcome::clear:
            return;
        case MarkOutcome::interrupted:
            run_end_interrupted();
        case MarkOutcome::unreadable:
            run_stop("Unable to open : " + display);
        case MarkOutcome::still_marked:
            run_stop(
                "The base stays marked LOCKED by a node of the board; if no node is running, "
                "clear the mark with the board's own tools : " +
                display);
    }
}

}  // namespace

void base_prep_find_and_lock(const std::string& typed_path, BaseFiles& files,
                             std::string& display) {
    if (!base_names_find(typed_path, files, display)) {
        run_stop("Unable to find : " + display);
    }
    switch (base_lock_take(files, base_temporary_names(files).commit_record)) {
        case LockOutcome::locked:
            return;
        case LockOutcome::held_too_long:
            run_stop("Another run is packing this base : " + display);
        case LockOutcome::replaced:
            run_stop("Packed by another run while this one waited, left as it is : " + display);
        case LockOutcome::not_opened:
            run_stop("Unable to open : " + display);
        case LockOutcome::refused:
            run_stop("Unable to lock : " + display);
        case LockOutcome::interrupted:
            run_end_interrupted();
    }
}

void base_prep_check(const PackOptions& options, const BaseFiles& files,
                     const std::string& display) {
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

std::string base_prep_newer_index_line(const BaseFiles& files, const std::string& display) {
    if (!base_names_newer_index(files)) {
        return "";
    }
    return "A newer board's index is left as it is, and does not match the packed base : " +
           display + ".IDX";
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
    record_file_adopt(files.new_base, new_handle, new_window_records, k_block_size);
    if (dos_copy_permissions(files.new_base.handle, files.base_name) != 0) {
        return BasesOpening::permissions_not_set;
    }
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

void prepare_message_base(const std::string& typed_path, const PackOptions& options,
                          BaseFiles& files, IndexTable& index, std::string& display) {
    base_prep_find_and_lock(typed_path, files, display);
    settle_leftovers(files, options, display);
    base_prep_check(options, files, display);
    wait_while_marked(files, display);
    if (std::string line = base_prep_newer_index_line(files, display); !line.empty()) {
        console_write_line(line);
    }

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
    commit_track(files, display, !options.no_index);
    bool index_step = false;
    if (int code = commit_give_backup_names(index_step); code != 0) {
        run_end_runtime_error(code, index_step ? k_site_rename_index : k_site_rename_base);
    }
    commit_note_old_files();

    switch (open_message_bases(files, k_base_window_records, k_base_window_records)) {
        case BasesOpening::opened:
            break;
        case BasesOpening::old_base_not_opened:
            run_stop("Unable to open : " + display + ".BAK");
        case BasesOpening::new_base_not_made:
            run_stop("Unable to create : " + display);
        case BasesOpening::permissions_not_set:
        case BasesOpening::header_not_read:
            run_end_failed_pack(display, PackStatus::failed);
    }
    if (!options.no_index) {
        index_table_prepare(index, files);
    }
    console_write("Ka-Vexing : " + display);
}
