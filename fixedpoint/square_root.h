/* SPDX-License-Identifier: BSD-3-Clause */
// The engine's table square root as inline functions: sqrtLut, the cheap form
// the engine runs, and sqrtLutReference, the step-by-step form it must match.
//
// x (int32, any) -> about 65536 * sqrt(x): an input in Q2m gives a root in
// Q(m + 16). The input is normalised to [2^30, 2^31), its mantissa (doubled
// for an odd norm count) selects one of 24 segments of sqrt on [1, 4),
// linearly interpolated with a 16-bit fraction, and the root is shifted back
// by half the norm count. Truncated; within -0.033 % ... +0.024 % of the
// exact root, exact where x is a power of 4 below 2^30, 0 for x <= 0 and
// 2147483647 from 2^30 on.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "fixedpoint/basic_ops.h"

namespace tovra::fx {

// Q14: about 16384 * sqrt(1 + k/8), k = 0..24, the interior entries slightly
// above the curve. 32768 at the end needs the unsigned element type.
inline constexpr std::array<uint16_t, 25> kSqrtTable = {
    16384, 17382, 18322, 19215, 20069, 20888, 21676, 22437, 23172, 23885, 24578, 25251, 25907,
    26546, 27171, 27782, 28379, 28964, 29538, 30100, 30652, 31195, 31728, 32253, 32768};

[[nodiscard]] constexpr int32_t sqrtLutReference(int32_t x) noexcept {
    if (x <= 0) return 0;
    const int n = norm32(x);
    const int32_t xn = scalePow2(x, n);  // [2^30, 2^31)
    // Mantissa in Q16 with 8 = 1.0 in the integer part: 1..2 for even n,
    // 2..4 for odd n (the odd norm's extra factor 2 folded in).
    const int32_t t = (n & 1) ? (xn >> 10) : (xn >> 11);
    const int32_t k = (t >> 16) - 8;  // segment 0..23
    const int32_t f = t & 0xFFFF;     // Q16 position inside the segment
    const auto slope = static_cast<int16_t>(kSqrtTable[k + 1] - kSqrtTable[k]);
    // Q30 root of the mantissa; at most 32253 * 65536 + 65535 * 515 = 2147483133.
    const auto y = static_cast<int32_t>(int64_t{kSqrtTable[k]} * 65536 + int64_t{f} * slope);
    const int half = (n + 1) / 2;  // ceil(n / 2)
    if (half == 0) return lShl(y, 1);  // x >= 2^30: always saturates
    return y >> (half - 1);
}

namespace detail {

// Segment start in Q30 and slope, indexed by the mantissa's integer part
// (8..31; entries 0..7 are never read). The slopes are 515..998, so
// f * slope < 2^26 and the sum stays within int32 (at most 2147483133).
struct SqrtSegment {
    int32_t base;
    int32_t slope;
};
inline constexpr std::array<SqrtSegment, 32> kSqrtSegments = [] {
    std::array<SqrtSegment, 32> s{};
    for (int k = 0; k < 24; ++k)
        s[k + 8] = {int32_t{kSqrtTable[k]} * 65536, int32_t{kSqrtTable[k + 1]} - kSqrtTable[k]};
    return s;
}();
static_assert(kSqrtSegments[8].base == 16384 * 65536 && kSqrtSegments[8].slope == 998);
static_assert(kSqrtSegments[31].slope == 515);

}  // namespace detail

// The same steps with the cases taken out first: from 2^30 on the norm count
// is 0 and the doubling always saturates; below, the count n is 1..30, so the
// final right shift is (n - 1) / 2 = ceil(n / 2) - 1. With z = n + 1 leading
// zeros, a shift by the even count z & ~1 gives xn for an even n and 2 xn
// (still below 2^32) for an odd one, so one shift right by 11 is the mantissa
// of either, and the final shift is z / 2 - 1.
[[nodiscard]] constexpr int32_t sqrtLut(int32_t x) noexcept {
    if (x <= 0) return 0;
    if (x >= 0x40000000) return kMax32;
    const int z = std::countl_zero(static_cast<uint32_t>(x));                    // 2..31
    const uint32_t t = (static_cast<uint32_t>(x) << (z & ~1)) >> 11;              // Q16 mantissa, 8..32
    const detail::SqrtSegment seg = detail::kSqrtSegments[t >> 16];
    return (seg.base + static_cast<int32_t>(t & 0xFFFF) * seg.slope) >> ((z >> 1) - 1);
}

static_assert(sqrtLut(0) == 0 && sqrtLut(-7) == 0 && sqrtLut(1) == 65536);
static_assert(sqrtLut(2) == 92688 && sqrtLut(3) == 113516 && sqrtLut(4) == 131072);
static_assert(sqrtLut(100) == 655312 && sqrtLut(65536) == 16777216);
static_assert(sqrtLut(536870912) == 1518600192 && sqrtLut(1073741823) == 2147483133);
static_assert(sqrtLut(1073741824) == kMax32 && sqrtLut(kMax32) == kMax32);
static_assert(sqrtLutReference(2) == 92688 && sqrtLutReference(1073741823) == 2147483133);
static_assert(sqrtLutReference(1073741824) == kMax32);

}  // namespace tovra::fx
