// The records of one run that the packing engine reads and fills. The driver owns one of each
// and passes them by reference.
// Convention: plain records with their start values; the routine here returns its value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fileio/record_file.h"
#include "pack/base_format.h"

// How the pack went, from the opening of the bases to the new files on stable storage: the one
// outcome of its steps (the opening, the pass, the index) that the driver turns into the run's
// ending. The failure of the file layer that goes with it is given beside it.
enum class PackStatus {
    packed,            // the step went through; at the pass's end the new base (and index) are
                       // complete and on stable storage
    failed,            // a read, write, seek, sync or permission copy failed
    interrupted,       // SIGINT, SIGTERM or SIGHUP arrived; the new files are incomplete
    base_not_opened,   // the base could not be opened for reading
    base_not_made,     // the new base could not be made
    index_not_opened,  // the old index could not be opened
    index_not_made,    // the new index could not be made
    owner_not_kept,    // a new file could not take the old one's owner and group
    console_failed,    // the caller's progress (PackProgress) could not be shown
};

// What the operator asked for on the command line.
struct PackOptions {
    bool skip_killed = false;      // S: drop inactive messages
    bool purge_received = false;   // P: drop received messages, but for the six kept statuses
    bool purge_aged = false;       // D: drop messages older than purge_days
    int32_t purge_days = 0;        // the digits after the D (saturated), 0 for a bare D
    bool keep_backups = true;      // cleared by N: the backups are deleted after the pack
    bool no_index = false;         // NOINDEX: the index is neither needed, moved nor rewritten
    std::string today;             // MM-DD-YY, the reference date of the age rule
    bool limit_messages = false;   // M<count>: at most message_limit messages stay
    int32_t message_limit = 0;     // the digits after the M (saturated)
    bool keep_least = false;       // K<count>: D never brings the kept messages below keep_count
    int32_t keep_count = 0;        // the digits after the K (saturated)
    bool weed_duplicates = false;  // W: a later exact copy of a kept message is dropped
    bool dry_run = false;          // --dry-run: the pass reads the base and writes nothing
    bool undo = false;             // --undo: the last pack's backups are put back
    bool list_dropped = false;     // --list: the pass lists each message it drops, for the report
};

// A message the pass dropped, as --list shows it: its number, the first rule that dropped it, and
// the header's date, from, to and subject fields as they stand in the base (never the password
// field), and for W the message it repeats. Fixed fields, so that a long list costs one
// allocation now and then, not one a field.
struct DroppedMessage {
    int64_t number = 0;
    char rule = ' ';  // 'S', 'P', 'D', 'M' or 'W'
    std::array<char, k_date_length> date{};
    std::array<char, k_name_field_length> from{};
    std::array<char, k_name_field_length> to{};
    std::array<char, k_name_field_length> subject{};
    int64_t repeats = 0;  // for W: the number of the earlier kept message it is a copy of
};
static_assert(sizeof(DroppedMessage) <= 104, "about 100 bytes a dropped message, as README says");

// How many messages each rule dropped (and with --list which), and the damage the pass met.
struct PackCounters {
    uint32_t killed_purged = 0;
    uint32_t received_purged = 0;
    uint32_t aged_purged = 0;
    uint32_t limit_purged = 0;         // the first survivors of S, P and D dropped to meet M
    uint32_t aged_kept_back = 0;       // messages D alone drops that K kept (the last ones)
    uint32_t duplicate_purged = 0;     // later exact copies of a kept message dropped by W
    uint32_t cut_at_tag = 0;           // kept messages whose text was cut at a tag
    uint64_t stray_blocks = 0;         // blocks passed over that belong to no message
    uint64_t counts_over_header = 0;   // messages whose block count runs over a message header
                                       // (each ends before it)
    uint64_t cut_off_messages = 0;     // messages whose block count runs past the end of the base
    uint64_t partial_block_bytes = 0;  // bytes of the old base after its last whole block
    uint64_t new_base_blocks = 0;      // blocks the new base holds (or would hold), header included
    std::vector<DroppedMessage> dropped;  // with --list: the messages dropped, in base order
    uint64_t kept_moved = 0;              // kept messages whose header block the pack changed
    uint64_t kept_without_entry = 0;      // kept messages whose slot lies past the index's end
};

constexpr size_t k_max_tags = 25;
constexpr size_t k_max_tag_length = 25;

// The tags to strip, in file order; tag_count entries are used.
struct TagList {
    std::array<std::string, k_max_tags> tags;
    size_t tag_count = 0;
};

// Records in the window of each base file: 256 KiB, so that the system is called rarely.
constexpr size_t k_base_window_records = 2048;

// Room for the largest message a header can describe: 255 blocks, header included.
constexpr size_t k_message_buffer_blocks = 255;
constexpr size_t k_message_buffer_size = k_message_buffer_blocks * k_block_size;

// The current message: its header in the first block, its text blocks after it.
struct MessageBuffer {
    uint8_t* bytes = nullptr;  // k_message_buffer_size bytes
};

// The new index, built in memory: the old index's byte length, entries of 4 bytes; slot s
// (from 1) is entry s - 1. Bytes past the last whole entry stay zero.
struct IndexTable {
    uint8_t* bytes = nullptr;
    size_t size = 0;  // bytes
};

inline size_t index_table_slots(const IndexTable& table) {
    return table.size / k_index_entry_size;
}

// The files of the base being packed, under the names they have on disk. The new base and index
// are written under temporary names beside the old ones and take the old names only once they
// are complete and on stable storage; the old files then stand under the backup names.
struct BaseFiles {
    std::string base_name;       // the old base; the new base takes its name at the commit
    std::string backup_name;     // the old base's second name, its backup
    std::string index_name;      // the old index; the new index takes its name at the commit
    std::string index_backup;    // the old index's second name; the new index takes its
                                 // length and permissions from it
    std::string new_base_name;   // where the new base is written until the commit
    std::string new_index_name;  // where the new index is written until the commit
    // The rest of the run's names beside the base (safety/base_names.h fills them): the old
    // files' second names before they take the backup names, the commit record, and the note it
    // becomes once the commit is finished.
    std::string backup_link;
    std::string index_link;
    std::string commit_record;
    std::string note;
    RecordFile old_base;  // read only
    RecordFile new_base;
    std::array<uint8_t, k_block_size> base_header{};
};
