// SPDX-License-Identifier: BSD-3-Clause
// First frame voice-activity detector: decides per frame whether it holds
// background noise only (1) or may hold speech (0).
//
// It keeps a background log spectrum (dB per band, Q13) and counts the
// energetic frames whose spectrum stays within a threshold of it; after 50
// such frames it reports noise, and very quiet frames report noise at once.
// Long-term levels of the active, stationary and tonal frames correct the
// decision from frame 501 on, and raise loudNoiseFlag for the noise
// estimate and the gain rule. Only bands 0..23 take part, at either rate.
#include <array>
#include <cstdint>

#include "detect/band_levels.h"
#include "detect/detect_kernels.h"
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/decibel.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

constexpr int32_t kBands = TOVRA_ANR_VAD_BANDS;

// Levels in dB, Q13.
constexpr int32_t kDb13PerDb = 8192;
constexpr int32_t kDb5 = 40960;
constexpr int32_t kDb10 = 81920;
constexpr int32_t kDb20 = 163840;
constexpr int32_t kDb22_5 = 184320;
constexpr int32_t kDb30 = 245760;
constexpr int32_t kDb34_18 = 280000;  // ~34.18 dB, the tonal hold's ceiling
static_assert(kDb5 == 5 * kDb13PerDb && kDb10 == 10 * kDb13PerDb && kDb20 == 20 * kDb13PerDb);
static_assert(kDb22_5 == 45 * kDb13PerDb / 2 && kDb30 == 30 * kDb13PerDb);

// log2(512) = 9.0 in Q15: dB13 is relative to 512.
constexpr int32_t kLog2Of512Q15 = 9 * 32768;

// Track weights, Q16: about 0.01, 0.1 and 0.2.
constexpr int32_t kTrackSlow = 656;
constexpr int32_t kTrackMid = 6554;
constexpr int32_t kTrackFast = 13108;

constexpr int32_t kSeedFrames = 10;       // background re-seeded through this frame
constexpr int32_t kStartupFrames = 500;   // fixed threshold, no corrections through this frame
constexpr int32_t kStationaryFrames = 50; // energetic stationary frames before "noise"
constexpr int32_t kStallFrames = 7;       // stall count that resets stationaryCount
constexpr int32_t kQuietLimit = 100;      // quietness below which a frame is noise at once
constexpr int16_t kTonalRunMin = 16;      // tonal run that arms the override budget
constexpr int16_t kTonalBudget = 400;     // frames that may be forced to 0 after it

// 32768 / 22 in Q15, applied to a 24-band sum: the mean comes out 24/22 high.
constexpr int32_t kMeanFactorQ15 = 1489;

// dB13 from the logarithm's exponent and Q15 fraction: 10 log10(x / 512) in Q13.
[[nodiscard]] constexpr int32_t db13FromLog2(int16_t exponent, int16_t fraction) noexcept {
    return tenLog10Q13(log2Q15(exponent, fraction) - kLog2Of512Q15);
}
static_assert(db13FromLog2(9, 0) == 0);
static_assert(db13FromLog2(0, 0) == -221940);  // x <= 0 and x = 1
static_assert(db13FromLog2(10, 0) == kTenLog10Of2Q13);
static_assert(db13FromLog2(30, 32766) == 542518);  // x = 2^31 - 1, ~66.2 dB

[[nodiscard]] inline int32_t db13(int32_t x) noexcept {
    return tenLog10Q13(log2Q15(x) - kLog2Of512Q15);
}

// Moves t towards x by floor(sat32(x - t) * a / 65536), saturating.
[[nodiscard]] constexpr int32_t track(int32_t t, int32_t x, int32_t a) noexcept {
    const int32_t d = subSat32(x, t);
    return addSat32(t, mulShr32(d, a, 16));  // Q0 * Q16 >> 16
}
static_assert(track(0, 100, kTrackMid) == 10 && track(0, -100, kTrackMid) == -11);

// track() for |t| <= 2^25 and |x| <= 2^20, where x - t and the step, which
// lies between 0 and x - t, stay far inside the int32 range.
[[nodiscard]] constexpr int32_t trackBounded(int32_t t, int32_t x, int32_t a) noexcept {
    return t + mulShr32(x - t, a, 16);
}
static_assert(trackBounded(0, 100, kTrackMid) == 10 && trackBounded(0, -100, kTrackMid) == -11);

// Bounds under which the per-band sums cannot saturate (the kernel
// stationaritySums reports whether every value lies inside them).
constexpr uint32_t kMagnitudeBound = uint32_t{1} << 26;
constexpr uint32_t kBackgroundBound = uint32_t{1} << 25;
static_assert(int64_t{kBands} * kMagnitudeBound <= kMax32);
static_assert(int64_t{kBands} * (kBackgroundBound + (1 << 20)) <= kMax32);
static_assert(542518 < (1 << 20) && -221940 > -(1 << 20));  // the range of a dB13 level


// Stationarity threshold on |deviation| (Q13 dB summed over 24 bands):
// 20 dB during start-up, then 10 dB plus half the background mean up to 20 dB.
[[nodiscard]] constexpr int32_t deviationThreshold(int32_t frameCount,
                                                   int32_t backgroundMean) noexcept {
    if (frameCount <= kStartupFrames) return kDb20;
    if (backgroundMean < kDb10) return kDb10;
    if (backgroundMean < kDb20) return kDb10 + (backgroundMean >> 1);
    return kDb20;
}
static_assert(deviationThreshold(500, 0) == kDb20 && deviationThreshold(501, kDb10 - 1) == kDb10);
static_assert(deviationThreshold(501, kDb20 - 1) == kDb20 - 1);
static_assert(deviationThreshold(501, kDb20) == kDb20);

// stationaryCount past 32767 restarts at 50: still above the threshold and
// different from stationaryCountPrev, so a long stationary stretch neither
// wraps negative nor trips the stall rule.
[[nodiscard]] constexpr int16_t nextStationaryCount(int16_t count) noexcept {
    return count == kMax16 ? static_cast<int16_t>(kStationaryFrames)
                           : static_cast<int16_t>(count + 1);
}
static_assert(nextStationaryCount(49) == 50 && nextStationaryCount(kMax16) == 50);

[[nodiscard]] constexpr int16_t incSat16(int16_t v) noexcept { return sat16(int32_t{v} + 1); }
[[nodiscard]] constexpr int16_t decSat16(int16_t v) noexcept { return sat16(int32_t{v} - 1); }

}  // namespace

extern "C" {

int32_t Tovra_ipcANR_VAD1_Frame(Tovra_ANR_State *state, const int32_t *vadBandMagnitude,
                                uint32_t tonalFlag) {
    Tovra_ANR_State &st = *state;
    const int32_t frameCount = st.frameCount;
    const bool tonalEnabled = st.tonalVadEnable == 1;

    // The levels (Q13 dB), then one pass over the bands: the saturated total
    // magnitude, the deviation from the background as it stands before this
    // frame's update (during start-up the background is the frame itself),
    // and the quietness sum of 2 s^2. Every sum saturates step by step,
    // from band 23 down.
    //
    // The quietness terms are never negative, so their sum is the exact sum
    // capped at 2^31 - 1. The other sums are taken wrapping and are exact
    // while every magnitude lies in [-2^26, 2^26) and every background level
    // in [-2^25, 2^25) (a level is within +-2^20): 24 terms of at most
    // 2^26 in size cannot reach 2^31. Otherwise they are summed again.
    const bool seeding = frameCount <= kSeedFrames;
    std::array<int32_t, kBands> bandLogEnergy;
    tovra::detect::bandLevels(vadBandMagnitude, bandLogEnergy.data(), kBands);
    const int32_t *backgroundLevel = seeding ? bandLogEnergy.data() : st.backgroundLogSpectrum;
    const tovra::detect::StationaritySums sums =
        tovra::detect::stationaritySums(vadBandMagnitude, bandLogEnergy.data(), backgroundLevel);
    int32_t totalEnergy = sums.magnitude;
    int32_t backgroundSum = sums.background;
    int32_t spectralDeviation = sums.deviation;
    const int32_t quietSum = sums.quiet;
    if (!sums.magnitudeBounded) {
        totalEnergy = 0;
        for (int32_t k = kBands - 1; k >= 0; --k)
            totalEnergy = addSat32(totalEnergy, vadBandMagnitude[k]);
    }
    if (!sums.backgroundBounded) {
        backgroundSum = 0;
        spectralDeviation = 0;
        for (int32_t k = kBands - 1; k >= 0; --k) {
            const int32_t background = seeding ? bandLogEnergy[k] : st.backgroundLogSpectrum[k];
            backgroundSum = addSat32(backgroundSum, background);
            spectralDeviation = addSat32(spectralDeviation, subSat32(bandLogEnergy[k], background));
        }
    }

    // Tonal level and run length; a run of 16 or more arms the override
    // budget when it ends. Both counters saturate instead of wrapping.
    if (tonalEnabled) {
        if ((tonalFlag & 0xFFu) == 1u) {
            const int32_t a = st.tonalEnergy < totalEnergy ? kTrackMid : kTrackSlow;
            st.tonalEnergy = track(st.tonalEnergy, totalEnergy, a);
            st.tonalRunCount = incSat16(st.tonalRunCount);
            st.tonalOverrideBudget = decSat16(st.tonalOverrideBudget);
        } else {
            if (st.tonalRunCount >= kTonalRunMin) st.tonalOverrideBudget = kTonalBudget;
            st.tonalRunCount = 0;
        }
    }

    // Start-up: the background follows the current frame exactly.
    if (seeding) {
        Tovra_ipcANR_Vec_Copy_Int32(st.backgroundLogSpectrum, bandLogEnergy.data(), kBands);
        st.stationaryCountPrev = st.stationaryCount;
    }

    const int32_t absDev = absSat32(spectralDeviation);
    const int32_t backgroundMean = mulShr32(backgroundSum, kMeanFactorQ15, 15);  // Q13 * Q15 >> 15

    // Threshold on |deviation|: fixed during start-up, then from the background.
    const int32_t tdev = deviationThreshold(frameCount, backgroundMean);

    // A strong rise (or start-up) feeds the active level; anything else
    // moves the background towards the frame. A lasting rise thus reaches the
    // background only while the summed deviation stays below 30 dB (about
    // 1.25 dB per band).
    if (seeding || spectralDeviation >= kDb30) {
        st.activeEnergy = track(st.activeEnergy, totalEnergy, kTrackMid);
    } else {
        // Within the bounds above neither the difference nor the step saturates.
        for (int32_t k = 0; k < kBands; ++k) {
            st.backgroundLogSpectrum[k] =
                sums.backgroundBounded ? trackBounded(st.backgroundLogSpectrum[k], bandLogEnergy[k], kTrackFast)
                                  : track(st.backgroundLogSpectrum[k], bandLogEnergy[k], kTrackFast);
        }
        st.backgroundEnergy = track(st.backgroundEnergy, totalEnergy, kTrackMid);
    }

    // Quietness: half the saturated sum of 2 s^2 over the bands.
    const int32_t quiet = quietSum >> 1;

    int32_t result = 0;
    if (quiet < kQuietLimit) {
        result = 1;
    } else if (tdev > absDev && quiet > kQuietLimit) {
        st.stationaryCount = nextStationaryCount(st.stationaryCount);
        result = st.stationaryCount >= kStationaryFrames ? 1 : 0;
    }

    // Stall count: frames since stationaryCount last changed, plus one more
    // for each energetic frame deviating by more than 30 dB. It is stored as
    // int16 (wrapping), compared unwrapped. The kept previous count is the one
    // from before a reset.
    int32_t n = st.stationaryCount != st.stationaryCountPrev ? 0 : int32_t{st.stationaryIdleCount} + 1;
    if (quiet > kQuietLimit && absDev > kDb30) ++n;
    st.stationaryIdleCount = static_cast<int16_t>(n);
    st.stationaryCountPrev = st.stationaryCount;
    if (n >= kStallFrames) st.stationaryCount = 0;

    // loudNoiseFlag is rewritten on every call.
    st.loudNoiseFlag = 0;
    if (frameCount <= kStartupFrames) return result;

    // Long-term corrections. Every dB13 value lies in [-221940, 542518],
    // so the plain differences below cannot overflow.
    const int32_t dA = db13(st.activeEnergy);
    const int32_t dBg = db13(st.backgroundEnergy);
    const int32_t lim = sat32(int64_t{st.vadThresholdDb} * kDb13PerDb);
    if (dA - dBg < kDb5) {
        // Active and background levels close together: the noise itself is loud.
        if (dBg > kDb22_5) st.loudNoiseFlag = 1;
        if (dBg < lim && subSat32(db13(totalEnergy), dBg) > kDb10) result = 0;
    }
    if (tonalEnabled) {
        // Hold speech after a long tone whose level sits near the background.
        const int32_t dT = db13(st.tonalEnergy);
        if (dA < kDb34_18 && dT < kDb34_18 && dT - dBg < kDb5 && st.tonalOverrideBudget >= 1) {
            result = 0;
            st.tonalOverrideBudget = decSat16(st.tonalOverrideBudget);
        }
    }
    return result;
}

}  // extern "C"
