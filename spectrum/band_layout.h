/* SPDX-License-Identifier: BSD-3-Clause */
// The engine's critical-band layout, shared by every stage that works per
// band: 30 bands over bins 3..255 of the 31.25 Hz bin grid that both rates
// use (256 points at 8 kHz, 512 at 16 kHz). Band b covers bins
// [kEdges[b], kEdges[b + 1]); the 8 kHz configuration stops after band 23.
// Every width is a power of two, so a band's mean is a shift by
// kWidthLog2[b]. The exported C tables are defined from these arrays.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

namespace tovra::bands {

inline constexpr int32_t kBandCount8k = 24;
inline constexpr int32_t kBandCount16k = 30;
inline constexpr int32_t kMaxBandCount = kBandCount16k;

// Band edges in bins: 93.75 Hz up to the half rate of 16 kHz.
inline constexpr std::array<uint16_t, kMaxBandCount + 1> kEdges = {
    3,  4,  5,  6,  7,  8,  10, 12,  14,  16,  18,  20,  24,  28,  32, 36,
    40, 48, 56, 64, 72, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};

// f(count) with the band count as a std::integral_constant at the engine's
// two counts, so that loops over the bands get fixed lengths and places,
// and as the int32_t it is for any other count.
template <typename F>
inline void withBandCount(int32_t bandCount, F &&f) {
    if (bandCount == kBandCount8k) {
        f(std::integral_constant<int32_t, kBandCount8k>{});
    } else if (bandCount == kBandCount16k) {
        f(std::integral_constant<int32_t, kBandCount16k>{});
    } else {
        f(bandCount);
    }
}

// Whether a count from withBandCount is one fixed at compile time.
template <typename Count>
inline constexpr bool kFixedBandCount = !std::is_same_v<Count, int32_t>;

// Number of bands of a configuration, from the flag the caller gives.
[[nodiscard]] constexpr int32_t bandCountFor(bool wideband) noexcept {
    return wideband ? kBandCount16k : kBandCount8k;
}

// log2 of a band width, or -1 when the width is not a power of two.
[[nodiscard]] constexpr int16_t exactLog2(int32_t width) noexcept {
    for (int16_t e = 0; e < 16; ++e) {
        if ((int32_t{1} << e) == width) return e;
    }
    return -1;
}

[[nodiscard]] constexpr std::array<int16_t, kMaxBandCount> makeWidthLog2() noexcept {
    std::array<int16_t, kMaxBandCount> c{};
    for (int32_t b = 0; b < kMaxBandCount; ++b) c[b] = exactLog2(kEdges[b + 1] - kEdges[b]);
    return c;
}

// log2 of each band's width: a sum over the band shifted right by this is its mean.
inline constexpr std::array<int16_t, kMaxBandCount> kWidthLog2 = makeWidthLog2();

// Band that contains `bin`, or -1 outside bins 3..255.
[[nodiscard]] constexpr int32_t bandOf(int32_t bin) noexcept {
    for (int32_t b = 0; b < kMaxBandCount; ++b) {
        if (bin >= kEdges[b] && bin < kEdges[b + 1]) return b;
    }
    return -1;
}

// The bands grouped by width, each group contiguous: bands [first, end) of
// `bins` bins each. Vector loops run each group with its width fixed at
// compile time, so that the loops over a band's vectors unroll.
struct WidthGroup {
    int32_t first, end, bins;
};
inline constexpr std::array<WidthGroup, 6> kWidthGroups = {
    {{0, 5, 1}, {5, 11, 2}, {11, 16, 4}, {16, 21, 8}, {21, 28, 16}, {28, 30, 32}}};

[[nodiscard]] constexpr bool widthGroupsHold() noexcept {
    int32_t next = 0;
    for (const WidthGroup &g : kWidthGroups) {
        if (g.first != next) return false;
        for (int32_t b = g.first; b < g.end; ++b) {
            if (kEdges[b + 1] - kEdges[b] != g.bins) return false;
        }
        next = g.end;
    }
    return next == kMaxBandCount;
}
static_assert(widthGroupsHold(), "the width groups cover every band, in order");

// Bins handed to the stable-tone detector (375 Hz to 2343.75 Hz): 64 bins
// from bin 12, inside bands 7 to 20 at either rate.
inline constexpr int32_t kTonalFirstBin = 12;
inline constexpr int32_t kTonalBinCount = 64;

[[nodiscard]] constexpr bool layoutIsConsistent() noexcept {
    for (int32_t b = 0; b < kMaxBandCount; ++b) {
        const int32_t width = kEdges[b + 1] - kEdges[b];
        if (width <= 0 || (width & (width - 1)) != 0) return false;
        if (kWidthLog2[b] < 0 || (int32_t{1} << kWidthLog2[b]) != width) return false;
    }
    return true;
}

static_assert(layoutIsConsistent(), "every band width is a power of two and matches its log2");
// First and last rows: band 0 is bin 3 alone, band 29 bins 224..255 (width 32).
static_assert(kEdges[0] == 3 && kEdges[1] == 4 && kWidthLog2[0] == 0);
static_assert(kEdges[29] == 224 && kEdges[30] == 256 && kWidthLog2[29] == 5);
// The 8 kHz bands end at the half rate of the 256-point transform.
static_assert(kEdges[kBandCount8k] == 128 && kEdges[kBandCount16k] == 256);
static_assert(kWidthLog2[5] == 1 && kWidthLog2[11] == 2 && kWidthLog2[16] == 3 &&
              kWidthLog2[21] == 4 && kWidthLog2[28] == 5);
static_assert(bandOf(kTonalFirstBin) == 7 && kEdges[7] == kTonalFirstBin);
static_assert(bandOf(kTonalFirstBin + kTonalBinCount - 1) == 20);

}  // namespace tovra::bands
