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

// The tags of a list, grouped by their first byte so that a scan checks a position only when a
// tag can start there.
struct TagSearch {
    std::vector<std::string> tags;                      // in list order
    std::array<std::vector<uint16_t>, 256> by_first{};  // tag indexes, in list order
    std::array<bool, 256> single_byte_start{};          // a one-byte tag is this byte
    std::vector<uint64_t> pair_start;  // bit (b0 | b1 << 8): a tag can start with b0, b1
    size_t searchable = 0;             // tags that are not empty
    std::vector<uint8_t> first_bytes;  // the distinct first bytes of the tags
    size_t min_length = 0;             // length of the shortest tag that is not empty
    std::vector<uint8_t> skip;         // by byte pair: how far a window may move (see the .cpp);
                                       // empty when the shortest tag is too short for it
};

// The skip table is used when every tag has at least this many bytes.
constexpr size_t k_skip_min_length = 4;

// Up to this many distinct first bytes, the scan tests sixteen text bytes at a time.
constexpr size_t k_vector_first_bytes = 8;

// Prepares the search for the tags, in list order.
void tag_search_prepare(TagSearch& search, std::span<const std::string> tags);
// Fills positions (one per tag, in list order) with each tag's first offset in the text, or -1.
// With stop_after > 0 the scan ends once that many tags have been found: positions found are
// then the smallest of all, the others stay -1.
void tag_search_first_positions(const TagSearch& search, const uint8_t* text, size_t text_length,
                                std::span<int64_t> positions, size_t stop_after = 0);
