#include "driver/ka_vex.h"

#include <new>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/runtime_error.h"
#include "driver/base_prep.h"
#include "driver/command_line.h"
#include "driver/dry_run.h"
#include "driver/report.h"
#include "pack/pack_loop.h"

namespace {

constexpr int k_exit_signal_base = 128;

// The run's records, one of each.
struct Run {
    PackOptions options;
    TagList tags;
    MessageBuffer buffer;
    BaseFiles files;
    IndexTable index;
    PackCounters counters;
    std::string display;
};

[[noreturn]] void run_program(const std::vector<std::string>& arguments) {
    static Run run;
    parse_command_line(arguments, run.options, run.tags, run.buffer);
    if (run.options.dry_run) {
        dry_run_main(arguments[0], run.options, run.tags, run.buffer, run.counters);
    }
    prepare_message_base(arguments[0], run.options, run.files, run.index, run.display);

    PackStatus status = pack_messages(run.options, run.tags, run.buffer, run.files,
                                      run.options.no_index ? nullptr : &run.index, run.counters);
    if (status == PackStatus::packed && runtime_signal_pending() != 0) {
        status = PackStatus::interrupted;
    }
    if (status == PackStatus::packed) {
        status = commit_message_base();
    }
    if (status == PackStatus::interrupted) {
        abandon_message_base(run.display, true, k_exit_signal_base + runtime_signal_pending());
    }
    if (status == PackStatus::failed) {
        abandon_message_base(run.display, false, k_exit_fatal);
    }
    // The new base is committed: a signal from here on ends the run with nothing to put back.
    runtime_signals_default();
    if (int signal_number = runtime_signal_pending(); signal_number != 0) {
        runtime_exit(k_exit_signal_base + signal_number);
    }
    report_completion(run.options, run.counters, run.files);
    runtime_exit(k_exit_success);
}

}  // namespace

void ka_vex_main(int argc, char** argv) {
    console_init();
    runtime_error_install();
    std::vector<std::string> arguments;
    try {
        arguments.assign(argv + 1, argv + argc);
        run_program(arguments);
    } catch (const std::bad_alloc&) {
        runtime_error_halt(k_error_heap_overflow, k_site_out_of_memory);
    } catch (...) {
        runtime_error_halt(k_error_unhandled_exception, k_site_unexpected_exception);
    }
}
