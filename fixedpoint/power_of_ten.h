/* SPDX-License-Identifier: BSD-3-Clause */
// The engine's power of ten as inline functions: exp10Q31, the cheap form the
// engine runs, and exp10Q31Reference, the step-by-step form it must match.
//
// x (int32, a negative Q26 base-10 exponent) -> 10^(x / 2^26) in Q31, via
// 10^x = 2^(x log2 10): the base-2 exponent is split into an integer part
// h + 1 and a fraction v in [-1, 0) of ten bits; 2^v comes from a quadratic
// in Q15 and the integer part is a flooring right shift. Within about
// -0.28 % ... +0.38 % of the exact power; the largest result is 2141692992
// (x = -1), so it never reaches 1.0. An exponent of 0 or more would need 1.0
// or more, which Q31 cannot hold: it gives 2147483647.
#pragma once

#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"

namespace tovra::fx {

// Q15 coefficients of 2^v ~ (32701 + 21871 v + 5615 v^2) / 32768, v in [-1, 0).
inline constexpr std::array<int16_t, 3> kExp2Coef = {5615, 21871, 32701};

inline constexpr int32_t kLog2Of10Q13 = 27213;

[[nodiscard]] constexpr int32_t exp10Q31Reference(int32_t x) noexcept {
    if (x >= 0) return kMax32;
    const int32_t y = low32((int64_t{x} * kLog2Of10Q13) >> 15);  // base-2 exponent, Q24
    const int32_t z = lShl(y, 2);                                // Q26, saturating
    const auto e = static_cast<int16_t>(z >> 16);                // Q10, -32768..-1
    const int32_t h = e >> 10;                                   // floor, -32..-1
    const int32_t f = e & 1023;
    const auto w = static_cast<int16_t>(32 * f - 32768);         // v = f/1024 - 1, Q15
    // v^2 in Q15, rounded; the doubling and the rounding add both saturate
    // (a saturating multiply-accumulate), so w = -32768 gives 32767.
    const int32_t p = addSat32(sat32(2 * int64_t{w} * w), 32768) >> 16;
    // 2^v in Q31; at most 32701 * 65536, so it always fits.
    const auto R = static_cast<int32_t>(int64_t{kExp2Coef[2]} * 65536 +
                                        2 * (int64_t{kExp2Coef[1]} * w + int64_t{kExp2Coef[0]} * p));
    const int32_t s = -h - 1;  // 0..31
    return shrFloor32(R, s);
}

// The same steps in 32 bits. For x < 0, y lies in [-1783431168, -1], so the
// 64-bit product shifted by 15 already fits; 4 y saturates exactly when
// y < -2^29. w lies in [-32768, -32]: 2 w^2 + 32768 reaches the saturation
// only for w = -32768, where the rounded square would be 32768 instead of
// 32767, and every other w gives at most 32766, so a minimum with 32767 is the
// saturating form. R lies in [1077728290, 2141692992], positive, so the
// shift by s = 31 gives 0 like the clamped one.
[[nodiscard]] constexpr int32_t exp10Q31(int32_t x) noexcept {
    if (x >= 0) return kMax32;
    const auto y = static_cast<int32_t>((int64_t{x} * kLog2Of10Q13) >> 15);  // Q24
    const int32_t z = y < -(int32_t{1} << 29) ? kMin32 : y * 4;              // Q26
    const int32_t e = z >> 16;                                                // Q10
    const int32_t f = e & 1023;
    const int32_t w = 32 * f - 32768;                                         // Q15
    const uint32_t sq = (2u * static_cast<uint32_t>(w * w) + 32768u) >> 16;
    const auto p = static_cast<int32_t>(sq < 32767u ? sq : 32767u);
    const int32_t R = kExp2Coef[2] * 65536 + 2 * (kExp2Coef[1] * w + kExp2Coef[0] * p);
    return R >> (-(e >> 10) - 1);
}

static_assert(exp10Q31(-1) == 2141692992 && exp10Q31(-3355443) == 1914000732);
static_assert(exp10Q31(-20201781) == 1077728290 && exp10Q31(-33554432) == 678156669);
static_assert(exp10Q31(-67108864) == 214924113 && exp10Q31(-134217728) == 21439620);
static_assert(exp10Q31(-603979776) == 2 && exp10Q31(kMin32) == 0);
static_assert(exp10Q31(0) == kMax32 && exp10Q31(kMax32) == kMax32);
static_assert(exp10Q31Reference(-1) == 2141692992 && exp10Q31Reference(kMin32) == 0);

}  // namespace tovra::fx
