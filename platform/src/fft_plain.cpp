// SPDX-License-Identifier: BSD-3-Clause
// The plain transform: the reference that every vector version must match.
// Written for clarity, one complex value at a time, in the same order of
// operations as the vector passes (see fft_plan.h for the passes and the
// scaling).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fft_kernels.h"
#include "fft_twiddles.h"

namespace vesk::fft {
namespace {

struct Cx {
    int32_t re;
    int32_t im;
};

// Sums of the passes: the plan keeps every one within int32, so they are
// formed modulo 2^32 exactly as the vector lanes form them.
[[nodiscard]] constexpr int32_t add(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
[[nodiscard]] constexpr int32_t sub(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
[[nodiscard]] constexpr Cx add(Cx a, Cx b) noexcept { return {add(a.re, b.re), add(a.im, b.im)}; }
[[nodiscard]] constexpr Cx sub(Cx a, Cx b) noexcept { return {sub(a.re, b.re), sub(a.im, b.im)}; }

// x * w with w = cos - i sin (forward) or cos + i sin (inverse), each of
// the four products rounded on its own.
template <bool kInverse>
[[nodiscard]] constexpr Cx twiddle(Cx x, Twiddle w) noexcept {
    const int32_t rc = mulQ31(x.re, w.cos), is = mulQ31(x.im, w.sin);
    const int32_t ic = mulQ31(x.im, w.cos), rs = mulQ31(x.re, w.sin);
    return kInverse ? Cx{sub(rc, is), add(ic, rs)} : Cx{add(rc, is), sub(ic, rs)};
}

// a - j b and a + j b with j = i (forward) or -i (inverse).
template <bool kInverse>
[[nodiscard]] constexpr Cx minusJ(Cx a, Cx b) noexcept {
    return kInverse ? Cx{sub(a.re, b.im), add(a.im, b.re)} : Cx{add(a.re, b.im), sub(a.im, b.re)};
}
template <bool kInverse>
[[nodiscard]] constexpr Cx plusJ(Cx a, Cx b) noexcept {
    return kInverse ? Cx{add(a.re, b.im), sub(a.im, b.re)} : Cx{sub(a.re, b.im), add(a.im, b.re)};
}

// A split buffer of n points with the pass's load shift applied on reading.
struct Split {
    int32_t* p;
    int32_t n;
    [[nodiscard]] Cx get(int32_t k, int32_t shift) const noexcept {
        return {shiftRounded(p[k], shift), shiftRounded(p[n + k], shift)};
    }
    void put(int32_t k, Cx v) const noexcept {
        p[k] = v.re;
        p[n + k] = v.im;
    }
};

// The 4-point DFT of a, b, c, d without twiddles: y0 = a + b + c + d,
// y1 = a - jb - c + jd, y2 = a - b + c - d, y3 = a + jb - c - jd.
template <bool kInverse>
constexpr void dft4(Cx a, Cx b, Cx c, Cx d, Cx* y) noexcept {
    const Cx apc = add(a, c), amc = sub(a, c), bpd = add(b, d), bmd = sub(b, d);
    y[0] = add(apc, bpd);
    y[1] = minusJ<kInverse>(amc, bmd);
    y[2] = sub(apc, bpd);
    y[3] = plusJ<kInverse>(amc, bmd);
}

// The 8-point DFT of x[0..7] into y[0..7]: one radix-2 step (x_j + x_j+4,
// and (x_j - x_j+4) W8^j with W8^2 = -j exact, W8 and W8^3 by the table),
// then the 4-point DFTs of the sums (even outputs) and differences (odd).
template <bool kInverse>
constexpr void dft8(const Cx* x, Cx* y) noexcept {
    Cx a[4], b[4];
    for (int j = 0; j < 4; ++j) {
        a[j] = add(x[j], x[j + 4]);
        b[j] = sub(x[j], x[j + 4]);
    }
    b[1] = twiddle<kInverse>(b[1], kTwiddles[64]);
    b[2] = minusJ<kInverse>(Cx{0, 0}, b[2]);
    b[3] = twiddle<kInverse>(b[3], kTwiddles[192]);
    Cx ya[4], yb[4];
    dft4<kInverse>(a[0], a[1], a[2], a[3], ya);
    dft4<kInverse>(b[0], b[1], b[2], b[3], yb);
    for (int r = 0; r < 4; ++r) {
        y[2 * r] = ya[r];
        y[2 * r + 1] = yb[r];
    }
}

// One pass of radix 2^bits and length nk over the n points (stride
// s = n / nk, m = nk / radix). Every pass but the last multiplies output r
// of butterfly p by W^(p r), W = exp(-+2 pi i/nk). `store(k, value)` writes
// point k.
template <bool kInverse, class Src, class Store>
void pass(Src x, int32_t nk, int32_t bits, int32_t shift, bool last, Store store) noexcept {
    const int32_t n = x.n;
    const int32_t radix = int32_t{1} << bits;
    const int32_t s = n / nk;
    const int32_t m = nk / radix;
    const int32_t step = (kMaxPoints / n) * s;  // table index of W per p
    for (int32_t p = 0; p < m; ++p) {
        for (int32_t q = 0; q < s; ++q) {
            Cx in[8], out[8];
            for (int32_t j = 0; j < radix; ++j) in[j] = x.get(q + s * (p + j * m), shift);
            if (bits == 3) {
                dft8<kInverse>(in, out);
            } else if (bits == 2) {
                dft4<kInverse>(in[0], in[1], in[2], in[3], out);
            } else {
                out[0] = add(in[0], in[1]);
                out[1] = sub(in[0], in[1]);
            }
            for (int32_t r = 0; r < radix; ++r) {
                const Cx v = last || r == 0 ? out[r]
                                            : twiddle<kInverse>(out[r], kTwiddles[static_cast<size_t>(r * p * step)]);
                store(q + s * (radix * p + r), v);
            }
        }
    }
}

// A 64-bit value shifted by the final shift f (right with rounding half
// up, or left) and saturated to int32.
[[nodiscard]] constexpr int32_t finalWide(int64_t v, int32_t f) noexcept {
    if (f > 0) v = (v + (int64_t{1} << (f - 1))) >> f;
    if (f < 0) v = v < 0 ? -((-v) << -f) : v << -f;  // |v| < 2^35 and f >= -28: no overflow
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}
static_assert(finalWide(int64_t{3} << 31, 1) == INT32_MAX && finalWide(-5, 1) == -2 && finalWide(-5, -2) == -20);

struct Cx64 {
    int64_t re;
    int64_t im;
};
[[nodiscard]] constexpr Cx64 add(Cx64 a, Cx64 b) noexcept { return {a.re + b.re, a.im + b.im}; }
[[nodiscard]] constexpr Cx64 sub(Cx64 a, Cx64 b) noexcept { return {a.re - b.re, a.im - b.im}; }

// twiddle() on 64-bit sums (each below 2^33, so every product fits).
template <bool kInverse>
[[nodiscard]] constexpr Cx64 twiddleWide(Cx64 x, Twiddle w) noexcept {
    const auto mul = [](int64_t a, int32_t t) { return (a * t + (int64_t{1} << 30)) >> 31; };
    const int64_t rc = mul(x.re, w.cos), is = mul(x.im, w.sin), ic = mul(x.im, w.cos), rs = mul(x.re, w.sin);
    return kInverse ? Cx64{rc - is, ic + rs} : Cx64{rc + is, ic - rs};
}

// The 4-point DFT in 64 bits (the wide last pass).
template <bool kInverse>
constexpr void dft4Wide(Cx64 a, Cx64 b, Cx64 c, Cx64 d, Cx64* y) noexcept {
    const Cx64 apc = add(a, c), amc = sub(a, c), bpd = add(b, d), bmd = sub(b, d);
    const int64_t j = kInverse ? -1 : 1;  // a - j b for j = i, -i
    y[0] = add(apc, bpd);
    y[1] = {amc.re + j * bmd.im, amc.im - j * bmd.re};
    y[2] = sub(apc, bpd);
    y[3] = {amc.re - j * bmd.im, amc.im + j * bmd.re};
}

// The last pass with its sums in 64 bits, the final shift applied to each
// sum; `put(k, re, im)` writes point k.
template <bool kInverse, class Src, class Put>
void wideLastPass(Src x, int32_t bits, int32_t shift, int32_t f, Put put) noexcept {
    const int32_t radix = int32_t{1} << bits;
    const int32_t s = x.n / radix;
    for (int32_t q = 0; q < s; ++q) {
        Cx64 in[8], out[8];
        for (int32_t j = 0; j < radix; ++j) {
            const Cx v = x.get(q + s * j, shift);
            in[j] = {v.re, v.im};
        }
        if (bits == 1) {
            out[0] = add(in[0], in[1]);
            out[1] = sub(in[0], in[1]);
        } else if (bits == 2) {
            dft4Wide<kInverse>(in[0], in[1], in[2], in[3], out);
        } else {
            Cx64 a[4], b[4];
            for (int j = 0; j < 4; ++j) {
                a[j] = add(in[j], in[j + 4]);
                b[j] = sub(in[j], in[j + 4]);
            }
            b[1] = twiddleWide<kInverse>(b[1], kTwiddles[64]);
            b[2] = kInverse ? Cx64{-b[2].im, b[2].re} : Cx64{b[2].im, -b[2].re};
            b[3] = twiddleWide<kInverse>(b[3], kTwiddles[192]);
            Cx64 ya[4], yb[4];
            dft4Wide<kInverse>(a[0], a[1], a[2], a[3], ya);
            dft4Wide<kInverse>(b[0], b[1], b[2], b[3], yb);
            for (int r = 0; r < 4; ++r) {
                out[2 * r] = ya[r];
                out[2 * r + 1] = yb[r];
            }
        }
        for (int32_t r = 0; r < radix; ++r) put(q + s * r, finalWide(out[r].re, f), finalWide(out[r].im, f));
    }
}

// All passes of the plan on the split input in `x`, ping-ponging with `y`.
// The last pass's results go through `last(k, value)`, or, for a plan with
// a wide last pass, straight into dst.
template <bool kInverse, class Last>
void passes(const Plan& plan, Split x, Split y, int32_t* dst, Last last) noexcept {
    const auto toSplit = [](Split out) { return [out](int32_t k, Cx v) { out.put(k, v); }; };
    int32_t nk = x.n;
    for (int32_t k = 0; k < plan.passes; ++k) {
        // The load shift of pass 0 was applied when the input was split.
        const int32_t shift = k == 0 ? 0 : plan.loadShift[k];
        const int32_t bits = plan.bits[k];
        if (k == plan.passes - 1) {
            if (plan.wideLast) {
                wideLastPass<kInverse>(x, bits, shift, plan.finalShift, [dst](int32_t i, int32_t re, int32_t im) {
                    dst[2 * i] = re;
                    dst[2 * i + 1] = im;
                });
            } else {
                pass<kInverse>(x, nk, bits, shift, true, last);
            }
            return;
        }
        pass<kInverse>(x, nk, bits, shift, false, toSplit(y));
        nk >>= bits;
        const Split t = x;
        x = y;
        y = t;
    }
}

// The split step of the real forward: Z, the transform of the M = N/2
// points z[j] = x[2j] + i x[2j+1], gives X[k] = E + W^k O and
// X[M - k] = conj(E - W^k O) with E = (Z[k] + conj Z[M-k]) / 2 and
// O = (Z[k] - conj Z[M-k]) / 2i, W = exp(-2 pi i/N), and X[N - k] = conj X[k].
//
// Z lies in the upper half of dst: the bins 0..M are written first, into the
// lower half (X[M], whose place holds Z's first real parts, once Z is read),
// and the bins above M, each the conjugate of its mirror, afterwards.
void splitReal(Split z, int32_t* dst) noexcept {
    const int32_t mm = z.n;       // M
    const int32_t n = 2 * mm;     // N
    const int32_t step = kMaxPoints / n;
    const auto put = [dst](int32_t k, int32_t re, int32_t im) {
        dst[2 * k] = re;
        dst[2 * k + 1] = im;
    };
    // k = 0: X[0] = Zr + Zi and X[M] = Zr - Zi, both real.
    const Cx z0 = z.get(0, 0);
    put(0, add(z0.re, z0.im), 0);
    // k = M/2: X[N/4] = conj Z[M/2].
    const Cx zq = z.get(mm / 2, 0);
    put(mm / 2, zq.re, sub(0, zq.im));
    for (int32_t k = 1; k < mm / 2; ++k) {
        const Cx a = z.get(k, 0), b = z.get(mm - k, 0);
        const Cx e{halfSum(a.re, b.re), halfDiff(a.im, b.im)};
        const Cx o{halfSum(a.im, b.im), halfDiff(b.re, a.re)};
        const Cx t = twiddle<false>(o, kTwiddles[static_cast<size_t>(k * step)]);
        put(k, add(e.re, t.re), add(e.im, t.im));
        put(mm - k, sub(e.re, t.re), sub(t.im, e.im));
    }
    put(mm, sub(z0.re, z0.im), 0);
    // The mirror bins, exactly conjugate.
    for (int32_t k = 1; k < mm; ++k) put(n - k, dst[2 * k], sub(0, dst[2 * k + 1]));
}

// The caller's interleaved input, read with the first pass's load shift.
struct Interleaved {
    const int32_t* p;
    int32_t n;
    [[nodiscard]] Cx get(int32_t k, int32_t shift) const noexcept {
        return {shiftRounded(p[2 * k], shift), shiftRounded(p[2 * k + 1], shift)};
    }
};

// The complex transform of kMaxPoints points (8 x 8 x 8) in dst and a work
// buffer of half its size (see fft_kernels.h). Digits of a point index:
// k = a + 8b + 64c.
//   pass 0   src -> dst as a split buffer, in order;
//   middle   butterfly (p, q) reads points q + 8p + 64j and writes point
//            q + 64p + 8r: its imaginary part back into the slot of input
//            j = r (in place), its real part into work at inPlaceRe();
//   last     butterfly q' = q + 8r reads point q' + 64j (imaginary part in
//            slot q + 8j + 64r, real part in work) and writes point
//            q' + 64t: into dst for the first half of the result (dst's
//            real parts have all moved to work), into work for the
//            second, onto the real parts it has just read; that half is
//            then copied into place.
// Each butterfly reads all its inputs before it writes.
constexpr int32_t kRoutedHalf = kMaxPoints / 2;
[[nodiscard]] constexpr int32_t inPlaceRe(int32_t qq, int32_t j) noexcept {
    return 2 * qq + 128 * (j >> 1) + (j & 1);
}

struct RoutedLast {
    const int32_t* dst;
    const int32_t* work;
    int32_t n;
    [[nodiscard]] Cx get(int32_t k, int32_t shift) const noexcept {
        const int32_t qq = k & 63, j = k >> 6;
        return {shiftRounded(work[inPlaceRe(qq, j)], shift),
                shiftRounded(dst[kMaxPoints + (qq & 7) + 8 * j + 64 * (qq >> 3)], shift)};
    }
};

template <bool kInverse>
void runRouted(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept {
    constexpr int32_t n = kMaxPoints;
    static_assert(n == 512 && kMaxPasses == 3);
    const Split d{dst, n};
    pass<kInverse>(Interleaved{src, n}, n, 3, plan.loadShift[0], false, [d](int32_t k, Cx v) { d.put(k, v); });
    pass<kInverse>(d, n / 8, 3, plan.loadShift[1], false, [dst, work](int32_t k, Cx v) {
        const int32_t q = k & 7, r = (k >> 3) & 7, p = k >> 6;
        dst[n + q + 8 * p + 64 * r] = v.im;
        work[inPlaceRe(q + 8 * r, p)] = v.re;
    });
    const auto put = [dst, work](int32_t k, int32_t re, int32_t im) {
        int32_t* o = k < kRoutedHalf ? dst + 2 * k : work + 2 * (k - kRoutedHalf);
        o[0] = re;
        o[1] = im;
    };
    const RoutedLast x{dst, work, n};
    const int32_t f = plan.finalShift;
    if (plan.wideLast) {
        wideLastPass<kInverse>(x, 3, plan.loadShift[2], f, put);
    } else {
        pass<kInverse>(x, 8, 3, plan.loadShift[2], true,
                       [put, f](int32_t k, Cx v) { put(k, finalShifted(v.re, f), finalShifted(v.im, f)); });
    }
    std::memcpy(dst + n, work, sizeof(int32_t) * n);
}

}  // namespace

[[gnu::noinline]] void runRoutedPlain(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept {
    if (plan.inverse) {
        runRouted<true>(plan, src, dst, work);
    } else {
        runRouted<false>(plan, src, dst, work);
    }
}

InputSummary summarisePlain(const int32_t* src, int32_t n) noexcept {
    InputSummary s;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t re = src[2 * k], im = src[2 * k + 1];
        // |INT32_MIN| = 2^31 as unsigned.
        s.orAbsRe |= re < 0 ? 0u - static_cast<uint32_t>(re) : static_cast<uint32_t>(re);
        s.orAbsIm |= im < 0 ? 0u - static_cast<uint32_t>(im) : static_cast<uint32_t>(im);
    }
    return s;
}

namespace {

// Every plan but the routed ones. The real path's two buffers are the halves
// of dst (its transform has half the points), the complex path's are dst and
// work.
[[gnu::noinline]] void runUnrouted(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept {
    const int32_t n = int32_t{1} << plan.order;
    if (plan.realInput) work = dst + 2 * n;
    const int32_t last = plan.passes - 1;
    // The last pass writes work (real path: the split step follows) or dst
    // (complex path), so the passes alternate such that its input is the
    // other buffer. The input is split into the buffer of "pass -1".
    const int32_t lastInWork = plan.realInput ? last : last - 1;
    const Split w{work, n}, d{dst, n};
    const bool inputInWork = writesWork(-1, lastInWork);
    const Split first = inputInWork ? w : d, other = inputInWork ? d : w;
    const int32_t shift = plan.loadShift[0];
    const int32_t f = plan.finalShift;
    if (plan.realInput) {
        for (int32_t j = 0; j < n; ++j) {
            first.put(j, {shiftRounded(src[4 * j], shift), shiftRounded(src[4 * j + 2], shift)});
        }
        passes<false>(plan, first, other, dst, [w, f](int32_t k, Cx v) {
            w.put(k, {finalShifted(v.re, f), finalShifted(v.im, f)});
        });
        splitReal(w, dst);
        return;
    }
    for (int32_t j = 0; j < n; ++j) {
        first.put(j, {shiftRounded(src[2 * j], shift), shiftRounded(src[2 * j + 1], shift)});
    }
    const auto out = [dst, f](int32_t k, Cx v) {
        dst[2 * k] = finalShifted(v.re, f);
        dst[2 * k + 1] = finalShifted(v.im, f);
    };
    if (plan.inverse) {
        passes<true>(plan, first, other, dst, out);
    } else {
        passes<false>(plan, first, other, dst, out);
    }
}

}  // namespace

void runPlain(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept {
    if (routed(plan)) {
        runRoutedPlain(plan, src, dst, work);
    } else {
        runUnrouted(plan, src, dst, work);
    }
}

}  // namespace vesk::fft
