#include "driver/run_end.h"

#include "console/console.h"
#include "driver/base_prep.h"

void run_end_install() {
    runtime_error_install(run_end_cleanup);
}

void run_end_cleanup() {
    restore_message_base();
}

void run_end(int exit_code) {
    runtime_exit(exit_code);
}

void run_stop(std::string_view line) {
    console_write_line(line);
    run_end(k_exit_fatal);
}

void run_stop_without_line_end(std::string_view text) {
    console_write(text);
    run_end(k_exit_fatal);
}

void run_end_interrupted() {
    run_end(k_exit_signal_base + runtime_signal_pending());
}

void run_end_runtime_error(int error_number, RuntimeLocation location) {
    runtime_error_halt(error_number, location);
}

void run_end_failed_pack(const std::string& display, PackStatus status) {
    bool interrupted = status == PackStatus::interrupted;
    bool restored = restore_message_base();
    if (!console_at_line_start()) {
        console_new_lines(1);
    }
    std::string what = interrupted ? "Pack interrupted" : "Pack failed";
    console_write_line(what + (restored ? ", base left as it was : " : ", base not restored : ") +
                       display);
    run_end(interrupted ? k_exit_signal_base + runtime_signal_pending() : k_exit_fatal);
}

void run_end_index_not_made() {
    console_beep();
    console_new_lines(1);
    console_write("Error Opening New Index file!");
    run_end(k_exit_fatal);
}
