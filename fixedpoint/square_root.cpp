// Square root of a non-negative int32 as about 65536 * sqrt(x): the input is
// normalised to [2^30, 2^31), its mantissa (doubled for an odd norm count)
// selects one of 24 segments of sqrt on [1, 4), linearly interpolated with a
// 16-bit fraction, and the root is shifted back by half the norm count.
//
// An input in Q2m gives a root in Q(m + 16). The result is truncated and
// lies within -0.033 % ... +0.024 % of the exact root; it is exact where x is
// a power of 4 below 2^30, 0 for x <= 0, and 2147483647 from 2^30 on.
#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

// Q14: about 16384 * sqrt(1 + k/8), k = 0..24, the interior entries slightly
// above the curve. 32768 at the end needs the unsigned element type.
constexpr std::array<uint16_t, 25> kSqrtTable = {
    16384, 17382, 18322, 19215, 20069, 20888, 21676, 22437, 23172, 23885, 24578, 25251, 25907,
    26546, 27171, 27782, 28379, 28964, 29538, 30100, 30652, 31195, 31728, 32253, 32768};

[[nodiscard]] constexpr int32_t sqrtLut(int32_t x) noexcept {
    if (x <= 0) return 0;
    const int n = norm32(x);
    const int32_t xn = scalePow2(x, n);  // [2^30, 2^31)
    // Mantissa in Q16 with 8 = 1.0 in the integer part: 1..2 for even n,
    // 2..4 for odd n (the odd norm's extra factor 2 folded in).
    const int32_t t = (n & 1) ? (xn >> 10) : (xn >> 11);
    const int32_t k = (t >> 16) - 8;  // segment 0..23
    const int32_t f = t & 0xFFFF;     // Q16 position inside the segment
    const auto slope = static_cast<int16_t>(kSqrtTable[k + 1] - kSqrtTable[k]);
    // Q30 root of the mantissa; at most 32253 * 65536 + 65535 * 515 = 2147483133.
    const auto y = static_cast<int32_t>(int64_t{kSqrtTable[k]} * 65536 + int64_t{f} * slope);
    const int half = (n + 1) / 2;  // ceil(n / 2)
    if (half == 0) return lShl(y, 1);  // x >= 2^30: always saturates
    return y >> (half - 1);
}

static_assert(sqrtLut(0) == 0 && sqrtLut(-7) == 0 && sqrtLut(1) == 65536);
static_assert(sqrtLut(2) == 92688 && sqrtLut(3) == 113516 && sqrtLut(4) == 131072);
static_assert(sqrtLut(100) == 655312 && sqrtLut(65536) == 16777216);
static_assert(sqrtLut(536870912) == 1518600192 && sqrtLut(1073741823) == 2147483133);
static_assert(sqrtLut(1073741824) == kMax32 && sqrtLut(kMax32) == kMax32);

}  // namespace

extern "C" {

const uint16_t tovra_ipcanr_sqrt_table[25] = {
    kSqrtTable[0],  kSqrtTable[1],  kSqrtTable[2],  kSqrtTable[3],  kSqrtTable[4],
    kSqrtTable[5],  kSqrtTable[6],  kSqrtTable[7],  kSqrtTable[8],  kSqrtTable[9],
    kSqrtTable[10], kSqrtTable[11], kSqrtTable[12], kSqrtTable[13], kSqrtTable[14],
    kSqrtTable[15], kSqrtTable[16], kSqrtTable[17], kSqrtTable[18], kSqrtTable[19],
    kSqrtTable[20], kSqrtTable[21], kSqrtTable[22], kSqrtTable[23], kSqrtTable[24]};

int32_t Tovra_ipcANR_sqrt_lut(int32_t x) { return sqrtLut(x); }

// From the last element down, each output from its own input only, so the
// arrays may be the same.
void Tovra_ipcANR_vec_sqrt32(const int32_t *input, int16_t shift, int32_t count, int32_t *output) {
    for (int32_t i = count - 1; i >= 0; --i) output[i] = lShr(sqrtLut(input[i]), shift);
}

}  // extern "C"
