/* SPDX-License-Identifier: BSD-3-Clause */
// The engine's base-2 logarithm as inline functions: log2Split, the cheap
// form the engine runs, and log2SplitReference, the step-by-step form it must
// match.
//
// x (int32, positive) -> exponent + fraction / 32768 ~ log2(x), exponent
// 0..30, fraction Q15 0..32766. The input is normalised; bits 25..29 of the
// normalised value pick one of 32 segments of log2(1 + m) and bits 10..24
// interpolate linearly inside it, flooring. Within -0.0002 ... +0.00001 of
// log2(x). Non-positive inputs give (0, 0), the same as x = 1.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "fixedpoint/basic_ops.h"

namespace tovra::fx {

// L[i] = round(32767 * log2(1 + i/32)), i = 0..32 (scale 32767, not 32768).
inline constexpr std::array<int32_t, 33> kLog2Points = {
    0,     1455,  2866,  4236,  5568,  6863,  8124,  9352,  10549, 11716, 12855,
    13967, 15054, 16117, 17156, 18172, 19167, 20142, 21097, 22033, 22951, 23852,
    24735, 25603, 26455, 27291, 28113, 28922, 29716, 30497, 31266, 32023, 32767};

// Entry i: L[i] in the high half, the negative slope L[i] - L[i+1] as a
// 16-bit two's-complement value in the low half.
inline constexpr std::array<int32_t, 32> kLog2Tab = [] {
    std::array<int32_t, 32> t{};
    for (int i = 0; i < 32; ++i) {
        const auto slope = static_cast<uint16_t>(kLog2Points[i] - kLog2Points[i + 1]);
        t[i] = static_cast<int32_t>((static_cast<uint32_t>(kLog2Points[i]) << 16) | slope);
    }
    return t;
}();
static_assert(kLog2Tab[0] == 64081 && kLog2Tab[1] == 95419005 && kLog2Tab[31] == 2098724120);

struct Log2Split {
    int16_t exponent;
    int16_t fraction;
};

[[nodiscard]] constexpr Log2Split log2SplitReference(int32_t x) noexcept {
    if (x <= 0) return {0, 0};
    const int n = norm32(x);
    const int32_t xn = scalePow2(x, n);        // [2^30, 2^31)
    const int32_t i = (xn >> 25) - 32;         // segment 0..31
    const int32_t a = (xn >> 10) & 0x7FFF;     // Q15 position inside it
    const int32_t entry = kLog2Tab[i];
    const int32_t H = entry & ~0xFFFF;                         // L[i] in Q16
    const auto S = static_cast<int16_t>(entry & 0xFFFF);       // L[i] - L[i+1]
    // (L[i] * 65536 + 2 * (L[i+1] - L[i]) * a) >> 16: fraction 0..32766.
    const auto fraction = static_cast<int16_t>((int64_t{H} - 2 * int64_t{S} * a) >> 16);
    return {static_cast<int16_t>(30 - n), fraction};
}

namespace detail {

// Segment start L[i] and rise L[i+1] - L[i] (744..1455), indexed by bits
// 25..30 of the normalised value (32..63; entries 0..31 are never read).
struct Log2Segment {
    int32_t start;
    int32_t rise;
};
inline constexpr std::array<Log2Segment, 64> kLog2Segments = [] {
    std::array<Log2Segment, 64> s{};
    for (int i = 0; i < 32; ++i) s[i + 32] = {kLog2Points[i], kLog2Points[i + 1] - kLog2Points[i]};
    return s;
}();
static_assert(kLog2Segments[32].rise == 1455 && kLog2Segments[63].rise == 744);

}  // namespace detail

// The same result in 32 bits: L[i] * 65536 is a multiple of 2^16, so
// floor((L[i] * 65536 + 2 * rise * a) / 2^16) = L[i] + floor(rise * a / 2^15),
// and rise * a >= 0 is below 2^26.
[[nodiscard]] constexpr Log2Split log2Split(int32_t x) noexcept {
    if (x <= 0) return {0, 0};
    const int n = std::countl_zero(static_cast<uint32_t>(x)) - 1;  // 0..30
    const uint32_t xn = static_cast<uint32_t>(x) << n;               // [2^30, 2^31)
    const detail::Log2Segment seg = detail::kLog2Segments[xn >> 25];
    const auto a = static_cast<int32_t>((xn >> 10) & 0x7FFF);        // Q15 position
    return {static_cast<int16_t>(30 - n), static_cast<int16_t>(seg.start + ((seg.rise * a) >> 15))};
}

namespace detail {
constexpr bool log2Is(int32_t x, int16_t e, int16_t f) {
    const Log2Split r = log2Split(x);
    const Log2Split q = log2SplitReference(x);
    return r.exponent == e && r.fraction == f && q.exponent == e && q.fraction == f;
}
}  // namespace detail
static_assert(detail::log2Is(0, 0, 0) && detail::log2Is(-5, 0, 0) && detail::log2Is(1, 0, 0));
static_assert(detail::log2Is(2, 1, 0) && detail::log2Is(3, 1, 19167));
static_assert(detail::log2Is(1000, 9, 31644) && detail::log2Is(32768, 15, 0));
static_assert(detail::log2Is(1073741824, 30, 0) && detail::log2Is(kMax32, 30, 32766));

}  // namespace tovra::fx
