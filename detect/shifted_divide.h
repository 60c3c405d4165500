/* SPDX-License-Identifier: BSD-3-Clause */
// lShr(Tovra_ipcANR_L_divide_Q(num, den, q), s) for many numerators over
// one denominator, Q format and shift: the divisions of the shape detector.
#pragma once

#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/division.h"

namespace tovra::detect {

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
        return div_.quotientThenShr(num, q_, s_);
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
    fx::Divisor div_;
    int16_t q_;
    int16_t s_;
    int a_;
    uint32_t limit_ = 0;  // no numerator takes the short path
    int shift_ = 0;
    int32_t leftShift_ = 0;
    uint32_t saturateFrom_ = 0;
};

// ShiftedDivisor over count numerators is the kernel shiftedDivide
// (detect/detect_kernels.h).

static_assert(ShiftedDivisor(1 << 28, 31, 3)(1000) == fx::lShr(fx::divideQ(1000, 1 << 28, 31), 3));
static_assert(ShiftedDivisor(24, 15, 0)(16) == 21845);
static_assert(ShiftedDivisor(1 << 28, 31, -3)(1000) == fx::lShr(fx::divideQ(1000, 1 << 28, 31), -3));

}  // namespace tovra::detect
