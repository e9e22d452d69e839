#include "driver/dry_run.h"

#include "console/console.h"
#include "console/runtime_error.h"
#include "console/utilities.h"
#include "driver/base_prep.h"
#include "driver/command_line.h"
#include "driver/report.h"
#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"
#include "pack/pack_loop.h"

namespace {

constexpr int k_exit_signal_base = 128;

}  // namespace

void dry_run_main(const std::string& typed_path, const PackOptions& options, const TagList& tags,
                  MessageBuffer& buffer, PackCounters& counters) {
    // The same names, lock and checks as a pack; nothing left by an earlier run is touched.
    BaseFiles files;
    std::string display;
    find_message_base(typed_path, options, files, display, false);
    int64_t base_bytes = file_size(files.base_name);
    if (int signal_number = runtime_signal_pending(); signal_number != 0) {
        runtime_exit(k_exit_signal_base + signal_number);
    }

    record_file_open(files.old_base, files.base_name, k_base_window_records, k_block_size,
                     k_open_read);
    if (files.old_base.handle == -1) {
        console_write_line("Unable to open : " + display);
        runtime_exit(k_exit_fatal);
    }
    record_file_read(files.old_base, files.base_header.data());
    if (record_file_status() || files.old_base.failed) {
        console_write_line("Unable to read : " + display);
        runtime_exit(k_exit_fatal);
    }

    console_write_line(k_dry_run_line);
    console_write("Ka-Vexing : " + display);
    PackOptions dry = options;
    dry.dry_run = true;
    PackStatus status = pack_messages(dry, tags, buffer, files, nullptr, counters);
    if (status != PackStatus::packed || runtime_signal_pending() != 0) {
        record_file_close(files.old_base);
        if (!console_at_line_start()) {
            console_new_lines(1);
        }
        int signal_number = runtime_signal_pending();
        bool interrupted = status == PackStatus::interrupted || signal_number != 0;
        console_write_line(std::string(interrupted ? "Pack interrupted" : "Pack failed") +
                           ", base left as it was : " + display);
        runtime_exit(interrupted ? k_exit_signal_base + signal_number : k_exit_fatal);
    }
    report_dry_run(dry, counters, base_bytes, tags);
    runtime_exit(k_exit_success);
}
