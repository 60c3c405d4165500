// Power of ten of a negative Q26 exponent, in Q31: 10^x = 2^(x log2 10). The
// base-2 exponent is split into an integer part h + 1 and a fraction v in
// [-1, 0) of ten bits; 2^v comes from a quadratic in Q15 and the integer part
// is a flooring right shift.
//
// The result lies within about -0.28 % ... +0.38 % of 10^(x / 2^26) * 2^31
// (the quadratic and the ten-bit fraction); its largest value is 2141692992
// for x = -1, so it never reaches 1.0. An exponent of 0 or more would need
// 1.0 or more, which Q31 cannot hold: it gives 2147483647.
#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

// Q15 coefficients of 2^v ~ (32701 + 21871 v + 5615 v^2) / 32768, v in [-1, 0).
constexpr std::array<int16_t, 3> kExp2Coef = {5615, 21871, 32701};

constexpr int32_t kLog2Of10Q13 = 27213;

[[nodiscard]] constexpr int32_t exp10Q31(int32_t x) noexcept {
    if (x >= 0) return kMax32;
    const int32_t y = low32((int64_t{x} * kLog2Of10Q13) >> 15);  // base-2 exponent, Q24
    const int32_t z = lShl(y, 2);                                // Q26, saturating
    const auto e = static_cast<int16_t>(z >> 16);                // Q10, -32768..-1
    const int32_t h = e >> 10;                                   // floor, -32..-1
    const int32_t f = e & 1023;
    const auto w = static_cast<int16_t>(32 * f - 32768);         // v = f/1024 - 1, Q15
    // v^2 in Q15, rounded; the doubling and the rounding add both saturate
    // (a saturating multiply-accumulate), so w = -32768 gives 32767.
    const int32_t p = addSat32(sat32(2 * int64_t{w} * w), 32768) >> 16;
    // 2^v in Q31; at most 32701 * 65536, so it always fits.
    const auto R = static_cast<int32_t>(int64_t{kExp2Coef[2]} * 65536 +
                                        2 * (int64_t{kExp2Coef[1]} * w + int64_t{kExp2Coef[0]} * p));
    const int32_t s = -h - 1;  // 0..31
    return shrFloor32(R, s);
}

static_assert(exp10Q31(-1) == 2141692992 && exp10Q31(-3355443) == 1914000732);
static_assert(exp10Q31(-20201781) == 1077728290 && exp10Q31(-33554432) == 678156669);
static_assert(exp10Q31(-67108864) == 214924113 && exp10Q31(-134217728) == 21439620);
static_assert(exp10Q31(-603979776) == 2 && exp10Q31(kMin32) == 0);
static_assert(exp10Q31(0) == kMax32 && exp10Q31(kMax32) == kMax32);

}  // namespace

extern "C" {

const int16_t tovra_ipcanr_exp2Coef[3] = {kExp2Coef[0], kExp2Coef[1], kExp2Coef[2]};

int32_t Tovra_ipcANR_fnExp10(int32_t x) { return exp10Q31(x); }

}  // extern "C"
