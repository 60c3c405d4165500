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
#include "fixedpoint/simd.h"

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

    // 1/d in Q31 after the two refinements.
    [[nodiscard]] constexpr int32_t reciprocal() const noexcept { return r2_; }

private:
    bool negative_;
    bool positive_;
    int a_;
    int32_t r2_ = 0;
};

// lShr(Tovra_ipcANR_L_divide_Q(num, den, q), s) for one den, q and s.
//
// For den > 0 and a numerator 0 <= x < 2^(31 - c) with c = max(q - 29 + a, 1)
// (a the divisor's leading sign count), the division normalises x by a left
// shift that loses no bit, N = x 2^(b - 1), and its final shift is a
// flooring right shift by -e; the floors and the normalisation collapse into
// one exact step, b and e dropping out:
//   floor(floor(N r / 2^31) / 2^(s - e)) = floor(x r / 2^(61 + s - q - a)).
// A negative s is the saturating left shift after the quotient (s = 0 in
// the step above). Other numerators take the general path.
class ShiftedDivisor {
public:
    constexpr ShiftedDivisor(int32_t den, int16_t q, int16_t s) noexcept
        : div_(den), q_(q), s_(s), a_(fx::leadingSigns32(den)) {
        const int c0 = q - 29 + a_;
        const int c = c0 < 1 ? 1 : c0;
        if (den > 0 && q >= 0 && q <= 62 && c <= 31) {
            limit_ = uint32_t{1} << (31 - c);
            shift_ = 61 + (s > 0 ? s : 0) - q - a_;  // >= 32 - c >= 1
            // The saturating left shift of a quotient 0 <= v < 2^30: v << t
            // below 2^(31 - t), 2^31 - 1 from there on.
            const int32_t t = s < 0 ? -int32_t{s} : 0;
            leftShift_ = t < 31 ? t : 31;
            saturateFrom_ = t < 31 ? uint32_t{1} << (31 - t) : 1;
        }
    }

    [[nodiscard]] constexpr int32_t operator()(int32_t num) const noexcept {
        if (static_cast<uint32_t>(num) < limit_) {
            // num < 2^30 and r2 < 2^31: the product fits in 61 bits, the
            // quotient in 30.
            const uint64_t p = static_cast<uint64_t>(num) * static_cast<uint64_t>(div_.reciprocal());
            const uint32_t v = shift_ >= 63 ? 0 : static_cast<uint32_t>(p >> shift_);
            return v >= saturateFrom_ ? fx::kMax32 : static_cast<int32_t>(v << leftShift_);
        }
        return div_.divideThenShr(num, q_, s_);
    }

    // The short path's constants, for the vector form over many numerators:
    // numerators below limit (as unsigned) give (x r >> shift), kMax32 from
    // saturateFrom on, else shifted left by leftShift. limit 0: no short path.
    struct ShortPath {
        uint32_t limit;
        int shift;
        int32_t leftShift;
        uint32_t saturateFrom;
        int32_t reciprocal;
    };
    [[nodiscard]] constexpr ShortPath shortPath() const noexcept {
        return {limit_, shift_, leftShift_, saturateFrom_, div_.reciprocal()};
    }

private:
    RepeatedDivisor div_;
    int16_t q_;
    int16_t s_;
    int a_;
    uint32_t limit_ = 0;  // no numerator takes the short path
    int shift_ = 0;
    int32_t leftShift_ = 0;
    uint32_t saturateFrom_ = 0;
};

// ShiftedDivisor over count numerators, one at a time; the reference for
// shiftedDivideVector.
inline void shiftedDividePlain(const ShiftedDivisor &d, const int32_t *x, int32_t *out,
                               int32_t count) noexcept {
    for (int32_t k = 0; k < count; ++k) out[k] = d(x[k]);
}

// The same, four numerators at a time where all four take the short path
// (NEON, SSE2); the others one at a time.
void shiftedDivideVector(const ShiftedDivisor &d, const int32_t *x, int32_t *out,
                         int32_t count) noexcept;

#if defined(ANR_SIMD_SSE2)
// Both x86-64 versions, for the tests (shiftedDivideVector is one of them,
// chosen at load time; the AVX2 one takes eight numerators a step).
void shiftedDivideSse2(const ShiftedDivisor &d, const int32_t *x, int32_t *out, int32_t count) noexcept;
void shiftedDivideAvx2(const ShiftedDivisor &d, const int32_t *x, int32_t *out, int32_t count) noexcept;
#endif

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
static_assert(ShiftedDivisor(1 << 28, 31, 3)(1000) == RepeatedDivisor(1 << 28).divideThenShr(1000, 31, 3));
static_assert(ShiftedDivisor(24, 15, 0)(16) == 21845);
static_assert(ShiftedDivisor(1 << 28, 31, -3)(1000) == fx::lShr(RepeatedDivisor(1 << 28).divide(1000, 31), -3));

}  // namespace tovra::detect
