/* SPDX-License-Identifier: BSD-3-Clause */
// The engine's arithmetic vocabulary: saturation, the three kinds of addition
// (never overflows / saturates / wraps on purpose), 32-bit shifts with the
// engine's clamping rules, norm counts and widening products.
//
// Every stage uses these instead of raw operators wherever an overflow,
// a truncation or a shift of a negative value is involved, so the code reads
// like the arithmetic it implements and nothing relies on signed overflow.
#pragma once

#include <cstdint>
#include <limits>

namespace tovra::fx {

inline constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
inline constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
inline constexpr int16_t kMax16 = std::numeric_limits<int16_t>::max();
inline constexpr int16_t kMin16 = std::numeric_limits<int16_t>::min();

// Clamp to the int16 range.
[[nodiscard]] constexpr int16_t sat16(int64_t v) noexcept {
    return static_cast<int16_t>(v > kMax16 ? kMax16 : (v < kMin16 ? kMin16 : v));
}

// Clamp to the int32 range.
[[nodiscard]] constexpr int32_t sat32(int64_t v) noexcept {
    return static_cast<int32_t>(v > kMax32 ? kMax32 : (v < kMin32 ? kMin32 : v));
}

// a + b clamped to int32.
[[nodiscard]] constexpr int32_t addSat32(int32_t a, int32_t b) noexcept {
    return sat32(static_cast<int64_t>(a) + b);
}

// a - b clamped to int32.
[[nodiscard]] constexpr int32_t subSat32(int32_t a, int32_t b) noexcept {
    return sat32(static_cast<int64_t>(a) - b);
}

// a + b modulo 2^32: for sums that are meant to wrap or provably cannot leave the range.
[[nodiscard]] constexpr int32_t addWrap32(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Low 32 bits of a 64-bit value, read as signed ("taken as int32").
[[nodiscard]] constexpr int32_t low32(int64_t v) noexcept {
    return static_cast<int32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
}

// |x| with |-2^31| = 2^31 - 1.
[[nodiscard]] constexpr int32_t absSat32(int32_t x) noexcept {
    return x == kMin32 ? kMax32 : (x < 0 ? -x : x);
}

// Leading sign count: bits after the sign bit equal to it, 0..31 (31 for 0 and -1).
[[nodiscard]] constexpr int leadingSigns32(int32_t x) noexcept {
    return __builtin_clrsb(x);
}

// Norm count: doublings that bring x into [2^30, 2^31) or [-2^31, -2^30); 0 for x = 0.
[[nodiscard]] constexpr int norm32(int32_t x) noexcept {
    return x == 0 ? 0 : __builtin_clrsb(x);
}

// floor(x / 2^k) for k >= 0, clamped to 0 or -1 from 31 bits on.
[[nodiscard]] constexpr int32_t shrFloor32(int32_t x, int32_t k) noexcept {
    return k >= 31 ? (x < 0 ? -1 : 0) : (x >> k);
}

// x * 2^n for n >= 0, clamped to the int32 range (0 stays 0 for any n).
[[nodiscard]] constexpr int32_t shlSat32(int32_t x, int32_t n) noexcept {
    if (x == 0 || n == 0) return x;
    if (n >= 31 || leadingSigns32(x) < n) return x < 0 ? kMin32 : kMax32;
    return static_cast<int32_t>(static_cast<uint32_t>(x) << n);
}

// The engine's left shift: only the low 16 bits of the count take part. A
// positive count saturates, a non-positive one is a flooring right shift.
// The count -32768 is a right shift by 32768, so it gives 0 or -1.
[[nodiscard]] constexpr int32_t lShl(int32_t x, int16_t n) noexcept {
    return n > 0 ? shlSat32(x, n) : shrFloor32(x, -static_cast<int32_t>(n));
}

// The engine's right shift: flooring for n >= 0, a saturating left shift for n < 0.
[[nodiscard]] constexpr int32_t lShr(int32_t x, int16_t n) noexcept {
    return n < 0 ? shlSat32(x, -static_cast<int32_t>(n)) : shrFloor32(x, n);
}

// Scale by 2^s with a plain shift where the caller has proven the left shift
// cannot overflow (block exponents): left by s, or flooring right by -s.
[[nodiscard]] constexpr int32_t scalePow2(int32_t x, int32_t s) noexcept {
    return s >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(x) << s) : shrFloor32(x, -s);
}

// (a * b) >> s with the exact 64-bit product and an arithmetic shift, taken as int32.
[[nodiscard]] constexpr int32_t mulShr32(int32_t a, int32_t b, int s) noexcept {
    return low32((static_cast<int64_t>(a) * b) >> s);
}

}  // namespace tovra::fx
