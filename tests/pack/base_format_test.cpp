#include "pack/base_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace {

int32_t decode_int(const MbfSingle& bytes) {
    return mbf_to_int(std::span<const uint8_t, 4>(bytes.data(), 4));
}

double decode_real(const MbfSingle& bytes) {
    return mbf_to_real(std::span<const uint8_t, 4>(bytes.data(), 4));
}

struct MbfCase {
    double value;
    MbfSingle bytes;  // file order
};

// Values a base and its index hold, with their bytes; each row is checked both ways.
const MbfCase k_mbf_cases[] = {
    {0, {0x00, 0x00, 0x00, 0x00}},
    {1, {0x00, 0x00, 0x00, 0x81}},
    {2, {0x00, 0x00, 0x00, 0x82}},
    {-2, {0x00, 0x00, 0x80, 0x82}},  // differs from 2 only in the sign bit
    {3, {0x00, 0x00, 0x40, 0x82}},
    {100, {0x00, 0x00, 0x48, 0x87}},
    {1000, {0x00, 0x00, 0x7A, 0x8A}},
    {32767, {0x00, 0xFE, 0x7F, 0x8F}},
    {-32767, {0x00, 0xFE, 0xFF, 0x8F}},
    {2.75, {0x00, 0x00, 0x30, 0x82}},                   // a fraction below the binary point
    {16777215, {0xFF, 0xFF, 0x7F, 0x98}},               // every fraction bit set
    {16777216, {0x00, 0x00, 0x00, 0x99}},               // 2^24
    {0.5, {0x00, 0x00, 0x00, 0x80}},                    // exponent below the bias
    {2147483520, {0xFF, 0xFF, 0x7F, 0x9F}},             // the largest value below 2^31
    {-1.0 / 1024.0 / 1024.0, {0x00, 0x00, 0x80, 0x6D}}  // 2^-20, negative
};

TEST(MbfSingle, TableEncodesAndDecodesBothWays) {
    for (const MbfCase& row : k_mbf_cases) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(real_to_mbf(row.value), row.bytes);
        EXPECT_EQ(decode_real(row.bytes), row.value);
    }
}

TEST(MbfSingle, ExponentZeroDecodesToZeroWhateverTheRest) {
    const MbfSingle cases[] = {
        {0x00, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0x80, 0x00},  // sign bit alone
        {0xFF, 0xFF, 0xFF, 0x00},
        {0x12, 0x34, 0x56, 0x00},
    };
    for (const MbfSingle& bytes : cases) {
        EXPECT_EQ(decode_real(bytes), 0.0);
        EXPECT_EQ(decode_int(bytes), 0);
    }
}

TEST(MbfSingle, ZeroNeverEncodesAsNegativeZero) {
    const MbfSingle zero = {0, 0, 0, 0};
    EXPECT_EQ(real_to_mbf(0.0), zero);
    EXPECT_EQ(real_to_mbf(-0.0), zero);
    EXPECT_EQ(int_to_mbf(0), zero);
}

TEST(MbfSingle, FractionalNumbersTruncateTowardZero) {
    EXPECT_EQ(decode_int(real_to_mbf(2.75)), 2);
    EXPECT_EQ(decode_int(real_to_mbf(-2.75)), -2);
    EXPECT_EQ(decode_int(real_to_mbf(0.5)), 0);
    EXPECT_EQ(decode_int(real_to_mbf(-0.99)), 0);
}

TEST(MbfSingle, EncodingTruncatesMagnitudesBeyond24Bits) {
    struct {
        int64_t value;
        int64_t stored;
    } const cases[] = {
        {16777217, 16777216},    // the low bit is lost
        {16777219, 16777218},    // a tie: rounding to even would give 16777220
        {16777223, 16777222},    // nearer to 16777224, but the bits are dropped
        {-16777223, -16777222},  // toward zero for negative numbers too
        {2147483647, 2147483520},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(decode_int(int_to_mbf(row.value)), row.stored);
        EXPECT_EQ(real_to_mbf(static_cast<double>(row.value)), int_to_mbf(row.stored));
    }
}

TEST(MbfSingle, IntegersBelow2To24RoundTripExactly) {
    for (int64_t v = -70000; v <= 70000; ++v) {
        ASSERT_EQ(decode_int(int_to_mbf(v)), v);
    }
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int64_t> any(-16777215, 16777215);
    for (int i = 0; i < 20000; ++i) {
        int64_t v = any(random);
        ASSERT_EQ(decode_int(int_to_mbf(v)), v);
    }
}

TEST(MbfSingle, IntegerDecodeSaturatesForHugeExponents) {
    constexpr int32_t max = std::numeric_limits<int32_t>::max();
    constexpr int32_t min = std::numeric_limits<int32_t>::min();
    struct {
        MbfSingle bytes;
        int32_t expected;
    } const cases[] = {
        {{0x00, 0x00, 0x00, 0xA0}, max},  // exactly 2^31
        {{0x00, 0x00, 0x80, 0xA0}, min},  // exactly -2^31
        {{0x00, 0x00, 0x00, 0xA1}, max},  // 2^32
        {{0xFF, 0xFF, 0x7F, 0xFF}, max},  // the largest magnitude the format holds
        {{0xFF, 0xFF, 0xFF, 0xFF}, min},
        {{0xFF, 0xFF, 0x7F, 0x9F}, 2147483520},  // still inside the range
    };
    for (const auto& row : cases) {
        EXPECT_EQ(decode_int(row.bytes), row.expected);
    }
}

TEST(MbfSingle, FieldsAreReadAndWrittenAtTheirOffsets) {
    std::array<uint8_t, k_block_size> block{};
    block.fill(0x55);
    put_mbf(block, k_message_number_offset, int_to_mbf(1000));
    EXPECT_EQ(block[0], 0x55);
    EXPECT_EQ(block[5], 0x55);
    EXPECT_EQ(get_mbf(block, k_message_number_offset), (MbfSingle{0x00, 0x00, 0x7A, 0x8A}));
}

}  // namespace
