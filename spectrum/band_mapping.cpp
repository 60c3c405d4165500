// Mapping between bins and critical bands, and the exported band tables.
//
// BinToBand turns the band-normalised bin powers of the power spectrum into
// one RMS magnitude per band in a common scale (the per-band exponents in
// bandShift are undone), and brings the bins handed to the stable-tone
// detector into one common power scale. BandToBin spreads one value per band
// over the band's bins.
#include "fixedpoint/basic_ops.h"
#include "fixedpoint/table_expand.h"
#include "spectrum/band_layout.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;
using namespace tovra::bands;

namespace {

// A band's root is 65536 * sqrt(mean power) = 2^16 * RMS * 2^-s_b with
// bandShift = fftScale - s_b. Shifting it right by bandShift + 13 at 8 kHz
// gives RMS * 2^(3 - fftScale); one more bit at 16 kHz gives
// RMS * 2^(2 - fftScale).
constexpr int32_t kRootShift8k = 5 + 8;
constexpr int32_t kRootShift16k = 5 + 9;

// A bin power r^2 + i^2 carries 2^-2 s_b; shifting right by 2 bandShift - 6
// leaves |X|^2 * 2^(6 - 2 fftScale) for every bin, whatever its band.
[[nodiscard]] constexpr int16_t commonPowerShift(int16_t bandShift) noexcept {
    return static_cast<int16_t>(2 * static_cast<int32_t>(bandShift) - 6);
}
static_assert(commonPowerShift(3) == 0 && commonPowerShift(-20) == -46);
static_assert(commonPowerShift(16386) == 32766 && commonPowerShift(16387) == -32768);

constexpr int32_t kTonalEndBin = kTonalFirstBin + kTonalBinCount;  // exclusive
constexpr int32_t kFirstTonalBand = bandOf(kTonalFirstBin);         // 7
constexpr int32_t kLastTonalBand = bandOf(kTonalEndBin - 1);        // 20

}  // namespace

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
    const int32_t bandCount = st->bandCount;
    const int32_t rootShift = rateFlag == 1 ? kRootShift16k : kRootShift8k;

    for (int32_t b = 0; b < bandCount; ++b) {
        // Mean of the band's powers. Each term is at most (2^31 - 1) / width,
        // so for powers from Calc_Pow the 32-bit sum cannot wrap.
        int32_t sum = 0;
        for (int32_t k = kEdges[b]; k < kEdges[b + 1]; ++k)
            sum = addWrap32(sum, shrFloor32(binPower[k], kWidthLog2[b]));

        // Q16 root of the mean, saturated at 2^31 - 1 from a mean of 2^30 on;
        // the count is kept to 16 bits, a negative one shifts left saturating.
        const int32_t root = Tovra_ipcANR_sqrt_lut(sum);
        const auto count = static_cast<int16_t>(st->bandShift[b] + rootShift);
        const int32_t magnitude = lShr(root, count);
        bandMagnitude[b] = magnitude < 1 ? 1 : magnitude;
    }

    // The tonal bins in the common power scale, each with its own band's
    // exponent: floored by a right shift, saturated by a left one.
    for (int32_t b = kFirstTonalBand; b <= kLastTonalBand; ++b) {
        const int16_t count = commonPowerShift(st->bandShift[b]);
        const int32_t first = kEdges[b] > kTonalFirstBin ? kEdges[b] : kTonalFirstBin;
        const int32_t end = kEdges[b + 1] < kTonalEndBin ? kEdges[b + 1] : kTonalEndBin;
        for (int32_t k = first; k < end; ++k) binPower[k] = lShr(binPower[k], count);
    }
}

void Tovra_ipcANR_BandToBin(const int16_t *bandValues, uint8_t rateFlag, int16_t *binValues) {
    const int32_t nb = bandCountFor(rateFlag != 0);
    // Bins 0..2 belong to no band.
    for (int32_t k = 0; k < kEdges[0]; ++k) binValues[k] = 0;
    for (int32_t b = 0; b < nb; ++b) {
        for (int32_t k = kEdges[b]; k < kEdges[b + 1]; ++k) binValues[k] = bandValues[b];
    }
    // The half-rate bin takes the last band's value.
    binValues[kEdges[nb]] = bandValues[nb - 1];
}

}  // extern "C"
