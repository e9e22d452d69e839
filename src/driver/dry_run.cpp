#include "driver/dry_run.h"

#include <vector>

#include "console/console.h"
#include "console/runtime_signal.h"
#include "driver/base_prep.h"
#include "driver/preflight.h"
#include "driver/report.h"
#include "driver/settle.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"
#include "pack/pack_loop.h"
#include "safety/base_lock.h"
#include "safety/folder_state.h"

namespace {

// What a pack would meet before it packs: the leftovers of a cut-off run (and what a pack does
// about them, as their state's row says), the board's mark, a newer board's index. Each is named
// on a line of its own; nothing is touched.
void show_what_a_pack_would_meet(const BaseFiles& files, const std::string& shown) {
    std::vector<std::string> leftovers = folder_state_leftovers(files);
    if (!leftovers.empty()) {
        FolderReading reading = folder_state_read(files, nullptr);
        console_write_line("Left by an earlier run that was cut short, " +
                           std::string(folder_go_on_words(folder_go_on(reading, false))) + " : " +
                           folder_state_names_text(leftovers));
    }
    if (base_mark(files.base_name) == LockOutcome::still_marked) {
        console_write_line(
            "The base is marked LOCKED by a node of the board, a pack waits for the mark to go : " +
            shown);
    }
    if (std::string line = base_prep_newer_index_line(files, shown); !line.empty()) {
        console_write_line(line);
    }
}

// Opens the base for the pass and reads its header, as a pack does. The ending of a base that
// cannot be read, or none.
std::optional<RunEnd> open_for_the_pass(RunBase& base) {
    BaseFiles& files = base.files;
    if (!base_prep_open_old(files, k_base_window_records)) {
        return run_end_stop(run_end_unable_line("open", base.shown, files.old_base.failure));
    }
    if (!base_prep_read_header(files)) {
        return run_end_stop(run_end_unable_line("read", base.shown, files.old_base.failure));
    }
    return std::nullopt;
}

}  // namespace

RunEnd dry_run_main(const std::string& typed_path, const PackOptions& options, const TagList& tags,
                    MessageBuffer& buffer, RunBase& base, PackCounters& counters, bool with_tags) {
    // The same names and checks as a pack; nothing left by an earlier run is touched. The lock
    // is shared, as a check's: a pack waits for the dry run to end, and the dry run for a pack.
    int handle = -1;
    if (auto end = settle_find_and_lock(typed_path, base, handle, DosLockMode::shared)) {
        return *end;
    }
    if (auto end = base_prep_check(options, base)) {
        return *end;
    }
    BaseFiles& files = base.files;
    int64_t base_bytes = file_size(files.base_name);
    if (runtime_signal_pending() != 0) {
        return run_end_interrupted();
    }
    if (auto end = open_for_the_pass(base)) {
        return *end;
    }
    // A pack would be refused its links, renames or deletes there, or the room for its files.
    PackRoom room;
    if (auto end = preflight_check(options, files, base.shown, room)) {
        return *end;
    }
    show_what_a_pack_would_meet(files, base.shown);
    console_write_line(preflight_room_line(room));
    console_write_line(k_dry_run_line);
    console_write("Ka-Vexing : " + base.shown);
    DosFailure failure;
    PackStatus status = pack_messages(options, tags, buffer, files, nullptr, counters,
                                      base_prep_progress(), &failure);
    if (status == PackStatus::packed && runtime_signal_pending() != 0) {
        status = PackStatus::interrupted;
    }
    if (status != PackStatus::packed) {
        record_file_close(files.old_base);
        // Nothing to put back: nothing was changed.
        return pack_status_end(status, base, failure);
    }
    report_dry_run(options, counters, base_bytes, tags, with_tags);
    return run_end_done();
}
