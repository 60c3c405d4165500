// Analysis side of the frame driver that is not exported: pre-processing
// fused with the forward wrapper's peak search, and the forward transform of
// a frame whose peak is already known.
#pragma once

#include <cstdint>

#include "tovra_anr/tovra_anr_stages.h"

namespace tovra::pipeline {

// Tovra_ipcANR_PreProcess for the driver: the same state update and the same
// timeBuffer[0 .. 2 fftLen), and the width of the peak of the windowed real
// parts (see frame_kernels.h), found while they are written. Needs
// winLen <= 2 frameLen, as every configuration has.
[[nodiscard]] int32_t preprocessFrame(Tovra_ANR_State *st, const int16_t *input,
                                      int32_t *timeBuffer);

// Tovra_ipcANR_FFT for an input whose imaginary parts are all zero and whose
// entries from `used` on are zero, with the width of the peak of its real
// parts given: the same rescaled input, transform, fftScale and result.
[[nodiscard]] int32_t forwardFromPeak(int16_t n, int32_t *input, int32_t used, int32_t peakWidth,
                                      int32_t *output, void *fftSpec, int16_t *fftScale);

}  // namespace tovra::pipeline
