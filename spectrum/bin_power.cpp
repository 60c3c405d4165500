// Per-band block-normalised power spectrum. Each critical band is shifted as
// a block so that its largest real or imaginary component takes 15 bits,
// then squared; the shift goes into bandShift so that band mapping can bring
// every band back to one common scale. Weak bands thus keep full resolution
// next to strong ones.
#include "fixedpoint/basic_ops.h"
#include "spectrum/band_layout.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;
using tovra::bands::kEdges;

namespace {

// A band's peak m with norm n gets s = 16 - n: a peak in [2^30, 2^31) keeps
// 15 bits after shifting right by 16, and a smaller one is shifted by less
// (left by up to 14 for a peak of 1). A silent band gets 16.
[[nodiscard]] constexpr int32_t blockShift(int32_t peak) noexcept { return 16 - norm32(peak); }
static_assert(blockShift(0) == 16 && blockShift(kMax32) == 16 && blockShift(1) == -14);
static_assert(blockShift(16384) == 0 && blockShift(16383) == -1 && blockShift(32768) == 1);

// Component scaled by 2^-s, reduced to its low 16 bits. For s > 0 the shift
// floors; for s < 0 the band's peak is below 2^(15 + s), so the left shift by
// -s stays below 2^15 and cannot overflow. Either way the result fits int16
// and the reduction never changes it; it is kept because it is the rule.
[[nodiscard]] constexpr int32_t scaledComponent(int32_t x, int32_t s) noexcept {
    return static_cast<int16_t>(scalePow2(x, -s));
}
static_assert(scaledComponent(kMin32, 16) == -32768 && scaledComponent(kMax32, 16) == 32767);
static_assert(scaledComponent(-1, 16) == -1 && scaledComponent(1, -14) == 16384);

// r^2 + i^2 with the squares as unsigned 32-bit values and the sum in 64
// bits, clamped to int32. Only r = i = -32768 reaches the clamp (2^31).
[[nodiscard]] constexpr int32_t binPowerOf(int32_t r, int32_t i) noexcept {
    const uint64_t p =
        static_cast<uint64_t>(static_cast<uint32_t>(r * r)) + static_cast<uint32_t>(i * i);
    return p > static_cast<uint64_t>(kMax32) ? kMax32 : static_cast<int32_t>(p);
}
static_assert(binPowerOf(-32768, -32768) == kMax32 && binPowerOf(-32768, 0) == 1073741824);
static_assert(binPowerOf(32767, 32767) == 2147352578);

}  // namespace

extern "C" void Tovra_ipcANR_Calc_Pow(Tovra_ANR_State *st, const int32_t *spectrum,
                                      int32_t /*reserved*/, int16_t fftScale, int32_t *binPower) {
    const int32_t bandCount = st->bandCount;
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
        st->bandShift[b] = static_cast<int16_t>(fftScale - s);

        for (int32_t k = start; k < end; ++k) {
            const int32_t r = scaledComponent(spectrum[2 * k], s);
            const int32_t i = scaledComponent(spectrum[2 * k + 1], s);
            binPower[k] = binPowerOf(r, i);
        }
    }
}
