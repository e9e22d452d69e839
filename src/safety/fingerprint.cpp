#include "safety/fingerprint.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fileio/dos_file.h"
#include "fileio/file_query.h"

namespace {

constexpr size_t k_base_sample = 65536;  // bytes hashed at each end of a base
constexpr size_t k_hash_chunk = 65536;
constexpr uint64_t k_hash_start = 14695981039346656037ull;
constexpr uint64_t k_hash_multiplier = 0x9E3779B97F4A7C15ull;

// Mixes the bytes into the hash eight at a time (the last few one at a time): each word is
// xored in, multiplied by an odd constant and folded, so that every byte moves every bit.
void hash_bytes(uint64_t& hash, const char* bytes, size_t count) {
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= count; i += sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + i, sizeof word);
        hash = (hash ^ word) * k_hash_multiplier;
        hash ^= hash >> 29;
    }
    for (; i < count; ++i) {
        hash = (hash ^ static_cast<uint8_t>(bytes[i])) * k_hash_multiplier;
        hash ^= hash >> 29;
    }
}

// Hashes count bytes of the file from offset on; false when they cannot all be read.
bool hash_range(int handle, int64_t offset, int64_t count, uint64_t& hash, DosFailure& failure) {
    std::vector<char> chunk(k_hash_chunk);
    if (dos_seek(handle, offset, k_seek_from_start, &failure) < 0) {
        return false;
    }
    while (count > 0) {
        size_t wanted = static_cast<size_t>(std::min<int64_t>(count, k_hash_chunk));
        int64_t got = dos_read(handle, chunk.data(), wanted, &failure);
        if (got != static_cast<int64_t>(wanted)) {
            if (got >= 0) {
                failure = dos_failure_of(DosOperation::read, EIO, failure.name);  // cut short
            }
            return false;
        }
        hash_bytes(hash, chunk.data(), wanted);
        count -= static_cast<int64_t>(wanted);
    }
    return true;
}

}  // namespace

std::optional<FileFingerprint> fingerprint_take(const std::string& name, FingerprintOf kind,
                                                DosFailure* failure) {
    DosFailure failed;
    std::optional<FileFingerprint> taken;
    FileIdentity identity;
    FileLook look = file_look(name, identity, &failed);
    if (look != FileLook::found || !identity.regular) {
        if (look != FileLook::failed) {
            failed = dos_failure_of(DosOperation::look, ENOENT, name);
        }
    } else if (int handle = dos_open_no_link(name, &failed); handle != -1) {
        // The size is the open file's own, so that the hash and the size are of one file.
        FileIdentity opened;
        if (!file_identity_of_handle(handle, opened, &failed)) {
            failed.name = dos_shown_name(name);
        } else if (opened.inode != identity.inode) {
            failed = dos_failure_of(DosOperation::open, ENOENT, name);  // another file now
        } else {
            FileFingerprint fingerprint{.size = opened.size, .hash = k_hash_start};
            auto sample = static_cast<int64_t>(k_base_sample);
            bool whole = kind == FingerprintOf::whole || fingerprint.size <= 2 * sample;
            bool read = whole ? hash_range(handle, 0, fingerprint.size, fingerprint.hash, failed)
                              : hash_range(handle, 0, sample, fingerprint.hash, failed) &&
                                    hash_range(handle, fingerprint.size - sample, sample,
                                               fingerprint.hash, failed);
            if (read) {
                taken = fingerprint;
            }
        }
        dos_close(handle);
    }
    if (!taken && failure != nullptr) {
        *failure = failed;
    }
    return taken;
}

FingerprintLook fingerprint_match(const std::string& name, FingerprintOf kind,
                                  const std::optional<FileFingerprint>& fingerprint) {
    FingerprintLook look;
    if (!fingerprint) {
        return look;
    }
    FileIdentity identity;
    switch (file_look(name, identity, &look.failure)) {
        case FileLook::failed:
            look.match = FingerprintMatch::unread;
            return look;
        case FileLook::none:
            return look;
        case FileLook::found:
            break;
    }
    if (!identity.regular || identity.size != fingerprint->size) {
        return look;  // told apart without reading
    }
    std::optional<FileFingerprint> taken = fingerprint_take(name, kind, &look.failure);
    if (!taken) {
        look.match = FingerprintMatch::unread;
        return look;
    }
    look.match = taken == fingerprint ? FingerprintMatch::holds : FingerprintMatch::differs;
    return look;
}
