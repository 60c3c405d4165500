/* SPDX-License-Identifier: BSD-3-Clause */
// Analysis side of the frame driver that is not exported: pre-processing up
// to the window products with the forward wrapper's peak search done on
// the way, and the forward transform of those products.
#pragma once

#include <cstdint>

#include "tovra_anr/tovra_anr_stages.h"

namespace tovra::pipeline {

// Tovra_ipcANR_PreProcess up to the window: the same state update, and the
// winLen window products (the real parts PreProcess writes) compact in
// products[0 .. winLen). Returns the width of their peak (see
// frame_kernels.h). Needs winLen <= 2 frameLen <= 2 TOVRA_ANR_MAX_FRAME, as
// every configuration has.
[[nodiscard]] int32_t windowedFrame(Tovra_ANR_State *st, const int16_t *input, int32_t *products);

// Tovra_ipcANR_PreProcess followed by Tovra_ipcANR_FFT, from the products
// and their peak width: timeBuffer[0 .. 2n) ends as the FFT wrapper leaves
// its input (the real parts rescaled to `order` bits of headroom, zero
// imaginary parts, zeros from 2 count on), and the transform, fftScale and
// result are the wrapper's. The rescaling is applied while the products are
// laid out as complex values.
[[nodiscard]] int32_t forwardFromProducts(int16_t n, const int32_t *products, int32_t count,
                                          int32_t peakWidth, int32_t *timeBuffer,
                                          int32_t *output, void *fftSpec, int16_t *fftScale);

}  // namespace tovra::pipeline
