/*
 * Exchanges the base, and the index when the note records one, with the backups of the last run,
 * using the same commit steps as a pack. Every check comes before the commit: the lock, the
 * leftovers of an earlier run, the backup's presence, the fingerprints in the note, then the
 * board's mark. The note read during those checks also decides later whether the index takes part
 * and whether the closing line says undone or redone. Each step that cannot go on returns its own
 * ending, and the steps after it do not run.
 */
#include "safety/undo_run.h"

#include "console/console.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"
#include "safety/base_names.h"
#include "safety/settle.h"

namespace {

// The closing line, which names the file now under each name. The index and its backup are named
// as exchanged only with with_index; otherwise the line says the index was left as it is.
std::string what_stands(const BaseFiles& files, const std::string& shown, bool with_index,
                        bool redone) {
    std::string index = dos_shown_name(files.index_name);
    std::string backup = dos_shown_name(files.backup_name);
    std::string index_backup = dos_shown_name(files.index_backup);
    if (redone) {
        if (with_index) {
            return "Redone: the pack stands again as " + shown + " and " + index +
                   ", the files it replaced as " + backup + " and " + index_backup +
                   "; --undo again undoes it : " + shown;
        }
        return "Redone: the pack stands again as " + shown + ", the base it replaced as " + backup +
               ", the index is left as it is; --undo again undoes it : " + shown;
    }
    if (with_index) {
        return "Undone: the backups stand as " + shown + " and " + index +
               ", the files they replaced as " + backup + " and " + index_backup +
               "; --undo again puts them back : " + shown;
    }
    return "Undone: the backup stands as " + shown + ", the base it replaced as " + backup +
           ", the index is left as it is; --undo again puts them back : " + shown;
}

// The note of the last pack (or undo) and the files it names: the line that refuses the undo,
// or "" when the base, index and backups stand exactly as it left them.
std::string note_refusal(const BaseFiles& files, const std::string& shown, CommitRecord& note) {
    std::string note_name = base_undo_note_name(files);
    std::string note_shown = base_names_shown_file(shown, note_name);
    switch (commit_record_read(note_name, note)) {
        case RecordReading::complete:
            break;
        case RecordReading::none:
            return "No note of the last pack beside the base, nothing undone : " + note_shown;
        case RecordReading::not_record:
        case RecordReading::unreadable:
            return "Unable to read the note of the last pack, nothing undone : " + note_shown;
    }
    struct Expected {
        const std::string& name;
        FingerprintOf kind;
        const std::optional<FileFingerprint>& fingerprint;
        bool board;  // of the base and index, else of the backups
    };
    // Expected holds references, so these optionals are locals that outlive the loop.
    std::optional<FileFingerprint> base_ends = note.new_base;
    std::optional<FileFingerprint> backup_ends = note.old_base;
    // The first row that fails decides the line, so the order matters: if both the base and its
    // backup changed, the user is told about the base. The base's backup has two rows, its ends
    // and, when the note holds one, its whole hash.
    for (const Expected& expected :
         {Expected{files.base_name, FingerprintOf::ends, base_ends, true},
          Expected{files.index_name, FingerprintOf::whole, note.new_index, true},
          Expected{files.backup_name, FingerprintOf::ends, backup_ends, false},
          Expected{files.backup_name, FingerprintOf::whole, note.old_base_whole, false},
          Expected{files.index_backup, FingerprintOf::whole, note.old_index, false}}) {
        if (!expected.fingerprint) {
            continue;  // nothing noted of it (NOINDEX, no whole hash)
        }
        FingerprintLook look =
            fingerprint_match(expected.name, expected.kind, expected.fingerprint);
        // A file that cannot be read is no proof of a change, so it gets a line of its own with
        // the system's reason.
        if (look.match == FingerprintMatch::unread) {
            return run_end_unable_line("read, nothing undone", dos_shown_name(expected.name),
                                       look.failure);
        }
        if (look.match == FingerprintMatch::holds) {
            continue;
        }
        if (expected.board) {
            return "The base changed since the last pack (a post would go into the backup), "
                   "nothing undone : " +
                   shown;
        }
        // One line serves all the backup rows: a mismatch in the index's backup alone still names
        // the base's backup first.
        return "The backups are not the files the last pack left, nothing undone : " +
               dos_shown_name(files.backup_name) +
               (note.old_index ? " and " + dos_shown_name(files.index_backup) : "");
    }
    return "";
}

}  // namespace

namespace {

// The steps before the swap: the lock, an earlier run's leftovers, the backups and the note, the
// board's mark. The ending of an undo that cannot go on, or none.
std::optional<RunEnd> before_the_undo(const std::string& typed_path, const PackOptions& options,
                                      RunBase& base, CommitRecord& note, int& base_handle) {
    if (auto end = settle_find_and_lock(typed_path, base, base_handle)) {
        return end;
    }
    // Must precede the checks below: finishing a cut-off pack gives the old files the backup names
    // and turns its record into the note, and those checks read both.
    if (auto end = settle_earlier_run(base, options, true)) {
        return end;
    }
    // Asked before the note is read, so a base without a backup gets this line and not the one
    // about a missing note.
    if (!file_exists(base.files.backup_name)) {
        return run_end_stop("No backups to undo : " + base.shown);
    }
    // Also fills the caller's note, which undo_run_main relies on once this returns no ending.
    if (std::string refusal = note_refusal(base.files, base.shown, note); !refusal.empty()) {
        return run_end_stop(refusal);
    }
    // Comes last, so an undo that is refused anyway does not wait for the mark first.
    return settle_wait_while_marked(base);
}

}  // namespace

RunEnd undo_run_main(const std::string& typed_path, const PackOptions& options, RunBase& base) {
    CommitRecord note;
    int base_handle = -1;
    if (auto end = before_the_undo(typed_path, options, base, note, base_handle)) {
        return *end;
    }
    CommitState& commit = base.commit;
    commit.undo = true;
    // A note without a new index comes from a run that left the index alone, so this undo leaves
    // it alone too.
    commit.with_index = note.new_index.has_value();
    commit.index_keeps_length = false;
    commit.under_way = true;
    // The old files here are those now under the board's names, which the undo is about to
    // replace. Noting them comes before commit_run, so a failure ends the run before the exchange.
    if (commit_note_old_files(commit, base.files, base_handle) != OldFilesNoted::noted) {
        return commit_outcome_end(CommitOutcome::failed, base);
    }
    if (CommitOutcome outcome = commit_run(commit, base.files);
        outcome != CommitOutcome::committed) {
        return commit_outcome_end(outcome, base);
    }
    // The record becomes the note of this undo, so that --undo again redoes what it undid.
    if (RunEnd end = commit_finish(commit, base.files); end.kind != RunEndKind::done) {
        return end;
    }
    settle_say_acted(commit.acted, base.files);
    // note is still the one read at the start, so its undo flag tells of the run being reversed:
    // after a pack it is false and the line says Undone, after an undo it is true and the line
    // says Redone.
    console_write_line(what_stands(base.files, base.shown, commit.with_index, note.undo));
    // The undo is already complete here; this ending only tells that its lines could not be shown.
    if (console_output_abandoned()) {
        return run_end_of(RunEndKind::unreported);
    }
    return run_end_done();
}
