/*
 * Brings a typed path to the point where the pack can begin, with the checks that can refuse the
 * run placed before the step that makes the new base. prepare_message_base first runs
 * before_the_pack, then marks the commit as under way, identifies the old files, opens both bases
 * and sizes the index table from that identification. The RunBase passed along carries the names,
 * open files, header and commit state from step to step. A step that cannot go on returns an
 * ending, which is handed straight up; once the commit is under way, failed steps end through
 * pack_status_end.
 */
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
    // The comparison is signed, so a negative size would stop here too and never reach the
    // unsigned cast below.
    int64_t base_bytes = file_size(files.base_name);
    if (base_bytes < static_cast<int64_t>(k_block_size)) {
        return run_end_stop("Message base has no header : " + base.shown);
    }
    // The division drops a part block at the end, so a base of exactly k_max_base_blocks blocks
    // and a few bytes more still passes. The header counts as one of the blocks.
    if (static_cast<uint64_t>(base_bytes) / k_block_size > k_max_base_blocks) {
        return run_end_stop("Message base too large to pack : " + base.shown);
    }
    return std::nullopt;
}

// Gives a remark, not a refusal: before_the_pack shows the line and goes on.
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
    // Must be the first read after base_prep_open_old: it takes the header block and leaves the
    // file at the first block after it.
    return record_file_read(files.old_base, files.base_header.data()) && !files.old_base.failed;
}

std::optional<RunEnd> base_prep_index_present(const PackOptions& options,
                                              const std::string& index_name) {
    if (options.no_index || file_exists(index_name)) {
        return std::nullopt;
    }
    return run_end_stop(run_end_unable_line("find", dos_shown_name(index_name)));
}

PackStatus open_message_bases(BaseFiles& files, size_t old_window_records,
                              size_t new_window_records, DosFailure& failure) {
    // The old base is only read, under its own name; the new one is a file of this run's own
    // making.
    if (!base_prep_open_old(files, old_window_records)) {
        failure = files.old_base.failure;
        return PackStatus::base_not_opened;
    }
    // From here a new file exists on disk. The failure returns below neither close nor delete it;
    // that is left to the rollback of the commit the caller has already marked under way.
    int new_handle = dos_create_new(files.new_base_name, &failure);
    if (new_handle == -1) {
        return PackStatus::base_not_made;
    }
    record_file_adopt(files.new_base, new_handle, new_window_records, k_block_size);
    // The owner goes before the permissions, because a change of owner can clear set-id bits of a
    // mode already given.
    if (dos_copy_owner(files.new_base.handle, files.base_name, &failure) != 0) {
        return PackStatus::owner_not_kept;
    }
    if (dos_copy_permissions(files.new_base.handle, files.base_name, &failure) != 0) {
        return PackStatus::failed;
    }
    if (!base_prep_read_header(files)) {
        failure = files.old_base.failure;
        return PackStatus::failed;
    }
    record_file_write(files.new_base, files.base_header.data());
    // Here packed only means that both bases are ready; no message has been copied yet.
    return PackStatus::packed;
}

PackProgress base_prep_progress() {
    // Each hook asks for the console's pending error after its own output, so an error left by an
    // earlier write also makes it return false.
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

// The steps before anything is made: the lock, an earlier run's leftovers, the checks, the
// board's mark, the rights and the room. The ending of a run that cannot pack, or none.
std::optional<RunEnd> before_the_pack(const std::string& typed_path, const PackOptions& options,
                                      RunBase& base, int& base_handle) {
    // The lock comes first, so that the leftovers and the checks below are dealt with while this
    // run holds the base.
    if (auto end = settle_find_and_lock(typed_path, base, base_handle)) {
        return end;
    }
    // Leftovers are settled before the checks, since a run cut short can leave a base and index
    // that do not match.
    if (auto end = settle_earlier_run(base, options, false)) {
        return end;
    }
    // Checked before the wait on the board's mark, so a base that cannot be packed is refused
    // without waiting.
    if (auto end = base_prep_check(options, base)) {
        return end;
    }
    if (auto end = settle_wait_while_marked(base)) {
        return end;
    }
    if (std::string line = base_prep_newer_index_line(base.files, base.shown); !line.empty()) {
        console_write_alert(line);
    }
    for (const std::string& kept : base_set_aside_files(base.files)) {
        console_write_alert("Kept aside by an earlier run until you delete it : " + kept + " (" +
                            int_to_text(file_size(kept)) + " bytes)");
    }
    PackRoom room;  // refuses before anything is made or renamed
    if (auto end = preflight_check(options, base.files, base.shown, room)) {
        return end;
    }
    // Tested before the signal, so a lost screen decides the ending when both have happened.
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
    if (!commit_identify_old_files(commit, base.files, base_handle)) {
        // The base is already open through base_handle, so a failed open at this step is put down
        // to the index. Other failures, or none recorded, end as the general failed.
        bool index_not_opened = commit.failure && commit.failure->operation == DosOperation::open;
        return pack_status_end(index_not_opened ? PackStatus::index_not_opened : PackStatus::failed,
                               base, commit.failure.value_or(DosFailure{}),
                               commit_failure_reason(commit));
    }
    DosFailure failure;
    if (PackStatus opened =
            open_message_bases(base.files, k_base_window_records, k_base_window_records, failure);
        opened != PackStatus::packed) {
        return pack_status_end(opened, base, failure);
    }
    if (!options.no_index) {
        // The size comes from the identification above, not from a second look at the disk, so the
        // table fits the index this run identified. With no_index the table stays as the caller
        // passed it.
        base_prep_index_table(index, commit.old_index.size);
    }
    console_write("Ka-Vexing : " + base.shown);
    // An ending returned here comes after the new base was made, so it too relies on the rollback.
    return run_end_if_screen_lost();
}
