// SPDX-License-Identifier: BSD-3-Clause
// Per-band noise estimate. noiseAvg is a recursive average of the band
// magnitudes with a Q15 forgetting factor chosen per band and per frame:
// 0.97 in frames the frame detectors call noise only, otherwise raised
// towards 1 by the band's speech presence, so the estimate follows the noise
// and holds still under speech. Nearly silent frames update only once every
// 100 calls, bands 0 and 1 get one extra 0.97 step while the low band is no
// more than 5 dB above its smoothed level, and noiseMagnitude is noiseAvg
// smoothed [1/4, 1/2, 1/4] across bands with a floor of 1.
//
// All magnitudes (bandMagnitude, noiseAvg, noiseMagnitude, lowBandEnergy,
// lowBandLevel) are in the common integer scale of the band magnitudes;
// from the frame driver each band magnitude is below 2^26.
#include <array>
#include <cstdint>
#include <type_traits>

#include "fixedpoint/basic_ops.h"
#include "spectrum/band_layout.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

constexpr int16_t kNoiseOnlyCoef = 31785;  // 0.97 in Q15
constexpr int16_t kLoudNoiseCoef = 26214;  // 0.8 in Q15, band 0 in loud noise
constexpr int32_t kPresenceSpan = 982;     // 0.03 in Q15: presence 1.0 adds ~0.03
constexpr int32_t kQuietSum = 4096;        // sum of magnitudes below this: quiet frame
constexpr int32_t kQuietUpdateEvery = 100; // quiet frames update once per this many calls
constexpr int32_t kRescueMinNoise = 101;   // rescue only estimates of at least this
constexpr int16_t kRescueMinCoef = 32766;  // ... held nearly still by full presence
constexpr int64_t kRescueLevelQ32 = 3342729216;  // 10^(1/4) - 1 = 0.77829 in unsigned Q32

// Q15 forgetting factor of a band outside noise-only frames:
// 0.97 + 0.03 * presence, the product floored.
[[nodiscard]] constexpr int16_t coefForPresence(int16_t presence) noexcept {
    return static_cast<int16_t>(kNoiseOnlyCoef + mulShr32(presence, kPresenceSpan, 15));
}
static_assert(coefForPresence(0) == 31785 && coefForPresence(32767) == 32766);
static_assert(coefForPresence(-32768) == 30803 && coefForPresence(-1) == 31784);
// The rescue's factor test is passed from presence 32735 on.
static_assert(coefForPresence(32735) == 32766 && coefForPresence(32734) == 32765);

// lowBandLevel * 1.77829 (5 dB up): the 64-bit product with the unsigned Q32
// fraction, floored, plus the level itself, saturated to int32.
[[nodiscard]] constexpr int32_t rescueThreshold(int32_t level) noexcept {
    return sat32(static_cast<int64_t>(level) + ((level * kRescueLevelQ32) >> 32));
}
static_assert(rescueThreshold(10000) == 17782 && rescueThreshold(-10000) == -17783);
static_assert(rescueThreshold(kMax32) == kMax32 && rescueThreshold(kMin32) == kMin32);

// [1/4, 1/2, 1/4] of three neighbours, rounded, at least 1. The 32-bit sum
// wraps; it cannot for values below 2^29, far above any band magnitude.
[[nodiscard]] constexpr int32_t smoothAcross(int32_t left, int32_t mid, int32_t right) noexcept {
    const int32_t sum = addWrap32(addWrap32(addWrap32(left, addWrap32(mid, mid)), right), 2);
    const int32_t v = shrFloor32(sum, 2);
    return v < 1 ? 1 : v;
}
static_assert(smoothAcross(1, 1, 2) == 1 && smoothAcross(1, 2, 3) == 2);
static_assert(smoothAcross(0, 1, 0) == 1 && smoothAcross(0, 3, 0) == 2);
// The floor of 1 for zero and negative results.
static_assert(smoothAcross(0, 0, 0) == 1 && smoothAcross(-8, 0, -8) == 1);

}  // namespace

namespace {

// The update for n bands: an int32_t, or a std::integral_constant at the
// engine's band counts, whose loops then have fixed lengths.
template <typename Count>
void calcNoise(Tovra_ANR_State *st, const int32_t *bandMagnitude, int16_t vad1Flag, int16_t noiseFlag2,
               Count bandCount) {
    const int32_t n = bandCount;

    // Forgetting factors, Q15.
    std::array<int16_t, TOVRA_ANR_MAX_BANDS> coef{};
    const bool noiseOnly = vad1Flag == 1 || noiseFlag2 == 1;
    for (int32_t b = 0; b < n; ++b)
        coef[b] = noiseOnly ? kNoiseOnlyCoef : coefForPresence(st->bandPresence[b]);
    if (st->loudNoiseFlag == 1) coef[0] = kLoudNoiseCoef;

    // Quiet test on the wrapping 32-bit sum; a sum that wraps negative counts
    // as quiet. Band magnitudes below 2^26 cannot wrap it.
    int32_t sum = 0;
    for (int32_t b = 0; b < n; ++b) sum = addWrap32(sum, bandMagnitude[b]);
    const bool quiet = sum < kQuietSum;

    // The counter only reaches 100 through quiet calls; every update restarts it.
    st->quietFrameCount = addWrap32(st->quietFrameCount, 1);
    if (quiet && st->quietFrameCount < kQuietUpdateEvery) return;
    st->quietFrameCount = 0;

    // noiseAvg <- coef * noiseAvg + (1 - coef) * bandMagnitude.
    Tovra_ipcANR_vecSmoothByFrm(st->noiseAvg, bandMagnitude, coef.data(), n);
    Tovra_ipcANR_Vec_Copy_Int32(st->noiseMagnitude, st->noiseAvg, n);

    // Low-band rescue: while the low-band energy is under 5 dB above its
    // smoothed level, bands 0 and 1 held nearly still by full presence take
    // one more 0.97 step towards the magnitude. noiseAvg is left as it is.
    if (st->lowBandEnergy < rescueThreshold(st->lowBandLevel)) {
        for (int32_t b = 0; b < 2; ++b) {
            if (st->noiseMagnitude[b] >= kRescueMinNoise && coef[b] >= kRescueMinCoef)
                Tovra_ipcANR_vecSmoothByFrm(&st->noiseMagnitude[b], &bandMagnitude[b],
                                            &kNoiseOnlyCoef, 1);
        }
    }

    // Smoothing across bands from a copy; the end bands only get the floor.
    std::array<int32_t, TOVRA_ANR_MAX_BANDS> v;  // bands 0..n-1 copied next
    Tovra_ipcANR_Vec_Copy_Int32(v.data(), st->noiseMagnitude, n);
    st->noiseMagnitude[0] = v[0] < 1 ? 1 : v[0];
    st->noiseMagnitude[n - 1] = v[n - 1] < 1 ? 1 : v[n - 1];
    for (int32_t b = 1; b < n - 1; ++b)
        st->noiseMagnitude[b] = smoothAcross(v[b - 1], v[b], v[b + 1]);
}

}  // namespace

extern "C" void Tovra_ipcANR_CalcNoise(Tovra_ANR_State *st, const int32_t *bandMagnitude,
                                       int16_t vad1Flag, int16_t noiseFlag2) {
    tovra::bands::withBandCount(st->bandCount, [&](auto count) {
        calcNoise(st, bandMagnitude, vad1Flag, noiseFlag2, count);
    });
}
