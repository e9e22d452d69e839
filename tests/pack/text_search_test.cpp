#include "pack/text_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pack/base_format.h"
#include "pack/pack_loop.h"

namespace {

using namespace std::string_literals;

int64_t find(const std::string& text, const std::string& pattern) {
    return find_text(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                     reinterpret_cast<const uint8_t*>(pattern.data()), pattern.size());
}

TEST(FindText, EdgeCases) {
    struct {
        std::string text;
        std::string pattern;
        int64_t expected;
        const char* why;
    } const cases[] = {
        {"abc", "", -1, "an empty pattern is never found"},
        {"", "", -1, "not even in an empty text"},
        {"", "a", -1, "an empty text holds nothing"},
        {"ab", "abc", -1, "a pattern longer than the text"},
        {"abc", "abc", 0, "the whole text"},
        {"xyzabc", "abc", 3, "ending at the last byte"},
        {"xyzab", "abc", -1, "cut off by the end of the text"},
        {"TAG", "Tag", -1, "case counts"},
        {"Tag", "Tag", 0, "same case"},
        {"aaab", "aab", 1, "an overlapping start is not skipped"},
        {"xabyabzab", "ab", 1, "the lowest of several"},
        {"ab\0cd\0ef"s, "\0ef"s, 5, "zero bytes are ordinary bytes"},
        {"\0\0\0"s, "\0\0"s, 0, "a pattern of zero bytes"},
        {"\xff\x80\xff"s, "\x80\xff"s, 1, "high bytes compare unsigned"},
        {"abababac", "ababac", 2, "a partial match restarts at the next byte"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(find(row.text, row.pattern), row.expected);
    }
}

TEST(FindText, ReadsNoByteBeyondTheTextLength) {
    // The byte after the text completes the pattern; it must not count.
    const std::string memory =
        "xxxab"
        "c";
    EXPECT_EQ(find_text(reinterpret_cast<const uint8_t*>(memory.data()), 5,
                        reinterpret_cast<const uint8_t*>("abc"), 3),
              -1);
}

std::vector<int64_t> positions_of(const TagSearch& search, size_t tag_count,
                                  const std::string& text, size_t stop_after) {
    std::vector<int64_t> positions(tag_count, 12345);  // overwritten for every tag
    tag_search_first_positions(search, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                               positions, stop_after);
    return positions;
}

TEST(TagSearch, FindsEachTagAtItsFirstOffset) {
    std::vector<std::string> tags = {"-- ", "", "Net", "--", "zzz", "Net", "t", "Network"};
    TagSearch search;
    tag_search_prepare(search, tags);
    std::string text = "Hi.\r-- Net\rNet mail\r--- Network";
    std::vector<int64_t> expected = {4, -1, 7, 4, -1, 7, 9, 24};
    EXPECT_EQ(positions_of(search, tags.size(), text, 0), expected);
}

// A random case: a text over a small alphabet and a list of tags that overlap, share prefixes,
// repeat, are empty or run longer than the text; some are planted in the text. Lists come in
// three shapes, since a scan may take different ways for them: anything goes; a few tags with
// few distinct first bytes; only tags of four bytes or more.
struct RandomCase {
    std::string text;
    std::vector<std::string> tags;
};

RandomCase random_case(std::mt19937& random) {
    auto pick = [&](size_t low, size_t high) {
        return std::uniform_int_distribution<size_t>(low, high)(random);
    };
    static const std::string alphabets[] = {
        "ab", "abc", "ab\0c"s, "abcdefgh", "\x80\xff a"s, "abcdefghijklmnopqrstuvwxyz"};
    const std::string& alphabet = alphabets[pick(0, std::size(alphabets) - 1)];
    auto any_byte = [&] { return alphabet[pick(0, alphabet.size() - 1)]; };
    RandomCase c;
    // Up to three blocks and a little, so that cuts fall in different blocks.
    size_t length = pick(0, 3) == 0 ? pick(0, 20) : pick(0, 3 * k_block_size + 20);
    for (size_t i = 0; i < length; ++i) {
        c.text.push_back(any_byte());
    }
    size_t shape = pick(0, 2);
    size_t tag_count = shape == 0 ? pick(0, 25) : shape == 1 ? pick(1, 3) : pick(1, 25);
    size_t shortest = shape == 0 ? 0 : shape == 1 ? pick(1, 3) : pick(4, 8);
    for (size_t i = 0; i < tag_count; ++i) {
        std::string tag;
        switch (pick(0, 5)) {
            case 0:  // a repeat of an earlier tag
                tag = c.tags.empty() ? "" : c.tags[pick(0, c.tags.size() - 1)];
                break;
            case 1:  // an earlier tag with more or fewer bytes: shared prefixes
                if (!c.tags.empty()) {
                    tag = c.tags[pick(0, c.tags.size() - 1)];
                    if (!tag.empty() && pick(0, 1) == 0) {
                        tag.pop_back();
                    } else {
                        tag.push_back(any_byte());
                    }
                }
                break;
            case 2:  // a piece of the text, often late in it
                if (!c.text.empty()) {
                    size_t start = pick(c.text.size() / 2, c.text.size() - 1);
                    tag = c.text.substr(start, pick(1, 12));
                }
                break;
            case 3:  // longer than most texts
                tag.assign(pick(9, 25), alphabet[0]);
                break;
            default:  // random bytes of the alphabet, possibly empty
                for (size_t n = pick(0, 6); n > 0; --n) {
                    tag.push_back(any_byte());
                }
                break;
        }
        while (tag.size() < shortest) {
            tag.push_back(any_byte());
        }
        tag.resize(std::min(tag.size(), size_t{25}));
        c.tags.push_back(tag);
    }
    return c;
}

struct CutResult {
    std::string text;
    size_t block_count;
};

CutResult cut(std::string text, const std::vector<int64_t>& positions) {
    size_t count =
        cut_at_second_tag(reinterpret_cast<uint8_t*>(text.data()), text.size(), positions);
    return {text, count};
}

TEST(TagSearch, MatchesFindTextOnRandomTextsAndTagLists) {
    std::mt19937 random(4711);
    size_t cuts_seen = 0;
    for (int iteration = 0; iteration < 20000; ++iteration) {
        RandomCase c = random_case(random);
        SCOPED_TRACE(testing::Message() << "iteration " << iteration);
        TagSearch search;
        tag_search_prepare(search, c.tags);

        std::vector<int64_t> expected;
        for (const std::string& tag : c.tags) {
            expected.push_back(find(c.text, tag));
        }
        std::vector<int64_t> full = positions_of(search, c.tags.size(), c.text, 0);
        ASSERT_EQ(full, expected);

        // Stopping after two tags finds the two smallest positions and cuts the same way.
        std::vector<int64_t> stopped = positions_of(search, c.tags.size(), c.text, 2);
        for (size_t i = 0; i < stopped.size(); ++i) {
            ASSERT_TRUE(stopped[i] == -1 || stopped[i] == full[i]) << "tag " << i;
        }
        ASSERT_EQ(second_tag_position(stopped), second_tag_position(full));
        CutResult with_full = cut(c.text, full);
        CutResult with_stopped = cut(c.text, stopped);
        ASSERT_EQ(with_stopped.block_count, with_full.block_count);
        ASSERT_EQ(with_stopped.text, with_full.text);
        cuts_seen += with_full.block_count > 2 ? 1 : 0;
    }
    // The generator must reach cuts beyond the first text block, or the cut check proves little.
    EXPECT_GT(cuts_seen, 100u);
}

}  // namespace
