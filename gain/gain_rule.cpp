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
#include "gain/noise_energy.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;
using tovra::gain::kDb15Of256;

namespace {

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

constexpr int32_t kNoiseEnergyOffset = 3082;
constexpr int32_t kMinNoiseEnergy = 256;
constexpr int32_t kDb15PerDb = 32768;


// Noise energy: the sum of the capped (width * noise)^2 over the bands
// (gain/noise_energy.h), >> 10, clamped to int32, less 3082, at least 256.
// A capped term reaches the clamp alone, so the sum is exact where no term
// reaches the cap and gives the clamped value where one does.
static_assert(((uint64_t{tovra::gain::kEnergyTermCap} * tovra::gain::kEnergyTermCap) >> 10) >
              static_cast<uint64_t>(kMax32));
static_assert(30 * uint64_t{tovra::gain::kEnergyTermCap} * tovra::gain::kEnergyTermCap <
              static_cast<uint64_t>(kMax64));

[[nodiscard]] int32_t noiseEnergyOf(const int32_t *noise, int32_t n) noexcept {
    const uint64_t scaled = tovra::gain::noiseEnergySum(noise, n) >> 10;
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
