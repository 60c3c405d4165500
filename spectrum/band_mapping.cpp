// SPDX-License-Identifier: BSD-3-Clause
// Mapping between bins and critical bands, and the exported band tables.
//
// BinToBand turns the band-normalised bin powers of the power spectrum into
// one RMS magnitude per band in a common scale (the per-band exponents in
// bandShift are undone), and brings the bins handed to the stable-tone
// detector into one common power scale. BandToBin spreads one value per band
// over the band's bins.
//
// The plain band loops here are the reference; the vector loops
// (band_mapping_<isa>.cpp, band_mapping_lanes.h) sum four bins at
// a time and rescale the tonal bins a vector at a time, with the same
// wrapping sums and the same flooring or saturating shifts, and spread band
// values with whole-vector stores.
#include "spectrum/band_mapping.h"

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/table_expand.h"
#include "spectrum/band_layout.h"
#include "spectrum/analysis_kernels.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;
using namespace tovra::bands;
using tovra::spectrum::kRootShift16k;
using tovra::spectrum::kRootShift8k;

namespace tovra::spectrum {

void bandMagnitudesPlain(const int32_t *mean, const int16_t *bandShift, int32_t count,
                         int32_t rootShift, int32_t *bandMagnitude) noexcept {
    for (int32_t b = 0; b < count; ++b)
        bandMagnitude[b] = magnitudeOf(mean[b], bandShift[b], rootShift);
}

void binToBandPlain(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                    int32_t *binPower, int32_t *bandMagnitude) noexcept {
    for (int32_t b = 0; b < bandCount; ++b) {
        const int32_t mean = bandMeanScalar(binPower, kEdges[b], kEdges[b + 1], kWidthLog2[b]);
        bandMagnitude[b] = magnitudeOf(mean, bandShift[b], rootShift);
    }

    // The tonal bins in the common power scale, each with its own band's
    // exponent: floored by a right shift, saturated by a left one.
    for (int32_t b = kFirstTonalBand; b <= kLastTonalBand; ++b) {
        const int16_t count = commonPowerShift(bandShift[b]);
        for (int32_t k = tonalFirst(b); k < tonalEnd(b); ++k) binPower[k] = lShr(binPower[k], count);
    }
}

void bandToBinPlain(const int16_t *bandValues, int32_t bandCount, int16_t *binValues) noexcept {
    // Bins 0..2 belong to no band.
    for (int32_t k = 0; k < kEdges[0]; ++k) binValues[k] = 0;
    for (int32_t b = 0; b < bandCount; ++b) {
        for (int32_t k = kEdges[b]; k < kEdges[b + 1]; ++k) binValues[k] = bandValues[b];
    }
    // The half-rate bin takes the last band's value.
    binValues[kEdges[bandCount]] = bandValues[bandCount - 1];
}

}  // namespace tovra::spectrum

extern "C" {

// The macros expand whole blocks of 8; the remaining entries are listed.
const uint16_t usBarkId_16k[kMaxBandCount + 1] = {
    TOVRA_EXPAND_16(kEdges, 0), TOVRA_EXPAND_8(kEdges, 16),
    kEdges[24], kEdges[25], kEdges[26], kEdges[27], kEdges[28], kEdges[29], kEdges[30]};

const int16_t usBarkCoef_16k[kMaxBandCount] = {
    TOVRA_EXPAND_16(kWidthLog2, 0), TOVRA_EXPAND_8(kWidthLog2, 16),
    kWidthLog2[24], kWidthLog2[25], kWidthLog2[26], kWidthLog2[27], kWidthLog2[28],
    kWidthLog2[29]};

void Tovra_ipcANR_BinToBand(const Tovra_ANR_State *st, int32_t *binPower, uint8_t rateFlag,
                            int32_t *bandMagnitude) {
    const int32_t rootShift = rateFlag == 1 ? kRootShift16k : kRootShift8k;
    tovra::spectrum::binToBand(st->bandShift, st->bandCount, rootShift, binPower, bandMagnitude);
}

void Tovra_ipcANR_BandToBin(const int16_t *bandValues, uint8_t rateFlag, int16_t *binValues) {
    const int32_t nb = bandCountFor(rateFlag != 0);
    tovra::spectrum::bandToBin(bandValues, nb, binValues);
}

}  // extern "C"
