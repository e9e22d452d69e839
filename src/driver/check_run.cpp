#include "driver/check_run.h"

#include <vector>

#include "console/console.h"
#include "console/runtime_error.h"
#include "console/utilities.h"
#include "driver/base_prep.h"
#include "driver/base_refusal.h"
#include "driver/report.h"
#include "driver/settle.h"
#include "fileio/dos_file.h"
#include "fileio/file_query.h"
#include "safety/folder_state.h"

namespace {

std::string number_text(uint64_t number) {
    return int_to_text(static_cast<int64_t>(number));
}

std::string message_at(const FindingPlace& place) {
    return "Message " + int_to_text(place.number) + " at block " + number_text(place.block);
}

std::string slot_of(const FindingPlace& place) {
    return "Slot " + number_text(place.slot) + " (message " + int_to_text(place.number) + ")";
}

// The places of a message in the base: blocks of no message, counts, numbers.
std::string base_place_line(const FindingPlace& place) {
    // The fields of a place change their meaning with its kind: other_block is the last stray
    // block in one case, the header run over in another and the end of the base in a third. A new
    // kind has to fill the fields that its sentence reads.
    switch (place.kind) {
        case FindingKind::stray_blocks:
            if (place.block == place.other_block) {
                return "Block " + number_text(place.block) + " belongs to no message";
            }
            return "Blocks " + number_text(place.block) + " to " + number_text(place.other_block) +
                   " belong to no message";
        case FindingKind::count_over_header:
            return message_at(place) + " counts " + number_text(place.count) +
                   " blocks, over the header at block " + number_text(place.other_block) +
                   " (message " + int_to_text(place.other_number) + ")";
        case FindingKind::cut_off:
            return message_at(place) + " counts " + number_text(place.count) +
                   " blocks, the base ends at block " + number_text(place.other_block);
        case FindingKind::partial_block:
            return "The base ends " + number_text(place.count) + " bytes into block " +
                   number_text(place.block);
        case FindingKind::number_not_increasing:
            return message_at(place) + " comes after message " + int_to_text(place.other_number);
        // An empty text means the kind is not one of the base's, which makes check_place_line ask
        // index_place_line.
        default:
            return "";
    }
}

// The places of an index entry, and the remarks.
std::string index_place_line(const FindingPlace& place) {
    switch (place.kind) {
        case FindingKind::entry_elsewhere:
            return slot_of(place) + " points at block " + number_text(place.other_block) +
                   ", the message is at block " + number_text(place.block);
        case FindingKind::message_without_entry:
            // Slot 0 stands for a number below the first one the index covers, so there is no slot
            // to name. With any other slot number the slot exists but holds no entry for the
            // message.
            if (place.slot == 0) {
                return message_at(place) + " has no slot, its number is below the first one's";
            }
            return message_at(place) + " has no entry in slot " + number_text(place.slot);
        case FindingKind::entry_without_message:
            return slot_of(place) + " points at block " + number_text(place.other_block) +
                   ", no message has that number";
        case FindingKind::past_index_end:
            return message_at(place) + " needs slot " + number_text(place.slot) +
                   ", the index has " + number_text(place.count);
        case FindingKind::entry_sign:
            return "Note: " + slot_of(place) + (place.negative ? " is negative" : " is positive") +
                   (place.negative ? ", the message is active" : ", the message is killed");
        case FindingKind::header_high:
        case FindingKind::header_low:
        case FindingKind::header_count: {
            // The three header kinds share one sentence: other_number is what the header says and
            // count what a pack would write. A header low number of 5 where a pack writes 1 shows
            // both figures.
            std::string field = place.kind == FindingKind::header_high  ? "high number"
                                : place.kind == FindingKind::header_low ? "low number"
                                                                        : "message count";
            return "Note: the header's " + field + " is " + int_to_text(place.other_number) +
                   ", a pack writes " + number_text(place.count);
        }
        default:
            return "";
    }
}

// The counts, in the report's columns: the messages, then each kind of damage (of the index
// only when it was checked).
void show_counts(const BaseCheck& check) {
    console_write_line(report_column("Messages", static_cast<int64_t>(check.messages)));
    console_write_line(report_column("Active Messages", static_cast<int64_t>(check.active)));
    console_write_line(
        report_column("Killed Messages", static_cast<int64_t>(check.messages - check.active)));
    for (size_t kind = 0; kind < static_cast<size_t>(k_first_remark); ++kind) {
        auto finding = static_cast<FindingKind>(kind);
        if (finding >= FindingKind::entry_elsewhere && !check.index_checked) {
            continue;
        }
        console_write_line(
            report_column(report_damage_label(finding), static_cast<int64_t>(check.counts[kind])));
    }
}

// The places of the kinds from first to last, grouped by kind, with a line for those not shown;
// an empty line after them when there were any.
void show_places(const BaseCheck& check, size_t first, size_t last) {
    bool any = false;
    // The list of places is walked once for each kind, which groups the lines by kind and keeps
    // the order of the list within a group.
    for (size_t kind = first; kind < last; ++kind) {
        for (const FindingPlace& place : check.places) {
            if (static_cast<size_t>(place.kind) == kind) {
                console_write_line(check_place_line(place));
                any = true;
            }
        }
        // places_found counts all finds of the kind, while the list holds at most k_places_kept of
        // them. With 10 kept and 13 found, the line says "and 3 more of these".
        if (check.places_found[kind] > k_places_kept) {
            console_write_line("  and " + number_text(check.places_found[kind] - k_places_kept) +
                               " more of these");
        }
    }
    if (any) {
        console_new_lines(1);
    }
}

// The folder and files a check needs: the lock, no leftovers of a cut-off run, the base (or its
// backup) and its index. The ending of a check that cannot be made, or none.
std::optional<RunEnd> before_the_check(const std::string& typed_path, const PackOptions& options,
                                       RunBase& base, bool backup) {
    // The lock is the base's also for its backups: a pack or an undo gives them new files.
    int handle = -1;
    if (auto end = settle_find_and_lock(
            backup ? typed_path.substr(0, typed_path.size() - k_backup_extension.size())
                   : typed_path,
            base, handle, DosLockMode::shared)) {
        return end;
    }
    // A base's backup set aside by a pack has its index backup beside it, under the pair's name.
    if (std::optional<std::string> index = base_set_aside_index(base.files.base_name)) {
        base.files.index_name = *index;
        // Shown as the base is, its .BAK becoming .BDX.
        std::string shown = base.shown;
        size_t bak = upper_cased(shown).rfind(".BAK.KA-VEX-KEPT");
        if (bak != std::string::npos) {
            shown.replace(bak, 4, shown[bak + 1] == 'B' ? ".BDX" : ".bdx");
        }
        dos_set_shown_name(*index, shown);
    }
    const BaseFiles& files = base.files;
    if (std::string line = base_refusal_extension(base.shown); !backup && !line.empty()) {
        return run_end_stop(line);
    }
    // Under the lock no run is under way: what a run left is from one that was cut short, and
    // its files do not match until a run finishes or clears what it left.
    if (std::vector<std::string> leftovers = folder_state_leftovers(files); !leftovers.empty()) {
        return run_end_stop(
            "Left by an earlier run that was cut short, not checked; run ka-vex on the base "
            "to finish it : " +
            folder_state_names_text(leftovers));
    }
    if (backup && !file_exists(files.backup_name)) {
        return run_end_stop(run_end_unable_line("find", dos_shown_name(files.backup_name)));
    }
    return base_prep_index_present(options, backup ? files.index_backup : files.index_name);
}

// The lines of a check that was made, and its ending.
RunEnd show_check(const BaseCheck& check, const std::string& shown) {
    console_new_lines(2);
    if (!check.header_present) {
        return run_end_done(k_exit_damage_found, "Message base has no header : " + shown);
    }
    show_counts(check);
    console_new_lines(1);
    show_places(check, 0, static_cast<size_t>(k_first_remark));
    show_places(check, static_cast<size_t>(k_first_remark), k_finding_kinds);
    if (base_check_damaged(check)) {
        return run_end_done(k_exit_damage_found, "Damage found : " + shown);
    }
    return run_end_done(k_exit_success, "Sound, no damage found : " + shown);
}

}  // namespace

std::string check_place_line(const FindingPlace& place) {
    std::string line = base_place_line(place);
    return line.empty() ? index_place_line(place) : line;
}

RunEnd check_run_main(const std::string& typed_path, const PackOptions& options, RunBase& base) {
    if (options.undo || options.dry_run) {
        return run_end_stop(std::string(k_check_usage_line) + " : " +
                            (options.undo ? "--undo" : "--dry-run"));
    }
    bool backup = check_names_backup(typed_path);
    if (auto end = before_the_check(typed_path, options, base, backup)) {
        return *end;
    }
    const BaseFiles& files = base.files;
    const std::string& base_name = backup ? files.backup_name : files.base_name;
    const std::string& index_name = backup ? files.index_backup : files.index_name;
    std::string shown = backup ? dos_shown_name(base_name) : base.shown;
    std::string index_shown = dos_shown_name(index_name);
    console_write("Checking : " + shown);
    if (auto lost = run_end_if_screen_lost()) {
        return *lost;
    }
    BaseCheck check;
    switch (base_check_run(base_name, options.no_index ? "" : index_name, check)) {
        case CheckResult::checked:
            return show_check(check, shown);
        case CheckResult::base_unreadable:
            return run_end_stop(run_end_unable_line("read", shown, check.failure));
        case CheckResult::index_unreadable:
            return run_end_stop(run_end_unable_line("read", index_shown, check.failure));
        case CheckResult::interrupted:
            console_new_lines(1);
            return run_end_interrupted();
    }
    return run_end_done();
}

bool check_names_backup(const std::string& typed_path) {
    size_t slash = typed_path.rfind('/');
    std::string_view name =
        std::string_view(typed_path).substr(slash == std::string::npos ? 0 : slash + 1);
    return name.size() > k_backup_extension.size() &&
           equal_ignoring_case(name.substr(name.size() - k_backup_extension.size()),
                               k_backup_extension);
}
