// SPDX-License-Identifier: BSD-3-Clause
// Band SNR and gain application, the part of the frame between the noise
// estimate and the inverse transform.
//
// The band magnitudes are smoothed across bands (about 0.2, 0.6, 0.2) and
// over time (0.7 new), divided by the noise estimate into a Q8 SNR (the
// noise of bands 19 and up raised by highBandNoiseSlope), and a frame with
// too few strong bands is rated as noise everywhere. The gain rule turns the
// SNR into Q15 band gains, which move a sixteenth back towards the previous
// frame's, are spread over the bins (bins 0..2 removed) and weight the
// spectrum. The low-band level that the noise estimate reads follows the
// low bands in frames that hold noise.
#include "pipeline/band_gain.h"

#include <array>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/fixedpoint_kernels.h"
#include "fixedpoint/smoothing.h"
#include "gain/bin_weighting.h"
#include "gain/gain_kernels.h"

using namespace tovra::fx;

namespace tovra::pipeline {
namespace {

constexpr int32_t kFirstTiltBand = 19;       // bands from here get the raised noise
constexpr int32_t kSlopeBase = kFirstTiltBand - 1;
constexpr int32_t kStrongSnr = 512;           // 2.0 in Q8
constexpr int16_t kUnitySnr = 256;            // 1.0 in Q8
constexpr int32_t kLowBands = 8;              // bands 0..7 count as low
constexpr int32_t kMaxStrongHigh = 2;         // noise-only: at most this many strong high bands
constexpr int32_t kMaxStrongTotal = 5;        //   and at most this many strong bands in all
constexpr int32_t kFloorMagnitude = 2;        // replaces a non-positive magnitude or noise
constexpr int32_t kLowGainSum = 19660;        // 0.6 in Q15: bins 0..5 "strongly attenuated"
constexpr int kGainSmoothShift = 4;           // a sixteenth back towards the previous gain
constexpr int32_t kLowGainBins = 6;

// Smoothing across bands: each inner band pulled by 0.2 towards either
// unsmoothed neighbour, both differences against its own value. The
// neighbours are read from the copy, so the bands are smoothed in place;
// the arrays are disjoint, as the vector loops need.
void smoothAcrossBands(int32_t *bandMagnitude, int32_t n, const int16_t *weights, int32_t *cross) {
    Tovra_ipcANR_Vec_Copy_Int32(cross, bandMagnitude, n);
    if (n > 2) fx::smoothThree(&bandMagnitude[1], &cross[0], &cross[2], weights, weights, n - 2);
}

// Smoothing over time, seeded with the first frame's own values.
void smoothOverTime(Tovra_ANR_State &st, int32_t *bandMagnitude, int32_t n, const int16_t *weights) {
    // bandMagnitude = s + c (bandMagnitude - s), s the previous frame's value.
    if (st.frameCount != 1) fx::smoothStep(bandMagnitude, st.smoothedBandMagnitude, weights, n);
    Tovra_ipcANR_Vec_Copy_Int32(st.smoothedBandMagnitude, bandMagnitude, n);
}

// Q8 ratio of band magnitude to noise; the noise of bands 19 and up is
// raised by 16 f / 32768 of itself with f = slope (b - 18), for this ratio
// only. Non-positive noise entries are replaced by 2 in the state. The
// divisions are independent, so they run as one batch (four at a time where
// there are vector paths).
void bandSnr(Tovra_ANR_State &st, int32_t *bandMagnitude, int32_t n, int16_t *snr) {
    // highBandNoiseSlope <= 24567 and n - 18 >= 6 keep slope (b - 18) inside int16.
    const auto slope = static_cast<int16_t>(
        Tovra_ipcANR_L_divide_Q(st.highBandNoiseSlope, n - kSlopeBase, 0));
    std::array<int32_t, TOVRA_ANR_MAX_BANDS> noise;
    std::array<int32_t, TOVRA_ANR_MAX_BANDS> ratio;
    // The floors as plain selects (every entry written back), so the loop
    // runs in vector registers; the tilt only where it applies.
    for (int32_t b = 0; b < n; ++b) {
        const int32_t m = bandMagnitude[b];
        const int32_t v = st.noiseMagnitude[b];
        bandMagnitude[b] = m <= 0 ? kFloorMagnitude : m;
        st.noiseMagnitude[b] = v <= 0 ? kFloorMagnitude : v;
        noise[b] = st.noiseMagnitude[b];
    }
    for (int32_t b = kFirstTiltBand; b < n; ++b) {
        const int32_t v = noise[b];
        const auto f = static_cast<int16_t>(slope * (b - kSlopeBase));
        const int32_t d = mulShr32(v, f, 15);
        noise[b] = addSat32(v, lShl(d, 4));
    }
    divideEach(bandMagnitude, noise.data(), 8, ratio.data(), n);
    for (int32_t b = 0; b < n; ++b) snr[b] = sat16(ratio[b]);
}

// A frame with at most two strong bands above band 7 and at most five in
// all is taken as noise: every ratio becomes 1.0.
void noiseOnlyOverride(int16_t *snr, int32_t n) {
    // Counted without branches: the low bands first, then the rest.
    const int32_t low = n < kLowBands ? n : kLowBands;
    int32_t strongLow = 0;
    int32_t strongHigh = 0;
    for (int32_t b = 0; b < low; ++b) strongLow += snr[b] > kStrongSnr ? 1 : 0;
    for (int32_t b = low; b < n; ++b) strongHigh += snr[b] > kStrongSnr ? 1 : 0;
    if (strongHigh <= kMaxStrongHigh && strongLow + strongHigh <= kMaxStrongTotal)
        Tovra_ipcANR_Vec_Set_Int16(snr, n, kUnitySnr);
}

// Band gains moved a sixteenth of the way back towards the previous frame's,
// in 16-bit arithmetic (Q15 gains, so the difference fits); not on frame 1.
void smoothGains(Tovra_ANR_State &st, int32_t n, int16_t *smoothed) {
    const bool fromPrevious = st.frameCount > 1;
    for (int32_t b = 0; b < n; ++b) {
        const int16_t g = st.bandGain[b];
        const auto diff = static_cast<int16_t>(st.prevBandGain[b] - g);
        smoothed[b] = fromPrevious ? static_cast<int16_t>(g + (diff >> kGainSmoothShift)) : g;
    }
    Tovra_ipcANR_Vec_Copy_Int16(st.prevBandGain, smoothed, n);
}

// The low-band level follows lowBandEnergy (0.9 old, 0.1 new) in noise-only
// frames and in frames whose three lowest bands are strongly attenuated.
void updateLowBandLevel(Tovra_ANR_State &st, const BandGainFrame &frame, const int16_t *binGain) {
    int32_t g = 0;
    for (int32_t k = 0; k < kLowGainBins; ++k) g += binGain[k];
    if (frame.vad1Flag == 1 || frame.noiseFlag2 == 1 || g <= kLowGainSum)
        st.lowBandLevel = smoothStep32Wrap(st.lowBandLevel, st.lowBandEnergy, frame.smoothCoef[2]);
}

}  // namespace

void applyBandGains(Tovra_ANR_State &st, const BandGainFrame &frame, int32_t *bandMagnitude,
                    int32_t *spectrum, BandGainScratch &w) {
    const int32_t n = st.bandCount;
    std::array<int16_t, TOVRA_ANR_MAX_BANDS> weights;
    weights.fill(frame.smoothCoef[0]);
    smoothAcrossBands(bandMagnitude, n, weights.data(), w.crossBandMagnitude);
    weights.fill(frame.smoothCoef[1]);
    smoothOverTime(st, bandMagnitude, n, weights.data());
    bandSnr(st, bandMagnitude, n, w.bandSnr);
    noiseOnlyOverride(w.bandSnr, n);
    Tovra_ipcANR_CalcTempGain(&st, w.bandSnr);
    smoothGains(st, n, w.smoothedGain);
    // 24 bands at 8 kHz, 30 otherwise; bins 0..2 get 0, the half-rate bin the last band's.
    Tovra_ipcANR_BandToBin(w.smoothedGain, st.rateFlag, w.binGain);
    updateLowBandLevel(st, frame, w.binGain);
    const auto fftLen = static_cast<size_t>(st.fftLen);
    gain::weightSpectrum(std::span(spectrum, 2 * fftLen),
                         std::span<const int16_t>(w.binGain, fftLen / 2 + 1));
}

}  // namespace tovra::pipeline
