// SPDX-License-Identifier: BSD-3-Clause
// Sub-band speech presence. Each band magnitude is smoothed across its
// neighbours and over time, and compared with a floor: the minimum of the
// smoothed magnitude over the last eight sub-windows of 15 frames (about
// 1.2 s), raised every frame by a drift of subbandVadBias. The result,
// bandPresence, is Q15 per band: 0 at or below the floor, 32767 clearly above
// it, graded in between.
//
// All magnitudes (bandMagnitude, subbandMagnitude, bandFloor and the minima)
// are in the common integer scale of the band magnitudes.
#include <algorithm>
#include <array>
#include <cstdint>

#include "detect/detect_kernels.h"
#include "detect/presence_frame.h"
#include "fixedpoint/basic_ops.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;
using namespace tovra::detect;

namespace {

constexpr int32_t kSubWindowFrames = 15;  // frames per sub-window
constexpr int16_t kWindowSlots = 8;       // sub-window minima kept

// [1/4, 1/2, 1/4] across neighbouring bands, each term floored on its own.
// The sum cannot overflow for any int32 inputs: the halves and quarters lie
// in [-2^30, 2^30 - 1] and [-2^29, 2^29 - 1], so it stays in [-2^31, 2^31 - 3].
[[nodiscard]] constexpr int32_t smoothAcross(int32_t left, int32_t mid, int32_t right) noexcept {
    return (mid >> 1) + (left >> 2) + (right >> 2);
}
static_assert(smoothAcross(kMax32, kMax32, kMax32) == 2147483645);
static_assert(smoothAcross(kMin32, kMin32, kMin32) == kMin32);
static_assert(smoothAcross(4, 4, 4) == 4 && smoothAcross(3, 3, 3) == 1);

// f + 0.875 (old - f), the step floored and the result saturated.
[[nodiscard]] constexpr int32_t smoothInTime(int32_t old, int32_t f) noexcept {
    return addSat32(f, mulShr32(subSat32(old, f), kTimeWeightQ16, 16));
}
static_assert(smoothInTime(1000, 200) == 899 && smoothInTime(200, 1000) == 300);
// The difference saturates before the multiplication.
static_assert(smoothInTime(kMax32, kMin32) == -268500993 &&
              smoothInTime(kMin32, kMax32) == 268500991);

constexpr uint32_t kPresenceBound = uint32_t{1} << 29;

// The usual frame without the bounds: every step saturates.
void usualFrameSaturating(Tovra_ANR_State *st, const int32_t *bandMagnitude, const int32_t *f,
                          int32_t n, int32_t s) noexcept {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t v = smoothInTime(st->subbandMagnitude[k], f[k]);
        st->subbandMagnitude[k] = v;
        if (v < st->subWindowMin[k]) st->subWindowMin[k] = v;
        const int32_t lowest = v < st->bandFloor[k] ? v : st->bandFloor[k];
        const int32_t floor = addSat32(lowest, driftFor(k, s));
        st->bandFloor[k] = floor;
        st->bandPresence[k] = presenceOf<false>(v, bandMagnitude[k], floor);
    }
}

// The usual frame's per-band steps by the vector kernel, when the
// magnitudes, the smoothed values and the floors lie within [-2^29, 2^29):
// then so do f and the new smoothed values, the drift is at most 65535, and
// no step can saturate. Returns false, having changed nothing, otherwise.
bool usualFrameIfBounded(Tovra_ANR_State *st, const int32_t *bandMagnitude, const int32_t *f,
                         int32_t n, int32_t s) noexcept {
    uint32_t outside = 0;  // bit 30 or above: a value outside the bound
    for (int32_t k = 0; k < n; ++k) {
        outside |= static_cast<uint32_t>(bandMagnitude[k]) + kPresenceBound;
        outside |= static_cast<uint32_t>(st->subbandMagnitude[k]) + kPresenceBound;
        outside |= static_cast<uint32_t>(st->bandFloor[k]) + kPresenceBound;
    }
    if ((outside >> 30) != 0) return false;
    const PresenceRows rows{st->subbandMagnitude, st->subWindowMin, st->bandFloor, st->bandPresence};
    usualFrameBounded(rows, bandMagnitude, f, n, s);
    return true;
}

}  // namespace

extern "C" {

void Tovra_ipcANR_VAD3_Subband(Tovra_ANR_State *st, const int32_t *bandMagnitude) {
    const int32_t n = st->bandCount;
    const int32_t s = st->subbandVadBias;

    // Frequency smoothing; the two end bands are taken as they are.
    std::array<int32_t, TOVRA_ANR_MAX_BANDS> f{};
    f[0] = bandMagnitude[0];
    f[n - 1] = bandMagnitude[n - 1];
    for (int32_t k = 1; k < n - 1; ++k)
        f[k] = smoothAcross(bandMagnitude[k - 1], bandMagnitude[k], bandMagnitude[k + 1]);

    // Time smoothing, seeded by the first frame.
    const bool rollover = st->subWindowFrame + 1 >= kSubWindowFrames;
    if (st->frameCount >= 3 && rollover) {
        // The rollover frame as a usual frame: its floor is the smallest of
        // the eight minima once the finished sub-window's (lowered by this
        // frame's smoothed value) has replaced the oldest. That is the
        // smallest of the seven kept minima, the sub-window's minimum so far
        // and the new smoothed value, which is what the usual frame's
        // min(smoothed, floor) gives when the floor it starts from is the
        // smallest of the first two. The sub-window's minimum so far takes
        // the oldest slot for that; the slow path below writes the slot and
        // the floor again before it reads them, so both writes are harmless.
        auto &minima = st->windowMinima;
        std::copy_n(st->subWindowMin, n, minima[st->windowSlot]);
        for (int32_t k = 0; k < n; ++k) {
            const int32_t m0 = std::min(minima[0][k], minima[1][k]);
            const int32_t m1 = std::min(minima[2][k], minima[3][k]);
            const int32_t m2 = std::min(minima[4][k], minima[5][k]);
            const int32_t m3 = std::min(minima[6][k], minima[7][k]);
            st->bandFloor[k] = std::min(std::min(m0, m1), std::min(m2, m3));
        }
        static_assert(kWindowSlots == 8);
        if (usualFrameIfBounded(st, bandMagnitude, f.data(), n, s)) {
            std::copy_n(st->subWindowMin, n, minima[st->windowSlot]);
            st->windowSlot =
                static_cast<int16_t>(st->windowSlot >= kWindowSlots - 1 ? 0 : st->windowSlot + 1);
            std::copy_n(st->subbandMagnitude, n, st->subWindowMin);
            st->subWindowFrame = 0;
            return;
        }
    } else if (st->frameCount >= 3) {
        // The usual frame, all per-band steps in one pass: smoothing, the
        // floor and sub-window minimum, the drift, and the presence. Nothing
        // in a band depends on another band's results.
        st->subWindowFrame = static_cast<int16_t>(st->subWindowFrame + 1);
        if (!usualFrameIfBounded(st, bandMagnitude, f.data(), n, s))
            usualFrameSaturating(st, bandMagnitude, f.data(), n, s);
        return;
    }

    if (st->frameCount < 2) {
        std::copy_n(f.begin(), n, st->subbandMagnitude);
    } else {
        for (int32_t k = 0; k < n; ++k)
            st->subbandMagnitude[k] = smoothInTime(st->subbandMagnitude[k], f[k]);
    }

    // Minimum tracking: frames 1 and 2 seed every minimum, later frames only
    // lower the floor and the current sub-window's minimum.
    if (st->frameCount < 3) {
        std::copy_n(st->subbandMagnitude, n, st->bandFloor);
        std::copy_n(st->subbandMagnitude, n, st->subWindowMin);
        for (auto &row : st->windowMinima) std::copy_n(st->subbandMagnitude, n, row);
        if (!rollover) {
            // Every value now equals the smoothed one, v. Given v as its
            // input too, the usual frame's kernel keeps v (v + 0.875 (v - v))
            // and the minimum, and gives the floor v + drift and the
            // presence, as the steps below do.
            std::copy_n(st->subbandMagnitude, n, f.begin());
            if (usualFrameIfBounded(st, bandMagnitude, f.data(), n, s)) {
                st->subWindowFrame = static_cast<int16_t>(st->subWindowFrame + 1);
                return;
            }
        }
    } else {
        for (int32_t k = 0; k < n; ++k) {
            const int32_t v = st->subbandMagnitude[k];
            if (v < st->bandFloor[k]) st->bandFloor[k] = v;
            if (v < st->subWindowMin[k]) st->subWindowMin[k] = v;
        }
    }

    // Every 15 frames (the first time on frame 15) the finished sub-window's
    // minimum replaces the oldest of the eight, and the floor restarts from
    // the smallest of them: a rise of the background reaches the floor once
    // all eight minima come from after it.
    st->subWindowFrame = static_cast<int16_t>(st->subWindowFrame + 1);
    if (st->subWindowFrame >= kSubWindowFrames) {
        st->subWindowFrame = 0;
        Tovra_ipcANR_Vec_Copy_Int32(st->windowMinima[st->windowSlot], st->subWindowMin, n);
        st->windowSlot =
            static_cast<int16_t>(st->windowSlot >= kWindowSlots - 1 ? 0 : st->windowSlot + 1);
        for (int32_t k = 0; k < n; ++k) {
            int32_t m = st->windowMinima[0][k];
            for (int32_t r = 1; r < kWindowSlots; ++r)
                m = st->windowMinima[r][k] < m ? st->windowMinima[r][k] : m;
            st->bandFloor[k] = m;
        }
        Tovra_ipcANR_Vec_Copy_Int32(st->subWindowMin, st->subbandMagnitude, n);
    }

    // The drift accumulates in the stored floor until a smaller value or a
    // rollover replaces it; saturating.
    for (int32_t k = 0; k < n; ++k) st->bandFloor[k] = addSat32(st->bandFloor[k], driftFor(k, s));

    // Presence: 0 at or below the floor; bands above it raise it.
    for (int32_t k = 0; k < n; ++k)
        st->bandPresence[k] = presenceOf(st->subbandMagnitude[k], bandMagnitude[k], st->bandFloor[k]);
}

}  // extern "C"
