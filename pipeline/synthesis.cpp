// SPDX-License-Identifier: BSD-3-Clause
// Synthesis side of the frame driver: de-normalisation of the inverse
// transform, the synthesis window and overlap-add.
#include "pipeline/synthesis.h"

#include "pipeline/frame_kernels.h"
#include "tovra_anr/tovra_anr_stages.h"

extern "C" {

void Tovra_ipcANR_WindowPost(const int16_t *input, const int16_t *window, int32_t n,
                             int16_t *output) {
    // Q0 * Q15 >> 15 -> Q0, reduced to 16 bits: only -32768 * -32768 would
    // not fit (it wraps to -32768), and the engine's windows never reach -32768.
    tovra::pipeline::windowPost(input, window, n, output);
}

void Tovra_ipcANR_FrameOverLap(int16_t *overlap, const int16_t *frame, int32_t offset, int32_t n,
                               int16_t *output) {
    tovra::pipeline::overlapAdd(overlap, frame, offset, n, output);
}

}  // extern "C"
