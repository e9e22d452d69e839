/*
 * Converts between four-byte MbfSingle values and ordinary numbers, and copies such values into
 * and out of blocks. Integers travel through double in both directions, so the integer routines
 * build on the real-number ones. get_mbf and put_mbf need the four bytes from offset on to lie
 * inside the block.
 */
#include "pack/base_format.h"

#include <cmath>
#include <cstring>
#include <limits>

double mbf_to_real(std::span<const uint8_t, 4> bytes) {
    int exponent = bytes[3];
    if (exponent == 0) {
        return 0.0;
    }
    uint32_t fraction = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) |
                        (static_cast<uint32_t>(bytes[2] & 0x7F) << 16);
    // 152 is the bias 129 plus 23, because the fraction enters as a whole 24-bit number. Bytes 00
    // 00 00 81 (hex) give 0x800000 x 2^(129 - 152) = 1.
    double magnitude = std::ldexp(static_cast<double>(0x800000u | fraction), exponent - 152);
    return (bytes[2] & 0x80) != 0 ? -magnitude : magnitude;
}

MbfSingle real_to_mbf(double value) {
    MbfSingle bytes = {0, 0, 0, 0};
    if (value == 0.0 || std::isnan(value)) {
        return bytes;
    }
    bool negative = value < 0;
    int binary_exponent = 0;
    double mantissa = std::frexp(std::fabs(value), &binary_exponent);  // in [0.5, 1)
    int exponent = binary_exponent + 128;  // 1.f x 2^(binary_exponent - 1), biased by 129
    // Exponent byte 0 is reserved for the value 0, so the smallest magnitude kept is 2^-128.
    if (exponent < 1) {
        return bytes;  // too small for the format: 0
    }
    uint32_t fraction = 0;
    // Infinity needs its own test, since frexp leaves its exponent unspecified.
    if (exponent > 255 || std::isinf(value)) {
        exponent = 255;  // too large for the format: the largest magnitude
        fraction = 0x7FFFFF;
    } else {
        // Keep the 23 bits after the leading 1 and drop the rest: truncation toward zero.
        double scaled = std::ldexp(mantissa, 24);  // in [2^23, 2^24)
        fraction = static_cast<uint32_t>(scaled) & 0x7FFFFF;
    }
    bytes[0] = static_cast<uint8_t>(fraction & 0xFF);
    bytes[1] = static_cast<uint8_t>((fraction >> 8) & 0xFF);
    bytes[2] = static_cast<uint8_t>(((fraction >> 16) & 0x7F) | (negative ? 0x80 : 0x00));
    bytes[3] = static_cast<uint8_t>(exponent);
    return bytes;
}

int32_t mbf_to_int(std::span<const uint8_t, 4> bytes) {
    double value = std::trunc(mbf_to_real(bytes));
    // The limits come before the cast, which is undefined for a double outside the int32_t range.
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// Above 2^24 low bits can be lost: 16777217 is stored as 16777216.
MbfSingle int_to_mbf(int64_t value) {
    return real_to_mbf(static_cast<double>(value));
}

MbfSingle get_mbf(std::span<const uint8_t> block, size_t offset) {
    MbfSingle value;
    std::memcpy(value.data(), block.data() + offset, value.size());
    return value;
}

void put_mbf(std::span<uint8_t> block, size_t offset, const MbfSingle& value) {
    std::memcpy(block.data() + offset, value.data(), value.size());
}
