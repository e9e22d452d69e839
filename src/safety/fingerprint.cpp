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
bool hash_range(int handle, int64_t offset, int64_t count, uint64_t& hash) {
    std::vector<char> chunk(k_hash_chunk);
    if (dos_seek(handle, offset, k_seek_from_start) < 0) {
        return false;
    }
    while (count > 0) {
        size_t wanted = static_cast<size_t>(std::min<int64_t>(count, k_hash_chunk));
        if (dos_read(handle, chunk.data(), wanted) != static_cast<int64_t>(wanted)) {
            return false;
        }
        hash_bytes(hash, chunk.data(), wanted);
        count -= static_cast<int64_t>(wanted);
    }
    return true;
}

}  // namespace

std::optional<FileFingerprint> fingerprint_take(const std::string& name, FingerprintOf kind) {
    FileIdentity identity;
    if (file_look(name, identity) != FileLook::found || !identity.regular) {
        return std::nullopt;
    }
    int handle = dos_open_no_link(name);
    if (handle == -1) {
        return std::nullopt;
    }
    // The size is the open file's own, so that the hash and the size are of one file.
    FileIdentity opened;
    if (!file_identity_of_handle(handle, opened) || opened.inode != identity.inode) {
        dos_close(handle);
        return std::nullopt;
    }
    FileFingerprint fingerprint{.size = opened.size, .hash = k_hash_start};
    auto sample = static_cast<int64_t>(k_base_sample);
    bool whole = kind == FingerprintOf::whole || fingerprint.size <= 2 * sample;
    bool read = whole ? hash_range(handle, 0, fingerprint.size, fingerprint.hash)
                      : hash_range(handle, 0, sample, fingerprint.hash) &&
                            hash_range(handle, fingerprint.size - sample, sample, fingerprint.hash);
    dos_close(handle);
    return read ? std::optional(fingerprint) : std::nullopt;
}

FingerprintLook fingerprint_match(const std::string& name, FingerprintOf kind,
                                  const std::optional<FileFingerprint>& fingerprint) {
    FingerprintLook look;
    if (!fingerprint) {
        return look;
    }
    FileIdentity identity;
    switch (file_look(name, identity)) {
        case FileLook::failed:
            look.match = FingerprintMatch::unread;
            look.failure = dos_failure_of(errno, name);
            return look;
        case FileLook::none:
            return look;
        case FileLook::found:
            break;
    }
    if (!identity.regular || identity.size != fingerprint->size) {
        return look;  // told apart without reading
    }
    std::optional<FileFingerprint> taken = fingerprint_take(name, kind);
    if (!taken) {
        look.match = FingerprintMatch::unread;
        look.failure = dos_last_failure();
        return look;
    }
    look.match = taken == fingerprint ? FingerprintMatch::holds : FingerprintMatch::differs;
    return look;
}
