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
#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"
#include "fileio/file_query.h"

namespace {

// The name a state's line ends with, as its row says: the base, its index, or the run's name the
// reading is about (with the system's reason when it gave no answer).
std::string settled_name(const BaseFiles& files, const FolderReading& reading,
                         const std::string& display) {
    std::string name = folder_run_names(files)[static_cast<size_t>(reading.name)];
    switch (folder_state_row(reading.state).named) {
        case FolderNamed::base:
            return display;
        case FolderNamed::index:
            return dos_shown_name(files.index_name);
        case FolderNamed::reading_name:
            return name;
        case FolderNamed::reading_name_and_reason: {
            const NameLook& look = reading.view.looks[static_cast<size_t>(reading.name)];
            DosFailure failure = dos_failure_of(look.error, name);
            return dos_shown_name(name) + " (" + dos_failure_text(failure) + ")";
        }
    }
    return display;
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

std::optional<RunEnd> base_prep_settle(const RunBase& base, const PackOptions& options,
                                       bool undo_run) {
    const BaseFiles& files = base.files;
    FolderReading reading = folder_state_read(files, nullptr);
    const FolderStateRow& row = folder_state_row(reading.state);
    if (row.line.empty()) {
        return std::nullopt;
    }
    FolderActed acted;
    if (!folder_state_act(files, reading, !options.keep_backups, acted)) {
        return run_end_stop("The cut-off commit of an earlier run could not be settled : " +
                            base.display);
    }
    bool a_pack_to_undo = undo_run && reading.view.record && !reading.view.commit.undo;
    FolderGoOn go_on = a_pack_to_undo ? row.undo : row.pack;
    std::string line =
        std::string(row.line) + " : " + settled_name(files, reading, base.display);
    switch (go_on) {
        case FolderGoOn::pack:
            console_write_line(line);
            base_prep_say_acted(acted, files);
            return run_end_if_screen_lost();
        case FolderGoOn::stop:
            return run_end_stop(line);  // a failure's line: on standard error under --quiet
        case FolderGoOn::stop_after:
            console_write_alert(line);
            return run_end_done(k_exit_packed_unfinished);
        case FolderGoOn::done:
            console_write_line(line);
            base_prep_say_acted(acted, files);
            if (auto lost = run_end_if_screen_lost()) {
                return lost;
            }
            return commit_kept_backups_end(acted, files,
                                           "the cut-off run's record does not vouch for them as "
                                           "the sound files it read");
    }
    return std::nullopt;
}

namespace {

std::string seconds_of_wait() {
    return std::to_string((base_lock_wait_ms() + 999) / 1000) + " s";
}

std::string g_waiting_for;  // the base the wait lines name

// The wait's line; false when the screen could not take it, which ends the wait.
bool say_lock_wait() {
    console_write_line("Waiting for another run of ka-vex on this base, at most " +
                       seconds_of_wait() + " : " + g_waiting_for);
    return console_pending_error() == 0;
}

bool say_mark_wait() {
    console_write_line("Waiting while a node of the board marks the base LOCKED, at most " +
                       seconds_of_wait() + " : " + g_waiting_for);
    return console_pending_error() == 0;
}

}  // namespace

std::optional<RunEnd> base_prep_wait_while_marked(const RunBase& base) {
    g_waiting_for = base.display;
    switch (base_lock_wait_unmarked(base.files.base_name, say_mark_wait)) {
        case MarkOutcome::clear:
            return std::nullopt;
        case MarkOutcome::not_shown:
            return run_end_screen_lost();
        case MarkOutcome::interrupted:
            return run_end_interrupted();
        case MarkOutcome::unreadable:
            return run_end_stop(run_end_unable_line("open", base.display, &dos_last_failure()));
        case MarkOutcome::still_marked:
            return run_end_stop(
                "The base stays marked LOCKED by a node of the board; if no node is running, "
                "clear the mark with the board's own tools : " +
                base.display);
    }
    return std::nullopt;
}

std::optional<RunEnd> base_prep_find_and_lock(const std::string& typed_path, RunBase& base,
                                              int& handle, DosLockMode mode) {
    if (!base_names_find(typed_path, base.files, base.display)) {
        return run_end_stop(run_end_unable_line("find", base.display));
    }
    g_waiting_for = base.display;
    switch (base_lock_take(base.files, handle, say_lock_wait, mode)) {
        case LockOutcome::locked:
            return std::nullopt;
        case LockOutcome::not_shown:
            return run_end_screen_lost();
        case LockOutcome::held_too_long:
            return run_end_stop("Another run is packing this base : " + base.display);
        case LockOutcome::waited:
            return run_end_stop(
                "Another run held this base while this one waited; run ka-vex again to pack "
                "it again : " +
                base.display);
        case LockOutcome::not_opened:
            return run_end_stop(run_end_unable_line("open", base.display, &dos_last_failure()));
        case LockOutcome::refused:
            return run_end_stop(run_end_unable_line("lock", base.display, &dos_last_failure()));
        case LockOutcome::interrupted:
            return run_end_interrupted();
    }
    return std::nullopt;
}

std::optional<RunEnd> base_prep_check(const PackOptions& options, const RunBase& base) {
    const BaseFiles& files = base.files;
    if (std::string line = base_refusal(options, files, base.display); !line.empty()) {
        return run_end_stop(line);
    }
    if (!options.no_index && !file_exists(files.index_name)) {
        return run_end_stop(run_end_unable_line("find", dos_shown_name(files.index_name)));
    }
    int64_t base_bytes = file_size(files.base_name);
    if (base_bytes < static_cast<int64_t>(k_block_size)) {
        return run_end_stop("Message base has no header : " + base.display);
    }
    if (static_cast<uint64_t>(base_bytes) / k_block_size > k_max_base_blocks) {
        return run_end_stop("Message base too large to pack : " + base.display);
    }
    return std::nullopt;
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

namespace {

// The ending of a pack whose old files could not be noted, or none.
std::optional<RunEnd> old_files_end(OldFilesNoted noted, const RunBase& base) {
    switch (noted) {
        case OldFilesNoted::noted:
            return std::nullopt;
        case OldFilesNoted::index_not_opened:
            return run_end_stop(run_end_unable_line("open", dos_shown_name(base.files.index_name),
                                                    &dos_last_failure()));
        case OldFilesNoted::not_told:
            return run_end_failed_pack(base.display, base.commit.reason, false);
    }
    return std::nullopt;
}

// The ending of a pack whose bases could not be opened or made, or none.
std::optional<RunEnd> opening_end(BasesOpening opening, const RunBase& base) {
    const DosFailure& failure = dos_last_failure();
    switch (opening) {
        case BasesOpening::opened:
            return std::nullopt;
        case BasesOpening::old_base_not_opened:
            return run_end_stop(run_end_unable_line("open", base.display, &failure));
        case BasesOpening::new_base_not_made:
            return run_end_stop(run_end_unable_line("create", base.display, &failure));
        case BasesOpening::owner_not_kept:
            return run_end_stop(preflight_owner_not_kept_line(failure, base.display));
        case BasesOpening::permissions_not_set:
        case BasesOpening::header_not_read:
            return run_end_failed_pack(base.display, dos_failure_reason(failure), false);
    }
    return std::nullopt;
}

// The steps before anything is made: the lock, an earlier run's leftovers, the checks, the
// board's mark, the rights and the room. The ending of a run that cannot pack, or none.
std::optional<RunEnd> before_the_pack(const std::string& typed_path, const PackOptions& options,
                                      RunBase& base, int& base_handle) {
    if (auto end = base_prep_find_and_lock(typed_path, base, base_handle)) {
        return end;
    }
    if (auto end = base_prep_settle(base, options, false)) {
        return end;
    }
    if (auto end = base_prep_check(options, base)) {
        return end;
    }
    if (auto end = base_prep_wait_while_marked(base)) {
        return end;
    }
    if (std::string line = base_prep_newer_index_line(base.files, base.display); !line.empty()) {
        console_write_alert(line);
    }
    PackRoom room;  // refuses before anything is made or renamed
    if (auto end = preflight_check(options, base.files, base.display, room)) {
        return end;
    }
    if (auto lost = run_end_if_screen_lost()) {
        return lost;
    }
    if (runtime_signal_pending() != 0) {
        return run_end_interrupted();  // stopped before anything was made
    }
    return std::nullopt;
}

}  // namespace

RunEnd pack_status_end(PackStatus status, const std::string& display) {
    switch (status) {
        case PackStatus::packed:
            return run_end_done();
        case PackStatus::index_not_made:
            return run_end_of(RunEndKind::index_not_made, "Error Opening New Index file!");
        case PackStatus::owner_not_kept:
            return run_end_stop(preflight_owner_not_kept_line(dos_last_failure(), display));
        case PackStatus::console_failed:
            return run_end_screen_lost();
        case PackStatus::failed:
            return run_end_failed_pack(display, dos_failure_reason(dos_last_failure()), false);
        case PackStatus::interrupted:
            return run_end_failed_pack(display, "", true);
    }
    return run_end_failed_pack(display, "", false);
}

std::optional<RunEnd> prepare_message_base(const std::string& typed_path,
                                           const PackOptions& options, RunBase& base,
                                           IndexTable& index) {
    int base_handle = -1;
    if (auto end = before_the_pack(typed_path, options, base, base_handle)) {
        return end;
    }
    CommitState& commit = base.commit;
    commit.with_index = !options.no_index;
    // From here on every end of the run rolls back what it made, at the last the exit handler.
    commit.under_way = true;
    if (auto end = old_files_end(commit_note_old_files(commit, base.files, base_handle), base)) {
        return end;
    }
    BasesOpening opening =
        open_message_bases(base.files, k_base_window_records, k_base_window_records);
    if (auto end = opening_end(opening, base)) {
        return end;
    }
    if (!options.no_index) {
        base_prep_index_table(index, commit.old_index.size);
    }
    console_write("Ka-Vexing : " + base.display);
    return run_end_if_screen_lost();
}
