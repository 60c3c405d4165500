// SPDX-License-Identifier: BSD-3-Clause
// Stable-tone detector over 64 power bins (bins 12..75, 375 Hz to 2.34 kHz).
//
// Each frame: the Q10 log2 of the power summed over this frame and the last,
// the valleys of that log spectrum, and in every segment between two
// neighbouring valleys the peak shape d, the rise of the log spectrum above
// the chord joining the valleys (Q7). The squared correlation rho^2 of a
// segment's shape with the shape the same bins had in the previous frame is
// smoothed per bin over time (Q15). The frame is tonal when the sum of the
// smoothed values beats an adaptive threshold or one of them reaches 0.95;
// a run counter, a hangover and a 40-frame history turn the per-frame
// decisions into the flag.
//
// No divide instruction: the chord slope uses the reciprocal table
// g_sAnrMinDisTab, and the one quotient per segment, defined as a 15-step
// restoring division, is formed from a seed table, a Newton step and a
// correction proven equal to it over its whole range.
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "detect/detect_kernels.h"
#include "detect/log_levels.h"
#include "detect/tone_shape.h"
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/table_expand.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

constexpr int32_t kBins = 64;
constexpr int32_t kHistoryLen = 40;

constexpr int16_t kHistoryThrQ15 = 28836;  // 0.88: a frame's largest smoothed rho^2 votes
constexpr int32_t kPeakThrQ15 = 31131;     // 0.95: one bin alone makes the frame tonal
constexpr int32_t kThrStep = 3277;         // threshold step per frame, 0.1 in Q15

constexpr int32_t kShortRun = 16;       // tonal frames before the flag rises
constexpr int32_t kLongRun = 61;        // tonal frames that make a long tone
constexpr int16_t kShortHangover = 5;   // frames held after a short run
constexpr int16_t kLongHangover = 20;   // frames held after a long run
constexpr int32_t kHistoryVotes = 37;   // more than this many of 40 votes hold the flag

using tovra::detect::kMinDisTab;
using tovra::detect::quotientQ15;
using tovra::detect::restoringQuotientQ15;

// 32768 / k is never halfway between two integers here: that would need
// 65536 / k to be an odd integer, and the only odd divisor of 2^16 is 1.
constexpr bool noRoundingTies() {
    for (int32_t k = 2; k < kBins; ++k)
        if (65536 % k == 0 && (65536 / k) % 2 == 1) return false;
    return true;
}
static_assert(noRoundingTies());

// Every hP of [16384, 32767] is checked below, a slice of 2048 at a time:
// clang limits the steps of one constant evaluation (2^20 by default), and
// the whole range in one evaluation goes past that. Each slice is a
// variable template of its own, so each is evaluated (and counted) apart.
constexpr int32_t kSlice = 2048;
constexpr int32_t kSlices = (kMax16 + 1 - 16384) / kSlice;
static_assert(16384 + kSlices * kSlice == kMax16 + 1);

// The restoring division gives the floor of 2^29 / hP, except at hP = 16384.
constexpr bool restoringQuotientIsFloor(int32_t first, int32_t last) {
    for (int32_t hP = first; hP <= last; ++hP)
        if (hP != 16384 && restoringQuotientQ15(hP) != (int32_t{1} << 29) / hP) return false;
    return true;
}
static_assert(restoringQuotientQ15(16384) == kMax16);

// The quotient by multiplies against the restoring division.
constexpr bool quotientMatchesRestoring(int32_t first, int32_t last) {
    for (int32_t hP = first; hP <= last; ++hP)
        if (quotientQ15(hP) != restoringQuotientQ15(hP)) return false;
    return true;
}

template <int32_t Slice>
inline constexpr bool kSliceHolds = restoringQuotientIsFloor(16384 + Slice * kSlice, 16383 + (Slice + 1) * kSlice) &&
                                    quotientMatchesRestoring(16384 + Slice * kSlice, 16383 + (Slice + 1) * kSlice);

template <int32_t... Slice>
constexpr bool everySliceHolds(std::integer_sequence<int32_t, Slice...>) {
    return (kSliceHolds<Slice> && ...);
}
static_assert(everySliceHolds(std::make_integer_sequence<int32_t, kSlices>{}));

// Log spectrum (Q10) of the two-frame sum and the valleys; see the export.
int32_t logSpectrumAndValleys(Tovra_ANR_TonalState *tonal, const int32_t *bins, int16_t *logQ10,
                              int16_t *valleys) {
    tovra::detect::logSpectrum(tonal->prevBinPower, bins, logQ10, kBins);
    for (int32_t k = 0; k < kBins; ++k) valleys[k] = 0;
    return tovra::detect::findValleys(logQ10, kBins, valleys);
}

// Peak shape and rho^2 of every segment; see the export.
void shapeAndCorrelation(const Tovra_ANR_TonalState *tonal, const int16_t *logQ10,
                         const int16_t *valleys, int16_t valleyCount, int16_t *corr,
                         int16_t *dev) {
    tovra::detect::shapeAndCorrelation(tonal->prevDeviation, logQ10, valleys, valleyCount, corr, dev);
}

// The history moved one entry towards the front, the oldest dropped: five
// 8-byte words read from entries 1..39 (the last two overlapping) before
// any is written back from entry 0.
void shiftHistory(int8_t *history) {
    static_assert(kHistoryLen == 40);
    constexpr int32_t kFrom[5] = {1, 9, 17, 25, 32};
    uint64_t words[5];
    for (int32_t w = 0; w < 5; ++w) std::memcpy(&words[w], history + kFrom[w], sizeof(uint64_t));
    for (int32_t w = 0; w < 5; ++w) std::memcpy(history + kFrom[w] - 1, &words[w], sizeof(uint64_t));
}

// Sum of the 40 int8 votes as signed values, eight to a 64-bit word: each
// byte offset by 128 to [0, 255], the bytes added in pairs into four
// 16-bit fields (at most 5 * 510), the fields added by the multiply's top
// field (at most 10200), the offsets taken off.
int32_t sumVotes(const int8_t *history) {
    constexpr uint64_t kBytes = 0x00FF00FF00FF00FFu;
    uint64_t fields = 0;
    for (int32_t w = 0; w < kHistoryLen / 8; ++w) {
        uint64_t u;
        std::memcpy(&u, history + 8 * w, sizeof(u));
        u ^= 0x8080808080808080u;
        fields += (u & kBytes) + ((u >> 8) & kBytes);
    }
    return static_cast<int32_t>((fields * 0x0001000100010001u) >> 48) - 128 * kHistoryLen;
}

// Time smoothing of rho^2 and the history vote; see the export.
int32_t smoothAndRecord(Tovra_ANR_TonalState *tonal, const int16_t *corr, int16_t historyThreshold,
                        int16_t *peakFlag) {
    if (tonal->historyValid != 1) return 0;

    const auto [sum, largest] = tovra::detect::smoothCorrelation(tonal->smoothedCorr, corr);
    if (largest >= kPeakThrQ15) *peakFlag = 1;

    shiftHistory(tonal->tonalHistory);
    tonal->tonalHistory[kHistoryLen - 1] = largest > historyThreshold ? 1 : 0;
    return sum;
}

// Hangover, then the history rule; clears the long-tone flag when no hangover is left.
int32_t hangoverCheck(Tovra_ANR_TonalState *tonal) {
    if (tonal->tonalHangover >= 1) {
        tonal->tonalHangover = static_cast<int16_t>(tonal->tonalHangover - 1);
        return 1;
    }
    const int32_t votes = sumVotes(tonal->tonalHistory);
    tonal->tonalLongFlag = 0;
    return votes > kHistoryVotes ? 1 : 0;
}

int32_t judge(Tovra_ANR_TonalState *tonal, int16_t decision) {
    if (decision != 1) {
        tonal->tonalStableRun = 0;
        return hangoverCheck(tonal);
    }
    const int32_t run = tonal->tonalStableRun + 1;
    tonal->tonalStableRun = static_cast<int16_t>(run < kMax16 ? run : kMax16);
    if (tonal->tonalStableRun < kShortRun) return hangoverCheck(tonal);

    // A long tone keeps its longer hangover while the run goes on.
    if (tonal->tonalLongFlag != 1) tonal->tonalHangover = kShortHangover;
    if (tonal->tonalStableRun >= kLongRun) {
        tonal->tonalLongFlag = 1;
        tonal->tonalHangover = kLongHangover;
    }
    return 1;
}

}  // namespace

extern "C" {

const int16_t g_sAnrMinDisTab[kBins] = {TOVRA_EXPAND_64(kMinDisTab, 0)};

int32_t Tovra_ipcANR_TonalDet_MiniFreqEnerg(Tovra_ANR_TonalState *tonal, const int32_t *bins,
                                            int16_t *logSpectrum, int16_t *valleys) {
    return logSpectrumAndValleys(tonal, bins, logSpectrum, valleys);
}

void Tovra_ipcANR_TonalDet_EnergDev_Relation(const Tovra_ANR_TonalState *tonal,
                                             const int16_t *logSpectrum, const int16_t *valleys,
                                             int16_t valleyCount, int16_t *corr, int16_t *dev) {
    shapeAndCorrelation(tonal, logSpectrum, valleys, valleyCount, corr, dev);
}

int32_t Tovra_ipcANR_EngerDev_Smooth(Tovra_ANR_TonalState *tonal, const int16_t *corr,
                                     int16_t historyThreshold, int16_t *peakFlag) {
    return smoothAndRecord(tonal, corr, historyThreshold, peakFlag);
}

int32_t Tovra_ipcANR_LongVoiceJudge(Tovra_ANR_TonalState *tonal, int16_t decision) {
    return judge(tonal, decision);
}

int32_t Tovra_ipcANR_TonalStabDet(Tovra_ANR_TonalState *tonal, const int32_t *bins) {
    // Nothing here is cleared in advance: the log spectrum is written for
    // every bin, only the valleys found are read, and the shapes and
    // correlations are written for every bin (0 outside the segments), or
    // cleared below when there is no valley.
    std::array<int16_t, kBins> logQ10;
    std::array<int16_t, kBins> valleys;
    std::array<int16_t, kBins> corr;
    std::array<int16_t, kBins> dev;
    int16_t peakFlag = 0;

    tovra::detect::logSpectrum(tonal->prevBinPower, bins, logQ10.data(), kBins);
    const int32_t valleyCount = tovra::detect::findValleys(logQ10.data(), kBins, valleys.data());
    // At most 33 valleys: the count fits in 16 bits.
    if (valleyCount != 0) {
        shapeAndCorrelation(tonal, logQ10.data(), valleys.data(),
                            static_cast<int16_t>(valleyCount), corr.data(), dev.data());
    } else {
        corr.fill(0);
        dev.fill(0);
    }
    const int32_t sum = smoothAndRecord(tonal, corr.data(), kHistoryThrQ15, &peakFlag);

    // The threshold falls while the sum stays above the reference (a tonal
    // decision gets easier) and rises otherwise; the step itself wraps, the
    // clamps follow in this order. The first frame's sum is 0, which pulls
    // the threshold up to its lower bound.
    int32_t thr = addWrap32(tonal->tonalThr, sum > tonal->tonalThrRef ? -kThrStep : kThrStep);
    if (thr > tonal->tonalThrMax) thr = tonal->tonalThrMax;
    if (thr < tonal->tonalThrMin) thr = tonal->tonalThrMin;
    tonal->tonalThr = thr;

    const int16_t decision = (sum > thr || peakFlag == 1) ? 1 : 0;
    const int32_t result = judge(tonal, decision);

    for (int32_t k = 0; k < kBins; ++k) tonal->prevDeviation[k] = dev[k];
    tonal->historyValid = 1;
    return result;
}

}  // extern "C"
