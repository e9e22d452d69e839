// The commit record: a small text file that a run writes, and puts on stable storage, just
// before its commit, and keeps as the note of the last pack as the last thing it does. It tells the
// files of the run by their contents: the new base and index it made, and the old ones it read. A
// run that finds a complete record knows that the earlier run got as far as its commit, and which
// file is which, whatever names the files stand under now (and whether or not they are the same
// inodes, as after a restore from a copy); one that finds anything else under the record's name
// knows that the earlier run never began its commit.
//
// A file is told by its fingerprint (fingerprint.h).
//
// Format, one field per line, numbers in decimal, lines ending in LF:
//   ka-vex: note of the last pack, for --undo (under a temporary name: the commit record of
//     a run cut short), format 5          one line; "the last undo" for the run of --undo
//   run pack                   or "run undo" (the run of --undo)
//   new-base SIZE HASH
//   new-index SIZE HASH        or "new-index none" (NOINDEX)
//   old-base SIZE HASH
//   old-base-whole SIZE HASH   or "old-base-whole none" (not taken without N)
//   old-index SIZE HASH        or "old-index none"
//   old-base-file INODE SIZE MODIFIED_NS
//   old-index-file INODE SIZE MODIFIED_NS   or "old-index-file none"
//   new-base-file INODE SIZE MODIFIED_NS
//   new-index-file INODE SIZE MODIFIED_NS   or "new-index-file none"
//   leaves packed              or "leaves unpacked": what the base is once this run is done
//   original damaged           or "original sound": whether the unpacked files hold damage that
//                              may hide a message (no later run replaces or deletes them)
//   end
// The first line says what the file is under either name, since the record becomes the note by
// a rename alone. Records of format 4 (the same lines without the damage line, after the first
// line "ka-vex: commit record of a run cut short, format 4"), 3 (without the new files' lines and
// the last field) and 2 (without the old files' lines either) are read too: a run finishes them,
// --undo refuses formats 3 and 2. Once the commit is finished the record is kept as the note of the
// last pack, for
// --undo (BASE.ka-vex-undo), with the owner and group of the base, so that its owner can undo a
// pack that root ran. Convention: the routines return their result and write nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <cstdint>

#include "fileio/file_query.h"
#include "safety/fingerprint.h"

// The file itself, as the run read it: what an exchange must find under the temporary name.
// Its change time and links are left out (the run's own names change them).
struct RecordedFile {
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const RecordedFile&) const = default;
};
// The recorded part of an identity.
RecordedFile commit_record_file(const FileIdentity& identity);

struct CommitRecord {
    bool undo = false;                              // made by the run of --undo, not a pack
    FileFingerprint new_base;                       // the ends of the new base
    std::optional<FileFingerprint> new_index;       // none when the index is not rewritten
    FileFingerprint old_base;                       // the ends of the old base
    std::optional<FileFingerprint> old_base_whole;  // every byte of it, taken only with N
    std::optional<FileFingerprint> old_index;
    std::optional<RecordedFile> old_base_file;   // none in a record of format 2
    std::optional<RecordedFile> old_index_file;  // none without the index, or in format 2
    std::optional<RecordedFile> new_base_file;   // none before format 4
    std::optional<RecordedFile> new_index_file;  // none without the index, or before format 4
    // The base stands unpacked once this run is done: an undo of a pack (or of a redo); a pack
    // and a redo leave it packed. The line of the next --undo follows it.
    bool leaves_unpacked = false;
    // The unpacked files of this run (the backups once it is done, or the base when it leaves it
    // unpacked) are the original of a pack that found damage that may hide a message: a later
    // run sets them aside rather than replace or delete them.
    bool original_damaged = false;
};

// Writes the record as a new file under the name (never over anything), readable and writable
// by its owner alone, gives it the owner and group of the file owner_model names (none given:
// this user's), and puts it on stable storage. False when a step failed (failure, when given,
// says which); a file left half made is then the caller's to delete.
bool commit_record_write(const std::string& name, const CommitRecord& record,
                         DosFailure* failure = nullptr, std::string_view owner_model = {});

enum class RecordReading {
    complete,    // a whole record, in the record
    none,        // nothing under the name
    not_record,  // something else stands there: junk, a torn record, a link, a fifo
    unreadable,  // an ordinary file that could not be read
};

// Reads the record under the name (only an ordinary file is opened, never through a link).
// failure, when given, receives why a record was unreadable.
RecordReading commit_record_read(const std::string& name, CommitRecord& record,
                                 DosFailure* failure = nullptr);
