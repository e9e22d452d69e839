#include "driver/dry_run.h"

#include "console/console.h"
#include "console/runtime_error.h"
#include "console/utilities.h"
#include "driver/base_prep.h"
#include "driver/command_line.h"
#include "driver/report.h"
#include "driver/run_end.h"
#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"
#include "fileio/file_query.h"
#include "pack/pack_loop.h"

void dry_run_main(const std::string& typed_path, const PackOptions& options, const TagList& tags,
                  MessageBuffer& buffer, PackCounters& counters) {
    // The same names, lock and checks as a pack; nothing left by an earlier run is touched.
    BaseFiles files;
    std::string display;
    find_message_base(typed_path, options, files, display, false);
    int64_t base_bytes = file_size(files.base_name);
    if (runtime_signal_pending() != 0) {
        run_end_interrupted();
    }

    record_file_open(files.old_base, files.base_name, k_base_window_records, k_block_size,
                     k_open_read);
    if (files.old_base.failed) {
        run_stop("Unable to open : " + display);
    }
    if (!record_file_read(files.old_base, files.base_header.data()) || files.old_base.failed) {
        run_stop("Unable to read : " + display);
    }

    console_write_line(k_dry_run_line);
    console_write("Ka-Vexing : " + display);
    PackStatus status = pack_messages(options, tags, buffer, files, nullptr, counters);
    if (status == PackStatus::packed && runtime_signal_pending() != 0) {
        status = PackStatus::interrupted;
    }
    if (status != PackStatus::packed) {
        record_file_close(files.old_base);
        run_end_failed_pack(display, status);  // nothing to put back: nothing was changed
    }
    report_dry_run(options, counters, base_bytes, tags);
    run_end(k_exit_success);
}
