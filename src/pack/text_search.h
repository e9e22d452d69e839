// Finding byte patterns (the tags) in a message text. find_text finds one pattern; a TagSearch
// finds the first position of every tag of a list in one pass over the text, with exactly the
// results that find_text gives for each tag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr int64_t k_not_found = -1;

// The 0-based offset of the first occurrence of the pattern in the text, or -1. An empty
// pattern, or one longer than the text, is never found. Bytes compare exactly.
int64_t find_text(const uint8_t* text, size_t text_length, const uint8_t* pattern,
                  size_t pattern_length);

// The tags of a list, prepared for one scan that finds them all. Each tag is looked for by its
// anchor: the byte among its first few that is least common in message texts. The scan tests
// sixteen text bytes at a time against the set of anchor bytes and compares a whole tag only
// where its anchor stands.
struct TagAnchor {
    uint16_t tag = 0;    // index in the list
    uint8_t offset = 0;  // position of the anchor byte in the tag
};

struct TagSearch {
    std::vector<std::string> tags;                        // in list order
    size_t searchable = 0;                                // tags that are not empty
    std::array<std::vector<TagAnchor>, 256> by_anchor{};  // by anchor byte, in list order
    std::array<bool, 256> is_anchor{};
    std::vector<uint8_t> anchor_bytes;  // the distinct anchor bytes
    size_t max_anchor_offset = 0;
};

// The anchor is chosen among this many leading bytes of a tag.
constexpr size_t k_anchor_window = 8;
// Up to this many distinct anchor bytes the scan tests sixteen text bytes at a time.
constexpr size_t k_vector_anchor_bytes = 16;

// Prepares the search for the tags, in list order.
void tag_search_prepare(TagSearch& search, std::span<const std::string> tags);
// Fills positions (one per tag, in list order) with each tag's first offset in the text, or -1.
// With stop_after > 0 the scan may end once that many tags have been found: every tag whose
// first offset is among the stop_after smallest is then found, some others may stay -1.
void tag_search_first_positions(const TagSearch& search, const uint8_t* text, size_t text_length,
                                std::span<int64_t> positions, size_t stop_after = 0);
