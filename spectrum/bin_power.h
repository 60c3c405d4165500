/* SPDX-License-Identifier: BSD-3-Clause */
// The block-normalised power spectrum that Tovra_ipcANR_Calc_Pow runs: every
// version reads bins kEdges[0] up to kEdges[bandCount] of the interleaved
// spectrum, writes exactly those bins of binPower and entries
// 0..bandCount-1 of bandShift, and gives identical results for every input.
#pragma once

#include <bit>
#include <cstdint>

#include "fixedpoint/basic_ops.h"

namespace tovra::spectrum {

// The steps of a band that every version shares (the kernel binPower is
// listed in spectrum/analysis_kernels.h).
using namespace tovra::fx;

// A band's peak m with norm n gets s = 16 - n: a peak in [2^30, 2^31) keeps
// 15 bits after shifting right by 16, and a smaller one is shifted by less
// (left by up to 14 for a peak of 1). A silent band gets 16.
[[nodiscard]] inline constexpr int32_t blockShift(int32_t peak) noexcept { return 16 - norm32(peak); }
static_assert(blockShift(0) == 16 && blockShift(kMax32) == 16 && blockShift(1) == -14);
static_assert(blockShift(16384) == 0 && blockShift(16383) == -1 && blockShift(32768) == 1);

// The same shift from the OR of the band's wrapping magnitudes (|-2^31| is
// 2^31 here, where the peak counts it as 2^31 - 1: both give a norm of 0).
// The OR of non-negative values has the leading bit of their maximum, and the
// norm depends on nothing else.
[[nodiscard]] inline constexpr int32_t blockShiftOfBits(uint32_t bits) noexcept {
    if (bits == 0) return 16;
    const int n = std::countl_zero(bits) - 1;
    return n < 0 ? 16 : 16 - n;
}
static_assert(blockShiftOfBits(0) == blockShift(0) && blockShiftOfBits(0x80000000u) == 16);
static_assert(blockShiftOfBits(0x7FFFFFFFu) == blockShift(kMax32));
static_assert(blockShiftOfBits(1) == blockShift(1) && blockShiftOfBits(16384) == blockShift(16384));
static_assert(blockShiftOfBits(16383) == blockShift(16383));
static_assert(blockShiftOfBits(32768 | 5) == blockShift(32768 + 5));

// |x| modulo 2^32: 2^31 for -2^31.
[[nodiscard]] inline constexpr uint32_t absWrapU32(int32_t x) noexcept {
    const auto u = static_cast<uint32_t>(x);
    return x < 0 ? 0u - u : u;
}

// Component scaled by 2^-s, reduced to its low 16 bits. For s > 0 the shift
// floors; for s < 0 the band's peak is below 2^(15 + s), so the left shift by
// -s stays below 2^15 and cannot overflow. Either way the result fits int16
// and the reduction never changes it; it is kept because it is the rule.
[[nodiscard]] inline constexpr int32_t scaledComponent(int32_t x, int32_t s) noexcept {
    return static_cast<int16_t>(scalePow2(x, -s));
}
static_assert(scaledComponent(kMin32, 16) == -32768 && scaledComponent(kMax32, 16) == 32767);
static_assert(scaledComponent(-1, 16) == -1 && scaledComponent(1, -14) == 16384);

// r^2 + i^2 with the squares as unsigned 32-bit values and the sum in 64
// bits, clamped to int32. Only r = i = -32768 reaches the clamp (2^31).
[[nodiscard]] inline constexpr int32_t binPowerOf(int32_t r, int32_t i) noexcept {
    const uint64_t p =
        static_cast<uint64_t>(static_cast<uint32_t>(r * r)) + static_cast<uint32_t>(i * i);
    return p > static_cast<uint64_t>(kMax32) ? kMax32 : static_cast<int32_t>(p);
}
static_assert(binPowerOf(-32768, -32768) == kMax32 && binPowerOf(-32768, 0) == 1073741824);
static_assert(binPowerOf(32767, 32767) == 2147352578);

// One-bin band (bands 0..4): the same steps for a single bin.
inline int32_t singleBinPower(const int32_t *bin, int16_t fftScale, int16_t *bandShift,
                              int32_t *power) noexcept {
    const int32_t s = blockShiftOfBits(absWrapU32(bin[0]) | absWrapU32(bin[1]));
    *bandShift = static_cast<int16_t>(fftScale - s);
    *power = binPowerOf(scaledComponent(bin[0], s), scaledComponent(bin[1], s));
    return s;
}

}  // namespace tovra::spectrum

