// Internal entry points of Tovra_ipcANR_BinToBand: the plain band loop (the
// reference) and, in builds with vector paths, the vector one that the
// exported function runs. Both read bins kEdges[0] up to kEdges[bandCount]
// of binPower and entries 0..bandCount-1 of bandShift, write
// bandMagnitude[0..bandCount-1] and rescale bins 12..75 of binPower in place,
// with identical results for every input. rootShift is 13 at 8 kHz and 14 at
// 16 kHz.
#pragma once

#include <cstdint>

#include "fixedpoint/simd.h"

namespace tovra::spectrum {

void binToBandPlain(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                    int32_t *binPower, int32_t *bandMagnitude) noexcept;

// BandToBin: bins 0..2 cleared, every bin of bands 0..bandCount-1 set to
// its band's value and the bin at edge bandCount to the last band's value
// (bandCount 24 or 30).
void bandToBinPlain(const int16_t *bandValues, int32_t bandCount, int16_t *binValues) noexcept;

// bandMagnitude[b] for b < count from the band means: the Q16 table root of
// the mean, shifted right by the 16-bit count bandShift[b] + rootShift
// (flooring; a negative count shifts left saturating), at least 1.
void bandMagnitudesPlain(const int32_t *mean, const int16_t *bandShift, int32_t count,
                         int32_t rootShift, int32_t *bandMagnitude) noexcept;

#if defined(ANR_SIMD_NEON)
// The same four bands at a time; binToBandVector's magnitudes on NEON.
void bandMagnitudesNeon(const int32_t *mean, const int16_t *bandShift, int32_t count,
                        int32_t rootShift, int32_t *bandMagnitude) noexcept;
#endif

#if defined(ANR_SIMD_SSE2)
// The same eight bands at a time on AVX2, and both x86-64 versions of
// BinToBand for the tests; binToBandVector is one of them, chosen when the
// library is loaded (fixedpoint/cpu_features.h).
void bandMagnitudesAvx2(const int32_t *mean, const int16_t *bandShift, int32_t count,
                        int32_t rootShift, int32_t *bandMagnitude) noexcept;
// The means of bands 16..bandCount - 1 for bandCount 24 or 30, as the
// plain sums.
void wideBandMeansAvx2(const int32_t *binPower, int32_t bandCount, int32_t *mean) noexcept;
// The tonal bins of bands 7..20 in the common power scale, as binToBandPlain.
void rescaleTonalAvx2(const int16_t *bandShift, int32_t *binPower) noexcept;
void binToBandSse2(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                   int32_t *binPower, int32_t *bandMagnitude) noexcept;
void binToBandAvx2(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                   int32_t *binPower, int32_t *bandMagnitude) noexcept;
#endif

#if defined(ANR_SIMD_ANY)
void binToBandVector(const int16_t *bandShift, int32_t bandCount, int32_t rootShift,
                     int32_t *binPower, int32_t *bandMagnitude) noexcept;
void bandToBinVector(const int16_t *bandValues, int32_t bandCount, int16_t *binValues) noexcept;
#endif

}  // namespace tovra::spectrum
