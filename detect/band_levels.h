// Band levels of the first frame detector: 10 log10(x / 512) in Q13 (dB,
// 8192 per dB) of each band magnitude, through the engine's base-2
// logarithm; a magnitude <= 0 counts as 1 (-221940, about -27.1 dB).
//
// bandLevelsPlain takes the logarithm per band and is the reference.
// bandLevelsVector computes the same four bands at a time: with e and f the
// logarithm's exponent and Q15 fraction, the level (32768 (e - 9) + f)
// 24660 >> 15 is (e - 9) 24660 + (f 24660 >> 15), the multiple of 2^15
// taken out of the floor, every product within 31 bits. A test runs both
// on the same inputs.
#pragma once

#include <cstdint>

#include "fixedpoint/decibel.h"
#include "fixedpoint/simd.h"

namespace tovra::detect {

// log2(512) = 9.0 in Q15: the levels are relative to 512.
inline constexpr int32_t kLog2Of512Q15 = 9 * 32768;

[[nodiscard]] constexpr int32_t bandLevel(int32_t magnitude) noexcept {
    return fx::tenLog10Q13(fx::log2Q15(magnitude) - kLog2Of512Q15);
}
static_assert(bandLevel(512) == 0 && bandLevel(0) == -221940 && bandLevel(1) == -221940);
static_assert(bandLevel(1024) == fx::kTenLog10Of2Q13 && bandLevel(fx::kMax32) == 542518);

inline void bandLevelsPlain(const int32_t *magnitude, int32_t *level, int32_t count) noexcept {
    for (int32_t k = 0; k < count; ++k) level[k] = bandLevel(magnitude[k]);
}

void bandLevelsVector(const int32_t *magnitude, int32_t *level, int32_t count) noexcept;

#if defined(ANR_SIMD_SSE2)
// Both x86-64 versions, for the tests (bandLevelsVector is one of them,
// chosen at load time).
void bandLevelsSse2(const int32_t *magnitude, int32_t *level, int32_t count) noexcept;
void bandLevelsAvx2(const int32_t *magnitude, int32_t *level, int32_t count) noexcept;
#endif

inline void bandLevels(const int32_t *magnitude, int32_t *level, int32_t count) noexcept {
    if constexpr (simd::kEnabled)
        bandLevelsVector(magnitude, level, count);
    else
        bandLevelsPlain(magnitude, level, count);
}

}  // namespace tovra::detect
