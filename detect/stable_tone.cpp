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

#include "detect/log_spectrum.h"
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/table_expand.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

constexpr int32_t kBins = 64;
constexpr int32_t kHistoryLen = 40;

constexpr int16_t kHistoryThrQ15 = 28836;  // 0.88: a frame's largest smoothed rho^2 votes
constexpr int32_t kPeakThrQ15 = 31131;     // 0.95: one bin alone makes the frame tonal
constexpr int32_t kNewWeightQ15 = 3276;    // weight of this frame's rho^2 ...
constexpr int32_t kOldWeightQ15 = 29491;   // ... and of the smoothed value; they add up to 32767
constexpr int32_t kThrStep = 3277;         // threshold step per frame, 0.1 in Q15

constexpr int32_t kShortRun = 16;       // tonal frames before the flag rises
constexpr int32_t kLongRun = 61;        // tonal frames that make a long tone
constexpr int16_t kShortHangover = 5;   // frames held after a short run
constexpr int16_t kLongHangover = 20;   // frames held after a long run
constexpr int32_t kHistoryVotes = 37;   // more than this many of 40 votes hold the flag

// Entry k: 32768 / k rounded to nearest, for k = 2..63, as floor((65536 + k) / 2k);
// entry 1 is 32767 (32768 does not fit) and entry 0 is 0. Q15 reciprocals of
// segment lengths.
constexpr std::array<int16_t, kBins> kMinDisTab = [] {
    std::array<int16_t, kBins> t{};
    t[1] = kMax16;
    for (int32_t k = 2; k < kBins; ++k) t[k] = static_cast<int16_t>((65536 + k) / (2 * k));
    return t;
}();
static_assert(kMinDisTab[0] == 0 && kMinDisTab[1] == 32767 && kMinDisTab[2] == 16384);
static_assert(kMinDisTab[3] == 10923 && kMinDisTab[4] == 8192 && kMinDisTab[5] == 6554);
static_assert(kMinDisTab[6] == 5461 && kMinDisTab[62] == 529 && kMinDisTab[63] == 520);

// 32768 / k is never halfway between two integers here: that would need
// 65536 / k to be an odd integer, and the only odd divisor of 2^16 is 1.
constexpr bool noRoundingTies() {
    for (int32_t k = 2; k < kBins; ++k)
        if (65536 % k == 0 && (65536 / k) % 2 == 1) return false;
    return true;
}
static_assert(noRoundingTies());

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

constexpr bool restoringQuotientIsFloor() {
    for (int32_t hP = 16385; hP <= kMax16; ++hP)
        if (restoringQuotientQ15(hP) != (int32_t{1} << 29) / hP) return false;
    return restoringQuotientQ15(16384) == kMax16;
}
static_assert(restoringQuotientIsFloor());

// Seeds of 2^29 / hP at the middle of each 256-wide slice of [16384, 32768):
// floor(2^29 / (256 t + 128)), t = 64..127, generated at compile time.
constexpr std::array<int32_t, 64> kQuotientSeed = [] {
    std::array<int32_t, 64> t{};
    for (int32_t i = 0; i < 64; ++i) t[i] = (int32_t{1} << 29) / (256 * (i + 64) + 128);
    return t;
}();

// The restoring division's quotient by multiplies only: the seed is within
// 2^-7 of 2^29 / hP, one Newton step brings it within a few units, and the
// two corrections make it the floor. The check below runs every hP of the
// range and compares with the restoring division.
[[nodiscard]] constexpr int32_t quotientQ15(int32_t hP) noexcept {
    if (hP == 16384) return kMax16;  // the restoring division's one exception
    const int64_t y0 = kQuotientSeed[(hP >> 8) - 64];
    const int64_t err = (int64_t{1} << 29) - hP * y0;  // |err| < 2^23
    int64_t q = y0 + ((y0 * err) >> 29);
    while (q * hP > (int64_t{1} << 29)) --q;
    while ((q + 1) * hP <= (int64_t{1} << 29)) ++q;
    return static_cast<int32_t>(q);
}

constexpr bool quotientMatchesRestoring() {
    for (int32_t hP = 16384; hP <= kMax16; ++hP)
        if (quotientQ15(hP) != restoringQuotientQ15(hP)) return false;
    return true;
}
static_assert(quotientMatchesRestoring());

// Q15 rho^2 = 32768 sDP^2 / (sDD sPP) of one segment, sDD and sPP >= 1.
// Both energies are normalised to 15-bit mantissas; the cross term is
// scaled by half of the combined exponent twice so that its square lands in
// the numerator's scale, and each scaled copy keeps only its low 16 bits.
[[nodiscard]] constexpr int32_t segmentRho2(int32_t sDD, int32_t sPP, int32_t sDP) noexcept {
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
    for (int32_t k = 0; k < kBins; ++k) {
        corr[k] = 0;
        dev[k] = 0;
    }
    for (int32_t i = 0; i + 1 < valleyCount; ++i) {
        const int32_t a = valleys[i];
        const int32_t b = valleys[i + 1];
        if (b <= a) continue;

        // Chord slope: g = 2 dL / len in Q16 (dL in Q10), so (g j) >> 16 is the
        // chord's rise after j bins. With r j < 32768 for j < len <= 63 the
        // 32-bit product g j cannot overflow.
        const int32_t len = b - a < 63 ? b - a : 63;
        const int32_t r = kMinDisTab[len];
        const int32_t La = logQ10[a];
        const int32_t dL = static_cast<int16_t>(logQ10[b] - La);
        const int32_t g = 2 * dL * r;  // |g| <= 2 * 32768 * 32767

        // The sums start at 1: the normalisation never sees 0, and small shapes
        // stay below a full correlation. Each sum saturates step by step.
        // The two energies only add non-negative terms, so their saturating
        // sums are the exact sums capped at 2^31 - 1. The cross sum is exact
        // as long as no partial sum leaves the int32 range, which
        // |d p| <= (d^2 + p^2) / 2 guarantees while the two energies together
        // stay below 2^32; otherwise it is summed again step by step.
        int64_t eDD = 1;
        int64_t ePP = 1;
        int64_t eDP = 0;
        for (int32_t j = 0; j < b - a; ++j) {
            const int32_t rise = static_cast<int16_t>(logQ10[a + j] - La);
            const int32_t x = rise - (low32(static_cast<int64_t>(g) * j) >> 16);  // Q10
            const int32_t d = x >> 3;  // Q7, [-8192, 8191]
            dev[a + j] = static_cast<int16_t>(d);
            const int32_t p = tonal->prevDeviation[a + j];
            eDD += d * d;
            eDP += d * p;
            ePP += p * p;
        }
        const int32_t sDD = eDD > kMax32 ? kMax32 : static_cast<int32_t>(eDD);
        const int32_t sPP = ePP > kMax32 ? kMax32 : static_cast<int32_t>(ePP);
        int32_t sDP = static_cast<int32_t>(eDP);
        if (eDD + ePP - 2 > 2 * int64_t{kMax32}) {
            sDP = 0;
            for (int32_t k = a; k < b; ++k)
                sDP = addSat32(sDP, int32_t{dev[k]} * tonal->prevDeviation[k]);
        }

        const int16_t rho2 = sat16(segmentRho2(sDD, sPP, sDP));
        for (int32_t k = a; k < b; ++k) corr[k] = rho2;
    }
}

// Time smoothing of rho^2 and the history vote; see the export.
int32_t smoothAndRecord(Tovra_ANR_TonalState *tonal, const int16_t *corr, int16_t historyThreshold,
                        int16_t *peakFlag) {
    if (tonal->historyValid != 1) return 0;

    int32_t sum = 0;  // 64 int16 values: no overflow
    int32_t largest = 0;
    for (int32_t k = 0; k < kBins; ++k) {
        // Q15 * Q15 -> Q30, the two weights summing to 32767: never saturates
        // for int16 inputs, and >> 15 stays in the int16 range.
        const int32_t mix = sat32(static_cast<int64_t>(corr[k]) * kNewWeightQ15 +
                                  static_cast<int64_t>(tonal->smoothedCorr[k]) * kOldWeightQ15);
        const auto smoothed = static_cast<int16_t>(mix >> 15);
        tonal->smoothedCorr[k] = smoothed;
        sum += smoothed;
        if (smoothed > largest) largest = smoothed;
    }
    if (largest >= kPeakThrQ15) *peakFlag = 1;

    for (int32_t i = 0; i + 1 < kHistoryLen; ++i)
        tonal->tonalHistory[i] = tonal->tonalHistory[i + 1];
    tonal->tonalHistory[kHistoryLen - 1] = largest > historyThreshold ? 1 : 0;
    return sum;
}

// Hangover, then the history rule; clears the long-tone flag when no hangover is left.
int32_t hangoverCheck(Tovra_ANR_TonalState *tonal) {
    if (tonal->tonalHangover >= 1) {
        tonal->tonalHangover = static_cast<int16_t>(tonal->tonalHangover - 1);
        return 1;
    }
    int32_t votes = 0;  // int8 entries, summed as signed values
    for (int32_t i = 0; i < kHistoryLen; ++i) votes += tonal->tonalHistory[i];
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
    std::array<int16_t, kBins> logQ10{};
    std::array<int16_t, kBins> valleys{};
    std::array<int16_t, kBins> corr{};
    std::array<int16_t, kBins> dev{};
    int16_t peakFlag = 0;

    const int32_t valleyCount = logSpectrumAndValleys(tonal, bins, logQ10.data(), valleys.data());
    // At most 33 valleys: the count fits in 16 bits.
    if (valleyCount != 0)
        shapeAndCorrelation(tonal, logQ10.data(), valleys.data(),
                            static_cast<int16_t>(valleyCount), corr.data(), dev.data());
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
