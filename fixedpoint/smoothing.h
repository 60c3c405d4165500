/* SPDX-License-Identifier: BSD-3-Clause */
// The element steps of the recursive smoothing loops (smoothing.cpp): shared
// by the plain loops and by the tails of the vector versions of the two
// loops the engine runs every frame, smoothStep and smoothThree
// (smoothing_<isa>.cpp; fixedpoint/fixedpoint_kernels.h says what they
// compute).
#pragma once

#include <cstdint>

#include "fixedpoint/basic_ops.h"

namespace tovra::fx {

// ---- 32-bit saturating addition and subtraction -------------------------
// The same results as addSat32 / subSat32, computed in 32 bits: the wrapped
// sum, replaced by the clamp value when the operands' signs show an overflow.
// Kept in 32-bit lanes, a clamped difference can feed the widening 32 x 16
// multiply directly; through a 64-bit clamp the vectoriser sees a 64 x 64-bit
// multiply, which the target's vector unit does not have.

// kMax32 for a >= 0, kMin32 for a < 0: the side an overflow of a +- b went past.
inline constexpr int32_t clampFor(int32_t a) noexcept { return (a >> 31) ^ kMax32; }

inline constexpr int32_t addSatLane(int32_t a, int32_t b) noexcept {
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t r = ua + static_cast<uint32_t>(b);
    // Overflow: a and b of the same sign, and the sum's sign not a's.
    const bool overflow = static_cast<int32_t>(~(ua ^ static_cast<uint32_t>(b)) & (ua ^ r)) < 0;
    return overflow ? clampFor(a) : static_cast<int32_t>(r);
}

inline constexpr int32_t subSatLane(int32_t a, int32_t b) noexcept {
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t r = ua - static_cast<uint32_t>(b);
    // Overflow: a and b of different signs, and the difference's sign not a's.
    const bool overflow = static_cast<int32_t>((ua ^ static_cast<uint32_t>(b)) & (ua ^ r)) < 0;
    return overflow ? clampFor(a) : static_cast<int32_t>(r);
}

static_assert(subSatLane(kMax32, kMin32) == kMax32 && subSatLane(kMin32, 1) == kMin32);
static_assert(subSatLane(-1, kMax32) == kMin32 && subSatLane(0, kMin32) == kMax32);
static_assert(subSatLane(-1, kMin32) == kMax32 && subSatLane(5, 7) == -2);
static_assert(addSatLane(kMax32, 1) == kMax32 && addSatLane(kMin32, -1) == kMin32);
static_assert(addSatLane(kMax32, kMin32) == -1 && addSatLane(-3, 2) == -1);

// ---- Recursive smoothing kernels ------------------------------------------
// y, x, a, b: int32 (or int16) data in any common scale; w: Q15 weight.
// The difference is clamped before the multiplication, the product is exact
// (32 x 16 bits in 64, 16 x 16 in 32) and shifted arithmetically, so every
// step rounds towards minus infinity.

// x + ((w * sat32(y - x)) >> 15). The step is taken as its low 32 bits and
// added with wrap-around: for w in 0..32767 the result lies between x and the
// clamped target, so the wrap is reached only by extrapolating (negative) weights.
inline constexpr int32_t smoothStep32Wrap(int32_t y, int32_t x, int16_t w) noexcept {
    return addWrap32(x, mulShr32(w, subSatLane(y, x), 15));
}

// sat32(b + ((w * sat32(a - b)) >> 15)): the same pull toward a, but the final
// addition is done on the exact shifted product (within +-2^31) and saturated.
inline constexpr int32_t smoothStep32Sat(int32_t a, int32_t b, int16_t w) noexcept {
    const int64_t step = (static_cast<int64_t>(w) * subSatLane(a, b)) >> 15;
    return sat32(b + step);
}

// The int16 form: d = sat16(y - x); P = sat32(2 * d * w), a Q31 product in
// which only d = w = -32768 overflows (2^31 clamps to 2147483647); the result
// is x + (P >> 16), wrapping in 16 bits. d * w needs 31 bits at most, so the
// doubling is done in 32 bits once that one value is taken out.
inline constexpr int16_t smoothStep16(int16_t y, int16_t x, int16_t w) noexcept {
    const int32_t d = sat16(static_cast<int32_t>(y) - x);
    const int32_t dw = d * w;
    const int32_t p = dw == 0x40000000 ? kMax32 : 2 * dw;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(x) +
                                                      static_cast<uint32_t>(p >> 16)));
}

// Pull of y toward a with wa and toward b with wb. Both differences are taken
// against the old y; each shifted product is taken as its low 32 bits and each
// addition saturates.
inline constexpr int32_t smoothStepThree(int32_t y, int32_t a, int32_t b, int16_t wa,
                                  int16_t wb) noexcept {
    const int32_t t = addSatLane(y, mulShr32(wa, subSatLane(a, y), 15));
    return addSatLane(t, mulShr32(wb, subSatLane(b, y), 15));
}

}  // namespace tovra::fx
