// SPDX-License-Identifier: BSD-3-Clause
// Plain loops of the stable-tone detector's peak shapes, their correlations
// and the time smoothing of those (tone_shape.h): the reference of every
// vector version (tone_shape_<isa>.cpp).
#include "detect/tone_shape.h"

#include "detect/detect_kernels.h"
#include "fixedpoint/basic_ops.h"

namespace tovra::detect {

// sat16(rho^2) of count segments (sDD, sPP >= 1), one at a time; the
// reference of its vector versions.
void segmentRho2Plain(const int32_t *sDD, const int32_t *sPP, const int32_t *sDP, int16_t *rho2,
                      int32_t count) noexcept {
    for (int32_t i = 0; i < count; ++i) rho2[i] = fx::sat16(segmentRho2(sDD[i], sPP[i], sDP[i]));
}

void shapeAndCorrelationPlain(const int16_t *prev, const int16_t *logQ10, const int16_t *valleys,
                              int32_t valleyCount, int16_t *corr, int16_t *dev) noexcept {
    using namespace tovra::fx;
    for (int32_t k = 0; k < kToneBins; ++k) {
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

        // The sums start at 1: the normalisation never sees 0, and small
        // shapes stay below a full correlation.
        int64_t eDD = 1;
        int64_t ePP = 1;
        int64_t eDP = 0;
        for (int32_t j = 0; j < b - a; ++j) {
            const int32_t rise = static_cast<int16_t>(logQ10[a + j] - La);
            const int32_t x = rise - (low32(static_cast<int64_t>(g) * j) >> 16);  // Q10
            const int32_t d = x >> 3;  // Q7, [-8192, 8191]
            dev[a + j] = static_cast<int16_t>(d);
            const int32_t p = prev[a + j];
            eDD += d * d;
            eDP += d * p;
            ePP += p * p;
        }
        const SegmentTerms t = segmentTerms(eDD, ePP, eDP, dev + a, prev + a, b - a);
        const int16_t rho2 = fx::sat16(segmentRho2(t.sDD, t.sPP, t.sDP));
        for (int32_t k = a; k < b; ++k) corr[k] = rho2;
    }
}

SmoothedSummary smoothCorrelationPlain(int16_t *smoothed, const int16_t *corr) noexcept {
    SmoothedSummary r{0, 0};  // 64 int16 values: the sum cannot overflow
    for (int32_t k = 0; k < kToneBins; ++k) {
        const int32_t mix = fx::sat32(static_cast<int64_t>(corr[k]) * kNewWeightQ15 +
                                      static_cast<int64_t>(smoothed[k]) * kOldWeightQ15);
        const auto v = static_cast<int16_t>(mix >> 15);
        smoothed[k] = v;
        r.sum += v;
        if (v > r.largest) r.largest = v;
    }
    return r;
}

}  // namespace tovra::detect
