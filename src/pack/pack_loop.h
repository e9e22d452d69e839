// The pass that packs a base: copies the messages that survive the purge rules from the old
// base into the new one, cuts each kept text at the second tag found, builds the new index in
// memory, rewrites the base header and has the new index written.
// Convention: pack_messages returns a PackStatus and never ends the process, also when the
// caller's progress could not be shown; it writes nothing to the screen itself. The helpers
// return their value.
#pragma once

#include "pack/pack_records.h"

// The pass's progress, which the caller shows: dot for every tenth block read, flush before the
// new files are synced (the sync can take a while, and what was shown goes out before it). Each
// returns false when the screen could not take it; a null one shows nothing.
struct PackProgress {
    bool (*dot)() = nullptr;
    bool (*flush)() = nullptr;
};

// Packs files.old_base (positioned at block 2) into files.new_base (holding the copied header).
// index is null when the index is not rewritten. Shows progress through progress; a dot that
// cannot be shown ends the pass (console_failed), a flush that fails ends it so after the syncs.
// failure, when given, receives the failure of the file layer that ended the pass (failed,
// index_not_made, owner_not_kept). Closes both bases when it returns packed; on any other status it
// returns at once and leaves them open as they stand, for the caller to throw away unflushed. With
// options.dry_run only files.old_base is used (new_base need not be open, index should be null):
// the pass reads it, fills the counters as a pack would and closes it when it returns packed,
// writing nothing.
PackStatus pack_messages(const PackOptions& options, const TagList& tags, MessageBuffer& buffer,
                         BaseFiles& files, IndexTable* index, PackCounters& counters,
                         const PackProgress& progress = {}, DosFailure* failure = nullptr);

// Cuts a text at the position: blanks the rest of the 128-byte block that holds it; returns the
// new block count (header included).
size_t cut_text_at(uint8_t* text, size_t text_length, int64_t cut_position);
