/* SPDX-License-Identifier: BSD-3-Clause */
// Target smoothing factor of the gain rule, Q15: 0.99 while sqrt(SNR) <= 1.26,
// 0.01 from 2.24 on, linear in sqrt(SNR) between.
//
// The factor depends on the Q8 band SNR alone, a 16-bit value, so both ends
// of the curve are known without the square root: every SNR up to 406 gives
// 32440 and every SNR from 1285 on gives 328 (a test runs all 65536 inputs
// through both forms). Only the bands in between take the root.
#pragma once

#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace tovra::gain {

inline constexpr int32_t kFactorKnee = 40960;   // 1.25 in Q15
inline constexpr int32_t kFactorLow = 328;      // 0.01
inline constexpr int32_t kFactorHigh = 32440;   // 0.99
inline constexpr int16_t kSlowEndSnr = 406;     // last SNR whose factor is 32768 - 328
inline constexpr int16_t kFastEndSnr = 1285;    // first SNR whose factor is 32768 - 32440

// The factor from the root: r is 32768 sqrt(bandSnr / 256), the root of
// bandSnr * 256 (the SNR in Q16) in Q24, >> 9; 0 for bandSnr <= 0.
[[nodiscard]] inline int16_t targetFactorBySqrt(int16_t s) noexcept {
    const int32_t x = int32_t{s} * 256;
    int32_t r = 0;
    Tovra_ipcANR_vec_sqrt32(&x, 9, 1, &r);
    int32_t d = fx::subSat32(r, kFactorKnee);
    d = d < kFactorLow ? kFactorLow : (d > kFactorHigh ? kFactorHigh : d);
    return static_cast<int16_t>(32768 - d);  // 328..32440
}

// The same factor, the root taken only between the two flat ends.
[[nodiscard]] inline int16_t targetFactorOf(int16_t s) noexcept {
    if (s <= kSlowEndSnr) return static_cast<int16_t>(32768 - kFactorLow);
    if (s >= kFastEndSnr) return static_cast<int16_t>(32768 - kFactorHigh);
    return targetFactorBySqrt(s);
}

}  // namespace tovra::gain
