// SPDX-License-Identifier: BSD-3-Clause
// The gain rule's per-band steps of gain_rule_bands.h: the plain loop, the
// reference of every vector version (gain_rule_bands_<isa>.cpp).
//
// In dB (Q15, 1 dB = 32768) the gain of a band is
//   10 log10(2 max(ratio - 1, 0.5))   the excess of the power ratio over 1
// + the frame's floor
// - slope (b - 18)^2                  a tilt from band 19 up,
// capped at 0 dB and turned into an amplitude with the power of ten. Each band
// then moves from its last gain towards the new one with a factor that falls
// at once when the SNR rises (0.01 for a clean band) and recovers slowly
// towards 0.99 when it drops.
#include "gain/gain_rule_bands.h"

#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/decibel.h"
#include "fixedpoint/logarithm.h"
#include "fixedpoint/power_of_ten.h"
#include "gain/gain_kernels.h"
#include "gain/target_factor.h"

namespace tovra::gain {

using namespace tovra::fx;

void gainRuleBandsPlain(const int16_t *snr, int32_t n, const GainRuleFrame &frame,
                        int16_t *factor, int16_t *gain) noexcept {
    // Neighbouring bands often share their ratio and level (a frame rated
    // as noise has 1.0 in every band), so the last logarithm and power of
    // ten are kept and reused for an equal input.
    int32_t lastY = -1;
    int32_t lastYDb = 0;
    int32_t lastG = 0;  // 0 dB and up is unity
    int16_t lastRaw = kMax16;

    for (int32_t b = 0; b < n; ++b) {
        const int16_t s = snr[b];

        // Q9 ratio minus 1, floored at 0.5: y in 256..32255.
        const int32_t q = powerRatioQ9(s, b < kLowBands, frame.lowBandScale);
        const int32_t y = q >= 768 ? q - 512 : 256;
        if (y != lastY) {
            lastY = y;
            lastYDb = db15(y);
        }

        // Q15 dB. The SNR term lies in [-12, 688216], the floor above
        // -2.3e6, the tilt within +-32768 * 121: no int32 overflow.
        int32_t g = (lastYDb - kDb15Of256) + frame.gainFloor;
        if (b >= kTiltFirstBand) {
            const int32_t k = b - (kTiltFirstBand - 1);
            g -= frame.slope * (k * k);
        }
        if (g != lastG) {
            lastG = g;
            lastRaw = amplitudeOf(g);
        }
        const int16_t raw = lastRaw;

        const int16_t f = nextFactor(targetFactorOf(s), factor[b]);
        factor[b] = f;
        gain[b] = frame.firstFrame ? raw : smoothedGain(f, gain[b], raw);
    }
}

}  // namespace tovra::gain
