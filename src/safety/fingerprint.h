// A file's fingerprint: its size and a 64-bit hash of its bytes (multiply and fold, eight bytes
// at a time), of all of them for an index, of the first and last 64 KiB for a base (two bases a
// pack can leave never share those unless they are the same: every change a pack makes shortens
// the base or rewrites its header, and its last message lies within its last 64 KiB). Only the
// deletion of a backup asks for more than that: it needs the hash of the whole old base, which a
// run with N takes before its commit.
// Convention: the routines return their result, nullopt or false for a file that cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fileio/dos_file.h"

struct FileFingerprint {
    int64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const FileFingerprint&) const = default;
};

// What of a file a fingerprint hashes: the two ends of a base, or every byte.
enum class FingerprintOf { ends, whole };

// The fingerprint of the ordinary file under the name, read without following a link; nullopt
// when there is none, or it cannot be read (failure, when given, then says why: for no ordinary
// file there, ENOENT).
std::optional<FileFingerprint> fingerprint_take(const std::string& name, FingerprintOf kind,
                                                DosFailure* failure = nullptr);
// Whether the name holds an ordinary file of a fingerprint.
enum class FingerprintMatch {
    holds,
    differs,  // no fingerprint to match, no ordinary file there, or another one
    unread,   // the system gave no answer for the name, or the file could not be read
};
struct FingerprintLook {
    FingerprintMatch match = FingerprintMatch::differs;
    DosFailure failure;  // why, when unread
};
FingerprintLook fingerprint_match(const std::string& name, FingerprintOf kind,
                                  const std::optional<FileFingerprint>& fingerprint);
