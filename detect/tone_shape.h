/* SPDX-License-Identifier: BSD-3-Clause */
// Peak shapes and their correlation with the previous frame's, per segment
// between neighbouring valleys of the stable-tone detector's log spectrum.
//
// For a segment [a, b) the shape of bin a + j is d = (L[a + j] - L[a] -
// chord(j)) >> 3 (Q10 -> Q7), chord(j) = (g j) >> 16 with the slope
// g = 2 (L[b] - L[a]) r in Q16, r the Q15 reciprocal of the length. Every
// bin of the segment gets the segment's rho^2 = 32768 sDP^2 / (sDD sPP),
// with sDD, sPP and sDP the sums of d^2, p^2 and d p started at 1, 1 and 0
// (p the previous frame's shape of the bin). Bins outside every segment get
// 0 for both. Then the per-bin time smoothing of rho^2.
//
// shapeAndCorrelationPlain is the reference: one bin at a time, 64-bit sums
// (tone_shape.cpp). The vector versions take eight bins of a segment per
// step, the lanes past its end masked to 0, for valleys strictly ascending
// within 0..63 (the ones the valley search produces), and the plain loop for
// any others (tone_shape_lanes.h); the NEON and AVX2 ones have a short form
// for the engine's own inputs, with 16-bit shapes and 32-bit sums (below),
// and take the general form for the rest. The kernels are listed in
// detect/detect_kernels.h.
#pragma once

#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"

namespace tovra::detect {

inline constexpr int32_t kToneBins = 64;

// Entry k: 32768 / k rounded to nearest, for k = 2..63, as floor((65536 + k) / 2k);
// entry 1 is 32767 (32768 does not fit) and entry 0 is 0. Q15 reciprocals of
// segment lengths.
inline constexpr std::array<int16_t, kToneBins> kMinDisTab = [] {
    std::array<int16_t, kToneBins> t{};
    t[1] = fx::kMax16;
    for (int32_t k = 2; k < kToneBins; ++k) t[k] = static_cast<int16_t>((65536 + k) / (2 * k));
    return t;
}();
static_assert(kMinDisTab[0] == 0 && kMinDisTab[1] == 32767 && kMinDisTab[2] == 16384);
static_assert(kMinDisTab[3] == 10923 && kMinDisTab[4] == 8192 && kMinDisTab[5] == 6554);
static_assert(kMinDisTab[6] == 5461 && kMinDisTab[62] == 529 && kMinDisTab[63] == 520);

// floor(2^29 / hP) for hP in [16384, 32767], i.e. 16384 / hP in Q15, by 15
// restoring steps. At hP = 16384 the partial remainder equals the divisor
// from the first step on, every step subtracts, and the quotient is 32767
// in place of 32768.
[[nodiscard]] constexpr int32_t restoringQuotientQ15(int32_t hP) noexcept {
    int32_t remainder = 16384;  // < 2^15, so doubling it stays below 2^16
    int32_t quotient = 0;
    for (int step = 0; step < 15; ++step) {
        remainder <<= 1;
        quotient <<= 1;
        if (remainder >= hP) {
            remainder -= hP;
            quotient += 1;
        }
    }
    return quotient;
}

// Seeds of 2^29 / hP at the middle of each 256-wide slice of [16384, 32768):
// floor(2^29 / (256 t + 128)), t = 64..127, generated at compile time.
inline constexpr std::array<int32_t, 64> kQuotientSeed = [] {
    std::array<int32_t, 64> t{};
    for (int32_t i = 0; i < 64; ++i) t[i] = (int32_t{1} << 29) / (256 * (i + 64) + 128);
    return t;
}();

// The restoring division's quotient by multiplies only: the seed is within
// 2^-7 of 2^29 / hP, and one Newton step brings it to the floor or up to two
// below it, which two conditional steps up correct; at hP = 16384 this gives
// 32768, which the clamp turns into the restoring division's 32767 (every
// other quotient is below it). stable_tone.cpp runs every hP of the range at
// compile time and compares with the restoring division. All products fit
// in 32 bits (hP y0 < 2^31, (q + 1) hP <= 2^30) except y0 err (< 2^38).
[[nodiscard]] constexpr int32_t quotientQ15(int32_t hP) noexcept {
    const int32_t y0 = kQuotientSeed[(hP >> 8) - 64];
    const int32_t err = (int32_t{1} << 29) - hP * y0;  // |err| < 2^23
    int32_t q = y0 + static_cast<int32_t>((int64_t{y0} * err) >> 29);
    q += (q + 1) * hP <= (int32_t{1} << 29) ? 1 : 0;
    q += (q + 1) * hP <= (int32_t{1} << 29) ? 1 : 0;
    return q < fx::kMax16 ? q : fx::kMax16;
}

// Q15 rho^2 = 32768 sDP^2 / (sDD sPP) of one segment, sDD and sPP >= 1.
// Both energies are normalised to 15-bit mantissas; the cross term is
// scaled by half of the combined exponent twice so that its square lands in
// the numerator's scale, and each scaled copy keeps only its low 16 bits.
[[nodiscard]] constexpr int32_t segmentRho2(int32_t sDD, int32_t sPP, int32_t sDP) noexcept {
    using namespace tovra::fx;
    const int e1 = norm32(sDD);
    const int e2 = norm32(sPP);
    const int32_t h1 = scalePow2(sDD, e1) >> 16;  // [16384, 32767]
    const int32_t h2 = scalePow2(sPP, e2) >> 16;
    const int32_t P = 2 * h1 * h2;  // [2^29, 2147352578]

    const auto sh = static_cast<int16_t>(e1 + e2 - 33);
    const auto half = static_cast<int16_t>(lShr(sh, 1));
    const int32_t u1 = lShl(sDP, half);
    const int32_t u2 = lShl(sDP, static_cast<int16_t>(sh - half));

    const int e3 = norm32(P);  // 0 or 1
    const int32_t hP = lShl(P, static_cast<int16_t>(e3)) >> 16;  // [16384, 32767]
    const int32_t q = quotientQ15(hP);  // Q15 16384 / hP

    // rho^2 = num q 2^(e3 - 29): the shift below undoes the mantissa's 2^(e4 - 16).

    // Low 16 bits of each scaled cross term; only -32768 * -32768 saturates.
    const auto t1 = static_cast<int16_t>(u1);
    const auto t2 = static_cast<int16_t>(u2);
    const int32_t num = sat32(2 * static_cast<int64_t>(t1) * t2);

    const int e4 = norm32(num);
    const int32_t mantissa = lShl(num, static_cast<int16_t>(e4)) >> 16;  // int16 range
    return lShr(mantissa * q, static_cast<int16_t>(13 - e3 + e4));
}
// Two valleys two bins apart, the bin between them at d = 100 now and 100
// before; and at d = 1 against p = 1 or -1, where the start values of 1 dominate.
static_assert(segmentRho2(10001, 10001, 10000) == 32761);
static_assert(segmentRho2(2, 2, 1) == 8191 && segmentRho2(2, 2, -1) == 8191);

// The segment's sums as rho^2 takes them, from the 64-bit sums (eDD, ePP
// >= 1) the plain loop forms: the energies capped at 2^31 - 1; the cross
// sum taken as it is while the two energies together stay below 2^32 (then
// no partial sum of d p can leave the int32 range, |d p| <= (d^2 + p^2) / 2),
// otherwise summed again over the segment's bins, saturating step by step.
struct SegmentTerms {
    int32_t sDD;
    int32_t sPP;
    int32_t sDP;
};

[[nodiscard]] inline SegmentTerms segmentTerms(int64_t eDD, int64_t ePP, int64_t eDP,
                                               const int16_t *dev, const int16_t *prev,
                                               int32_t count) noexcept {
    using namespace tovra::fx;
    SegmentTerms t{eDD > kMax32 ? kMax32 : static_cast<int32_t>(eDD),
                   ePP > kMax32 ? kMax32 : static_cast<int32_t>(ePP), static_cast<int32_t>(eDP)};
    if (eDD + ePP - 2 > 2 * int64_t{kMax32}) {
        t.sDP = 0;
        for (int32_t k = 0; k < count; ++k) t.sDP = addSat32(t.sDP, int32_t{dev[k]} * prev[k]);
    }
    return t;
}

// The short form of the vector versions, for the engine's own inputs: a log
// spectrum in [0, 32767] and previous shapes in [-4096, 4095] (each shape
// the detector makes from such a spectrum lies there). The chord then lies
// between the two valleys' values, so the rise above it, x, lies in
// [-32767, 32767] and d = x >> 3 in [-4096, 4095]: every term d^2, p^2 and
// |d p| is at most 2^24, and a segment's sums (at most 63 bins) stay below
// 2^30. They need neither 64 bits nor the caps of segmentTerms, and the
// cross sum is exact as it is. The chord itself is
// floor(2 dL r j / 2^16) = floor(dL (r j) / 2^15), with r j < 32768
// (j < len <= 63): a 16-bit product's doubled high half. Other inputs take
// the general form.
inline constexpr int32_t kShortFormShapeBound = 4096;  // |p| below it, p = -4096 allowed

// For the short form's segments of 1 to 8 bins, by length: the chord
// steps r j of the eight lanes (0 from the segment's end on), and the
// lanes inside the segment (all ones) and past it (0), side by side.
struct ShortSegmentRow {
    std::array<int16_t, 8> steps;
    std::array<int16_t, 8> live;
};
inline constexpr std::array<ShortSegmentRow, 9> kShortSegmentRows = [] {
    std::array<ShortSegmentRow, 9> t{};
    for (int32_t len = 1; len <= 8; ++len)
        for (int32_t j = 0; j < len; ++j) {
            t[len].steps[j] = static_cast<int16_t>(kMinDisTab[len] * j);  // below 32768
            t[len].live[j] = -1;
        }
    return t;
}();
static_assert(kShortSegmentRows[8].steps[7] == 4096 * 7 && kShortSegmentRows[1].steps[0] == 0);
static_assert(sizeof(ShortSegmentRow) == 32);

// True when the valleys ascend strictly within 0..63, as the vector form needs.
[[nodiscard]] inline bool valleysAscend(const int16_t *valleys, int32_t valleyCount) noexcept {
    if (valleyCount < 1) return true;
    if (valleys[0] < 0 || valleys[valleyCount - 1] >= kToneBins) return false;
    for (int32_t i = 0; i + 1 < valleyCount; ++i)
        if (valleys[i + 1] <= valleys[i]) return false;
    return true;
}

// Time smoothing of rho^2 per bin: smoothed = (3276 corr + 29491 smoothed)
// >> 15 (Q15 weights summing to 32767, so the Q30 mix of int16 values never
// leaves the int32 range and the result stays in the int16 range), with
// the sum of the new values and their largest, at least 0.
inline constexpr int32_t kNewWeightQ15 = 3276;   // weight of this frame's rho^2 ...
inline constexpr int32_t kOldWeightQ15 = 29491;  // ... and of the smoothed value
static_assert(kNewWeightQ15 + kOldWeightQ15 == fx::kMax16);

struct SmoothedSummary {
    int32_t sum;
    int32_t largest;
};

}  // namespace tovra::detect
