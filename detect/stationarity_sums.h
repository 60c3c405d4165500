/* SPDX-License-Identifier: BSD-3-Clause */
// First pass of the first frame detector over its 24 bands: the sum of the
// band magnitudes, of the background levels and of the level's deviation
// from the background, each wrapping; the quietness sum of 2 s^2 per band
// (s = sat16(magnitude >> 9), each term saturated to 2^31 - 1), capped at
// 2^31 - 1; and whether every magnitude lies in [-2^26, 2^26) and every
// background level in [-2^25, 2^25), inside which the wrapping sums are the
// saturating ones (the detector sums again otherwise).
//
// Wrapping sums, an exact 64-bit sum of non-negative terms and an OR of
// bounds do not depend on the order of the bands, so a vector version may
// take them in any order. stationaritySumsPlain is the reference
// (stationarity_sums.cpp); stationaritySumsNeon takes four bands per step,
// and on processors with AVX2 stationaritySumsAvx2 takes eight, chosen when
// the library is loaded (the kernel stationaritySums,
// detect/detect_kernels.h). A test runs every version on the same inputs.
#pragma once

#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace tovra::detect {

inline constexpr int32_t kStationarityBands = TOVRA_ANR_VAD_BANDS;

struct StationaritySums {
    int32_t magnitude;   // sum of the magnitudes, wrapping
    int32_t background;  // sum of the background levels, wrapping
    int32_t deviation;   // sum of level - background, each difference and the sum wrapping
    int32_t quiet;       // sum of the quietness terms, capped at 2^31 - 1
    bool magnitudeBounded;   // every magnitude in [-2^26, 2^26)
    bool backgroundBounded;  // every background level in [-2^25, 2^25)
};

// Quietness term of one band: 2 s^2 saturated, s the band magnitude in units
// of 512 held as int16 (s = -32768 gives 2^31 - 1).
[[nodiscard]] constexpr int32_t quietTerm(int32_t magnitude) noexcept {
    const int16_t s = fx::sat16(magnitude >> 9);
    return fx::sat32(2 * int64_t{s} * s);
}
static_assert(quietTerm(1535) == 8 && quietTerm(1536) == 18 && quietTerm(fx::kMin32) == fx::kMax32);

}  // namespace tovra::detect
