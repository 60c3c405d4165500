// Base-2 logarithm of a positive int32 split into an integer exponent and a
// Q15 fraction: log2(x) ~ exponent + fraction / 32768. The input is
// normalised; bits 25..29 of the normalised value pick one of 32 segments of
// log2(1 + m) and bits 10..24 interpolate linearly inside it.
//
// The pair lies within -0.0002 ... +0.00001 of log2(x). Non-positive inputs
// give (0, 0), the same as x = 1.
#include <array>
#include <cstdint>

#include "fixedpoint/basic_ops.h"
#include "fixedpoint/table_expand.h"
#include "tovra_anr/tovra_anr_stages.h"

using namespace tovra::fx;

namespace {

// L[i] = round(32767 * log2(1 + i/32)), i = 0..32 (scale 32767, not 32768).
constexpr std::array<int32_t, 33> kLog2Points = {
    0,     1455,  2866,  4236,  5568,  6863,  8124,  9352,  10549, 11716, 12855,
    13967, 15054, 16117, 17156, 18172, 19167, 20142, 21097, 22033, 22951, 23852,
    24735, 25603, 26455, 27291, 28113, 28922, 29716, 30497, 31266, 32023, 32767};

// Entry i: L[i] in the high half, the negative slope L[i] - L[i+1] as a
// 16-bit two's-complement value in the low half.
constexpr std::array<int32_t, 32> kLog2Tab = [] {
    std::array<int32_t, 32> t{};
    for (int i = 0; i < 32; ++i) {
        const auto slope = static_cast<uint16_t>(kLog2Points[i] - kLog2Points[i + 1]);
        t[i] = static_cast<int32_t>((static_cast<uint32_t>(kLog2Points[i]) << 16) | slope);
    }
    return t;
}();
static_assert(kLog2Tab[0] == 64081 && kLog2Tab[1] == 95419005 && kLog2Tab[31] == 2098724120);

struct Log2Result {
    int16_t exponent;
    int16_t fraction;
};

[[nodiscard]] constexpr Log2Result log2Q15(int32_t x) noexcept {
    if (x <= 0) return {0, 0};
    const int n = norm32(x);
    const int32_t xn = scalePow2(x, n);        // [2^30, 2^31)
    const int32_t i = (xn >> 25) - 32;         // segment 0..31
    const int32_t a = (xn >> 10) & 0x7FFF;     // Q15 position inside it
    const int32_t entry = kLog2Tab[i];
    const int32_t H = entry & ~0xFFFF;                         // L[i] in Q16
    const auto S = static_cast<int16_t>(entry & 0xFFFF);       // L[i] - L[i+1]
    // (L[i] * 65536 + 2 * (L[i+1] - L[i]) * a) >> 16: fraction 0..32766.
    const auto fraction = static_cast<int16_t>((int64_t{H} - 2 * int64_t{S} * a) >> 16);
    return {static_cast<int16_t>(30 - n), fraction};
}

constexpr bool log2Is(int32_t x, int16_t e, int16_t f) {
    const Log2Result r = log2Q15(x);
    return r.exponent == e && r.fraction == f;
}
static_assert(log2Is(0, 0, 0) && log2Is(-5, 0, 0) && log2Is(1, 0, 0) && log2Is(2, 1, 0));
static_assert(log2Is(3, 1, 19167) && log2Is(1000, 9, 31644) && log2Is(32768, 15, 0));
static_assert(log2Is(1073741824, 30, 0) && log2Is(kMax32, 30, 32766));

}  // namespace

extern "C" {

const int32_t g_iAnrLog2Tab[32] = {TOVRA_EXPAND_32(kLog2Tab, 0)};

void Tovra_ipcANR_Log2(int32_t x, int16_t *exponent, int16_t *fraction) {
    const Log2Result r = log2Q15(x);
    *exponent = r.exponent;
    *fraction = r.fraction;
}

}  // extern "C"
