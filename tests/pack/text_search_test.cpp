#include "pack/text_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pack/base_format.h"
#include "pack/pack_loop.h"
#include "reference_search.h"

namespace {

using namespace std::string_literals;

// The plain search of one tag in a text.
int64_t find(const std::string& text, const std::string& pattern) {
    return reference_find(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                          reinterpret_cast<const uint8_t*>(pattern.data()), pattern.size());
}

std::vector<int64_t> positions_of(const TagSearch& search, size_t tag_count,
                                  const std::string& text) {
    std::vector<int64_t> positions(tag_count, 12345);  // overwritten for every tag
    tag_search_first_positions(search, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                               positions);
    return positions;
}

// What the scan promises against the plain search's first offsets (expected): every tag that
// starts no later than the second smallest offset is found there (every tag in the text, when
// fewer than two are in it); any other tag is found at its first offset or not at all.
testing::AssertionResult scan_agrees(const std::vector<int64_t>& scanned,
                                     const std::vector<int64_t>& expected) {
    if (scanned.size() != expected.size()) {
        return testing::AssertionFailure() << "one position per tag";
    }
    int64_t second = second_tag_position(expected);
    for (size_t i = 0; i < expected.size(); ++i) {
        bool needed =
            expected[i] != k_not_found && (second == k_not_found || expected[i] <= second);
        if (needed ? scanned[i] != expected[i]
                   : scanned[i] != k_not_found && scanned[i] != expected[i]) {
            return testing::AssertionFailure()
                   << "tag " << i << ": scanned " << scanned[i] << ", first offset " << expected[i]
                   << (needed ? " (among the two smallest)" : "");
        }
    }
    return testing::AssertionSuccess();
}

// Every level of the scan this processor runs; the reference test tries each.
std::vector<TagScanLevel> runnable_levels() {
    std::vector<TagScanLevel> levels;
    for (TagScanLevel level : {TagScanLevel::portable, TagScanLevel::avx2}) {
        if (tag_scan_level_supported(level)) {
            levels.push_back(level);
        }
    }
    return levels;
}

const char* level_name(TagScanLevel level) {
    return level == TagScanLevel::avx2 ? "avx2" : "portable";
}

TEST(TagSearch, EdgeCasesOfOneTag) {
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
        TagSearch search;
        tag_search_prepare(search, std::vector<std::string>{row.pattern});
        EXPECT_EQ(positions_of(search, 1, row.text), std::vector<int64_t>{row.expected});
    }
}

TEST(TagSearch, ReadsNoByteBeyondTheTextLength) {
    // The byte after the text completes the tag; it must not count.
    const std::string memory =
        "xxxab"
        "c";
    TagSearch search;
    tag_search_prepare(search, std::vector<std::string>{"abc"});
    std::vector<int64_t> positions(1, 0);
    tag_search_first_positions(search, reinterpret_cast<const uint8_t*>(memory.data()), 5,
                               positions);
    EXPECT_EQ(positions[0], -1);
}

TEST(TagSearch, PreparesTheBestLevelThisProcessorRuns) {
    EXPECT_TRUE(tag_scan_level_supported(TagScanLevel::portable));
    TagSearch search;
    tag_search_prepare(search, std::vector<std::string>{"x"});
    EXPECT_EQ(search.level, tag_scan_best_level());
    EXPECT_EQ(search.level, runnable_levels().back());
}

// Repeated, empty and overlapping tags, and tags that share a prefix. The scan ends once the
// two smallest offsets are certain; each tag, searched for alone, is found at its first offset.
TEST(TagSearch, FindsEachTagAtItsFirstOffset) {
    std::vector<std::string> tags = {"-- ", "", "Net", "--", "zzz", "Net", "t", "Network"};
    std::string text = "Hi.\r-- Net\rNet mail\r--- Network";
    std::vector<int64_t> expected = {4, -1, 7, 4, -1, 7, 9, 24};
    TagSearch search;
    tag_search_prepare(search, tags);
    std::vector<int64_t> scanned = positions_of(search, tags.size(), text);
    EXPECT_TRUE(scan_agrees(scanned, expected));
    EXPECT_EQ(scanned[0], 4);
    EXPECT_EQ(scanned[3], 4);
    EXPECT_EQ(second_tag_position(scanned), 4) << "a position found by two tags counts twice";
    for (size_t i = 0; i < tags.size(); ++i) {
        tag_search_prepare(search, std::vector<std::string>{tags[i]});
        EXPECT_EQ(positions_of(search, 1, text), std::vector<int64_t>{expected[i]}) << "tag " << i;
    }
}

// A random case: a text over a small alphabet and a list of tags that overlap, share prefixes,
// repeat, are empty or run longer than the text; some are planted in the text. Lists come in
// three shapes, since a scan may take different ways for them: anything goes; a few tags with
// few distinct first bytes; only tags of four bytes or more.
struct RandomCase {
    std::string text;
    std::vector<std::string> tags;
};

// The random choices of a case: numbers in a range, and bytes of the case's alphabet.
struct Dice {
    std::mt19937& random;
    std::string alphabet;
    size_t pick(size_t low, size_t high) {
        return std::uniform_int_distribution<size_t>(low, high)(random);
    }
    char any_byte() { return alphabet[pick(0, alphabet.size() - 1)]; }
};

// One tag of a random case, made from the text and the tags before it.
std::string random_tag(Dice& dice, const RandomCase& c) {
    std::string tag;
    switch (dice.pick(0, 6)) {
        case 6:  // the last bytes of the text
            if (!c.text.empty()) {
                tag = c.text.substr(c.text.size() - std::min(c.text.size(), dice.pick(1, 8)));
            }
            break;
        case 0:  // a repeat of an earlier tag
            tag = c.tags.empty() ? "" : c.tags[dice.pick(0, c.tags.size() - 1)];
            break;
        case 1:  // an earlier tag with more or fewer bytes: shared prefixes
            if (!c.tags.empty()) {
                tag = c.tags[dice.pick(0, c.tags.size() - 1)];
                if (!tag.empty() && dice.pick(0, 1) == 0) {
                    tag.pop_back();
                } else {
                    tag.push_back(dice.any_byte());
                }
            }
            break;
        case 2:  // a piece of the text, often late in it
            if (!c.text.empty()) {
                size_t start = dice.pick(c.text.size() / 2, c.text.size() - 1);
                tag = c.text.substr(start, dice.pick(1, 12));
            }
            break;
        case 3:  // longer than most texts
            tag.assign(dice.pick(9, 25), dice.alphabet[0]);
            break;
        default:  // random bytes of the alphabet, possibly empty
            for (size_t n = dice.pick(0, 6); n > 0; --n) {
                tag.push_back(dice.any_byte());
            }
            break;
    }
    return tag;
}

RandomCase random_case(std::mt19937& random) {
    // The last alphabet has bytes of every high nibble, so that the anchor bytes of its tags
    // often have more than eight distinct high nibbles.
    static const std::string alphabets[] = {
        "ab",
        "abc",
        "ab\0c"s,
        "abcdefgh",
        "\x80\xff a"s,
        "abcdefghijklmnopqrstuvwxyz",
        "\x00\x1f\x20-\x3a@\x5e\x60~\x8f\x90\xa1\xb2\xc3\xd4\xe5\xf6\xff"s};
    Dice dice{random, {}};
    dice.alphabet = alphabets[dice.pick(0, std::size(alphabets) - 1)];
    RandomCase c;
    // Up to three blocks and a little, so that cuts fall in different blocks; often short, or
    // about one or two chunks of a vector scan long.
    static const size_t chunkish[] = {15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 96, 128};
    size_t length = 0;
    switch (dice.pick(0, 3)) {
        case 0:
            length = dice.pick(0, 20);
            break;
        case 1:
            length = chunkish[dice.pick(0, std::size(chunkish) - 1)];
            break;
        default:
            length = dice.pick(0, 3 * k_block_size + 20);
            break;
    }
    for (size_t i = 0; i < length; ++i) {
        c.text.push_back(dice.any_byte());
    }
    size_t shape = dice.pick(0, 2);
    size_t tag_count = shape == 0   ? dice.pick(0, 25)
                       : shape == 1 ? dice.pick(1, 3)
                                    : dice.pick(1, 25);
    size_t shortest = shape == 0 ? 0 : shape == 1 ? dice.pick(1, 3) : dice.pick(4, 8);
    for (size_t i = 0; i < tag_count; ++i) {
        std::string tag = random_tag(dice, c);
        while (tag.size() < shortest) {
            tag.push_back(dice.any_byte());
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

// The text cut at the second tag position, and its new block count (0 when nothing is cut).
CutResult cut(std::string text, const std::vector<int64_t>& positions) {
    int64_t position = second_tag_position(positions);
    if (position == k_not_found) {
        return {text, 0};
    }
    size_t count = cut_text_at(reinterpret_cast<uint8_t*>(text.data()), text.size(), position);
    return {text, count};
}

// Random texts and tag lists: every level finds the two smallest positions and cuts as the plain
// search would.
void expect_random_cases_agree(const std::vector<TagScanLevel>& levels) {
    std::mt19937 random(4711);
    size_t cuts_seen = 0;
    size_t split_seen = 0;
    for (int iteration = 0; iteration < 20000; ++iteration) {
        RandomCase c = random_case(random);
        SCOPED_TRACE(testing::Message() << "iteration " << iteration);
        TagSearch search;
        tag_search_prepare(search, c.tags);
        split_seen += search.split_rows ? 1 : 0;

        std::vector<int64_t> expected;
        for (const std::string& tag : c.tags) {
            expected.push_back(find(c.text, tag));
        }
        for (TagScanLevel level : levels) {
            SCOPED_TRACE(level_name(level));
            search.level = level;
            // The scan finds the two smallest positions and cuts as the plain search would.
            std::vector<int64_t> scanned = positions_of(search, c.tags.size(), c.text);
            ASSERT_TRUE(scan_agrees(scanned, expected));
            ASSERT_EQ(second_tag_position(scanned), second_tag_position(expected));
            CutResult with_full = cut(c.text, expected);
            CutResult with_scanned = cut(c.text, scanned);
            ASSERT_EQ(with_scanned.block_count, with_full.block_count);
            ASSERT_EQ(with_scanned.text, with_full.text);
            if (level == levels.front()) {
                cuts_seen += with_full.block_count > 2 ? 1 : 0;
            }
        }
    }
    // The generator must reach cuts beyond the first text block, or the cut check proves little,
    // and anchor sets of more than eight high nibbles, which the nibble lookup treats apart.
    EXPECT_GT(cuts_seen, 100u);
    EXPECT_GT(split_seen, 100u);
}

// Each tag of a list planted alone at every offset of texts of every length up to a few
// chunks, the rest of the text a filler byte that no tag holds: every level finds it where
// the plain search does, at the very end of the text too, in texts shorter than a chunk and across
// chunk boundaries. The lists hold zero bytes and bytes of 80h and more, as anchors and
// around them; the second one has anchor bytes of all sixteen high nibbles.
void expect_planted_tags_found(const std::vector<TagScanLevel>& levels) {
    const std::vector<std::vector<std::string>> lists = {
        {"\0"s, "a\0b"s, "\x80x"s, "\xff"s, "--- R"s, "\xe3\0\xe3"s, "zz\x9f"s},
        {"\x01"s, "\x1f!"s, "\x2a"s, "q\x3a"s, "\x4b"s, "\x5c"s, "\x6d"s, "\x7e"s, "\x8f\0"s,
         "\x90"s, "\xa1"s, "\xb2"s, "\xc3"s, "\xd4"s, "\xe5"s, "\xf6"s},
    };
    const char filler = ' ';
    for (size_t list = 0; list < lists.size(); ++list) {
        const std::vector<std::string>& tags = lists[list];
        TagSearch search;
        tag_search_prepare(search, tags);
        EXPECT_EQ(search.split_rows, list == 1) << "list " << list;
        for (TagScanLevel level : levels) {
            search.level = level;
            for (size_t length = 0; length <= 100; ++length) {
                for (size_t t = 0; t < tags.size(); ++t) {
                    const std::string& tag = tags[t];
                    for (size_t at = 0; at + tag.size() <= length; ++at) {
                        std::string text(length, filler);
                        text.replace(at, tag.size(), tag);
                        std::vector<int64_t> expected;
                        for (const std::string& each : tags) {
                            expected.push_back(find(text, each));
                        }
                        ASSERT_TRUE(scan_agrees(positions_of(search, tags.size(), text), expected))
                            << level_name(level) << ", list " << list << ", tag " << t
                            << ", length " << length << ", at " << at;
                    }
                }
            }
        }
    }
}

// The reference test: every level this processor runs against the plain search, on random cases
// and on tags planted at every offset.
TEST(TagSearch, EveryLevelAgreesWithThePlainSearch) {
    const std::vector<TagScanLevel> levels = runnable_levels();
    expect_random_cases_agree(levels);
    expect_planted_tags_found(levels);
}

}  // namespace
