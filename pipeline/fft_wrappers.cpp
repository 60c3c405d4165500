// SPDX-License-Identifier: BSD-3-Clause
// Block-floating-point wrappers around the platform FFT. Each scales its
// input so that the largest component has exactly `order` bits of headroom
// (the transform grows values by up to N = 2^order) and reports the
// exponent; the two exponents together undo the scaling after synthesis.
//
// The shift is norm(peak) - order, so a left shift leaves every value below
// 2^(31 - order) in magnitude: it cannot overflow, and scalePow2's plain
// shift is exact. A right shift (peaks from 2^(31 - order) on) floors.
#include "fixedpoint/basic_ops.h"
#include "pipeline/analysis.h"
#include "pipeline/frame_kernels.h"
#include "tovra_anr/tovra_anr_stages.h"
#include "vesk_common/vesk_common.h"

using namespace tovra::fx;
using namespace tovra::pipeline;

namespace {

// log2 of a power-of-two length given as a 16-bit value: 8 for 256, 9 for 512.
[[nodiscard]] constexpr int32_t orderOf(int16_t n) noexcept { return 30 - norm32(n); }
static_assert(orderOf(256) == 8 && orderOf(512) == 9);

// Shift that gives a peak of the given width exactly `order` bits of headroom.
[[nodiscard]] constexpr int16_t headroomShift(int32_t width, int32_t order) noexcept {
    return static_cast<int16_t>(normOfWidth(width) - order);
}
static_assert(headroomShift(0, 9) == -9 && headroomShift(22, 9) == 0 && headroomShift(31, 9) == -9);

}  // namespace

namespace tovra::pipeline {

int32_t forwardFromProducts(int16_t n, const int32_t *products, int32_t count,
                            int32_t peakWidth, int32_t *timeBuffer, int32_t *output,
                            void *fftSpec, int16_t *fftScale) {
    const int32_t order = orderOf(n);
    const int16_t shift = headroomShift(peakWidth, order);
    // The zero imaginary parts and the zero tail would scale to zero: only
    // the products are shifted, as they are laid out.
    interleaveScaled(products, count, shift, timeBuffer);
    Tovra_ipcANR_Vec_Set_Int32(timeBuffer + 2 * count, 2 * n - 2 * count, 0);

    Tovra_FFTFwd_CToC_SC32_Sfs(timeBuffer, output, fftSpec, 0);

    *fftScale = static_cast<int16_t>(shift + 16);
    return shift + 16 + order;
}

}  // namespace tovra::pipeline

extern "C" {

int32_t Tovra_ipcANR_FFT(int16_t n, int32_t *input, int32_t *output, void *fftSpec,
                         int16_t *fftScale) {
    const int32_t order = orderOf(n);
    // The imaginary parts are zero by construction: only the real parts are
    // examined and rescaled.
    const int16_t shift = headroomShift(peakWidthReal(input, n), order);
    scaleReal(input, n, shift);

    Tovra_FFTFwd_CToC_SC32_Sfs(input, output, fftSpec, 0);

    *fftScale = static_cast<int16_t>(shift + 16);
    return shift + 16 + order;
}

int32_t Tovra_ipcANR_IFFT(int16_t n, int32_t *input, int32_t *output, void *fftSpec) {
    const int32_t order = orderOf(n);
    const int16_t shift = headroomShift(peakWidth(input, 2 * n), order);
    if (shift != 0) scaleBlock(input, 2 * n, shift);  // a shift of 0 changes nothing

    Tovra_FFTInv_CToC_SC32_Sfs(input, output, fftSpec, 0);

    return shift - order;
}

}  // extern "C"
