/* SPDX-License-Identifier: BSD-3-Clause */
// Q10 log spectrum of the stable-tone detector and its valleys: for each bin the base-2
// logarithm of the power summed over this frame and the last (saturating),
// as exponent * 1024 + fraction / 32 (0 for a sum <= 0 or 1), and the
// previous-frame power replaced by this frame's.
//
// logSpectrumPlain calls Tovra_ipcANR_Log2 per bin and is the reference.
// The vector versions compute the same logarithm four or eight bins at a time:
// normalise, take bits 25..29 of the normalised value as the segment of the
// 32-point curve and bits 10..24 as the position inside it, and interpolate,
// fraction = L[i] + (D[i] a) >> 15 with D[i] = L[i+1] - L[i], which is the
// logarithm's own (L[i] 2^16 + 2 D[i] a) >> 16 with the multiple of 2^16
// taken out of the floor. A test runs both on the same inputs.
#pragma once

#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/logarithm.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace tovra::detect {

// Entry i: L[i] of the logarithm's curve points in the high half, the rise
// D[i] = L[i+1] - L[i] (< 2^11) in the low half, one load per lane.
inline constexpr std::array<uint32_t, 32> kLog2Segments = [] {
    std::array<uint32_t, 32> t{};
    for (int i = 0; i < 32; ++i)
        t[i] = (static_cast<uint32_t>(fx::kLog2Points[i]) << 16) |
               static_cast<uint32_t>(fx::kLog2Points[i + 1] - fx::kLog2Points[i]);
    return t;
}();
static_assert(kLog2Segments[0] == 1455 && kLog2Segments[31] == ((32023u << 16) | 744u));

// logQ10 from the logarithm's exponent (0..30) and Q15 fraction (0..32766):
// at most 31743, no wrap.
[[nodiscard]] constexpr int16_t logQ10Of(int16_t exponent, int16_t fraction) noexcept {
    return static_cast<int16_t>(exponent * 1024 + (fraction >> 5));
}

// The valleys of a log spectrum of count >= 2 bins, ascending: bin 0 if below
// bin 1, every inner bin below both neighbours (strictly: a plateau is no
// valley, and two valleys are never neighbours), the last bin if below the
// one before it. Returns their number; entries past it are left as they are
// (the kernel findValleys, detect/detect_kernels.h).
//
// The inner valleys from bin `from` on and the last bin's, appended to the n
// found before: the plain search's loop, and the vector versions' tail.
inline int32_t valleysFrom(const int16_t *logQ10, int32_t count, int32_t from, int16_t *valleys,
                           int32_t n) noexcept {
    for (int32_t i = from; i < count - 1; ++i) {
        if (logQ10[i] < logQ10[i - 1] && logQ10[i] < logQ10[i + 1])
            valleys[n++] = static_cast<int16_t>(i);
    }
    if (logQ10[count - 1] < logQ10[count - 2]) valleys[n++] = static_cast<int16_t>(count - 1);
    return n;
}

}  // namespace tovra::detect
