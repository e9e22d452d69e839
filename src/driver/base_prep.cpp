#include "driver/base_prep.h"

#include <cstring>
#include <optional>

#include "console/console.h"
#include "console/runtime_signal.h"
#include "console/utilities.h"
#include "driver/base_refusal.h"
#include "driver/preflight.h"
#include "driver/run_end.h"
#include "driver/settle.h"
#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"
#include "fileio/file_query.h"
#include "safety/base_lock.h"
#include "safety/base_names.h"
#include "safety/commit.h"
#include "safety/folder_state.h"

std::optional<RunEnd> base_prep_check(const PackOptions& options, const RunBase& base) {
    const BaseFiles& files = base.files;
    if (std::string line = base_refusal(options, files, base.shown); !line.empty()) {
        return run_end_stop(line);
    }
    if (auto end = base_prep_index_present(options, files.index_name)) {
        return end;
    }
    int64_t base_bytes = file_size(files.base_name);
    if (base_bytes < static_cast<int64_t>(k_block_size)) {
        return run_end_stop("Message base has no header : " + base.shown);
    }
    if (static_cast<uint64_t>(base_bytes) / k_block_size > k_max_base_blocks) {
        return run_end_stop("Message base too large to pack : " + base.shown);
    }
    return std::nullopt;
}

std::string base_prep_newer_index_line(const BaseFiles& files, const std::string& shown) {
    std::optional<std::string> newer_index = base_names_newer_index(files);
    if (!newer_index) {
        return "";
    }
    return "A newer board's index is left as it is, and does not match the packed base : " +
           base_names_shown_file(shown, *newer_index, run_end_shown_case());
}

bool base_prep_open_old(BaseFiles& files, size_t window_records) {
    record_file_open(files.old_base, files.base_name, window_records, k_block_size, k_open_read);
    return !files.old_base.failed;
}

bool base_prep_read_header(BaseFiles& files) {
    return record_file_read(files.old_base, files.base_header.data()) && !files.old_base.failed;
}

std::optional<RunEnd> base_prep_index_present(const PackOptions& options,
                                              const std::string& index_name) {
    if (options.no_index || file_exists(index_name)) {
        return std::nullopt;
    }
    return run_end_stop(run_end_unable_line("find", dos_shown_name(index_name)));
}

BasesOpening open_message_bases(BaseFiles& files, size_t old_window_records,
                                size_t new_window_records, DosFailure& failure) {
    // The old base is only read, under its own name; the new one is a file of this run's own
    // making.
    if (!base_prep_open_old(files, old_window_records)) {
        failure = files.old_base.failure;
        return BasesOpening::old_base_not_opened;
    }
    int new_handle = dos_create_new(files.new_base_name, &failure);
    if (new_handle == -1) {
        return BasesOpening::new_base_not_made;
    }
    record_file_adopt(files.new_base, new_handle, new_window_records, k_block_size);
    if (dos_copy_owner(files.new_base.handle, files.base_name, &failure) != 0) {
        return BasesOpening::owner_not_kept;
    }
    if (dos_copy_permissions(files.new_base.handle, files.base_name, &failure) != 0) {
        return BasesOpening::permissions_not_set;
    }
    if (!base_prep_read_header(files)) {
        failure = files.old_base.failure;
        return BasesOpening::header_not_read;
    }
    record_file_write(files.new_base, files.base_header.data());
    return BasesOpening::opened;
}

PackProgress base_prep_progress() {
    return {.dot =
                [] {
                    console_write(".");
                    return console_pending_error() == 0;
                },
            .flush =
                [] {
                    console_flush();
                    return console_pending_error() == 0;
                }};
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
                                                    *base.commit.failure));
        case OldFilesNoted::not_told:
            return run_end_failed_pack(base.shown, commit_failure_reason(base.commit), false);
    }
    return std::nullopt;
}

// The ending of a pack whose bases could not be opened or made, or none.
std::optional<RunEnd> opening_end(BasesOpening opening, const RunBase& base,
                                  const DosFailure& failure) {
    switch (opening) {
        case BasesOpening::opened:
            return std::nullopt;
        case BasesOpening::old_base_not_opened:
            return run_end_stop(run_end_unable_line("open", base.shown, failure));
        case BasesOpening::new_base_not_made:
            return run_end_stop(run_end_unable_line("create", base.shown, failure));
        case BasesOpening::owner_not_kept:
            return run_end_stop(run_end_owner_not_kept_line(failure, base.shown));
        case BasesOpening::permissions_not_set:
        case BasesOpening::header_not_read:
            return run_end_failed_pack(base.shown, dos_failure_reason(failure), false);
    }
    return std::nullopt;
}

// The steps before anything is made: the lock, an earlier run's leftovers, the checks, the
// board's mark, the rights and the room. The ending of a run that cannot pack, or none.
std::optional<RunEnd> before_the_pack(const std::string& typed_path, const PackOptions& options,
                                      RunBase& base, int& base_handle) {
    if (auto end = settle_find_and_lock(typed_path, base, base_handle)) {
        return end;
    }
    if (auto end = settle_earlier_run(base, options, false)) {
        return end;
    }
    if (auto end = base_prep_check(options, base)) {
        return end;
    }
    if (auto end = settle_wait_while_marked(base)) {
        return end;
    }
    if (std::string line = base_prep_newer_index_line(base.files, base.shown); !line.empty()) {
        console_write_alert(line);
    }
    for (const std::string& kept : base_kept_files(base.files)) {
        console_write_alert("Kept aside by an earlier run until you delete it : " + kept + " (" +
                            int_to_text(file_size(kept)) + " bytes)");
    }
    PackRoom room;  // refuses before anything is made or renamed
    if (auto end = preflight_check(options, base.files, base.shown, room)) {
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
    DosFailure failure;
    BasesOpening opening =
        open_message_bases(base.files, k_base_window_records, k_base_window_records, failure);
    if (auto end = opening_end(opening, base, failure)) {
        return end;
    }
    if (!options.no_index) {
        base_prep_index_table(index, commit.old_index.size);
    }
    console_write("Ka-Vexing : " + base.shown);
    return run_end_if_screen_lost();
}
