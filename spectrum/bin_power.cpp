// SPDX-License-Identifier: BSD-3-Clause
// Per-band block-normalised power spectrum. Each critical band is shifted as
// a block so that its largest real or imaginary component takes 15 bits,
// then squared; the shift goes into bandShift so that band mapping can bring
// every band back to one common scale. Weak bands thus keep full resolution
// next to strong ones.
//
// The plain band loop here is the reference; the vector loops
// (bin_power_<isa>.cpp, bin_power_lanes.h) take the bands in
// groups of one width, square four bins at a time, and (SSE2, which has no
// 32-bit maximum) find the band's shift from the OR of the components'
// magnitudes instead of their maximum: the shift depends only on the peak's
// leading bit, which the OR shares. On NEON bands 0..3 (one bin each) and
// 5..8 (two bins each) go four at a time, a band per lane with its own count,
// which spares the per-band scalar work of these short bands.
#include "spectrum/bin_power.h"

#include "fixedpoint/basic_ops.h"
#include "spectrum/band_layout.h"
#include "spectrum/analysis_kernels.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;
using tovra::bands::kEdges;

namespace tovra::spectrum {

void binPowerPlain(const int32_t *spectrum, int16_t fftScale, int32_t bandCount,
                   int16_t *bandShift, int32_t *binPower) noexcept {
    for (int32_t b = 0; b < bandCount; ++b) {
        const int32_t start = kEdges[b], end = kEdges[b + 1];

        // Peak over both components; |-2^31| counts as 2^31 - 1.
        int32_t peak = 0;
        for (int32_t k = start; k < end; ++k) {
            const int32_t re = absSat32(spectrum[2 * k]);
            const int32_t im = absSat32(spectrum[2 * k + 1]);
            peak = re > peak ? re : peak;
            peak = im > peak ? im : peak;
        }
        const int32_t s = blockShift(peak);

        // Exponent of the band relative to the transform, kept to 16 bits.
        bandShift[b] = static_cast<int16_t>(fftScale - s);

        for (int32_t k = start; k < end; ++k) {
            const int32_t r = scaledComponent(spectrum[2 * k], s);
            const int32_t i = scaledComponent(spectrum[2 * k + 1], s);
            binPower[k] = binPowerOf(r, i);
        }
    }
}

}  // namespace tovra::spectrum

extern "C" void Tovra_ipcANR_Calc_Pow(Tovra_ANR_State *st, const int32_t *spectrum,
                                      int32_t /*reserved*/, int16_t fftScale, int32_t *binPower) {
    tovra::spectrum::binPower(spectrum, fftScale, st->bandCount, st->bandShift, binPower);
}
