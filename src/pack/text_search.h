// Finding the tags in a message text: a TagSearch finds the first positions of the tags of a
// list in one pass over the text, as far as the cut at the second tag needs them, exactly where
// a search of each tag on its own, candidate by candidate from the start, would find them (bytes
// compare exactly; an empty tag, or one longer than the text, is never found).
// Convention: pure routines on the search and the text; each returns its value or fills the
// positions given, and none fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr int64_t k_not_found = -1;

// How the scan tests the text for anchor bytes. Both levels give the same positions; the faster
// one needs the processor to have its instructions, and leaves texts shorter than its chunk to
// the portable one.
enum class TagScanLevel : uint8_t {
    portable,  // one byte at a time, through a table of the anchor bytes
    avx2,      // thirty-two bytes at a time, any set of anchor bytes looked up by nibbles
};

// Whether this processor runs the level (portable always runs).
bool tag_scan_level_supported(TagScanLevel level);
// The fastest level this processor runs.
TagScanLevel tag_scan_best_level();

// The tags of a list, prepared for one scan that finds them all. Each tag is looked for by its
// anchor: the byte among its first few that is least common in message texts. The scan tests
// many text bytes at a time against the set of anchor bytes and compares a whole tag only
// where its anchor stands.
struct TagAnchor {
    uint16_t tag = 0;    // index in the list
    uint8_t offset = 0;  // position of the anchor byte in the tag
    size_t length = 0;   // of the tag
    // The tag's first bytes (up to k_head_bytes) as they stand in memory, and a mask of the
    // bytes that count: (eight text bytes & head_mask) == head where the head of the tag stands.
    uint64_t head = 0;
    uint64_t head_mask = 0;
};

struct TagSearch {
    std::vector<std::string> tags;                        // in list order
    size_t searchable = 0;                                // tags that are not empty
    std::array<std::vector<TagAnchor>, 256> by_anchor{};  // by anchor byte, in list order
    std::array<bool, 256> is_anchor{};
    // By anchor byte, the bytes that follow it in its tags, as 256 bits: an anchor byte that
    // another byte follows in the text starts no tag there.
    std::array<std::array<uint64_t, 4>, 256> follows{};
    std::vector<uint8_t> anchor_bytes;  // the distinct anchor bytes
    size_t max_anchor_offset = 0;
    // The anchor set by nibbles, for the avx2 level. Each high nibble has a bucket bit;
    // byte b is an anchor when rows[b & 15] & buckets[b >> 4] is not 0. Up to eight distinct
    // high nibbles among the anchor bytes each have a bucket of their own. With more,
    // split_rows is set, high nibble h has the bucket h & 7, and bytes from 80h take their row
    // from high_rows instead.
    std::array<uint8_t, 16> buckets{};
    std::array<uint8_t, 16> rows{};
    std::array<uint8_t, 16> high_rows{};
    bool split_rows = false;
    TagScanLevel level = TagScanLevel::portable;  // set to the best level by prepare
};

// Bytes in the head of a tag.
constexpr size_t k_head_bytes = 8;
// The anchor is chosen among this many leading bytes of a tag.
constexpr size_t k_anchor_window = 8;

// Prepares the search for the tags, in list order, at the best level of this processor
// (search.level may then be lowered, e.g. by a test).
void tag_search_prepare(TagSearch& search, std::span<const std::string> tags);
// Fills positions (one per tag, in list order) with each tag's first offset in the text, or -1,
// as far as the cut needs them: the scan ends once the two smallest offsets are certain. Every
// tag that starts no later than the second smallest first offset (every tag in the text, when
// fewer than two are in it) is found; any other tag holds its first offset or -1.
void tag_search_first_positions(const TagSearch& search, const uint8_t* text, size_t text_length,
                                std::span<int64_t> positions);

// The offset at which a text is cut: the second smallest of the tag positions (-1 for a tag not
// found; a position found by two tags counts twice), or -1 when fewer than two were found.
int64_t second_tag_position(std::span<const int64_t> positions);
