// SPDX-License-Identifier: BSD-3-Clause
// Alternative gain path, exported beside the pipeline's own gain rule:
// Tovra_ipcANR_CalcGain, a decision-directed Wiener gain per band floored at
// GAIN_MIN[maxAttenDb] and smoothed across bands, and
// Tovra_ipcANR_GainMultMag, the weighting of a conjugate-symmetric spectrum
// by one real gain per bin (the kernel the frame driver uses inline).
//
// Formats in CalcGain: band and noise magnitudes share one integer scale;
// the magnitude ratio is Q8 (256 = 1.0); the power ratio, its excess over 1
// and the a-priori SNR are Q9 (512 = 1.0); gains are Q15.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/table_expand.h"
#include "gain/bin_weighting.h"
#include "gain/gain_kernels.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

// Q15 minimum gain per dB of maximum attenuation, close to 32768 * 10^(-k/20)
// (within one unit; entry 0 is 1.0 clamped to 32767).
constexpr std::array<int16_t, 26> kGainMin = {
    32767, 29204, 26028, 23198, 20675, 18427, 16423, 14637, 13045,
    11626, 10362, 9235,  8231,  7336,  6538,  5827,  5193,  4629,
    4125,  3677,  3277,  2920,  2603,  2320,  2067,  1843};
static_assert(kGainMin[0] == 32767 && kGainMin[25] == 1843);
static_assert(kGainMin[6] == 16423 && kGainMin[20] == 3277);

constexpr int16_t kOneQ9 = 512;
constexpr int32_t kPrevWeightQ15 = 31129;  // 0.95: share of the previous a-priori SNR
constexpr int16_t kMinSnrQ9 = 2;           // a-priori SNR floor, 2/512

// Band magnitude over noise magnitude in Q8, saturated to 16 bits. The noise
// is normalised into [2^30, 2^31) first, so the Q31 quotient keeps its
// precision; the shift 23 - k then places it in Q8, a saturating left shift
// when k > 23 (a noise value below 2^7). A noise of 0 (k = 0) makes the
// division return its saturated maximum, which gives 255.
[[nodiscard]] int16_t magnitudeRatioQ8(int32_t magnitude, int32_t noise) noexcept {
    const int k = norm32(noise);
    const int32_t quotient = Tovra_ipcANR_L_divide_Q(magnitude, scalePow2(noise, k), 31);
    return sat16(ipcanr_L_shr(quotient, static_cast<int16_t>(23 - k)));
}

// Power ratio in Q9: r^2 in Q17 (the doubled Q16 square, saturating only for
// r = -32768) >> 8, weighted by the Q15 scale and saturated to 16 bits.
[[nodiscard]] constexpr int16_t powerRatioQ9(int16_t ratioQ8, int16_t scaleQ15) noexcept {
    const int32_t p = sat32(2 * static_cast<int64_t>(ratioQ8) * ratioQ8) >> 8;
    return sat16((static_cast<int64_t>(p) * scaleQ15) >> 15);
}
static_assert(powerRatioQ9(256, 32767) == 511 && powerRatioQ9(512, 16384) == 1024);
static_assert(powerRatioQ9(-32768, 1) == 255 && powerRatioQ9(32767, 1) == 255);

// a-priori SNR, Q9: excess + 0.95 (prev - excess), floored at 2. The sum is
// kept to 16 bits; it never leaves the int16 range for any int16 prev and an
// excess in 0..32255 (it lies between -31129 and 32741).
[[nodiscard]] constexpr int16_t aprioriSnrQ9(int16_t prev, int16_t excess) noexcept {
    const int16_t d = sat16(static_cast<int32_t>(prev) - excess);
    const auto xi = static_cast<int16_t>(excess + ((d * kPrevWeightQ15) >> 15));
    return xi < kMinSnrQ9 ? kMinSnrQ9 : xi;
}
static_assert(aprioriSnrQ9(539, 0) == 512 && aprioriSnrQ9(0, 0) == kMinSnrQ9);
static_assert(aprioriSnrQ9(32767, 32255) == 32741 && aprioriSnrQ9(-32768, 0) == kMinSnrQ9);

// Wiener gain xi / (xi + 1) in Q15: the Q31 quotient (below 1, so positive)
// shifted right by 16. The denominator is formed in 32 bits.
[[nodiscard]] int16_t wienerGainQ15(int16_t xi) noexcept {
    const auto q31 = static_cast<uint32_t>(Tovra_ipcANR_L_divide_Q(xi, xi + int32_t{kOneQ9}, 31));
    return static_cast<int16_t>(q31 >> 16);
}

// Next call's a-priori SNR, Q9: W^2 (Q15) times the power ratio, saturated.
[[nodiscard]] constexpr int16_t carriedSnrQ9(int16_t w, int16_t gammaQ9) noexcept {
    const int32_t w2 = (w * w) >> 15;  // Q15 * Q15 >> 15 -> Q15, w >= 0
    return sat16((static_cast<int64_t>(w2) * gammaQ9) >> 15);
}
static_assert(carriedSnrQ9(16383, 32767) == 8190 && carriedSnrQ9(181, 32767) == 0);

}  // namespace

extern "C" {

const int16_t GAIN_MIN[26] = {TOVRA_EXPAND_16(kGainMin, 0), TOVRA_EXPAND_8(kGainMin, 16),
                              kGainMin[24], kGainMin[25]};

// maxAttenDb indexes the table directly: Init and SetParams keep it in 0..25.
void Tovra_ipcANR_CalcGain(Tovra_ANR_State *st, const int32_t *bandMagnitude, int16_t *gainOut) {
    const int32_t n = st->bandCount;
    const int16_t gmin = GAIN_MIN[st->maxAttenDb];

    std::array<int16_t, TOVRA_ANR_MAX_BANDS> w{};
    for (int32_t b = 0; b < n; ++b) {
        const int16_t ratio = magnitudeRatioQ8(bandMagnitude[b], st->noiseMagnitude[b]);
        const int16_t gamma = powerRatioQ9(ratio, st->lowBandSnrScale);
        const auto excess = static_cast<int16_t>(gamma > kOneQ9 ? gamma - kOneQ9 : 0);
        const int16_t xi = aprioriSnrQ9(st->minGainPrevSnr[b], excess);
        const int16_t g = wienerGainQ15(xi);
        // The carried estimate uses the gain before the floor.
        st->minGainPrevSnr[b] = carriedSnrQ9(g, gamma);
        w[b] = g < gmin ? gmin : g;
    }

    Tovra_ipcANR_SmoothMagSpecNormal(w.data(), n, gainOut);
    // Loud low-frequency noise: the two lowest bands get the floor, after the
    // smoothing (so band 2 still saw their Wiener gains).
    if (st->loudNoiseFlag == 1) gainOut[0] = gainOut[1] = gmin;
}

void Tovra_ipcANR_GainMultMag(const Tovra_ANR_State *st, const int16_t *binGain,
                              int32_t *spectrum) {
    const auto fftLen = static_cast<size_t>(st->fftLen);
    tovra::gain::weightSpectrum(std::span(spectrum, 2 * fftLen),
                                std::span(binGain, fftLen / 2 + 1));
}

}  // extern "C"
