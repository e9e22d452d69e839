#include "pack/text_search.h"

#include <algorithm>
#include <cstring>

int64_t find_text(const uint8_t* text, size_t text_length, const uint8_t* pattern,
                  size_t pattern_length) {
    if (pattern_length == 0 || text_length < pattern_length) {
        return k_not_found;
    }
    const uint8_t first = pattern[0];
    const size_t last_start = text_length - pattern_length;
    size_t start = 0;
    while (start <= last_start) {
        // Tight scan for the first byte; the full comparison only where it matches.
        const void* hit = std::memchr(text + start, first, last_start - start + 1);
        if (hit == nullptr) {
            return k_not_found;
        }
        start = static_cast<size_t>(static_cast<const uint8_t*>(hit) - text);
        if (std::memcmp(text + start + 1, pattern + 1, pattern_length - 1) == 0) {
            return static_cast<int64_t>(start);
        }
        ++start;
    }
    return k_not_found;
}

void tag_search_prepare(TagSearch& search, std::span<const std::string> tags) {
    search.tags.assign(tags.begin(), tags.end());
    for (auto& group : search.by_first) {
        group.clear();
    }
    search.single_byte_start.fill(false);
    search.pair_start.assign(65536 / 64, 0);
    for (size_t i = 0; i < search.tags.size(); ++i) {
        const std::string& tag = search.tags[i];
        if (tag.empty()) {
            continue;  // an empty tag never matches
        }
        auto first = static_cast<uint8_t>(tag[0]);
        search.by_first[first].push_back(static_cast<uint16_t>(i));
        if (tag.size() == 1) {
            search.single_byte_start[first] = true;
        } else {
            size_t pair = first | (size_t{static_cast<uint8_t>(tag[1])} << 8);
            search.pair_start[pair / 64] |= uint64_t{1} << (pair % 64);
        }
    }
}

void tag_search_first_positions(const TagSearch& search, const uint8_t* text, size_t text_length,
                                std::span<int64_t> positions, size_t stop_after) {
    std::fill(positions.begin(), positions.end(), k_not_found);
    size_t searchable = 0;
    for (const auto& group : search.by_first) {
        searchable += group.size();
    }
    size_t wanted = stop_after == 0 ? searchable : std::min(stop_after, searchable);
    size_t found = 0;
    for (size_t offset = 0; offset < text_length && found < wanted; ++offset) {
        // A tag can start here only if its first two bytes (or its only byte) stand here.
        uint8_t first = text[offset];
        if (!search.single_byte_start[first]) {
            if (offset + 1 == text_length) {
                break;
            }
            size_t pair = first | (size_t{text[offset + 1]} << 8);
            if ((search.pair_start[pair / 64] & (uint64_t{1} << (pair % 64))) == 0) {
                continue;
            }
        }
        const auto& group = search.by_first[first];
        size_t room = text_length - offset;
        for (uint16_t index : group) {
            if (positions[index] != k_not_found) {
                continue;  // only the first occurrence of each tag counts
            }
            const std::string& tag = search.tags[index];
            if (tag.size() <= room && std::memcmp(text + offset, tag.data(), tag.size()) == 0) {
                positions[index] = static_cast<int64_t>(offset);
                ++found;
            }
        }
    }
}
