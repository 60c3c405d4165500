// Tovra_ipcANR_L_divide_Q for many numerators over one denominator.
//
// The division normalises the denominator, seeds its reciprocal from a
// 128-entry table and refines it twice (Newton-Raphson); only the last
// multiply by the normalised numerator, the sign and the final shift depend
// on the numerator. RepeatedDivisor does the denominator's part once and
// repeats the numerator's part per call, with the same truncations in the
// same order, so every quotient is the one Tovra_ipcANR_L_divide_Q gives,
// including its zero-denominator and saturation behaviour.
#pragma once

#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"

namespace tovra::detect {

// Reciprocal seeds, Q31, of the midpoints 1 + (i + 0.5)/128 of [1, 2),
// truncated: floor(2^39 / (257 + 2i)); the same rule as the division's table.
inline constexpr std::array<int32_t, 128> kReciprocalSeedQ31 = [] {
    std::array<int32_t, 128> t{};
    for (int i = 0; i < 128; ++i) t[i] = static_cast<int32_t>((int64_t{1} << 39) / (257 + 2 * i));
    return t;
}();
static_assert(kReciprocalSeedQ31[0] == 2139127680 && kReciprocalSeedQ31[1] == 2122609320);
static_assert(kReciprocalSeedQ31[64] == 1427937178 && kReciprocalSeedQ31[127] == 1075843080);

class RepeatedDivisor {
public:
    constexpr explicit RepeatedDivisor(int32_t den) noexcept
        : negative_(den < 0), positive_(den > 0), a_(fx::leadingSigns32(den)) {
        using namespace tovra::fx;
        // D in [2^30, 2^31 - 1] (0 for den = 0); 1/d in Q31 after two refinements.
        const int32_t D = absSat32(scalePow2(den, a_));
        const int32_t r0 = kReciprocalSeedQ31[(D >> 23) & 127];
        int32_t t = low32((static_cast<int64_t>(D) * r0) >> 23);
        const int32_t r1 = sat32(r0 - ((static_cast<int64_t>(t) * r0) >> 38));
        t = low32((static_cast<int64_t>(D) * r1) >> 24);
        r2_ = sat32(r1 - ((static_cast<int64_t>(t) * r1) >> 37));
    }

    // num / den in Qq, bit for bit Tovra_ipcANR_L_divide_Q(num, den, q).
    [[nodiscard]] constexpr int32_t divide(int32_t num, int16_t q) const noexcept {
        using namespace tovra::fx;
        const int b = leadingSigns32(num);
        // N in [2^29, 2^30] (0 for num = 0), so N * r2 >> 31 fits in 31 bits.
        const int32_t N = absSat32(scalePow2(num, b - 1));
        const auto e = static_cast<int16_t>(q - 30 - (b - 1) + a_);
        int32_t R = static_cast<int32_t>((static_cast<int64_t>(N) * r2_) >> 31);
        if ((num < 0 && positive_) || (num > 0 && negative_)) R = -R;
        return e > 0 ? lShl(R, e) : lShr(R, static_cast<int16_t>(-e));
    }

    // lShr(divide(num, q), s). When the quotient's own shift is a flooring
    // right shift as well, the two floors are one: floor(floor(R / 2^m) / 2^k)
    // = floor(R / 2^(m + k)), and shrFloor32 clamps the sum of the counts the
    // way two clamped shifts do.
    [[nodiscard]] constexpr int32_t divideThenShr(int32_t num, int16_t q, int16_t s) const noexcept {
        using namespace tovra::fx;
        const int b = leadingSigns32(num);
        const auto e = static_cast<int16_t>(q - 30 - (b - 1) + a_);
        // Otherwise divide's last shift is a left shift (e > 0, or -e
        // wrapping to -32768 as a count).
        if (s < 0 || e > 0 || e == kMin16) return lShr(divide(num, q), s);
        const int32_t N = absSat32(scalePow2(num, b - 1));
        int32_t R = static_cast<int32_t>((static_cast<int64_t>(N) * r2_) >> 31);
        if ((num < 0 && positive_) || (num > 0 && negative_)) R = -R;
        return shrFloor32(R, int32_t{s} - e);
    }

private:
    bool negative_;
    bool positive_;
    int a_;
    int32_t r2_ = 0;
};

// The division's own checks, through the split form.
static_assert(RepeatedDivisor(24).divide(16, 15) == 21845 && RepeatedDivisor(3).divide(1000, 0) == 333);
static_assert(RepeatedDivisor(3).divide(-1, 15) == -10923 && RepeatedDivisor(-3).divide(1, 15) == -10923);
static_assert(RepeatedDivisor(-3).divide(-1, 15) == 10922 && RepeatedDivisor(1).divide(1, 0) == 0);
static_assert(RepeatedDivisor(1).divide(1, 31) == 2147483644 && RepeatedDivisor(7).divide(7, 15) == 32768);
static_assert(RepeatedDivisor(-1).divide(fx::kMin32, 0) == fx::kMax32);
static_assert(RepeatedDivisor(1).divide(fx::kMin32, 0) == -2147483646);
static_assert(RepeatedDivisor(0).divide(1, 15) == 65280 && RepeatedDivisor(0).divide(-5, 15) == 326404);
static_assert(RepeatedDivisor(0).divide(5, 31) == fx::kMax32 && RepeatedDivisor(0).divide(0, 15) == 0);
static_assert(RepeatedDivisor(1 << 28).divideThenShr(1000, 31, 3) ==
              fx::lShr(RepeatedDivisor(1 << 28).divide(1000, 31), 3));
static_assert(RepeatedDivisor(3).divideThenShr(-1, 15, 40) == -1);

}  // namespace tovra::detect
