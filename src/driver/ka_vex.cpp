#include "driver/ka_vex.h"

#include <new>
#include <span>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/runtime_error.h"
#include "driver/base_prep.h"
#include "driver/check_run.h"
#include "driver/command_line.h"
#include "driver/commit.h"
#include "driver/dry_run.h"
#include "driver/each_run.h"
#include "driver/folder_state.h"
#include "driver/preflight.h"
#include "driver/report.h"
#include "driver/run_end.h"
#include "driver/run_sites.h"
#include "driver/tag_list.h"
#include "driver/undo_run.h"
#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"
#include "pack/base_check.h"
#include "pack/pack_loop.h"

namespace {

// The run's records, one of each.
struct Run {
    PackOptions options;
    TagList tags;
    MessageBuffer buffer;
    BaseFiles files;
    IndexTable index;
    PackCounters counters;
    CommitState commit;
    std::string display;
};

// The warnings of the start-up phase, each one line before the progress line: the words ignored,
// and a tags file that the list does not hold as written.
void warn_before_the_pack(const OptionsReading& reading, const TagsFileReading& tags_file) {
    for (const std::string& word : reading.ignored) {
        console_write_alert(ignored_word_line(word));
    }
    // LF line ends join the file's lines into one tag, which strips nothing: say so before the
    // run goes on with that list.
    if (tags_file.scan.line_feeds_alone) {
        console_write_alert(std::string(k_tags_file) +
                            " : its lines end in LF alone; to convert: sed -i 's/\\r*$/\\r/' " +
                            tags_file.name_on_disk);
    }
    if (std::string line = tags_cut_line(tags_file.scan); !line.empty()) {
        console_write_alert(line);
    }
}

// The tags file as the run needs it: none for a check or an undo, else loaded; ends the run with
// its line when the file is missing or cannot be read.
TagsFileReading load_tags_or_stop(StartRequest request, TagList& tags) {
    if (request == StartRequest::check || request == StartRequest::undo) {
        return {.result = TagsFileResult::loaded, .name_on_disk = {}, .scan = {}};
    }
    TagsFileReading tags_file = load_tags_file(tags);
    switch (tags_file.result) {
        case TagsFileResult::loaded:
            break;
        case TagsFileResult::missing:
            run_stop(tags_missing_line());
        case TagsFileResult::unreadable:  // the call block holds why
            run_stop("Unable to read : " + std::string(k_tags_file) + " (" +
                     dos_failure_text(dos_last_failure()) + ")");
    }
    return tags_file;
}

// The start-up phase, step by step: banner, usage or help, tags, options, colour, buffer.
// Returns the base path as typed.
const std::string& start_up(std::span<const std::string> arguments, Run& run) {
    StartReading start = start_request(arguments);
    if (start.quiet) {
        bool base_given = start.request == StartRequest::pack ||
                          start.request == StartRequest::check ||
                          start.request == StartRequest::undo;
        std::string base = base_given ? arguments[start.base_position] : "";
        console_set_quiet(base.empty() ? "ka-vex: " : "ka-vex: " + base + ": ");
    }
    if (start.request == StartRequest::version) {
        show_version();
        run_end(k_exit_success);
    }
    show_banner();
    if (start.request == StartRequest::usage) {
        show_usage();
        run_end(k_exit_fatal);
    }
    if (start.request == StartRequest::help) {
        show_help();
        run_end(k_exit_success);
    }
    TagsFileReading tags_file = load_tags_or_stop(start.request, run.tags);
    OptionsReading reading = read_options(arguments, start.base_position, run.options);
    switch (reading.result) {
        case OptionResult::accepted:
        case OptionResult::ignored:  // read_options lists these and goes on
            break;
        case OptionResult::bad_days:
            run_stop_without_line_end("Error in Purge Days Specification");
        case OptionResult::days_apart:
            run_stop("Error in Purge Days Specification : " + reading.word);
        case OptionResult::unknown_dash:
            run_stop("Unknown option : " + reading.word);
    }
    if (std::string line = base_path_refusal(arguments[start.base_position]); !line.empty()) {
        run_stop(line);
    }
    console_set_attribute(k_text_attribute);
    warn_before_the_pack(reading, tags_file);
    if (start.request == StartRequest::check) {
        check_run_main(arguments[start.base_position], run.options);
    }
    dos_getmem(run.buffer.bytes, k_message_buffer_size);
    return arguments[start.base_position];
}

// The pack and its commit; a pack that does not complete ends the run, undone before its commit
// point. Once committed, a signal no longer ends the run: the report and the backups' deletion
// follow.
void pack_and_commit(Run& run) {
    PackStatus status = pack_messages(run.options, run.tags, run.buffer, run.files,
                                      run.options.no_index ? nullptr : &run.index, run.counters);
    if (status == PackStatus::packed && runtime_signal_pending() != 0) {
        status = PackStatus::interrupted;
    }
    if (status == PackStatus::index_not_made) {
        run_end_index_not_made(run.commit, run.files);
    }
    if (status == PackStatus::owner_not_kept) {
        run_end_undo_stop(run.commit, run.files,
                          preflight_owner_not_kept_line(dos_last_failure(), run.display));
    }
    if (status != PackStatus::packed) {
        run_end_undo_failed_pack(run.commit, run.files, run.display, status);
    }
    // The whole old base is hashed for a later run's N only when this run's N could delete it.
    run.commit.take_whole_hash =
        !run.options.keep_backups && !base_damage_may_hide_messages(run.counters);
    CommitOutcome outcome = commit_run(run.commit, run.files);
    if (run.commit.committed) {
        run_end_committed(
            run.display, run.commit,
            !run.options.keep_backups && !base_damage_may_hide_messages(run.counters));
    }
    switch (outcome) {
        case CommitOutcome::committed:
            return;
        case CommitOutcome::failed:
            run_end_undo_failed_pack(run.commit, run.files, run.display, PackStatus::failed);
        case CommitOutcome::refused:
            run_end_undo_runtime_error(run.commit, run.files, run.commit.refusal,
                                       k_site_commit_rename);
        case CommitOutcome::interrupted:
            run_end_undo_failed_pack(run.commit, run.files, run.display, PackStatus::interrupted);
        case CommitOutcome::base_changed:
            run_end_changed(run.commit, run.files, run.display);
        case CommitOutcome::index_changed:
            run_end_changed(run.commit, run.files, dos_shown_name(run.files.index_name));
        case CommitOutcome::index_changed_after:
            run_end_index_changed_after(run.commit, run.files,
                                        dos_shown_name(run.files.index_name));
        case CommitOutcome::unfinished:
            run_end_unfinished(
                run.files, run.display,
                "a rename, a folder sync or a look at a file after the commit failed", false);
    }
}

// The end of a committed run: the report, then the commit's last steps: N deletes the backups
// (unless the old base holds damage that may hide a message, or a backup changed after the pack
// read it: they are kept then), and the record becomes the note of the last pack.
[[noreturn]] void end_committed_run(Run& run) {
    // The sizes the commit noted: no question to the disk can give a wrong figure here.
    int64_t reclaimed = run.commit.old_base.size - run.commit.record->new_base.size;
    bool damaged = base_damage_may_hide_messages(run.counters);
    report_completion(run.options, run.counters, reclaimed);
    for (const std::string& line :
         report_index_lines(run.options, run.counters, run.files, index_table_slots(run.index))) {
        console_write_alert(line);
    }
    if (run.options.keep_backups) {
        report_damage_warning(run.counters, run.display);  // with N, the kept backups' line says it
    }
    FolderActed& acted = run.commit.acted;
    run.commit.ended = folder_state_finish_end(run.files, *run.commit.record,
                                               !run.options.keep_backups && !damaged, acted);
    bool ended = *run.commit.ended;
    if (console_output_abandoned()) {
        run_end_packed_unreported(run.display, false);
    }
    if (!ended) {
        run_end_unfinished(run.files, run.display,
                           "the commit record could not be kept as the note of the last pack",
                           false);
    }
    base_prep_say_acted(acted, run.files);
    if (run.commit.old_base.links > 1) {
        console_write_alert(
            "The base has another name, which keeps the base as it was before the pack : " +
            run.display);
    }
    if (!run.options.keep_backups && damaged) {
        run_end_backups_kept(run.files, true, !run.options.no_index,
                             report_damage_reason(run.counters));
    }
    if (acted.base_kept || acted.index_kept) {
        run_end_backups_kept(run.files, acted.base_kept, acted.index_kept,
                             acted.kept_unread ? k_backups_unread
                                               : "another program changed them after the pack "
                                                 "read them");
    }
    run_end(k_exit_success);
}

[[noreturn]] void run_program(const std::vector<std::string>& arguments, Run& run) {
    // A list of bases: each is packed by a run of its own, so this run keeps no records.
    if (StartReading start = start_request(arguments); start.request == StartRequest::each) {
        each_run_main(arguments, start.base_position);
    }
    const std::string& base = start_up(arguments, run);
    if (run.options.undo) {
        if (run.options.dry_run) {
            run_stop("An undo has no dry run; nothing was changed : --undo --dry-run");
        }
        undo_run_main(base, run.options, run.files, run.commit);
    }
    if (run.options.dry_run) {
        dry_run_main(base, run.options, run.tags, run.buffer, run.counters);
    }
    prepare_message_base(base, run.options, run.files, run.index, run.commit, run.display);
    pack_and_commit(run);
    end_committed_run(run);
}

// An error no routine expected: before the commit point the pack is undone and the run ends
// with the run-time error report; after it the packed base stands, and the run ends as one
// whose commit could not be completed.
[[noreturn]] void end_unexpected(Run& run, int error_number, RuntimeLocation location) {
    if (run.commit.committed) {
        run_end_unfinished(run.files, run.display, "an unexpected error followed the commit",
                           run.commit.undo);
    }
    if (run.commit.under_way) {
        run_end_undo_runtime_error(run.commit, run.files, error_number, location);
    }
    run_end_runtime_error(error_number, location);
}

}  // namespace

void ka_vex_main(int argc, char** argv) {
    console_init();
    run_end_install();
    static Run run;  // the run's records, one of each, owned here and passed down
    std::vector<std::string> arguments;
    try {
        arguments.assign(argv + 1, argv + argc);
        run_program(arguments, run);
    } catch (const std::bad_alloc&) {
        end_unexpected(run, k_error_heap_overflow, k_site_out_of_memory);
    } catch (...) {
        end_unexpected(run, k_error_unhandled_exception, k_site_unexpected_exception);
    }
}
