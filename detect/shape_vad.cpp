// SPDX-License-Identifier: BSD-3-Clause
// Second frame voice-activity detector: compares the shape of the band
// spectrum with the shape of the noise estimate. Both are divided by their
// weighted mean over bands 0..23 (giving Q19 shapes), their distance is kept
// for the last 150 frames, and a frame is reported as noise (1) when its
// distance is small and close to the smallest of those 150, unless most of
// the upper bands show full speech presence.
#include <array>
#include <cstdint>

#include "detect/detect_kernels.h"
#include "detect/shifted_divide.h"
#include "detect/weighted_sum.h"
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/fixedpoint_kernels.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

constexpr int32_t kBands = TOVRA_ANR_VAD_BANDS;
constexpr int32_t kRingSize = 150;

// Q19 limits of the candidate rule: the distance itself (0.46875) and its
// excess over the smallest distance of the ring (0.05).
constexpr int32_t kMaxDistance = 245760;
constexpr int32_t kMaxExcess = 26214;

// Veto: more than 12 of bands 8..23 at full presence.
constexpr int32_t kVetoFirstBand = 8;
constexpr int16_t kFullPresence = 32765;
constexpr int32_t kVetoCount = 12;

// Sum over the 24 bands of (x[k] * w[k]) >> 15, each term floored on its
// own and the sum saturating (detect/weighted_sum.h).
[[nodiscard]] int32_t weightedSum(const int32_t *x) noexcept {
    return tovra::detect::weightedSum(x, tovra_ipcanr_smoothCoef);
}

// A weighted mean brought to [2^28, 2^29) (for a positive mean): norm =
// mean * 2^(e - 2), e its norm count. 0 stays 0.
struct NormalisedMean {
    int e;
    int32_t norm;
};

[[nodiscard]] constexpr NormalisedMean normalise(int32_t mean) noexcept {
    const int e = norm32(mean);
    return {e, lShl(mean, static_cast<int16_t>(e - 2))};
}
static_assert(normalise(0).norm == 0 && normalise(1).norm == 1 << 28);
static_assert(normalise((1 << 30) + 5).norm == (1 << 28) + 1 && normalise(-3).norm < 0);

// The bands divided by their weighted mean, in Q19: x / norm in Q31 is
// x / mean in Q(33 - e), and the shift by 14 - e (a saturating left shift for
// e > 14) leaves Q19. The Q31 quotient saturates just below 1.0 for x >= norm.
// Without a positive guard the bands are taken as they are. All 24
// divisions share the divisor, so its reciprocal is worked out once.
void shapeOf(const int32_t *x, NormalisedMean mean, bool guard,
             std::array<int32_t, kBands> &out) noexcept {
    if (!guard) {
        for (int32_t k = 0; k < kBands; ++k) out[k] = x[k];
        return;
    }
    const auto toQ19 = static_cast<int16_t>(14 - mean.e);
    const tovra::detect::ShiftedDivisor byMean(mean.norm, 31, toQ19);
    tovra::detect::shiftedDivide(byMean, x, out.data(), kBands);
}

// 1/24 of a sum: 16/24 in Q15 is 21845 (2/3, one unit low), then / 16.
constexpr int32_t kTwoThirdsQ15 = tovra::fx::divideQ(16, 24, 15);
static_assert(kTwoThirdsQ15 == 21845);

}  // namespace

extern "C" {

// Q15 band weights of the weighted means; bands 22 and 23 take no part.
// clang-format off
const int16_t tovra_ipcanr_smoothCoef[kBands] = {
    3277,  4003,  5636,  7586,  9632,  11685, 13704, 15660,   // bands 0..7
    17536, 19315, 20981, 22526, 23937, 25204, 26319, 27274,   // bands 8..15
    28066, 28687, 29132, 29401, 29401, 29401, 0,     0};      // bands 16..23
// clang-format on

int32_t Tovra_ipcANR_VAD2_Frame(Tovra_ANR_State *st, const int32_t *vadBandMagnitude,
                                const int32_t *vadNoiseMagnitude) {
    const int32_t sx = weightedSum(vadBandMagnitude);
    const int32_t sn = weightedSum(vadNoiseMagnitude);

    const int32_t meanX = lShr(mulShr32(kTwoThirdsQ15, sx, 15), 4);
    const int32_t meanN = lShr(mulShr32(kTwoThirdsQ15, sn, 15), 4);

    // The band shape needs a positive normalised mean. The noise shape is
    // guarded by its sum instead: for 1 <= Sn <= 24 the mean is 0 and the
    // division runs with a zero divisor (0 for a zero band, else saturated).
    const NormalisedMean nx = normalise(meanX);
    const NormalisedMean nn = normalise(meanN);
    std::array<int32_t, kBands> x;  // both written whole by shapeOf
    std::array<int32_t, kBands> y;
    shapeOf(vadBandMagnitude, nx, nx.norm > 0, x);
    shapeOf(vadNoiseMagnitude, nn, sn > 0, y);

    // L1 distance of the shapes, Q19, every step saturating (|-2^31| = 2^31 - 1).
    // Each saturated term is min(|x - y|, 2^31 - 1) and none is negative, so
    // the saturating sum is the exact 64-bit sum capped at 2^31 - 1.
    // |x - y| of two int32 values is below 2^32: exact as an unsigned
    // difference, taken in the order that makes it positive.
    uint64_t wide = 0;
    for (int32_t k = 0; k < kBands; ++k) {
        const auto up = static_cast<uint32_t>(x[k]) - static_cast<uint32_t>(y[k]);
        wide += x[k] > y[k] ? up : 0u - up;
    }
    const int32_t d = wide > static_cast<uint64_t>(kMax32) ? kMax32 : static_cast<int32_t>(wide);

    st->shapeDistanceRing[st->shapeDistanceIndex] = d;
    st->shapeDistanceIndex = static_cast<int16_t>(
        st->shapeDistanceIndex >= kRingSize - 1 ? 0 : st->shapeDistanceIndex + 1);

    int32_t candidate = 0;
    if (st->frameCount >= kRingSize) {
        const int32_t dMin = tovra::fx::minInt32(st->shapeDistanceRing, kRingSize);
        candidate = (d < kMaxDistance && subSat32(d, dMin) < kMaxExcess) ? 1 : 0;
    }

    int32_t fullBands = 0;
    for (int32_t k = kVetoFirstBand; k < kBands; ++k)
        if (st->bandPresence[k] >= kFullPresence) ++fullBands;
    return fullBands > kVetoCount ? 0 : candidate;
}

}  // extern "C"
