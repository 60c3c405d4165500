/* SPDX-License-Identifier: BSD-3-Clause */
// The sum under the gain rule's noise energy: over the bands b < n (n <=
// 30), the square of the band's noise magnitude times its width, each
// product capped at 2^21 first.
//
// One term of 2^42 or more alone takes the noise energy past its clamp,
// whatever the other terms are, so each w |v| is capped at 2^21: the capped
// squares of at most 30 bands sum below 2^47 without overflow. |v| is taken
// modulo 2^32 (2^31 for -2^31). As the widths are powers of two up to 32,
// the cap is also min(|v|, 2^21 / w) * w, which the vector versions take in
// 32-bit lanes before the widening square.
//
// noiseEnergySumPlain is the reference (noise_energy.cpp); the vector
// versions give the same sum (the kernel noiseEnergySum, gain/gain_kernels.h).
#pragma once

#include <array>
#include <cstdint>

#include "spectrum/band_layout.h"

namespace tovra::gain {

inline constexpr uint32_t kEnergyTermCap = uint32_t{1} << 21;

// Per band, padded to 32 with zero widths and caps: the width's log2, the
// width, and the magnitude cap 2^21 / w.
struct EnergyBands {
    alignas(32) std::array<int32_t, 32> widthLog2;
    alignas(32) std::array<uint32_t, 32> width;
    alignas(32) std::array<uint32_t, 32> cap;
};
inline constexpr EnergyBands kEnergyBands = [] {
    EnergyBands t{};
    for (int32_t b = 0; b < bands::kMaxBandCount; ++b) {
        t.widthLog2[b] = bands::kWidthLog2[b];
        t.width[b] = uint32_t{1} << bands::kWidthLog2[b];
        t.cap[b] = kEnergyTermCap >> bands::kWidthLog2[b];
    }
    return t;
}();

// One band's capped square.
[[nodiscard]] inline uint64_t energyTerm(int32_t v, int32_t b) noexcept {
    const uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    const uint64_t p = uint64_t{mag} << bands::kWidthLog2[b];
    const uint64_t c = p < kEnergyTermCap ? p : kEnergyTermCap;
    return c * c;
}

}  // namespace tovra::gain
