/* SPDX-License-Identifier: BSD-3-Clause */
// Band levels of the first frame detector: 10 log10(x / 512) in Q13 (dB,
// 8192 per dB) of each band magnitude, through the engine's base-2
// logarithm; a magnitude <= 0 counts as 1 (-221940, about -27.1 dB).
//
// bandLevelsPlain takes the logarithm per band and is the reference
// (log_levels.cpp); the vector versions compute the same four or eight bands
// at a time (the kernel bandLevels, detect/detect_kernels.h): with e and f the
// logarithm's exponent and Q15 fraction, the level (32768 (e - 9) + f)
// 24660 >> 15 is (e - 9) 24660 + (f 24660 >> 15), the multiple of 2^15
// taken out of the floor, every product within 31 bits. A test runs both
// on the same inputs.
#pragma once

#include <cstdint>

#include "fixedpoint/decibel.h"

namespace tovra::detect {

// log2(512) = 9.0 in Q15: the levels are relative to 512.
inline constexpr int32_t kLog2Of512Q15 = 9 * 32768;

[[nodiscard]] constexpr int32_t bandLevel(int32_t magnitude) noexcept {
    return fx::tenLog10Q13(fx::log2Q15(magnitude) - kLog2Of512Q15);
}
static_assert(bandLevel(512) == 0 && bandLevel(0) == -221940 && bandLevel(1) == -221940);
static_assert(bandLevel(1024) == fx::kTenLog10Of2Q13 && bandLevel(fx::kMax32) == 542518);

}  // namespace tovra::detect
