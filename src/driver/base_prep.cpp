#include "driver/base_prep.h"

#include <cstring>
#include <optional>

#include "console/console.h"
#include "console/runtime_signal.h"
#include "driver/base_lock.h"
#include "driver/base_names.h"
#include "driver/base_refusal.h"
#include "driver/commit.h"
#include "driver/folder_state.h"
#include "driver/preflight.h"
#include "driver/run_end.h"
#include "driver/run_sites.h"
#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"
#include "fileio/file_query.h"

namespace {

// The name a state's line ends with: the base, its index, or the run's name the state is about.
std::string settled_name(const BaseFiles& files, const FolderReading& reading,
                         const std::string& display) {
    std::string name = folder_run_names(files)[static_cast<size_t>(reading.name)];
    switch (reading.state) {
        case FolderState::folder_in_the_way:
            return name;
        case FolderState::unreadable:
        case FolderState::unreadable_after: {
            const NameLook& look = reading.view.looks[static_cast<size_t>(reading.name)];
            DosFailure failure{
                .code = dos_error_code(look.error, name), .system_error = look.error, .name = name};
            return dos_shown_name(name) + " (" + dos_failure_text(failure) + ")";
        }
        case FolderState::index_changed:
            return dos_shown_name(files.index_name);
        default:
            return display;
    }
}

}  // namespace

void base_prep_say_acted(const FolderActed& acted, const BaseFiles& files) {
    if (acted.backup_written) {
        console_write_alert(
            "Another program wrote to the base during the commit; the backup holds that write : " +
            dos_shown_name(files.backup_name));
    }
    for (const std::string& kept : acted.moved_aside) {
        console_write_alert(
            "Kept a file of a run that stands under no other name; look at it before you delete "
            "it : " +
            kept);
    }
}

void base_prep_settle(const BaseFiles& files, const PackOptions& options,
                      const std::string& display, bool undo_run) {
    FolderReading reading = folder_state_read(files, nullptr);
    const FolderStateRow& row = folder_state_row(reading.state);
    if (row.line.empty()) {
        return;
    }
    FolderActed acted;
    if (!folder_state_act(files, reading, !options.keep_backups, acted)) {
        run_stop("The cut-off commit of an earlier run could not be settled : " + display);
    }
    bool a_pack_to_undo = undo_run && reading.view.record && !reading.view.commit.undo;
    FolderGoOn go_on = a_pack_to_undo ? row.undo : row.pack;
    std::string line = std::string(row.line) + " : " + settled_name(files, reading, display);
    // A line the run stops on is a failure's line: on standard error under --quiet.
    if (go_on == FolderGoOn::stop || go_on == FolderGoOn::stop_after) {
        console_write_alert(line);
    } else {
        console_write_line(line);
    }
    base_prep_say_acted(acted, files);
    switch (go_on) {
        case FolderGoOn::pack:
            return;
        case FolderGoOn::stop:
            run_end(k_exit_fatal);
        case FolderGoOn::stop_after:
            run_end(k_exit_packed_unfinished);
        case FolderGoOn::done:
            if (acted.base_kept || acted.index_kept) {
                run_end_backups_kept(files, acted.base_kept, acted.index_kept,
                                     acted.kept_unread
                                         ? k_backups_unread
                                         : "the cut-off run's record does not vouch for them as "
                                           "the sound files it read");
            }
            run_end(k_exit_success);
    }
}

namespace {

std::string seconds_of_wait() {
    return std::to_string((base_lock_wait_ms() + 999) / 1000) + " s";
}

std::string g_waiting_for;  // the base the wait lines name

void say_lock_wait() {
    console_write_line("Waiting for another run of ka-vex on this base, at most " +
                       seconds_of_wait() + " : " + g_waiting_for);
}

void say_mark_wait() {
    console_write_line("Waiting while a node of the board marks the base LOCKED, at most " +
                       seconds_of_wait() + " : " + g_waiting_for);
}

}  // namespace

void base_prep_wait_while_marked(const BaseFiles& files, const std::string& display) {
    g_waiting_for = display;
    switch (base_lock_wait_unmarked(files.base_name, say_mark_wait)) {
        case MarkOutcome::clear:
            return;
        case MarkOutcome::interrupted:
            run_end_interrupted();
        case MarkOutcome::unreadable:
            run_stop("Unable to open : " + display + " (" + dos_failure_text(dos_last_failure()) +
                     ")");
        case MarkOutcome::still_marked:
            run_stop(
                "The base stays marked LOCKED by a node of the board; if no node is running, "
                "clear the mark with the board's own tools : " +
                display);
    }
}

int base_prep_find_and_lock(const std::string& typed_path, BaseFiles& files, std::string& display,
                            DosLockMode mode) {
    if (!base_names_find(typed_path, files, display)) {
        run_stop("Unable to find : " + display);
    }
    g_waiting_for = display;
    int handle = -1;
    switch (base_lock_take(files, handle, say_lock_wait, mode)) {
        case LockOutcome::locked:
            return handle;
        case LockOutcome::held_too_long:
            run_stop("Another run is packing this base : " + display);
        case LockOutcome::waited:
            run_stop(
                "Another run held this base while this one waited; run ka-vex again to pack "
                "it again : " +
                display);
        case LockOutcome::not_opened:
            run_stop("Unable to open : " + display + " (" + dos_failure_text(dos_last_failure()) +
                     ")");
        case LockOutcome::refused:
            run_stop("Unable to lock : " + display);
        case LockOutcome::interrupted:
            run_end_interrupted();
    }
    return handle;
}

void base_prep_check(const PackOptions& options, const BaseFiles& files,
                     const std::string& display) {
    if (std::string line = base_refusal(options, files, display); !line.empty()) {
        run_stop(line);
    }
    if (!options.no_index && !file_exists(files.index_name)) {
        run_stop("Unable to find : " + dos_shown_name(files.index_name));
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
    std::optional<std::string> newer_index = base_names_newer_index(files);
    if (!newer_index) {
        return "";
    }
    return "A newer board's index is left as it is, and does not match the packed base : " +
           base_names_shown_file(display, *newer_index);
}

BasesOpening open_message_bases(BaseFiles& files, size_t old_window_records,
                                size_t new_window_records) {
    // The old base is only read, under its own name; the new one is a file of this run's own
    // making.
    record_file_open(files.old_base, files.base_name, old_window_records, k_block_size,
                     k_open_read);
    if (files.old_base.failed) {
        return BasesOpening::old_base_not_opened;
    }
    int new_handle = dos_create_new(files.new_base_name);
    if (new_handle == -1) {
        return BasesOpening::new_base_not_made;
    }
    record_file_adopt(files.new_base, new_handle, new_window_records, k_block_size);
    if (dos_copy_owner(files.new_base.handle, files.base_name) != 0) {
        return BasesOpening::owner_not_kept;
    }
    if (dos_copy_permissions(files.new_base.handle, files.base_name) != 0) {
        return BasesOpening::permissions_not_set;
    }
    if (!record_file_read(files.old_base, files.base_header.data()) || files.old_base.failed) {
        return BasesOpening::header_not_read;
    }
    record_file_write(files.new_base, files.base_header.data());
    return BasesOpening::opened;
}

void base_prep_index_table(IndexTable& index, int64_t size) {
    index.size = static_cast<size_t>(size);
    dos_getmem(index.bytes, index.size);
    std::memset(index.bytes, 0, index.size);
}

void prepare_message_base(const std::string& typed_path, const PackOptions& options,
                          BaseFiles& files, IndexTable& index, CommitState& commit,
                          std::string& display) {
    int base_handle = base_prep_find_and_lock(typed_path, files, display);
    base_prep_settle(files, options, display, false);
    base_prep_check(options, files, display);
    base_prep_wait_while_marked(files, display);
    if (std::string line = base_prep_newer_index_line(files, display); !line.empty()) {
        console_write_alert(line);
    }
    preflight_check(options, files, display);  // refuses before anything is made or renamed
    if (runtime_signal_pending() != 0) {
        run_end_interrupted();  // stopped before anything was made
    }
    commit.with_index = !options.no_index;
    // From here on every end of the run deletes what it made, at the last the exit handler.
    run_end_arm(files, display);
    commit.under_way = true;
    switch (commit_note_old_files(commit, files, base_handle)) {
        case OldFilesNoted::noted:
            break;
        case OldFilesNoted::index_not_opened:
            run_end_undo_stop(commit, files,
                              "Unable to open : " + dos_shown_name(files.index_name));
        case OldFilesNoted::not_told:
            run_end_undo_failed_pack(commit, files, display, PackStatus::failed);
    }

    switch (open_message_bases(files, k_base_window_records, k_base_window_records)) {
        case BasesOpening::opened:
            break;
        case BasesOpening::old_base_not_opened:
            run_end_undo_stop(commit, files, "Unable to open : " + display);
        case BasesOpening::new_base_not_made:
            run_end_undo_stop(commit, files, "Unable to create : " + display);
        case BasesOpening::owner_not_kept:
            run_end_undo_stop(commit, files,
                              preflight_owner_not_kept_line(dos_last_failure(), display));
        case BasesOpening::permissions_not_set:
        case BasesOpening::header_not_read:
            run_end_undo_failed_pack(commit, files, display, PackStatus::failed);
    }
    if (!options.no_index) {
        base_prep_index_table(index, commit.old_index.size);
    }
    console_write("Ka-Vexing : " + display);
}
