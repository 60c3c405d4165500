// Synthesis side of the frame driver: de-normalisation of the inverse
// transform, the synthesis window and overlap-add.
#include "pipeline/synthesis.h"

#include "fixedpoint/basic_ops.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace tovra::pipeline {

void denormalise(const int32_t *timeBuffer, int16_t e, int32_t count, int16_t *timeFrame) {
    for (int32_t k = 0; k < count; ++k) timeFrame[k] = sat16(lShr(timeBuffer[2 * k], e));
}

}  // namespace tovra::pipeline

extern "C" {

void Tovra_ipcANR_WindowPost(const int16_t *input, const int16_t *window, int32_t n,
                             int16_t *output) {
    // Q0 * Q15 >> 15 -> Q0. The window never reaches -32768, so this fits.
    for (int32_t k = 0; k < n; ++k)
        output[k] = static_cast<int16_t>((static_cast<int32_t>(input[k]) * window[k]) >> 15);
}

void Tovra_ipcANR_FrameOverLap(int16_t *overlap, const int16_t *frame, int32_t offset, int32_t n,
                               int16_t *output) {
    for (int32_t k = 0; k < n; ++k) {
        output[k] = sat16(static_cast<int32_t>(frame[k]) + overlap[k]);
        overlap[k] = frame[offset + k];
    }
}

}  // extern "C"
