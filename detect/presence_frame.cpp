// SPDX-License-Identifier: BSD-3-Clause
// The plain loop of the sub-band presence detector's bounded usual frame:
// the reference of every vector version (presence_frame_<isa>.cpp). On x86
// the baseline is this loop (SSE2 lacks the signed 32 x 32 -> 64 multiply
// the steps need in every lane); presence_frame_avx2.cpp has the AVX2 one.
#include "detect/presence_frame.h"

#include <cstdint>

#include "detect/detect_kernels.h"

namespace tovra::detect {

void usualFrameBoundedPlain(const PresenceRows &r, const int32_t *magnitude, const int32_t *f,
                            int32_t n, int32_t s) noexcept {
    for (int32_t k = 0; k < n; ++k) usualBandBounded(r, magnitude, f, k, s);
}

}  // namespace tovra::detect
