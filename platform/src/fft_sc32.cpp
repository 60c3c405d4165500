// 32-bit fixed-point complex FFT of 2^order points (order 1..9), forward
// unscaled and inverse with 1/N. Iterative decimation in time on
// bit-reversed input, two radix-2 stages at a time (radix-4 passes):
//   - the first pass gathers src in bit-reversed order into dst and does
//     the first two stages, whose twiddles are 1 and -i: additions only;
//   - each further pass runs in place on dst and does two stages with three
//     twiddle products per four points (W^2j, W^j, W^3j, W = exp(-2 pi i/4h));
//   - an odd order ends with one radix-2 stage.
// The caller's area holds a small header and the bit-reversal table; the
// twiddles are compile-time constants.
//
// Arithmetic: data are int32, twiddles Q31. Products are formed in 64 bits
// and rounded, (b * w + 2^30) >> 31; the twiddles 1 and -i (+i in the
// inverse) are applied exactly by additions and swaps, so Q31 never has to
// hold 1.0. Inside a pass sums are kept in 64 bits; each pass saturates its
// results to int32. With the `order` bits of headroom the caller provides
// nothing saturates; without it the result is clipped, never undefined.
// The inverse divides by N in its last pass with one rounding shift of the
// 64-bit sums.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "fft_twiddles.h"
#include "vesk_common/vesk_common.h"

namespace {

using vesk::fft::kMaxOrder;
using vesk::fft::kMaxPoints;
using vesk::fft::kTwiddles;
using vesk::fft::Twiddle;

// "VFFT": marks an area prepared by the init call.
constexpr uint32_t kMagic = 0x56464654u;

// What the transforms keep in the caller's area.
struct FftState {
    uint32_t magic;
    int32_t order;
    uint16_t bitReverse[kMaxPoints];  // bitReverse[k]: k with its `order` low bits reversed
};
static_assert(sizeof(FftState) <= VESK_FFT_SPEC_BYTES);
static_assert(alignof(FftState) <= 8);

// int64 to int32, clipped at the int32 limits.
[[nodiscard]] constexpr int32_t sat32(int64_t v) noexcept {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}
static_assert(sat32(int64_t{1} << 31) == INT32_MAX && sat32(-(int64_t{1} << 31) - 1) == INT32_MIN);

// int32 * Q31 + int32 * Q31 -> int32 scale, rounded half up, in 64 bits.
// No twiddle component is below -(2^31 - 1), so each product is below 2^62
// in magnitude and the sum plus the rounding term stays below 2^63.
[[nodiscard]] constexpr int64_t mulQ31x2(int32_t a, int32_t wa, int32_t b, int32_t wb) noexcept {
    return (int64_t{a} * wa + int64_t{b} * wb + (int64_t{1} << 30)) >> 31;
}
static_assert(mulQ31x2(1 << 30, 1 << 30, 0, 0) == 1 << 29);
static_assert(mulQ31x2(-3, 1 << 30, 0, 0) == -1);  // -1.5 rounds up to -1

// A complex value in 64 bits: an int32 input or a sum of inputs and
// rounded products, before saturation.
struct C64 {
    int64_t re;
    int64_t im;
};

[[nodiscard]] inline C64 load(const int32_t* p) noexcept { return {p[0], p[1]}; }

// b * w rounded, with w = c - i s (forward) or c + i s (inverse), c and s Q31:
// forward (br c + bi s) + i (bi c - br s), inverse (br c - bi s) + i (bi c + br s).
template <bool kInverse>
[[nodiscard]] inline C64 mulTwiddle(const int32_t* b, Twiddle w) noexcept {
    const int32_t s = kInverse ? -w.sin : w.sin;
    return {mulQ31x2(b[0], w.cos, b[1], s), mulQ31x2(b[1], w.cos, b[0], -s)};
}

// Exact product with -i (forward) or +i (inverse): -i (r + i m) = m - i r.
template <bool kInverse>
[[nodiscard]] constexpr C64 rotateQuarter(C64 v) noexcept {
    return kInverse ? C64{-v.im, v.re} : C64{v.im, -v.re};
}

// Zero when v is representable as int32 (v + 2^31 in [0, 2^32)), else
// non-zero; |v| < 2^62 here, so the sum cannot overflow.
[[nodiscard]] constexpr uint64_t outside32(int64_t v) noexcept {
    return static_cast<uint64_t>(v + (int64_t{1} << 31)) >> 32;
}
static_assert(outside32(INT32_MAX) == 0 && outside32(INT32_MIN) == 0);
static_assert(outside32(int64_t{INT32_MAX} + 1) != 0 && outside32(int64_t{INT32_MIN} - 1) != 0);

// The last step of every result of a pass: nothing, or in the inverse's
// last pass the division by N = 2^shift with rounding (half up).
template <bool kScale>
struct Scale {
    int64_t round;
    int32_t shift;
    [[nodiscard]] int64_t operator()(int64_t v) const noexcept {
        if constexpr (kScale) {
            return (v + round) >> shift;
        } else {
            return v;
        }
    }
};

template <bool kScale>
[[nodiscard]] constexpr Scale<kScale> makeScale(int32_t order) noexcept {
    if constexpr (kScale) {
        return {int64_t{1} << (order - 1), order};
    } else {
        return {0, 0};
    }
}

// Stores the K results of one butterfly at y[off[k]]: as they are when all
// of them fit in int32 (always so when the input has the headroom the
// caller promises), each saturated otherwise. One combined, branch-free
// range check costs less than K clamps on the common path.
template <size_t K>
inline void storeResults(int32_t* y, const std::array<int32_t, K>& off,
                         const std::array<int64_t, K>& v) noexcept {
    uint64_t outside = 0;
    for (size_t k = 0; k < K; ++k) outside |= outside32(v[k]);
    if (outside == 0) [[likely]] {
        for (size_t k = 0; k < K; ++k) y[off[k]] = static_cast<int32_t>(v[k]);
    } else {
        for (size_t k = 0; k < K; ++k) y[off[k]] = sat32(v[k]);
    }
}

// Two radix-2 stages on four points, the twiddles already applied:
// x0 and t1 = W^2j x1 form the first stage's pair, t2 = W^j x2 and
// t3 = W^3j x3 the second's, already multiplied by the next stage's W^j.
// Outputs go to y, y + q, y + 2q, y + 3q (int32 offsets).
template <bool kInverse, bool kScale>
inline void radix4(C64 x0, C64 t1, C64 t2, C64 t3, int32_t* y, int32_t q,
                   Scale<kScale> scale) noexcept {
    const C64 a0{x0.re + t1.re, x0.im + t1.im};
    const C64 a1{x0.re - t1.re, x0.im - t1.im};
    const C64 s{t2.re + t3.re, t2.im + t3.im};
    const C64 r = rotateQuarter<kInverse>(C64{t2.re - t3.re, t2.im - t3.im});
    storeResults<8>(y, {0, 1, q, q + 1, 2 * q, 2 * q + 1, 3 * q, 3 * q + 1},
                    {scale(a0.re + s.re), scale(a0.im + s.im), scale(a1.re + r.re),
                     scale(a1.im + r.im), scale(a0.re - s.re), scale(a0.im - s.im),
                     scale(a1.re - r.re), scale(a1.im - r.im)});
}

// One radix-2 butterfly in place, t = w b already formed: (a, b) -> (a + t, a - t)
// with b at a + q.
template <bool kScale>
inline void radix2(int32_t* a, int32_t q, C64 t, Scale<kScale> scale) noexcept {
    const int64_t ar = a[0], ai = a[1];
    storeResults<4>(a, {0, 1, q, q + 1},
                    {scale(ar + t.re), scale(ai + t.im), scale(ar - t.re), scale(ai - t.im)});
}

// The only stage of a 2-point transform: y0 = x0 + x1, y1 = x0 - x1.
template <bool kScale>
void transform2(const int32_t* src, int32_t* dst, Scale<kScale> scale) noexcept {
    dst[0] = src[0];
    dst[1] = src[1];
    radix2(dst, 2, load(src + 2), scale);
}

// Bit-reversed gather of src into dst with the first two stages (j = 0,
// every twiddle 1) on each group of four outputs.
template <bool kInverse, bool kScale>
void firstPass(const int32_t* src, int32_t* dst, const uint16_t* rev, int32_t n,
               Scale<kScale> scale) noexcept {
    for (int32_t k = 0; k < n; k += 4) {
        radix4<kInverse>(load(src + 2 * rev[k]), load(src + 2 * rev[k + 1]), load(src + 2 * rev[k + 2]),
                         load(src + 2 * rev[k + 3]), dst + 2 * k, 2, scale);
    }
}

// Stages h and 2h in place (groups of 4h points, butterflies on points
// j, j + h, j + 2h, j + 3h of each group). Runs for h >= 4, so j = h/2,
// where W^2j = -i, is a point of its own.
template <bool kInverse, bool kScale>
void radix4Pass(int32_t* d, int32_t n, int32_t h, Scale<kScale> scale) noexcept {
    const int32_t span = 4 * h;
    const int32_t step = kMaxPoints / span;  // table index step of W = exp(-2 pi i / 4h)
    const int32_t q = 2 * h;                 // int32 offset from one point to the next

    // j = 0: every twiddle is 1.
    for (int32_t i = 0; i < n; i += span) {
        int32_t* p = d + 2 * i;
        radix4<kInverse>(load(p), load(p + q), load(p + 2 * q), load(p + 3 * q), p, q, scale);
    }
    // j = h/2: W^2j = -i exactly; W^j and W^3j are odd multiples of pi/4.
    {
        const Twiddle w1 = kTwiddles[static_cast<size_t>(h / 2 * step)];
        const Twiddle w3 = kTwiddles[static_cast<size_t>(3 * (h / 2) * step)];
        for (int32_t i = h / 2; i < n; i += span) {
            int32_t* p = d + 2 * i;
            radix4<kInverse>(load(p), rotateQuarter<kInverse>(load(p + q)),
                             mulTwiddle<kInverse>(p + 2 * q, w1), mulTwiddle<kInverse>(p + 3 * q, w3), p,
                             q, scale);
        }
    }
    // Every other j: three products.
    for (int32_t j = 1; j < h; ++j) {
        if (j == h / 2) continue;
        const Twiddle w1 = kTwiddles[static_cast<size_t>(j * step)];
        const Twiddle w2 = kTwiddles[static_cast<size_t>(2 * j * step)];
        const Twiddle w3 = kTwiddles[static_cast<size_t>(3 * j * step)];
        for (int32_t i = j; i < n; i += span) {
            int32_t* p = d + 2 * i;
            radix4<kInverse>(load(p), mulTwiddle<kInverse>(p + q, w2),
                             mulTwiddle<kInverse>(p + 2 * q, w1), mulTwiddle<kInverse>(p + 3 * q, w3), p,
                             q, scale);
        }
    }
}

// One radix-2 stage in place, the last one of an odd order: groups of 2h
// points, butterflies on points j and j + h, w = exp(-+2 pi i j/2h). Runs
// for h >= 4, so j = h/2, where w = -i, is a point of its own.
template <bool kInverse, bool kScale>
void radix2Pass(int32_t* d, int32_t n, int32_t h, Scale<kScale> scale) noexcept {
    const int32_t span = 2 * h;
    const int32_t step = kMaxPoints / span;  // table index step of exp(-2 pi i / 2h)
    const int32_t q = 2 * h;

    for (int32_t i = 0; i < n; i += span) {  // j = 0: w = 1
        int32_t* a = d + 2 * i;
        radix2(a, q, load(a + q), scale);
    }
    for (int32_t i = h / 2; i < n; i += span) {  // j = h/2: w = -i
        int32_t* a = d + 2 * i;
        radix2(a, q, rotateQuarter<kInverse>(load(a + q)), scale);
    }
    for (int32_t j = 1; j < h; ++j) {
        if (j == h / 2) continue;
        const Twiddle w = kTwiddles[static_cast<size_t>(j * step)];
        for (int32_t i = j; i < n; i += span) {
            int32_t* a = d + 2 * i;
            radix2(a, q, mulTwiddle<kInverse>(a + q, w), scale);
        }
    }
}

// The whole transform; the inverse divides by N in its last pass.
template <bool kInverse>
void transform(const int32_t* src, int32_t* dst, const FftState& st) noexcept {
    const int32_t order = st.order;
    const int32_t n = int32_t{1} << order;
    const Scale<false> plain = makeScale<false>(order);
    const Scale<kInverse> last = makeScale<kInverse>(order);
    if (order == 1) {
        transform2(src, dst, last);
        return;
    }
    if (order == 2) {
        firstPass<kInverse>(src, dst, st.bitReverse, n, last);
        return;
    }
    firstPass<kInverse>(src, dst, st.bitReverse, n, plain);
    int32_t h = 4;
    for (; 4 * h < n; h *= 4) radix4Pass<kInverse>(dst, n, h, plain);
    if (4 * h == n) {
        radix4Pass<kInverse>(dst, n, h, last);
    } else {
        radix2Pass<kInverse>(dst, n, h, last);
    }
}

[[nodiscard]] bool aligned8(const void* p) noexcept {
    return reinterpret_cast<uintptr_t>(p) % 8u == 0;
}

// The prepared state in the area, or null when the area was not prepared
// (or is null or misaligned).
[[nodiscard]] const FftState* preparedState(const void* fftSpec) noexcept {
    if (fftSpec == nullptr || !aligned8(fftSpec)) return nullptr;
    uint32_t magic = 0;
    int32_t order = 0;
    std::memcpy(&magic, fftSpec, sizeof magic);
    std::memcpy(&order, static_cast<const unsigned char*>(fftSpec) + sizeof magic, sizeof order);
    if (magic != kMagic || order < 1 || order > kMaxOrder) return nullptr;
    return static_cast<const FftState*>(fftSpec);
}

// True when the n complex values at a and at b share any byte.
[[nodiscard]] bool overlaps(const int32_t* a, const int32_t* b, int32_t n) noexcept {
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a);
    const uintptr_t pb = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = static_cast<uintptr_t>(n) * 2u * sizeof(int32_t);
    return pa < pb + bytes && pb < pa + bytes;
}

template <bool kInverse>
int32_t run(const int32_t* src, int32_t* dst, const void* fftSpec, int32_t scaleFactor) noexcept {
    if (scaleFactor != 0 || src == nullptr || dst == nullptr) return -1;
    const FftState* st = preparedState(fftSpec);
    if (st == nullptr) return -1;
    if (overlaps(src, dst, int32_t{1} << st->order)) return -1;
    transform<kInverse>(src, dst, *st);
    return 0;
}

}  // namespace

extern "C" {

VESK_COMMON_API int32_t Tovra_FFTInit_C_SC32(void* fftSpec, int32_t order) {
    if (fftSpec == nullptr || !aligned8(fftSpec) || order < 1 || order > kMaxOrder) return -1;
    auto* st = ::new (fftSpec) FftState;
    st->magic = kMagic;
    st->order = order;
    const int32_t n = int32_t{1} << order;
    for (int32_t k = 0; k < n; ++k) {
        uint32_t r = 0;
        for (int32_t bit = 0; bit < order; ++bit) {
            r |= ((static_cast<uint32_t>(k) >> bit) & 1u) << (order - 1 - bit);
        }
        st->bitReverse[k] = static_cast<uint16_t>(r);
    }
    return 0;
}

VESK_COMMON_API int32_t Tovra_FFTFwd_CToC_SC32_Sfs(const int32_t* src, int32_t* dst,
                                                   const void* fftSpec, int32_t scaleFactor) {
    return run<false>(src, dst, fftSpec, scaleFactor);
}

VESK_COMMON_API int32_t Tovra_FFTInv_CToC_SC32_Sfs(const int32_t* src, int32_t* dst,
                                                   const void* fftSpec, int32_t scaleFactor) {
    return run<true>(src, dst, fftSpec, scaleFactor);
}

}  // extern "C"
