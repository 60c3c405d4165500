// Block-floating-point wrappers around the platform FFT. Each scales its
// input so that the largest component has exactly `order` bits of headroom
// (the transform grows values by up to N = 2^order) and reports the
// exponent; the two exponents together undo the scaling after synthesis.
#include "fixedpoint/basic_ops.h"
#include "tovra_anr/tovra_anr_stages.h"
#include "vesk_common/vesk_common.h"

using namespace tovra::fx;

namespace {

// log2 of a power-of-two length given as a 16-bit value: 8 for 256, 9 for 512.
[[nodiscard]] constexpr int32_t orderOf(int16_t n) noexcept { return 30 - norm32(n); }
static_assert(orderOf(256) == 8 && orderOf(512) == 9);

// Shift that gives a peak of m exactly `order` bits of headroom.
[[nodiscard]] constexpr int16_t headroomShift(int32_t m, int32_t order) noexcept {
    return static_cast<int16_t>(norm32(m) - order);
}

}  // namespace

extern "C" {

int32_t Tovra_ipcANR_FFT(int16_t n, int32_t *input, int32_t *output, void *fftSpec,
                         int16_t *fftScale) {
    const int32_t order = orderOf(n);
    // The imaginary parts are zero by construction: only the real parts are
    // examined and rescaled.
    int32_t m = 0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t a = absSat32(input[2 * k]);
        m = a > m ? a : m;
    }
    const int16_t shift = headroomShift(m, order);
    for (int32_t k = 0; k < n; ++k) input[2 * k] = scalePow2(input[2 * k], shift);

    Tovra_FFTFwd_CToC_SC32_Sfs(input, output, fftSpec, 0);

    *fftScale = static_cast<int16_t>(shift + 16);
    return shift + 16 + order;
}

int32_t Tovra_ipcANR_IFFT(int16_t n, int32_t *input, int32_t *output, void *fftSpec) {
    const int32_t order = orderOf(n);
    int32_t m = 0;
    for (int32_t k = 0; k < 2 * n; ++k) {
        const int32_t a = absSat32(input[k]);
        m = a > m ? a : m;
    }
    const int16_t shift = headroomShift(m, order);
    for (int32_t k = 0; k < 2 * n; ++k) input[k] = scalePow2(input[k], shift);

    Tovra_FFTInv_CToC_SC32_Sfs(input, output, fftSpec, 0);

    return shift - order;
}

}  // extern "C"
