#include "pack/text_search.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The skip table is indexed by a 12-bit hash of the pair, small enough to stay in the first-level
// cache; pairs that share a slot share the smaller distance, which is always safe.
constexpr size_t k_skip_slots = 4096;

size_t skip_slot(const uint8_t* bytes) {
    return ((size_t{bytes[0]} << 4) ^ bytes[1]) & (k_skip_slots - 1);
}

// The skip table: for the byte pair that ends a window of min_length bytes, how far the window
// can move before a tag could start in it. A pair found in no tag's first min_length bytes
// moves it by min_length - 1; the pair that ends a tag's first min_length bytes gives 0.
void prepare_skips(TagSearch& search) {
    search.min_length = 0;
    for (const std::string& tag : search.tags) {
        if (!tag.empty() && (search.min_length == 0 || tag.size() < search.min_length)) {
            search.min_length = tag.size();
        }
    }
    search.skip.clear();
    if (search.min_length < k_skip_min_length) {
        return;
    }
    const size_t m = search.min_length;
    search.skip.assign(k_skip_slots, static_cast<uint8_t>(std::min<size_t>(m - 1, 255)));
    for (const std::string& tag : search.tags) {
        if (tag.empty()) {
            continue;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(tag.data());
        for (size_t end = 1; end < m; ++end) {
            uint8_t& entry = search.skip[skip_slot(bytes + end - 1)];
            entry = static_cast<uint8_t>(std::min<size_t>(entry, m - 1 - end));
        }
    }
}

}  // namespace

void tag_search_prepare(TagSearch& search, std::span<const std::string> tags) {
    search.tags.assign(tags.begin(), tags.end());
    for (auto& group : search.by_first) {
        group.clear();
    }
    search.single_byte_start.fill(false);
    search.pair_start.assign(65536 / 64, 0);
    search.searchable = 0;
    search.first_bytes.clear();
    auto mark_pair = [&](size_t pair) {
        search.pair_start[pair / 64] |= uint64_t{1} << (pair % 64);
    };
    for (size_t i = 0; i < search.tags.size(); ++i) {
        const std::string& tag = search.tags[i];
        if (tag.empty()) {
            continue;  // an empty tag never matches
        }
        ++search.searchable;
        auto first = static_cast<uint8_t>(tag[0]);
        if (search.by_first[first].empty()) {
            search.first_bytes.push_back(first);
        }
        search.by_first[first].push_back(static_cast<uint16_t>(i));
        if (tag.size() == 1) {
            // A one-byte tag can start before any byte, and at the text's last byte.
            search.single_byte_start[first] = true;
            for (size_t second = 0; second < 256; ++second) {
                mark_pair(first | (second << 8));
            }
        } else {
            mark_pair(first | (size_t{static_cast<uint8_t>(tag[1])} << 8));
        }
    }
    prepare_skips(search);
}

namespace {

// Records every tag of the candidate's group that starts at offset and has not been found yet;
// returns how many were found.
size_t match_at(const TagSearch& search, const uint8_t* text, size_t text_length, size_t offset,
                std::span<int64_t> positions) {
    size_t found = 0;
    size_t room = text_length - offset;
    for (uint16_t index : search.by_first[text[offset]]) {
        if (positions[index] != k_not_found) {
            continue;  // only the first occurrence of each tag counts
        }
        const std::string& tag = search.tags[index];
        if (tag.size() <= room && std::memcmp(text + offset, tag.data(), tag.size()) == 0) {
            positions[index] = static_cast<int64_t>(offset);
            ++found;
        }
    }
    return found;
}

}  // namespace

void tag_search_first_positions(const TagSearch& search, const uint8_t* text, size_t text_length,
                                std::span<int64_t> positions, size_t stop_after) {
    std::fill(positions.begin(), positions.end(), k_not_found);
    size_t wanted = stop_after == 0 ? search.searchable : std::min(stop_after, search.searchable);
    if (wanted == 0 || text_length == 0) {
        return;
    }
    const uint64_t* pairs = search.pair_start.data();
    size_t found = 0;
    // A tag can start at an offset only if its first two bytes stand there; the full comparison
    // runs only at those candidates, in increasing order of offset.
    auto candidate = [&](size_t offset) {
        size_t pair = text[offset] | (size_t{text[offset + 1]} << 8);
        if ((pairs[pair / 64] >> (pair % 64) & 1) == 0) {
            return false;
        }
        found += match_at(search, text, text_length, offset, positions);
        return found >= wanted;
    };
    size_t offset = 0;
    if (!search.skip.empty()) {
        // Every tag is at least min_length bytes long: look at the pair that ends the window of
        // min_length bytes starting at offset, and move on by as much as no tag can start in.
        const size_t m = search.min_length;
        if (text_length < m) {
            return;
        }
        const size_t last_start = text_length - m;
        const uint8_t* skip = search.skip.data();
        while (offset <= last_start) {
            uint8_t distance = skip[skip_slot(text + offset + m - 2)];
            if (distance != 0) {
                offset += distance;
                continue;
            }
            if (candidate(offset)) {
                return;
            }
            ++offset;
        }
        return;
    }
#if defined(__SSE2__)
    // With few distinct first bytes, sixteen bytes at a time are tested against all of them.
    const size_t distinct = search.first_bytes.size();
    if (distinct > 0 && distinct <= k_vector_first_bytes) {
        __m128i needles[k_vector_first_bytes];
        for (size_t i = 0; i < distinct; ++i) {
            needles[i] = _mm_set1_epi8(static_cast<char>(search.first_bytes[i]));
        }
        for (; offset + 16 < text_length; offset += 16) {
            __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + offset));
            __m128i hits = _mm_cmpeq_epi8(chunk, needles[0]);
            for (size_t i = 1; i < distinct; ++i) {
                hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, needles[i]));
            }
            for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hits)); bits != 0;
                 bits &= bits - 1) {
                if (candidate(offset + static_cast<size_t>(__builtin_ctz(bits)))) {
                    return;
                }
            }
        }
    }
#endif
    for (; offset + 1 < text_length; ++offset) {
        if (candidate(offset)) {
            return;
        }
    }
    if (search.single_byte_start[text[text_length - 1]]) {
        match_at(search, text, text_length, text_length - 1, positions);
    }
}
