/* SPDX-License-Identifier: BSD-3-Clause */
// The usual frame of the sub-band presence detector, per band: time
// smoothing, sub-window minimum, floor with its drift, and the Q15 presence
// against the floor.
//
// usualFrameBounded applies while the magnitudes, smoothed values and
// floors lie within [-2^29, 2^29), where no difference saturates. Its
// plain loop is the reference; on NEON four bands go per step (eight with
// AVX2 on x86-64), the
// presence decided in the lanes where it is 0 or full and only the graded
// bands dividing one at a time. A test runs both on the same inputs.
#pragma once

#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace tovra::detect {

// Q16 weight of the previous smoothed value (about 0.875).
inline constexpr int32_t kTimeWeightQ16 = 57342;
// Q15 fractions of the floor: a smoothed rise of 0.28 F or an instant rise of
// 0.5 F is full presence; below that the instant rise is graded against 0.56 F.
inline constexpr int32_t kSmoothedThrQ15 = 9183;
inline constexpr int32_t kInstantThrQ15 = 16385;
inline constexpr int32_t kGradeDenQ15 = 18366;
inline constexpr int32_t kMinGradeDen = 2;

// Drift added to the floor of band k per frame: s/16 in bands 0..15, s/4 in
// 16..19, s itself from band 20 on.
[[nodiscard]] constexpr int32_t driftFor(int32_t band, int32_t s) noexcept {
    return band < 16 ? s >> 4 : (band < 20 ? s >> 2 : s);
}
static_assert(driftFor(15, 1024) == 64 && driftFor(16, 1024) == 256);
static_assert(driftFor(19, 1023) == 255 && driftFor(20, 1023) == 1023);

// f + 0.875 (old - f) for |old|, |f| <= 2^29, where the difference cannot
// saturate and the result lies between old and f.
[[nodiscard]] constexpr int32_t smoothInTimeBounded(int32_t old, int32_t f) noexcept {
    return f + fx::mulShr32(old - f, kTimeWeightQ16, 16);
}
static_assert(smoothInTimeBounded(1000, 200) == 899 && smoothInTimeBounded(200, 1000) == 300);

// The graded presence of an instant rise 0 < b below 0.5 F: b / den in Q31
// (saturating just below 1), >> 15 -> Q16, capped at 32767, so every
// b >= den / 2 is full presence.
[[nodiscard]] inline int16_t gradedPresence(int32_t b, int32_t F) noexcept {
    int32_t den = fx::mulShr32(F, kGradeDenQ15, 15);  // ~0.56 F
    // A guard only: while den < 2 (F <= 3), thrB <= 1 already took every b > 0.
    if (den <= kMinGradeDen) den = kMinGradeDen;
    return fx::sat16(fx::lShr(Tovra_ipcANR_L_divide_Q(b, den, 31), 15));
}

// Q15 presence of a band with smoothed magnitude sub and instant magnitude
// mag against its floor F. kBounded: |sub|, |mag| <= 2^29 and
// |F| <= 2^29 + 65535, where the differences cannot saturate.
template <bool kBounded = false>
[[nodiscard]] int16_t presenceOf(int32_t sub, int32_t mag, int32_t F) noexcept {
    const int32_t a = kBounded ? sub - F : fx::subSat32(sub, F);
    const int32_t b = kBounded ? mag - F : fx::subSat32(mag, F);
    const int32_t thrA = fx::mulShr32(F, kSmoothedThrQ15, 15);  // ~0.28 F, 0 for F <= 3
    const int32_t thrB = fx::mulShr32(F, kInstantThrQ15, 15);   // ~0.5 F
    if (a >= thrA || b >= thrB) return fx::kMax16;
    if (b <= 0) return 0;
    return gradedPresence(b, F);
}

// The detector's rows for bands 0..n-1.
struct PresenceRows {
    int32_t *smoothed;   // subbandMagnitude
    int32_t *windowMin;  // subWindowMin
    int32_t *floor;      // bandFloor
    int16_t *presence;   // bandPresence
};

// One band of the bounded usual frame.
inline void usualBandBounded(const PresenceRows &r, const int32_t *magnitude, const int32_t *f,
                             int32_t k, int32_t s) noexcept {
    const int32_t v = smoothInTimeBounded(r.smoothed[k], f[k]);
    r.smoothed[k] = v;
    if (v < r.windowMin[k]) r.windowMin[k] = v;
    const int32_t lowest = v < r.floor[k] ? v : r.floor[k];
    const int32_t floor = lowest + driftFor(k, s);
    r.floor[k] = floor;
    r.presence[k] = presenceOf<true>(v, magnitude[k], floor);
}

}  // namespace tovra::detect
