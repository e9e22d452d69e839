#include "driver/run_end.h"

#include "console/console.h"
#include "driver/commit.h"

namespace {

void write_where_lines(const RunEnding& ending) {
    for (const std::string& line : ending.where) {
        console_write_line(line);
    }
}

// Puts a pack back that cannot go on, ends the progress line, and shows where an old file stands
// that could not be put back.
RunEnding undo_pack_on_screen() {
    RunEnding ending = commit_end_of_run();
    if (!console_at_line_start()) {
        console_new_lines(1);
    }
    write_where_lines(ending);
    return ending;
}

}  // namespace

void run_end_install() {
    runtime_error_install(run_end_cleanup);
}

void run_end_cleanup() {
    RunEnding ending = commit_end_of_run();
    write_where_lines(ending);
    if (ending.undone && console_output_failed()) {
        console_write_error_line("ka-vex: the pack was undone, its output could not be written : " +
                                 ending.display);
    }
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
    if (status == PackStatus::console_failed) {
        run_end_runtime_error(console_pending_error(), k_site_console_write);
    }
    bool interrupted = status == PackStatus::interrupted;
    RunEnding ending = undo_pack_on_screen();
    std::string what = interrupted ? "Pack interrupted" : "Pack failed";
    console_write_line(
        what + (ending.where.empty() ? ", base left as it was : " : ", base not restored : ") +
        display);
    run_end(interrupted ? k_exit_signal_base + runtime_signal_pending() : k_exit_fatal);
}

void run_end_index_not_made() {
    console_beep();
    console_new_lines(1);
    console_write("Error Opening New Index file!");
    run_end(k_exit_fatal);
}

void run_end_changed(const std::string& file_shown, const std::string& change) {
    undo_pack_on_screen();
    console_write_line("Pack undone, another program changed the file while it was packed (" +
                       change + "), run ka-vex again : " + file_shown);
    run_end(k_exit_fatal);
}

void run_end_backups_kept(const std::string& display, bool base, bool index,
                          std::string_view reason) {
    std::string names = base ? display + ".BAK" : "";
    if (index) {
        names += (names.empty() ? "" : " and ") + display + ".BDX";
    }
    console_write_line("Backups kept, " + std::string(reason) + " : " + names);
    run_end(k_exit_fatal);
}

void run_end_packed_unreported(const std::string& display) {
    commit_end_of_run();
    console_write_error_line(
        "ka-vex: packed, the new base and index are in place; a signal cut the report short : " +
        display);
    run_end(k_exit_packed_unreported);
}
