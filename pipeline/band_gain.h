/* SPDX-License-Identifier: BSD-3-Clause */
// The driver's gain stage: band SNR against the noise estimate, the gain
// rule, gain smoothing, expansion to bins and the spectral weighting.
// Not exported; the frame driver calls it once per frame after the noise
// estimate.
#pragma once

#include <cstdint>
#include <span>

#include "tovra_anr/tovra_anr_stages.h"

namespace tovra::pipeline {

// Working arrays of one frame, kept by the caller so that tests can read
// the intermediate results.
struct BandGainScratch {
    int32_t crossBandMagnitude[TOVRA_ANR_MAX_BANDS];  // unsmoothed copy, read by the smoothing across bands
    int16_t bandSnr[TOVRA_ANR_MAX_BANDS];             // Q8, 256 = 1.0
    int16_t smoothedGain[TOVRA_ANR_MAX_BANDS];        // Q15, after smoothing over time
    int16_t binGain[TOVRA_ANR_MAX_FFT / 2 + 1];       // Q15 per bin 0..fftLen/2
};

// Inputs of the stage taken from the frame: the detector flags (1 marks a
// noise-only frame) and the smoothing coefficients 0.2, 0.7, 0.9 (Q15).
struct BandGainFrame {
    int32_t vad1Flag;
    int16_t noiseFlag2;
    std::span<const int16_t, 3> smoothCoef;
};

// bandMagnitude (bandCount entries) is smoothed in place across bands and
// over time; spectrum (fftLen interleaved bins) is weighted in place. Reads
// lowBandEnergy and noiseMagnitude, writes smoothedBandMagnitude, bandGain,
// tempGainBandFactor, prevBandGain, lowBandLevel and non-positive noise
// entries (raised to 2).
void applyBandGains(Tovra_ANR_State &st, const BandGainFrame &frame, int32_t *bandMagnitude,
                    int32_t *spectrum, BandGainScratch &w);

}  // namespace tovra::pipeline
