// SPDX-License-Identifier: BSD-3-Clause
// The pipeline's gain rule: one Q15 amplitude gain per band from the band SNR
// (Q8) and the noise estimate, worked out in decibels and smoothed over time.
//
// This part finds the frame's floor in Q15 dB (1 dB = 32768),
// max(10 log10(256 / E), -maxAttenDb) with E the total noise energy; the
// per-band steps (the SNR term, the tilt, the power of ten and the factor
// memory) are in gain_rule_bands.cpp.
#include <cstdint>
#include <limits>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/decibel.h"
#include "gain/gain_kernels.h"
#include "gain/gain_rule_bands.h"
#include "spectrum/band_layout.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;
using tovra::gain::kDb15Of256;

namespace {

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

constexpr int32_t kNoiseEnergyOffset = 3082;
constexpr int32_t kMinNoiseEnergy = 256;
constexpr int32_t kDb15PerDb = 32768;


// Noise energy: sum of (width * noise)^2 over the bands, >> 10, clamped to
// int32, less 3082, at least 256. One term of 2^42 or more alone takes the
// sum past the clamp, whatever the other terms are, so each w |v| is capped
// at 2^21: the capped squares of at most 30 bands sum below 2^47 without
// overflow, exactly where no term reaches the cap and to the clamped value
// where one does. The widths are powers of two.
constexpr uint64_t kTermCap = uint64_t{1} << 21;
static_assert(((kTermCap * kTermCap) >> 10) > static_cast<uint64_t>(kMax32));
static_assert(30 * kTermCap * kTermCap < static_cast<uint64_t>(kMax64));

[[nodiscard]] int32_t noiseEnergyOf(const int32_t *noise, int32_t n) noexcept {
    uint64_t acc = 0;
    for (int32_t b = 0; b < n; ++b) {
        const int32_t v = noise[b];
        // |v| <= 2^31 and w <= 32: w |v| fits in 37 bits.
        const uint64_t mag = v < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(v))
                                   : static_cast<uint64_t>(v);
        const uint64_t p = mag << tovra::bands::kWidthLog2[b];
        const uint64_t c = p < kTermCap ? p : kTermCap;
        acc += c * c;
    }
    const uint64_t scaled = acc >> 10;
    const int32_t clamped = scaled > static_cast<uint64_t>(kMax32) ? kMax32 : static_cast<int32_t>(scaled);
    const int32_t e = clamped - kNoiseEnergyOffset;
    return e < kMinNoiseEnergy ? kMinNoiseEnergy : e;
}

}  // namespace

extern "C" void Tovra_ipcANR_CalcTempGain(Tovra_ANR_State *st, const int16_t *bandSnr) {
    const int32_t n = st->bandCount;

    // Floor in Q15 dB: what brings the noise energy down to 256, no deeper
    // than maxAttenDb. It is at least 789132 - dB15(2^31 - 1) > -2.3e6.
    const int32_t noiseEnergy = noiseEnergyOf(st->noiseMagnitude, n);
    const int32_t depthLimit = -kDb15PerDb * int32_t{st->maxAttenDb};
    const int32_t toFloor = kDb15Of256 - db15(noiseEnergy);
    const int32_t gainFloor = toFloor > depthLimit ? toFloor : depthLimit;

    const tovra::gain::GainRuleFrame frame{gainFloor, st->highBandAttenSlope, st->lowBandSnrScale,
                                           st->frameCount <= 1};
    tovra::gain::gainRuleBands(bandSnr, n, frame, st->tempGainBandFactor, st->bandGain);
}
