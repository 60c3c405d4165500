/* SPDX-License-Identifier: BSD-3-Clause */
// The engine's division as inline functions: divideQ, the cheap form the
// engine runs, and divideReference, the step-by-step form it must match.
//
// num / den (int32, any) delivered in Qq, without an integer divide: a 7-bit
// table seed of the reciprocal of the normalised denominator, two
// Newton-Raphson refinements, one multiply by the normalised numerator and a
// final saturating shift into Qq.
//
// Every step truncates, so quotients are often one unit low (1/1 in Q0 is 0,
// 1/1 in Q31 is 2147483644) and negative quotients round towards minus
// infinity (the sign is applied before the final flooring shift). A zero
// denominator is not detected: its seed passes through both refinements
// unchanged and the result is about 0.996 * |num| * 2^(q + 1), saturating,
// with no sign change.
#pragma once

#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"

namespace tovra::fx {

// Entry i: reciprocal, Q31, of the midpoint 1 + (i + 0.5)/128 of the i-th
// sub-interval of [1, 2), truncated: floor(2^39 / (257 + 2i)).
inline constexpr std::array<int32_t, 128> kInvQ30 = [] {
    std::array<int32_t, 128> t{};
    for (int i = 0; i < 128; ++i) t[i] = static_cast<int32_t>((int64_t{1} << 39) / (257 + 2 * i));
    return t;
}();
static_assert(kInvQ30[0] == 2139127680 && kInvQ30[1] == 2122609320);
static_assert(kInvQ30[64] == 1427937178 && kInvQ30[127] == 1075843080);

[[nodiscard]] constexpr int32_t divideReference(int32_t num, int32_t den, int16_t q) noexcept {
    const int a = leadingSigns32(den);
    const int b = leadingSigns32(num);

    // D in [2^30, 2^31 - 1] (0 for den = 0): the denominator normalised, d * 2^30.
    const int32_t D = absSat32(scalePow2(den, a));
    // N in [2^29, 2^30] (0 for num = 0): one bit less, so N * r2 >> 31 fits in 31 bits.
    const int32_t N = absSat32(scalePow2(num, b - 1));
    const auto e = static_cast<int16_t>(q - 30 - (b - 1) + a);

    // Reciprocal 2^61 / D, i.e. 1/d in Q31. D * r ~ 2^61, so the low 32 bits of
    // (D * r) >> 23 are the seed's error in Q38 (>> 24: r1's error in Q37).
    const int32_t r0 = kInvQ30[(D >> 23) & 127];
    int32_t t = low32((static_cast<int64_t>(D) * r0) >> 23);
    const int32_t r1 = sat32(r0 - ((static_cast<int64_t>(t) * r0) >> 38));
    t = low32((static_cast<int64_t>(D) * r1) >> 24);
    const int32_t r2 = sat32(r1 - ((static_cast<int64_t>(t) * r1) >> 37));

    int32_t R = static_cast<int32_t>((static_cast<int64_t>(N) * r2) >> 31);  // < 2^31
    if ((num < 0 && den > 0) || (num > 0 && den < 0)) R = -R;
    return e > 0 ? lShl(R, e) : lShr(R, static_cast<int16_t>(-e));
}

namespace detail {

// The two refinements of divideReference without the clamps that never act.
// For D in [2^30, 2^31) the seed r0 = 2^61 / D * (1 + eps) has |eps| < 2^-8,
// and one Newton step leaves r1 ~ 2^61 / D * (1 - eps^2) plus a few units of
// truncation: r1 lies in [2^30 - 4111, 2^31 - 32513] (every D checked), far
// inside int32, so neither clamp of r1 acts. r2 lies in [2^30 + 1, 2^31]; only
// its upper clamp can act (r2 = 2^31 at the bottom of the range, D = 2^30).
// D = 0 gives t = 0 twice, so r2 = r0.
[[nodiscard]] constexpr int32_t reciprocalQ31(int32_t D) noexcept {
    const int64_t r0 = kInvQ30[(D >> 23) & 127];
    const int64_t t0 = low32((D * r0) >> 23);
    const int64_t r1 = r0 - ((t0 * r0) >> 38);
    const int64_t t1 = low32((D * r1) >> 24);
    const int64_t r2 = r1 - ((t1 * r1) >> 37);
    return r2 > kMax32 ? kMax32 : static_cast<int32_t>(r2);
}

}  // namespace detail

// The quotient from a normalised denominator, as divideQ below computes it.
// |R| < 2^30 (N <= 2^30, r2 < 2^31), so R * 2^e for e up to 33 is exact in 64
// bits and clamping it is the saturating left shift (any larger e saturates as
// well: 33 is far enough for every R != 0). A right shift by 31 or more gives
// R's sign, which is R >> 31. The one odd count is e = -32768: its negation
// wraps back to -32768 in 16 bits, which the engine's right shift takes as a
// saturating left shift.
class Divisor {
public:
    constexpr explicit Divisor(int32_t den) noexcept
        : a_(leadingSigns32(den)), r2_(detail::reciprocalQ31(normalised(den, a_))),
          den_(den), negates_(-static_cast<int32_t>(den != 0)) {}

    // num / den in Qq: exactly divideReference(num, den, q).
    [[nodiscard]] constexpr int32_t quotient(int32_t num, int16_t q) const noexcept {
        const int b = leadingSigns32(num);
        // |num * 2^(b-1)|: num * 2^b is exact, and halving it floors like the
        // right shift that b = 0 needs; the magnitude is at most 2^30.
        const int32_t nh = static_cast<int32_t>(static_cast<uint32_t>(num) << b) >> 1;
        const int32_t N = nh < 0 ? -nh : nh;
        const auto e = static_cast<int16_t>(q - 30 - (b - 1) + a_);

        const auto R0 = static_cast<int32_t>((static_cast<int64_t>(N) * r2_) >> 31);  // < 2^30
        // Negative when the signs differ and den != 0 (num = 0 gives R0 = 0 anyway).
        const int32_t neg = ((num ^ den_) >> 31) & negates_;
        const int32_t R = (R0 ^ neg) - neg;
        return scaled(R, e);
    }

    // lShr(quotient(num, q), s) in one step. When the quotient's own shift is
    // a flooring right shift as well, the two floors are one:
    // floor(floor(R / 2^m) / 2^k) = floor(R / 2^(m + k)), and shrFloor32
    // clamps the sum of the counts the way two clamped shifts do.
    [[nodiscard]] constexpr int32_t quotientThenShr(int32_t num, int16_t q, int16_t s) const noexcept {
        const int b = leadingSigns32(num);
        const auto e = static_cast<int16_t>(q - 30 - (b - 1) + a_);
        // Otherwise the quotient's last shift is a left shift (e > 0, or -e
        // wrapping to -32768 as a count).
        if (s < 0 || e > 0 || e == kMin16) return lShr(quotient(num, q), s);
        const int32_t nh = static_cast<int32_t>(static_cast<uint32_t>(num) << b) >> 1;
        const int32_t N = nh < 0 ? -nh : nh;
        const auto R0 = static_cast<int32_t>((static_cast<int64_t>(N) * r2_) >> 31);
        const int32_t neg = ((num ^ den_) >> 31) & negates_;
        return shrFloor32((R0 ^ neg) - neg, int32_t{s} - e);
    }

    // 1/d in Q31 after the two refinements, d the normalised denominator.
    [[nodiscard]] constexpr int32_t reciprocal() const noexcept { return r2_; }

    // The final shift of the signed quotient R (|R| < 2^30) by the count e.
    [[nodiscard]] static constexpr int32_t scaled(int32_t R, int16_t e) noexcept {
        if (e > 0) return sat32(static_cast<int64_t>(R) * (int64_t{1} << (e < 33 ? e : 33)));
        if (e == -32768) return R == 0 ? 0 : (R < 0 ? kMin32 : kMax32);
        return R >> (e > -31 ? -e : 31);
    }

private:
    // |den * 2^a| with |-2^31| clamped to 2^31 - 1 (the only case with the top
    // bit set after the negation); 0 for den = 0.
    [[nodiscard]] static constexpr int32_t normalised(int32_t den, int a) noexcept {
        const uint32_t dn = static_cast<uint32_t>(den) << a;
        uint32_t D = (dn >> 31) != 0 ? 0u - dn : dn;
        D -= D >> 31;
        return static_cast<int32_t>(D);
    }

    int a_;
    int32_t r2_;
    int32_t den_;
    int32_t negates_;  // all ones for den != 0
};

// num / den in Qq, the same quotient as divideReference. Callers that divide
// many numerators by one denominator can keep a Divisor instead.
[[nodiscard]] constexpr int32_t divideQ(int32_t num, int32_t den, int16_t q) noexcept {
    return Divisor(den).quotient(num, q);
}

static_assert(divideQ(16, 24, 15) == 21845 && divideQ(1000, 3, 0) == 333);
static_assert(divideQ(1, 3, 15) == 10922 && divideQ(-1, 3, 15) == -10923);
static_assert(divideQ(1, -3, 15) == -10923 && divideQ(-1, -3, 15) == 10922);
static_assert(divideQ(1, 1, 0) == 0 && divideQ(12, 12, 0) == 1 && divideQ(7, 7, 15) == 32768);
static_assert(divideQ(1, 1, 31) == 2147483644 && divideQ(1, 2, 31) == 1073741822);
static_assert(divideQ(-2147483648, -1, 0) == kMax32 && divideQ(-2147483648, 1, 0) == -2147483646);
static_assert(divideQ(1, 0, 15) == 65280 && divideQ(-5, 0, 15) == 326404);
static_assert(divideQ(5, 0, 31) == kMax32 && divideQ(0, 0, 15) == 0);
static_assert(Divisor(1 << 28).quotientThenShr(1000, 31, 3) == lShr(divideQ(1000, 1 << 28, 31), 3));
static_assert(Divisor(3).quotientThenShr(-1, 15, 40) == -1);
static_assert(divideReference(16, 24, 15) == 21845 && divideReference(-5, 0, 15) == 326404);
static_assert(divideReference(-2147483648, 1, 0) == -2147483646);

}  // namespace tovra::fx
