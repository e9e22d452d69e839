#include "driver/undo_run.h"

#include "console/console.h"
#include "driver/preflight.h"
#include "driver/settle.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"
#include "safety/base_names.h"

namespace {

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

// A board file that is not the one the last pack (or undo) left: a post or an edit since.
std::string changed_line(const BaseFiles& files, const std::string& shown, bool index) {
    if (index) {
        return "The index changed since the last pack, nothing undone : " +
               dos_shown_name(files.index_name);
    }
    return "The base changed since the last pack (a post would go into the backup), nothing "
           "undone : " +
           shown;
}

std::string backups_line(const BaseFiles& files, const CommitRecord& note) {
    return "The backups are not the files the last pack left, nothing undone : " +
           dos_shown_name(files.backup_name) +
           (note.old_index ? " and " + dos_shown_name(files.index_backup) : "");
}

// The note of the last pack (or undo) and the files it names: the line that refuses the undo,
// or "" when the base, index and backups stand exactly as it left them.
std::string note_refusal(const BaseFiles& files, const std::string& shown, CommitRecord& note) {
    const std::string& note_name = files.note;
    std::string note_shown = base_names_shown_file(shown, note_name, run_end_shown_case());
    DosFailure failure;
    switch (commit_record_read(note_name, note, &failure)) {
        case RecordReading::complete:
            break;
        case RecordReading::none:
            return "No note of the last pack beside the base, nothing undone : " + note_shown;
        case RecordReading::not_record:
            return "Unable to read the note of the last pack, nothing undone : " + note_shown;
        case RecordReading::unreadable:
            // The reason tells the sysop what to do: a note of another user, an I/O error.
            return run_end_unable_line("read the note of the last pack, nothing undone", note_shown,
                                       dos_system_text(failure));
    }
    if (!note.new_base_file) {
        return "The note of the last pack is of an earlier version, which cannot tell every change "
               "to the base; pack again to be able to undo, nothing undone : " +
               note_shown;
    }
    struct Expected {
        const std::string& name;
        FingerprintOf kind;
        const std::optional<FileFingerprint>& fingerprint;
        bool board;  // of the base and index, else of the backups
    };
    std::optional<FileFingerprint> base_ends = note.new_base;
    std::optional<FileFingerprint> backup_ends = note.old_base;
    for (const Expected& expected :
         {Expected{files.base_name, FingerprintOf::ends, base_ends, true},
          Expected{files.index_name, FingerprintOf::whole, note.new_index, true},
          Expected{files.backup_name, FingerprintOf::ends, backup_ends, false},
          Expected{files.backup_name, FingerprintOf::whole, note.old_base_whole, false},
          Expected{files.index_backup, FingerprintOf::whole, note.old_index, false}}) {
        if (!expected.fingerprint) {
            continue;  // the note holds nothing of it (NOINDEX, no whole hash)
        }
        FingerprintLook look =
            fingerprint_match(expected.name, expected.kind, expected.fingerprint);
        if (look.match == FingerprintMatch::unread) {
            return run_end_unable_line("read, nothing undone", dos_shown_name(expected.name),
                                       look.failure);
        }
        if (look.match == FingerprintMatch::holds) {
            continue;
        }
        return expected.board ? changed_line(files, shown, expected.name == files.index_name)
                              : backups_line(files, note);
    }
    return "";
}

// The base and index as the undo identified them, right after the wait for a node's mark, and the
// backups as they stand, against the note: the same files, unwritten since (inode, size,
// modification time). The line that refuses the undo, or "".
std::string identity_refusal(const CommitState& commit, const BaseFiles& files,
                             const std::string& shown, const CommitRecord& note) {
    RecordedFile base = commit_record_file(commit.old_base);
    if (base.inode != note.new_base_file->inode && base.size == note.new_base_file->size &&
        base.modified_ns == note.new_base_file->modified_ns) {
        return "The base is not the file the last pack left (a copy of it, or another file put in "
               "its place), nothing undone : " +
               shown;
    }
    if (base != *note.new_base_file) {
        return changed_line(files, shown, false);
    }
    if (commit.with_index && note.new_index_file &&
        commit_record_file(commit.old_index) != *note.new_index_file) {
        return changed_line(files, shown, true);
    }
    for (const auto& [name, file] : {std::pair{&files.backup_name, &note.old_base_file},
                                     std::pair{&files.index_backup, &note.old_index_file}}) {
        if (!*file || (name == &files.index_backup && !commit.with_index)) {
            continue;
        }
        switch (folder_state_as_recorded(*name, **file)) {
            case AsRecorded::same:
                break;
            case AsRecorded::changed:
                return backups_line(files, note);
            case AsRecorded::unknown:
                return run_end_unable_line("look at, nothing undone", dos_shown_name(*name));
        }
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
    if (auto end = settle_earlier_run(base, options, true)) {
        return end;
    }
    if (!file_exists(base.files.backup_name)) {
        return run_end_stop("No backups to undo : " + base.shown);
    }
    if (std::string refusal = note_refusal(base.files, base.shown, note); !refusal.empty()) {
        return run_end_stop(refusal);
    }
    // A base kept read-only stays as it is: the backups would take its place.
    if (std::string refusal = preflight_read_only(options, base.files, note.new_index.has_value());
        !refusal.empty()) {
        return run_end_stop(refusal);
    }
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
    commit.leaves_unpacked = !note.leaves_unpacked;
    commit.original_damaged = note.original_damaged;  // the mark goes with the unpacked files
    commit.with_index = note.new_index.has_value();
    commit.index_keeps_length = false;
    commit.under_way = true;
    if (!commit_identify_old_files(commit, base.files, base_handle)) {
        return commit_outcome_end(CommitOutcome::failed, base);
    }
    // A post or an edit made while the undo looked at the note or waited for a node's mark:
    // from here on the commit's own checks see any change.
    if (std::string refusal = identity_refusal(commit, base.files, base.shown, note);
        !refusal.empty()) {
        return run_end_stop(refusal);
    }
    if (CommitOutcome outcome = commit_run(commit, base.files);
        outcome != CommitOutcome::committed) {
        return commit_outcome_end(outcome, base);
    }
    // The record becomes the note of this undo, so that --undo again redoes what it undid.
    if (RunEnd end = commit_finish(commit, base.files); end.kind != RunEndKind::done) {
        return end;
    }
    run_end_say_acted(commit.acted, base.files);
    console_write_line(
        what_stands(base.files, base.shown, commit.with_index, note.leaves_unpacked));
    if (console_output_abandoned()) {
        return run_end_of(RunEndKind::unreported);
    }
    return run_end_done();
}
