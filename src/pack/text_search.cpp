#include "pack/text_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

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

// How often a byte stands in a message text, roughly: blanks and small letters are everywhere,
// capitals and digits less so, punctuation is rare. Only the order matters.
constexpr int byte_commonness(uint8_t byte) {
    if (byte == ' ') {
        return 100;
    }
    if (byte >= 'a' && byte <= 'z') {
        constexpr std::string_view frequent = "etaoinshrdlu";
        return frequent.find(static_cast<char>(byte)) != std::string_view::npos ? 60 : 30;
    }
    if (byte >= 'A' && byte <= 'Z') {
        return 12;
    }
    if (byte >= '0' && byte <= '9') {
        return 8;
    }
    if (byte == '.' || byte == ',' || byte == '\r' || byte == '\n' || byte == 0xE3) {
        return 10;
    }
    return 2;
}

// Records the tags anchored at pos whose whole text stands there and that were not found yet.
// Returns how many were found.
size_t match_anchor(const TagSearch& search, const uint8_t* text, size_t text_length, size_t pos,
                    std::span<int64_t> positions) {
    size_t found = 0;
    for (const TagAnchor& anchor : search.by_anchor[text[pos]]) {
        if (pos < anchor.offset || positions[anchor.tag] != k_not_found) {
            continue;  // only the first occurrence of each tag counts
        }
        size_t start = pos - anchor.offset;
        const std::string& tag = search.tags[anchor.tag];
        if (tag.size() <= text_length - start &&
            std::memcmp(text + start, tag.data(), tag.size()) == 0) {
            positions[anchor.tag] = static_cast<int64_t>(start);
            ++found;
        }
    }
    return found;
}

// The wanted-th smallest of the positions found (there are at least wanted of them). The scan
// asks for the second smallest after every new find: the few smallest are kept in order as the
// positions go by, with no table to clear or sort.
int64_t nth_smallest_found(std::span<const int64_t> positions, size_t wanted) {
    constexpr size_t k_kept_limit = 8;
    std::array<int64_t, k_kept_limit> smallest;
    size_t kept = 0;
    size_t keep = std::min(wanted, k_kept_limit);
    size_t count = 0;
    for (int64_t p : positions) {
        if (p == k_not_found) {
            continue;
        }
        ++count;
        if (kept == keep && p >= smallest[kept - 1]) {
            continue;
        }
        size_t at = kept < keep ? kept++ : kept - 1;
        while (at > 0 && smallest[at - 1] > p) {
            smallest[at] = smallest[at - 1];
            --at;
        }
        smallest[at] = p;
    }
    if (wanted <= k_kept_limit) {
        return smallest[std::min(wanted, count) - 1];
    }
    std::array<int64_t, 256> found;  // only the first count entries are set and read
    count = 0;
    for (int64_t p : positions) {
        if (p != k_not_found && count < found.size()) {
            found[count++] = p;
        }
    }
    std::sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count));
    return found[std::min(wanted, count) - 1];
}

}  // namespace

void tag_search_prepare(TagSearch& search, std::span<const std::string> tags) {
    search = TagSearch{};
    search.tags.assign(tags.begin(), tags.end());
    for (size_t i = 0; i < search.tags.size(); ++i) {
        const std::string& tag = search.tags[i];
        if (tag.empty()) {
            continue;  // an empty tag never matches
        }
        ++search.searchable;
        size_t best = 0;
        for (size_t j = 1; j < std::min(tag.size(), k_anchor_window); ++j) {
            if (byte_commonness(static_cast<uint8_t>(tag[j])) <
                byte_commonness(static_cast<uint8_t>(tag[best]))) {
                best = j;
            }
        }
        auto anchor_byte = static_cast<uint8_t>(tag[best]);
        if (!search.is_anchor[anchor_byte]) {
            search.is_anchor[anchor_byte] = true;
            search.anchor_bytes.push_back(anchor_byte);
        }
        search.by_anchor[anchor_byte].push_back(
            TagAnchor{static_cast<uint16_t>(i), static_cast<uint8_t>(best)});
        search.max_anchor_offset = std::max(search.max_anchor_offset, best);
    }
}

void tag_search_first_positions(const TagSearch& search, const uint8_t* text, size_t text_length,
                                std::span<int64_t> positions, size_t stop_after) {
    std::fill(positions.begin(), positions.end(), k_not_found);
    size_t wanted = stop_after == 0 ? search.searchable : std::min(stop_after, search.searchable);
    if (wanted == 0 || text_length == 0) {
        return;
    }
    size_t found = 0;
    // Anchors are met in increasing order, but a tag's start lies up to max_anchor_offset
    // before its anchor: once enough tags are found, the scan goes on just far enough to meet
    // every tag that could start before the last of the smallest starts found.
    size_t limit = text_length;
    auto at_anchor = [&](size_t pos) {
        if (pos > limit) {
            return true;
        }
        size_t more = match_anchor(search, text, text_length, pos, positions);
        if (more == 0) {
            return false;
        }
        found += more;
        if (found == search.searchable) {
            return true;
        }
        if (found >= wanted) {
            auto last = static_cast<size_t>(nth_smallest_found(positions, wanted));
            limit = std::min(limit, last + search.max_anchor_offset);
        }
        return false;
    };
    size_t pos = 0;
#if defined(__SSE2__)
    const size_t distinct = search.anchor_bytes.size();
    if (distinct <= k_vector_anchor_bytes) {
        __m128i needles[k_vector_anchor_bytes];
        for (size_t i = 0; i < distinct; ++i) {
            needles[i] = _mm_set1_epi8(static_cast<char>(search.anchor_bytes[i]));
        }
        for (; pos + 16 <= text_length; pos += 16) {
            __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos));
            __m128i hits = _mm_cmpeq_epi8(chunk, needles[0]);
            for (size_t i = 1; i < distinct; ++i) {
                hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, needles[i]));
            }
            for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(hits)); bits != 0;
                 bits &= bits - 1) {
                if (at_anchor(pos + static_cast<size_t>(__builtin_ctz(bits)))) {
                    return;
                }
            }
            if (limit < text_length && pos + 16 > limit) {
                return;
            }
        }
    }
#endif
    for (; pos < text_length; ++pos) {
        if (search.is_anchor[text[pos]] && at_anchor(pos)) {
            return;
        }
    }
}
