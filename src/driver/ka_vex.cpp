#include "driver/ka_vex.h"

#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/runtime_error.h"
#include "driver/base_prep.h"
#include "driver/check_run.h"
#include "driver/child_run.h"
#include "driver/command_line.h"
#include "driver/dry_run.h"
#include "driver/each_run.h"
#include "driver/preflight.h"
#include "driver/report.h"
#include "driver/run_end.h"
#include "driver/settle.h"
#include "driver/tag_list.h"
#include "driver/undo_run.h"
#include "fileio/dos_file.h"
#include "fileio/dos_memory.h"
#include "fileio/file_query.h"
#include "pack/base_check.h"
#include "pack/pack_loop.h"
#include "safety/base_names.h"
#include "safety/commit.h"
#include "safety/folder_state.h"

namespace {

// The state of the run, one piece of each.
struct Run {
    PackOptions options;
    TagList tags;
    MessageBuffer buffer;
    RunBase base;
    IndexTable index;
    PackCounters counters;
    bool in_list = false;  // a run of one base of a list, which the list started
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

// The tags file as the run needs it: none for a check or an undo, else loaded; a stop with its
// line when the file is missing or cannot be read.
std::optional<RunEnd> load_tags(StartRequest request, TagList& tags, TagsFileReading& tags_file) {
    tags_file = {.result = TagsFileResult::loaded, .name_on_disk = {}, .scan = {}, .failure = {}};
    if (request == StartRequest::check || request == StartRequest::undo) {
        return std::nullopt;
    }
    tags_file = load_tags_file(tags);
    switch (tags_file.result) {
        case TagsFileResult::loaded:
            return std::nullopt;
        case TagsFileResult::missing:
            return run_end_stop(tags_missing_line());
        case TagsFileResult::unreadable:
            return run_end_stop(
                run_end_unable_line("read", std::string(k_tags_file), tags_file.failure));
    }
    return std::nullopt;
}

// The ending of a command line whose options stop the run, or none.
std::optional<RunEnd> options_refusal(const OptionsReading& reading) {
    switch (reading.result) {
        case OptionResult::accepted:
        case OptionResult::ignored:  // read_options lists these and goes on
            return std::nullopt;
        case OptionResult::bad_days:
            return run_end_of(RunEndKind::stopped_mid_line, "Error in Purge Days Specification");
        case OptionResult::days_apart:
            return run_end_stop("Error in Purge Days Specification : " + reading.word);
        case OptionResult::unknown_dash:
            return run_end_stop("Unknown option : " + reading.word);
        case OptionResult::keep_over_limit:
            return run_end_stop(std::string(k_keep_over_limit_text) + " : " + reading.word);
    }
    return std::nullopt;
}

// The start-up phase, step by step: banner, usage or help, tags, options, colour. The ending
// of a run that ends here (a version, help or usage screen, a refused command line), or none.
std::optional<RunEnd> start_up(std::span<const std::string> arguments, const StartReading& start,
                               Run& run) {
    if (start.quiet) {
        bool base_given = start.request == StartRequest::pack ||
                          start.request == StartRequest::check ||
                          start.request == StartRequest::undo;
        std::string base = base_given ? arguments[start.base_position] : "";
        console_set_quiet(base.empty() ? "ka-vex: " : "ka-vex: " + base + ": ");
    }
    if (start.request == StartRequest::version) {
        show_version();
        return run_end_done();
    }
    show_banner(start_clears_screen(start.request));
    if (start.request == StartRequest::usage) {
        show_usage();
        return run_end_done(k_exit_stop);
    }
    if (start.request == StartRequest::help) {
        show_help();
        return run_end_done();
    }
    if (auto lost = run_end_if_screen_lost()) {
        return lost;
    }
    TagsFileReading tags_file;
    if (auto stop = load_tags(start.request, run.tags, tags_file)) {
        return stop;
    }
    OptionsReading reading = read_options(arguments, start.base_position, run.options);
    if (auto stop = options_refusal(reading)) {
        return stop;
    }
    if (std::string line = base_path_refusal(arguments[start.base_position]); !line.empty()) {
        return run_end_stop(line);
    }
    console_set_attribute(k_text_attribute);
    warn_before_the_pack(reading, tags_file);
    return run_end_if_screen_lost();
}

// A pack that found no damage that may hide a message and whose new base and index are the old
// ones byte for byte (nothing dropped, nothing cut, the header as it was) changes nothing.
bool pack_changed_nothing(const Run& run) {
    const BaseFiles& files = run.base.files;
    const PackCounters& counters = run.counters;
    // A message dropped or cut changes the base: no need to read both files to know.
    if (uint64_t{counters.killed_purged} + counters.received_purged + counters.aged_purged +
            counters.limit_purged + counters.duplicate_purged + counters.cut_at_tag !=
        0) {
        return false;
    }
    return !base_damage_may_hide_messages(counters) &&
           file_contents_equal(files.new_base_name, files.base_name) &&
           (run.options.no_index || file_contents_equal(files.new_index_name, files.index_name));
}

// The end of a pack that changed nothing: nothing is committed, so the base, the index, the
// backups and the note stay as they were, times and all (N deletes only what the last pack's N
// left undone); the run's own files go, and the report is shown with one line after it that
// says so.
RunEnd end_unchanged_run(Run& run) {
    RunBase& base = run.base;
    CommitState& commit = base.commit;
    bool cleared = commit_roll_back(commit, base.files).done;
    commit.under_way = false;
    const BaseFiles& files = base.files;
    // N finishes what the last pack's N left undone; a note whose backups are gone (N deleted
    // them, the run that did so cut short before it deleted the note) puts back nothing: a pack
    // that leaves no backups leaves no note.
    if (!run.options.keep_backups) {
        folder_state_finish_earlier_n(files, commit.acted);
    }
    bool backups = file_exists(files.backup_name) || file_exists(files.index_backup);
    if (!backups && file_exists(files.note)) {
        dos_delete(files.note);
    }
    report_completion(run.options, run.counters, 0);
    for (const std::string& line :
         report_index_lines(run.options, run.counters, base.files, index_table_slots(run.index))) {
        console_write_alert(line);
    }
    run_end_say_acted(commit.acted, base.files);
    if (!cleared) {
        console_write_alert(
            "The files of this run are left beside the base; the next run deletes them : " +
            base.shown);
    }
    return run_end_done(k_exit_success,
                        backups
                            ? "Nothing changed: the base, its index and the backups stay as they "
                              "were : " +
                                  base.shown
                            : "Nothing changed: the base and its index stay as they were, and no "
                              "backups were made : " +
                                  base.shown);
}

// The pack and its commit. A pack that does not complete ends the run, rolled back before its
// commit point; once committed, a signal no longer ends the run: the report and the backups'
// deletion follow (none is returned then).
std::optional<RunEnd> pack_and_commit(Run& run) {
    RunBase& base = run.base;
    DosFailure failure;
    PackStatus status = pack_messages(run.options, run.tags, run.buffer, base.files,
                                      run.options.no_index ? nullptr : &run.index, run.counters,
                                      base_prep_progress(), &failure);
    if (status == PackStatus::packed && runtime_signal_pending() != 0) {
        status = PackStatus::interrupted;
    }
    if (status != PackStatus::packed) {
        return pack_status_end(status, base, failure);
    }
    if (pack_changed_nothing(run)) {
        return end_unchanged_run(run);
    }
    // The whole old base is hashed for a later run's N only when this run's N could delete it.
    // The old files of a pack that found damage that may hide a message are its damaged original:
    // the record says so, and no later run replaces or deletes them.
    base.commit.original_damaged = base_damage_may_hide_messages(run.counters);
    base.commit.delete_backups = !run.options.keep_backups && !base.commit.original_damaged;
    base.commit.take_whole_hash = base.commit.delete_backups;
    CommitOutcome outcome = commit_run(base.commit, base.files);
    if (outcome == CommitOutcome::committed) {
        return std::nullopt;
    }
    return commit_outcome_end(outcome, base);
}

// The end of a committed run: the report, then the commit's last steps: N deletes the backups
// (unless the old base holds damage that may hide a message, or a backup changed after the pack
// read it: they are kept then), and the record becomes the note of the last pack.
RunEnd end_committed_run(Run& run) {
    RunBase& base = run.base;
    CommitState& commit = base.commit;
    // The sizes of the files the commit identified: no question to the disk can give a wrong figure
    // here.
    int64_t reclaimed = commit.old_base.size - commit.record->new_base.size;
    bool damaged = base_damage_may_hide_messages(run.counters);
    report_completion(run.options, run.counters, reclaimed);
    for (const std::string& line :
         report_index_lines(run.options, run.counters, base.files, index_table_slots(run.index))) {
        console_write_alert(line);
    }
    if (run.options.keep_backups) {
        report_damage_warning(run.counters,
                              base.shown);  // with N, the kept backups' line says it
    }
    if (RunEnd end = commit_finish(commit, base.files); end.kind != RunEndKind::done) {
        return end;
    }
    run_end_say_acted(commit.acted, base.files);
    if (commit.old_base.links > 1) {
        std::optional<std::string> other = base_other_name(base.files, commit.old_base.inode);
        console_write_alert(
            other ? "The base has another name, which keeps the base as it was before the pack : " +
                        *other
                  : "The base has another name outside its folder, which keeps the base as it was "
                    "before the pack : " +
                        base.shown);
    }
    // Damage that may hide a message ends the run with a code of its own, whatever the words:
    // the old files stay as the backups, also with N, which says so in its own line.
    if (damaged) {
        if (!run.options.keep_backups) {
            console_write_alert(run_end_backups_kept_line(base.files, true, !run.options.no_index,
                                                          report_damage_reason(run.counters)));
        }
        return run_end_done(k_exit_damage_kept);
    }
    return commit_kept_backups_end(commit.acted, base.files,
                                   "another program changed them after the pack read them");
}

RunEnd run_program(const std::vector<std::string>& arguments, Run& run) {
    StartReading start = start_request(arguments);
    // A list of bases: each is packed by a run of its own, in a process of its own that enters
    // the program here again, so this run keeps no state of a base.
    if (start.request == StartRequest::each) {
        return each_run_main(arguments, start.base_position, ka_vex_list_base_main);
    }
    if (auto end = start_up(arguments, start, run)) {
        return *end;
    }
    const std::string& typed = arguments[start.base_position];
    if (start.request == StartRequest::check) {
        return check_run_main(typed, run.options, run.base);
    }
    if (run.options.undo) {
        if (run.options.dry_run) {
            return run_end_stop("An undo has no dry run; nothing was changed : --undo --dry-run");
        }
        return undo_run_main(typed, run.options, run.base);
    }
    dos_getmem(run.buffer.bytes, k_message_buffer_size);
    if (run.options.dry_run) {
        return dry_run_main(typed, run.options, run.tags, run.buffer, run.base, run.counters,
                            !run.in_list);
    }
    if (auto end = prepare_message_base(typed, run.options, run.base, run.index)) {
        return *end;
    }
    if (auto end = pack_and_commit(run)) {
        return *end;
    }
    return end_committed_run(run);
}

// An error no routine expected: before the commit point the pack is rolled back and the run
// ends with the error's own ending; after it the packed base stands, and the run ends as one
// whose commit could not be completed.
RunEnd end_unexpected(const Run& run, const RunEnd& before_commit, const char* what) {
    if (run.base.commit.committed) {
        return run_end_unfinished(what);
    }
    return before_commit;
}

// The entry sequence, for a run alone or for the run of one base of a list.
void enter_program(int argc, char** argv, bool in_list) {
    console_init();
    if (in_list && child_run_output_piped()) {
        console_join_error_lines();  // the list parts them again, in the order written
    }
    static Run run;  // the run's state, one of each, owned here and passed down
    run.in_list = in_list;
    run_end_install(run.base);
    RunEnd end;
    try {
        std::vector<std::string> arguments(argv + 1, argv + argc);
        end = run_program(arguments, run);
    } catch (const std::bad_alloc&) {
        // Before the commit point the run is rolled back and ends as dos_getmem ends it.
        std::string line = run.base.shown.empty()
                               ? "Not enough memory, nothing was changed"
                               : "Not enough memory, base left as it was : " + run.base.shown;
        end = end_unexpected(run, run_end_of(RunEndKind::no_memory, line),
                             "memory ran out after the commit");
    } catch (...) {
        end = end_unexpected(
            run, run_end_runtime_error(k_error_unhandled_exception, k_site_unexpected_exception),
            "an unexpected error followed the commit");
    }
    run_end(end, run.base);
}

}  // namespace

void ka_vex_main(int argc, char** argv) {
    enter_program(argc, argv, false);
}

void ka_vex_list_base_main(int argc, char** argv) {
    enter_program(argc, argv, true);
}
