#include "pack/text_search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define KA_VEX_X86_SCAN 1
#include <immintrin.h>
#endif

namespace {

constexpr int64_t k_no_position = std::numeric_limits<int64_t>::max();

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

// Anchors tag number i (not empty) of the search at the least common of its first bytes.
void add_anchor(TagSearch& search, size_t i) {
    const std::string& tag = search.tags[i];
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
    TagAnchor anchor;
    anchor.tag = static_cast<uint16_t>(i);
    anchor.offset = static_cast<uint8_t>(best);
    anchor.length = tag.size();
    size_t head_length = std::min(tag.size(), k_head_bytes);
    std::array<uint8_t, k_head_bytes> all_set;
    all_set.fill(0xff);
    std::memcpy(&anchor.head, tag.data(), head_length);
    std::memcpy(&anchor.head_mask, all_set.data(), head_length);
    search.by_anchor[anchor_byte].push_back(anchor);
    std::array<uint64_t, 4>& follows = search.follows[anchor_byte];
    if (best + 1 < tag.size()) {
        auto next = static_cast<uint8_t>(tag[best + 1]);
        follows[next >> 6] |= uint64_t{1} << (next & 63);
    } else {
        follows.fill(~uint64_t{0});  // the tag ends at its anchor: any byte may follow
    }
    search.max_anchor_offset = std::max(search.max_anchor_offset, best);
}

// The nibble tables of the anchor set.
void prepare_nibble_tables(TagSearch& search) {
    std::array<bool, 16> high_nibble_used{};
    for (uint8_t byte : search.anchor_bytes) {
        high_nibble_used[byte >> 4] = true;
    }
    size_t distinct_high = 0;
    for (size_t high = 0; high < 16; ++high) {
        if (high_nibble_used[high]) {
            ++distinct_high;
        }
    }
    search.split_rows = distinct_high > 8;
    size_t next_bucket = 0;
    for (size_t high = 0; high < 16; ++high) {
        if (search.split_rows) {
            search.buckets[high] = static_cast<uint8_t>(1u << (high & 7));
        } else if (high_nibble_used[high]) {
            search.buckets[high] = static_cast<uint8_t>(1u << next_bucket++);
        }
    }
    for (uint8_t byte : search.anchor_bytes) {
        bool high_row = search.split_rows && byte >= 0x80;
        (high_row ? search.high_rows : search.rows)[byte & 15] |= search.buckets[byte >> 4];
    }
}

// Records the tags anchored at pos whose whole text stands there and that were not found yet.
// Returns how many were found.
size_t match_anchor(const TagSearch& search, const uint8_t* text, size_t text_length, size_t pos,
                    std::span<int64_t> positions) {
    size_t found = 0;
    uint8_t byte = text[pos];
    if (pos + 1 < text_length) {
        uint8_t next = text[pos + 1];
        if ((search.follows[byte][next >> 6] >> (next & 63) & 1) == 0) {
            return 0;
        }
    }
    for (const TagAnchor& anchor : search.by_anchor[byte]) {
        if (pos < anchor.offset) {
            continue;
        }
        size_t start = pos - anchor.offset;
        if (anchor.length > text_length - start) {
            continue;
        }
        // The head (the first bytes, up to eight) rules out nearly every place in one compare;
        // the rest of a longer tag is compared only where the head stands.
        bool same = false;
        if (text_length - start >= k_head_bytes) {
            uint64_t head = 0;
            std::memcpy(&head, text + start, k_head_bytes);
            if ((head & anchor.head_mask) != anchor.head) {
                continue;
            }
            same = anchor.length <= k_head_bytes ||
                   std::memcmp(text + start + k_head_bytes,
                               search.tags[anchor.tag].data() + k_head_bytes,
                               anchor.length - k_head_bytes) == 0;
        } else {
            same = std::memcmp(text + start, search.tags[anchor.tag].data(), anchor.length) == 0;
        }
        if (same && positions[anchor.tag] == k_not_found) {  // only the first occurrence counts
            positions[anchor.tag] = static_cast<int64_t>(start);
            ++found;
        }
    }
    return found;
}

// The second smallest of the positions found (a position found by two tags counts twice), or
// k_no_position when fewer than two were found. The scan asks for it after every new find once
// two are found, so it lives here where it can be inlined.
int64_t second_smallest(std::span<const int64_t> positions) {
    int64_t first_position = k_no_position;
    int64_t cut_position = k_no_position;
    for (int64_t p : positions) {
        if (p == k_not_found) {
            continue;
        }
        if (p < first_position) {
            cut_position = first_position;
            first_position = p;
        } else if (p < cut_position) {
            cut_position = p;
        }
    }
    return cut_position;
}

// One scan of a text: the positions found so far and where the scan may end.
struct Scan {
    const TagSearch& search;
    const uint8_t* text;
    size_t text_length;
    std::span<int64_t> positions;
    size_t found = 0;
    // Anchors are met in increasing order, but a tag's start lies up to max_anchor_offset
    // before its anchor: once two tags are found, the scan goes on just far enough to meet
    // every tag that could start before the second smallest start found.
    size_t limit = SIZE_MAX;
};

// Looks at the anchor byte at pos. Returns true when the scan is over.
bool scan_at_anchor(Scan& scan, size_t pos) {
    if (pos > scan.limit) {
        return true;
    }
    size_t more = match_anchor(scan.search, scan.text, scan.text_length, pos, scan.positions);
    if (more == 0) {
        return false;
    }
    scan.found += more;
    if (scan.found == scan.search.searchable) {
        return true;
    }
    if (scan.found >= 2) {
        auto second = static_cast<size_t>(second_smallest(scan.positions));
        scan.limit = std::min(scan.limit, second + scan.search.max_anchor_offset);
    }
    return false;
}

// Looks at the anchor bytes of a chunk that starts at pos: bit i of bits stands for the byte
// at pos + i. Returns true when the scan is over.
bool scan_at_anchors(Scan& scan, size_t pos, uint32_t bits) {
    for (; bits != 0; bits &= bits - 1) {
        if (scan_at_anchor(scan, pos + static_cast<size_t>(__builtin_ctz(bits)))) {
            return true;
        }
    }
    return false;
}

// Scans the text one byte at a time.
void scan_bytes(Scan& scan) {
    for (size_t pos = 0; pos < scan.text_length; ++pos) {
        if (scan.search.is_anchor[scan.text[pos]] && scan_at_anchor(scan, pos)) {
            return;
        }
    }
}

#if defined(KA_VEX_X86_SCAN)

// The vector scan: whole chunks of width bytes while they fit and start at or below the limit,
// then one last chunk that ends at the text's end, dropping the bits of the bytes it already
// looked at. hits gives the anchor bits of the chunk at a place. Always inlined into the
// level's own function, so that it runs with that level's instructions.
template <size_t width, typename Tables, uint32_t (*hits)(const uint8_t*, const Tables&)>
__attribute__((always_inline)) inline bool scan_chunks(Scan& scan, const Tables& tables) {
    // Locals, so that the loop keeps them in registers; the hits are looked at outside it.
    const uint8_t* text = scan.text;
    const size_t length = scan.text_length;
    size_t at = 0;
    size_t end = length - width + 1;  // whole chunks start below this, and at or below the limit
    for (;;) {
        uint32_t bits = 0;
        for (; at < end; at += width) {
            bits = hits(text + at, tables);
            if (bits != 0) {
                break;
            }
        }
        if (bits == 0) {
            break;
        }
        if (scan_at_anchors(scan, at, bits)) {
            return true;
        }
        at += width;
        if (scan.limit < length) {
            end = std::min(end, scan.limit + 1);
        }
    }
    if (at < length && at <= scan.limit) {
        size_t last = length - width;
        scan_at_anchors(scan, at, hits(text + last, tables) >> (at - last));
    }
    return true;
}

// The nibble tables of the search, as the shuffles want them: the shuffle works in each 16-byte
// half, so each half gets the tables.
struct WideNibbleTables {
    __m256i buckets;
    __m256i rows;
    __m256i high_rows;
};

// One nibble table in both halves of a vector.
__attribute__((target("avx2"), always_inline)) inline __m256i wide_table(
    const std::array<uint8_t, 16>& table) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

// The nibble lookup of thirty-two bytes: the low nibble of each byte picks its row, the high
// nibble its bucket. With split rows a shuffle by the byte itself gives the row of a byte below
// 80h and 0 for the others (a shuffle gives 0 for an index with its top bit set), and a shuffle
// by the byte with its top bit flipped the other way round.
template <bool split_rows>
__attribute__((target("avx2"))) inline uint32_t avx2_hits(const uint8_t* at,
                                                          const WideNibbleTables& tables) {
    const __m256i low_nibble_mask = _mm256_set1_epi8(0x0f);
    __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    __m256i rows;
    if constexpr (split_rows) {
        rows = _mm256_or_si256(
            _mm256_shuffle_epi8(tables.rows, chunk),
            _mm256_shuffle_epi8(tables.high_rows, _mm256_xor_si256(chunk, _mm256_set1_epi8(-128))));
    } else {
        rows = _mm256_shuffle_epi8(tables.rows, _mm256_and_si256(chunk, low_nibble_mask));
    }
    __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi16(chunk, 4), low_nibble_mask);
    __m256i bucket = _mm256_shuffle_epi8(tables.buckets, high_nibbles);
    __m256i misses = _mm256_cmpeq_epi8(_mm256_and_si256(rows, bucket), _mm256_setzero_si256());
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(misses));
}

// The scan of the avx2 level: false, having done nothing, for a text shorter than a chunk (left
// to the byte scan), else true.
template <bool split_rows>
__attribute__((target("avx2"))) bool scan_avx2(Scan& scan) {
    constexpr size_t width = 32;
    if (scan.text_length < width) {
        return false;
    }
    const WideNibbleTables tables = {wide_table(scan.search.buckets), wide_table(scan.search.rows),
                                     wide_table(scan.search.high_rows)};
    return scan_chunks<width, WideNibbleTables, avx2_hits<split_rows>>(scan, tables);
}

#endif

}  // namespace

bool tag_scan_level_supported(TagScanLevel level) {
    switch (level) {
        case TagScanLevel::portable:
            return true;
        case TagScanLevel::avx2:
#if defined(KA_VEX_X86_SCAN)
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

TagScanLevel tag_scan_best_level() {
    return tag_scan_level_supported(TagScanLevel::avx2) ? TagScanLevel::avx2
                                                        : TagScanLevel::portable;
}

void tag_search_prepare(TagSearch& search, std::span<const std::string> tags) {
    search = TagSearch{};
    search.tags.assign(tags.begin(), tags.end());
    for (size_t i = 0; i < search.tags.size(); ++i) {
        if (!search.tags[i].empty()) {  // an empty tag never matches
            ++search.searchable;
            add_anchor(search, i);
        }
    }
    prepare_nibble_tables(search);
    search.level = tag_scan_best_level();
}

void tag_search_first_positions(const TagSearch& search, const uint8_t* text, size_t text_length,
                                std::span<int64_t> positions) {
    std::fill(positions.begin(), positions.end(), k_not_found);
    if (search.searchable == 0 || text_length == 0) {
        return;
    }
    Scan scan{search, text, text_length, positions};
    bool over = false;
#if defined(KA_VEX_X86_SCAN)
    if (search.level == TagScanLevel::avx2) {
        over = search.split_rows ? scan_avx2<true>(scan) : scan_avx2<false>(scan);
    }
#endif
    if (!over) {
        scan_bytes(scan);
    }
}

int64_t second_tag_position(std::span<const int64_t> positions) {
    int64_t cut_position = second_smallest(positions);
    return cut_position == k_no_position ? k_not_found : cut_position;
}
