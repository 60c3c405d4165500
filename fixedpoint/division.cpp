// Fixed-point division num / den delivered in a chosen Q format, without an
// integer divide: a 7-bit table seed of the reciprocal of the normalised
// denominator, two Newton-Raphson refinements, one multiply by the
// normalised numerator and a final saturating shift into Qq.
//
// Every step truncates, so quotients are often one unit low (1/1 in Q0 is 0,
// 1/1 in Q31 is 2147483644) and negative quotients round towards minus
// infinity (the sign is applied before the final flooring shift). A zero
// denominator is not detected: its seed passes through both refinements
// unchanged and the result is about 0.996 * |num| * 2^(q + 1), saturating,
// with no sign change.
#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/table_expand.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

// Entry i: reciprocal, Q31, of the midpoint 1 + (i + 0.5)/128 of the i-th
// sub-interval of [1, 2), truncated: floor(2^39 / (257 + 2i)).
constexpr std::array<int32_t, 128> kInvQ30 = [] {
    std::array<int32_t, 128> t{};
    for (int i = 0; i < 128; ++i) t[i] = static_cast<int32_t>((int64_t{1} << 39) / (257 + 2 * i));
    return t;
}();
static_assert(kInvQ30[0] == 2139127680 && kInvQ30[1] == 2122609320);
static_assert(kInvQ30[64] == 1427937178 && kInvQ30[127] == 1075843080);

[[nodiscard]] constexpr int32_t divideQ(int32_t num, int32_t den, int16_t q) noexcept {
    const int a = leadingSigns32(den);
    const int b = leadingSigns32(num);

    // D in [2^30, 2^31 - 1] (0 for den = 0): the denominator normalised, d * 2^30.
    const int32_t D = absSat32(scalePow2(den, a));
    // N in [2^29, 2^30] (0 for num = 0): one bit less, so N * r2 >> 31 fits in 31 bits.
    const int32_t N = absSat32(scalePow2(num, b - 1));
    const auto e = static_cast<int16_t>(q - 30 - (b - 1) + a);

    // Reciprocal 2^61 / D, i.e. 1/d in Q31. D * r ~ 2^61, so the low 32 bits of
    // (D * r) >> 23 are the seed's error in Q38 (>> 24: r1's error in Q37).
    const int32_t r0 = kInvQ30[(D >> 23) & 127];
    int32_t t = low32((static_cast<int64_t>(D) * r0) >> 23);
    const int32_t r1 = sat32(r0 - ((static_cast<int64_t>(t) * r0) >> 38));
    t = low32((static_cast<int64_t>(D) * r1) >> 24);
    const int32_t r2 = sat32(r1 - ((static_cast<int64_t>(t) * r1) >> 37));

    int32_t R = static_cast<int32_t>((static_cast<int64_t>(N) * r2) >> 31);  // < 2^31
    if ((num < 0 && den > 0) || (num > 0 && den < 0)) R = -R;
    return e > 0 ? lShl(R, e) : lShr(R, static_cast<int16_t>(-e));
}

static_assert(divideQ(16, 24, 15) == 21845 && divideQ(1000, 3, 0) == 333);
static_assert(divideQ(1, 3, 15) == 10922 && divideQ(-1, 3, 15) == -10923);
static_assert(divideQ(1, -3, 15) == -10923 && divideQ(-1, -3, 15) == 10922);
static_assert(divideQ(1, 1, 0) == 0 && divideQ(12, 12, 0) == 1 && divideQ(7, 7, 15) == 32768);
static_assert(divideQ(1, 1, 31) == 2147483644 && divideQ(1, 2, 31) == 1073741822);
static_assert(divideQ(-2147483648, -1, 0) == kMax32 && divideQ(-2147483648, 1, 0) == -2147483646);
static_assert(divideQ(1, 0, 15) == 65280 && divideQ(-5, 0, 15) == 326404);
static_assert(divideQ(5, 0, 31) == kMax32 && divideQ(0, 0, 15) == 0);

}  // namespace

extern "C" {

const int32_t tovra_ipcanr_tab_invQ30[128] = {TOVRA_EXPAND_128(kInvQ30, 0)};

int32_t Tovra_ipcANR_L_divide_Q(int32_t num, int32_t den, int16_t q) { return divideQ(num, den, q); }

}  // extern "C"
