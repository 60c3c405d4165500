// Internal entry points of the block-normalised power spectrum: the plain
// band loop (the reference) and, in builds with vector paths, the vector one
// that Tovra_ipcANR_Calc_Pow runs. Both read bins kEdges[0] up to
// kEdges[bandCount] of the interleaved spectrum, write exactly those bins of
// binPower and entries 0..bandCount-1 of bandShift, and give identical
// results for every input.
#pragma once

#include <cstdint>

#include "fixedpoint/simd.h"

namespace tovra::spectrum {

void binPowerPlain(const int32_t *spectrum, int16_t fftScale, int32_t bandCount,
                   int16_t *bandShift, int32_t *binPower) noexcept;

#if defined(ANR_SIMD_ANY)
void binPowerVector(const int32_t *spectrum, int16_t fftScale, int32_t bandCount,
                    int16_t *bandShift, int32_t *binPower) noexcept;
#endif

#if defined(ANR_SIMD_SSE2)
// Both x86-64 versions, for the tests; binPowerVector is one of them, chosen
// when the library is loaded (fixedpoint/cpu_features.h).
void binPowerSse2(const int32_t *spectrum, int16_t fftScale, int32_t bandCount,
                  int16_t *bandShift, int32_t *binPower) noexcept;
void binPowerAvx2(const int32_t *spectrum, int16_t fftScale, int32_t bandCount,
                  int16_t *bandShift, int32_t *binPower) noexcept;
#endif

}  // namespace tovra::spectrum
