// Synthesis helpers of the frame driver that are not exported.
#pragma once

#include <cstdint>

namespace tovra::pipeline {

// Real parts of the inverse transform's output (interleaved complex, Q16
// relative to int16 times 2^-e) brought back to int16 samples: scaled by
// 2^-e (saturating left shift for negative e, flooring right shift for
// positive e), then saturated to 16 bits.
void denormalise(const int32_t *timeBuffer, int16_t e, int32_t count, int16_t *timeFrame);

}  // namespace tovra::pipeline
