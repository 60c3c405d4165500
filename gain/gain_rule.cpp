// The pipeline's gain rule: one Q15 amplitude gain per band from the band SNR
// (Q8) and the noise estimate, worked out in decibels and smoothed over time.
//
// In dB (Q15, 1 dB = 32768) the gain of a band is
//   10 log10(2 max(ratio - 1, 0.5))   the excess of the power ratio over 1
// + max(10 log10(256 / E), -maxAttenDb) a floor set by the total noise energy E
// - highBandAttenSlope (b - 18)^2     a tilt from band 19 up,
// capped at 0 dB and turned into an amplitude with the power of ten. Each band
// then moves from its last gain towards the new one with a factor that falls
// at once when the SNR rises (0.01 for a clean band) and recovers slowly
// towards 0.99 when it drops.
#include <array>
#include <cstdint>
#include <limits>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/decibel.h"
#include "gain/target_factor.h"
#include "spectrum/band_layout.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

constexpr int32_t kNoiseEnergyOffset = 3082;
constexpr int32_t kMinNoiseEnergy = 256;
constexpr int32_t kDb15Of256 = 789132;  // 10 log10(256) in Q15 dB, rounded
constexpr int32_t kDb15PerDb = 32768;
constexpr int32_t kLowBands = 5;        // bands 0..4 take lowBandSnrScale
constexpr int32_t kTiltFirstBand = 19;  // the tilt is slope * (b - 18)^2
constexpr int32_t kOneTwentiethQ15 = 1638;
constexpr int16_t kDbToExp10Shift = 11;  // Q15 log10 -> Q26 exponent

constexpr int32_t kNewFactorWeight = 10813;  // 0.33
constexpr int32_t kOldFactorWeight = 21954;  // 0.67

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

// Power ratio of one band in Q9, capped at 32767 (64): the Q8 SNR squared
// (Q16), scaled twice by w/32768 in the low bands, then Q16 -> Q9 with a
// saturating doubling first (s = -32768 squares to 2^30).
[[nodiscard]] int16_t powerRatioQ9(int16_t s, bool lowBand, int16_t w) noexcept {
    const int32_t p = int32_t{s} * s;  // Q16, 0..2^30
    if (lowBand) {
        // The scale may be negative: the saturating doubling, a flooring shift by 8.
        const int32_t scaled = mulShr32(mulShr32(p, w, 15), w, 15);
        return sat16(sat32(int64_t{scaled} * 2) >> 8);
    }
    // p >= 0: (2 p) >> 8 is p >> 7, and at p = 2^30 both ends are capped at 32767.
    const int32_t q = p >> 7;
    return static_cast<int16_t>(q < kMax16 ? q : kMax16);
}

// Amplitude gain in Q15 of a level G in Q15 dB: 32767 from 0 dB up, otherwise
// the upper half of 10^(G/20) in Q31. G / 20 is Q15 log10; the 64-bit product
// matters, as G reaches about -4.8e6 with the steepest tilt. Shifted by 11 to
// the Q26 exponent it stays below 2^31 in magnitude: |G / 20| < 2^20.
[[nodiscard]] int16_t amplitudeOf(int32_t gDb) noexcept {
    if (gDb >= 0) return kMax16;
    const int32_t log10Q26 = lShl(mulShr32(gDb, kOneTwentiethQ15, 15), kDbToExp10Shift);
    return static_cast<int16_t>(Tovra_ipcANR_fnExp10(log10Q26) >> 16);  // Q31 >= 0 -> Q15
}

// Factor memory: a lower target is taken at once, otherwise 0.33 of the
// target and 0.67 of the old factor, each Q15 product floored (so an equal
// target can come out up to two units lower).
[[nodiscard]] int16_t nextFactor(int16_t target, int16_t old) noexcept {
    if (target < old) return target;
    return sat16(int64_t{mulShr32(target, kNewFactorWeight, 15)} +
                 mulShr32(old, kOldFactorWeight, 15));
}

// f * previous + (32767 - f) * raw, each Q15 product floored, saturated.
[[nodiscard]] int16_t smoothedGain(int16_t f, int16_t previous, int16_t raw) noexcept {
    return sat16(int64_t{mulShr32(f, previous, 15)} + mulShr32(kMax16 - int32_t{f}, raw, 15));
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

    const int32_t slope = st->highBandAttenSlope;
    const bool firstFrame = st->frameCount <= 1;

    // Neighbouring bands often share their ratio and level (a frame rated
    // as noise has 1.0 in every band), so the last logarithm and power of
    // ten are kept and reused for an equal input.
    int32_t lastY = -1;
    int32_t lastYDb = 0;
    int32_t lastG = 0;  // 0 dB and up is unity
    int16_t lastRaw = kMax16;

    for (int32_t b = 0; b < n; ++b) {
        const int16_t s = bandSnr[b];

        // Q9 ratio minus 1, floored at 0.5: y in 256..32255.
        const int32_t q = powerRatioQ9(s, b < kLowBands, st->lowBandSnrScale);
        const int32_t y = q >= 768 ? q - 512 : 256;
        if (y != lastY) {
            lastY = y;
            lastYDb = db15(y);
        }

        // Q15 dB. The SNR term lies in [-12, 688216], the floor above
        // -2.3e6, the tilt within +-32768 * 121: no int32 overflow.
        int32_t g = (lastYDb - kDb15Of256) + gainFloor;
        if (b >= kTiltFirstBand) {
            const int32_t k = b - (kTiltFirstBand - 1);
            g -= slope * (k * k);
        }
        if (g != lastG) {
            lastG = g;
            lastRaw = amplitudeOf(g);
        }
        const int16_t raw = lastRaw;

        const int16_t f = nextFactor(tovra::gain::targetFactorOf(s), st->tempGainBandFactor[b]);
        st->tempGainBandFactor[b] = f;
        st->bandGain[b] = firstFrame ? raw : smoothedGain(f, st->bandGain[b], raw);
    }
}
