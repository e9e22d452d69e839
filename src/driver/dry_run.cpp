#include "driver/dry_run.h"

#include <algorithm>

#include "console/console.h"
#include "console/runtime_error.h"
#include "console/utilities.h"
#include "driver/command_line.h"
#include "driver/report.h"
#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"
#include "pack/pack_loop.h"

namespace {

constexpr size_t k_base_window_records = 400;
constexpr int k_exit_signal_base = 128;

[[noreturn]] void stop_with(const std::string& line) {
    console_write_line(line);
    runtime_exit(k_exit_fatal);
}

std::string name_part(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path of the index that goes with the base: an existing file that matches ignoring case,
// else the name a pack would give it (its existence is all that is checked).
std::string index_name_of(const std::string& base_path) {
    std::string directory = dos_directory_of(base_path);
    std::string name = name_part(base_path);
    bool has_upper =
        std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    std::string wanted = name + (has_upper ? ".NDX" : ".ndx");
    std::optional<std::string> existing = find_in_directory_any_case(directory, wanted);
    std::string prefix =
        base_path.find('/') == std::string::npos ? "" : directory + (directory == "/" ? "" : "/");
    return prefix + existing.value_or(wanted);
}

// Opens the base for reading only, with the window of a pack; the handle stays -1 when the
// open failed. Nothing is ever written through it: the window is never dirty.
void open_read_only(RecordFile& file, const std::string& name) {
    file = RecordFile{};
    file.record_size = k_block_size;
    file.capacity = std::min(k_base_window_records, k_record_window_limit / k_block_size);
    file.buffer_size = file.capacity * file.record_size;
    file.name = name;
    file.handle = dos_open(name, k_open_read);
    if (file.handle != -1) {
        dos_getmem(file.buffer, file.buffer_size);
    }
}

}  // namespace

void dry_run_main(const std::string& typed_path, const PackOptions& options, const TagList& tags,
                  MessageBuffer& buffer, PackCounters& counters) {
    std::string display = typed_path;
    upper_case(display);
    std::optional<std::string> base_path = resolve_path_any_case(typed_path);
    if (!base_path) {
        stop_with("Unable to find : " + display);
    }
    std::string index_name = index_name_of(*base_path);
    dos_set_shown_name(*base_path, display);
    dos_set_shown_name(index_name, display + ".NDX");
    if (!options.no_index && !file_exists(index_name)) {
        stop_with("Unable to find : " + display + ".NDX");
    }
    int64_t base_bytes = file_size(*base_path);
    if (base_bytes < static_cast<int64_t>(k_block_size)) {
        stop_with("Message base has no header : " + display);
    }
    if (static_cast<uint64_t>(base_bytes) / k_block_size > k_max_base_blocks) {
        stop_with("Message base too large to pack : " + display);
    }
    if (int signal_number = runtime_signal_pending(); signal_number != 0) {
        runtime_exit(k_exit_signal_base + signal_number);
    }

    BaseFiles files;
    files.base_name = *base_path;
    open_read_only(files.old_base, files.base_name);
    if (files.old_base.handle == -1) {
        stop_with("Unable to open : " + display);
    }
    record_file_read(files.old_base, files.base_header.data());
    if (record_file_status() || files.old_base.failed) {
        stop_with("Unable to read : " + display);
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
