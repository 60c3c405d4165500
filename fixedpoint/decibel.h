/* SPDX-License-Identifier: BSD-3-Clause */
// Decibel levels from the engine's base-2 logarithm.
//
// Tovra_ipcANR_Log2 (here its inline form, the same result without a call)
// gives an exponent and a Q15 fraction; joined they are
// log2(x) in Q15. Multiplying by 10 log10(2) (24660 in Q13) and shifting by
// 15 gives 10 log10(x) in Q13. The detectors use that directly, relative to
// a reference level; the gain rule scales it by 4 to Q15 dB.
#pragma once

#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/logarithm.h"

namespace tovra::fx {

inline constexpr int32_t kTenLog10Of2Q13 = 24660;

// log2(x) as one Q15 number, e * 32768 + f; 0 for x <= 0 and for x = 1.
[[nodiscard]] constexpr int32_t log2Q15(int16_t exponent, int16_t fraction) noexcept {
    return int32_t{exponent} * 32768 + fraction;  // e <= 30: no overflow
}

[[nodiscard]] constexpr int32_t log2Q15(int32_t x) noexcept {
    const Log2Split r = log2Split(x);
    return log2Q15(r.exponent, r.fraction);
}

// 10 log10 in Q13 from log2 in Q15 (Q15 * Q13 >> 15, the shift flooring).
[[nodiscard]] constexpr int32_t tenLog10Q13(int32_t log2Value) noexcept {
    return mulShr32(log2Value, kTenLog10Of2Q13, 15);
}

// dB15(x) = 10 log10(x) in Q15 (1 dB = 32768), as four times the Q13 value,
// so its last two bits are always 0.
[[nodiscard]] constexpr int32_t db15FromLog2(int32_t log2Value) noexcept {
    return 4 * tenLog10Q13(log2Value);
}
static_assert(db15FromLog2(log2Q15(8, 0)) == 789120);  // dB15(256)
static_assert(db15FromLog2(log2Q15(0, 0)) == 0);

[[nodiscard]] constexpr int32_t db15(int32_t x) noexcept { return db15FromLog2(log2Q15(x)); }

}  // namespace tovra::fx
