// The plain search that the tag scan must agree with: the first occurrence of a byte pattern,
// candidate by candidate from the start. An empty pattern, or one longer than the text, is never
// found; bytes compare exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline int64_t reference_find(const uint8_t* text, size_t text_length, const uint8_t* pattern,
                              size_t pattern_length) {
    if (pattern_length == 0 || text_length < pattern_length) {
        return -1;
    }
    for (size_t start = 0; start + pattern_length <= text_length; ++start) {
        if (text[start] == pattern[0] &&
            std::memcmp(text + start + 1, pattern + 1, pattern_length - 1) == 0) {
            return static_cast<int64_t>(start);
        }
    }
    return -1;
}
