// Twiddle factors of the first pass, laid out for vector loads: for each
// order 4..9 (N = 2^order, m = N/4) the six rows cos and sin of W^p, W^2p
// and W^3p for p = 0..m-1, W = exp(-2 pi i/N). Every entry is a copy of an
// entry of kTwiddles, so the plain passes (which index kTwiddles) and the
// vector passes multiply by the same values. Later passes use one twiddle
// for a whole run of points and read kTwiddles directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "fft_kernels.h"
#include "fft_twiddles.h"

namespace vesk::fft {

// Offset of an order's block: 6 rows of 2^(order - 2) entries after those
// of the smaller orders.
[[nodiscard]] constexpr size_t firstPassOffset(int32_t order) noexcept {
    return 6 * ((size_t{1} << (order - 2)) - (size_t{1} << (kMinVectorOrder - 2)));
}

inline constexpr size_t kFirstPassEntries = firstPassOffset(kMaxOrder + 1);

[[nodiscard]] constexpr std::array<int32_t, kFirstPassEntries> makeFirstPassTwiddles() noexcept {
    std::array<int32_t, kFirstPassEntries> t{};
    for (int32_t order = kMinVectorOrder; order <= kMaxOrder; ++order) {
        const int32_t m = int32_t{1} << (order - 2);
        const int32_t step = kMaxPoints >> order;  // table index of W
        int32_t* row = t.data() + firstPassOffset(order);
        for (int32_t r = 1; r <= 3; ++r) {
            for (int32_t p = 0; p < m; ++p) {
                const Twiddle& w = kTwiddles[static_cast<size_t>(r * p * step)];
                row[(2 * r - 2) * m + p] = w.cos;
                row[(2 * r - 1) * m + p] = w.sin;
            }
        }
    }
    return t;
}

inline constexpr std::array<int32_t, kFirstPassEntries> kFirstPassTwiddles = makeFirstPassTwiddles();
static_assert(kFirstPassEntries == 1512);

// Rows of the first pass of a transform of 2^order points: cos W^p, sin W^p,
// cos W^2p, sin W^2p, cos W^3p, sin W^3p, each 2^(order - 2) long.
[[nodiscard]] inline const int32_t* firstPassTwiddles(int32_t order) noexcept {
    return kFirstPassTwiddles.data() + firstPassOffset(order);
}

// Order 9, row W^p, p = 1 is kTwiddles[1]; row W^3p, p = 127 is kTwiddles[381].
static_assert(kFirstPassTwiddles[firstPassOffset(9) + 1] == kTwiddles[1].cos);
static_assert(kFirstPassTwiddles[firstPassOffset(9) + 5 * 128 + 127] == kTwiddles[381].sin);
// Order 4: W = exp(-2 pi i/16) is kTwiddles[32].
static_assert(kFirstPassTwiddles[firstPassOffset(4) + 1] == kTwiddles[32].cos);

}  // namespace vesk::fft
