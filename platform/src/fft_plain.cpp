// The plain transform: the reference that every vector version must match.
// Written for clarity, one complex value at a time, in the same order of
// operations as the vector passes (see fft_plan.h for the scaling).
#include <cstddef>
#include <cstdint>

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

// One radix-4 pass of length nk over the n points (stride s = n / nk);
// the last pass (nk = 4) has no twiddles. `store(k, value)` writes point k.
template <bool kInverse, class Store>
void radix4Pass(Split x, int32_t nk, int32_t shift, Store store) noexcept {
    const int32_t n = x.n;
    const int32_t s = n / nk;
    const int32_t m = nk / 4;
    const int32_t step = (kMaxPoints / n) * s;  // table index of W^p per p
    const bool last = nk == 4;
    for (int32_t p = 0; p < m; ++p) {
        const Twiddle w1 = kTwiddles[static_cast<size_t>(p * step)];
        const Twiddle w2 = kTwiddles[static_cast<size_t>(2 * p * step)];
        const Twiddle w3 = kTwiddles[static_cast<size_t>(3 * p * step)];
        for (int32_t q = 0; q < s; ++q) {
            const Cx a = x.get(q + s * p, shift), b = x.get(q + s * (p + m), shift);
            const Cx c = x.get(q + s * (p + 2 * m), shift), d = x.get(q + s * (p + 3 * m), shift);
            const Cx apc = add(a, c), amc = sub(a, c), bpd = add(b, d), bmd = sub(b, d);
            Cx y1 = minusJ<kInverse>(amc, bmd), y2 = sub(apc, bpd), y3 = plusJ<kInverse>(amc, bmd);
            if (!last) {
                y1 = twiddle<kInverse>(y1, w1);
                y2 = twiddle<kInverse>(y2, w2);
                y3 = twiddle<kInverse>(y3, w3);
            }
            store(q + s * (4 * p), add(apc, bpd));
            store(q + s * (4 * p + 1), y1);
            store(q + s * (4 * p + 2), y2);
            store(q + s * (4 * p + 3), y3);
        }
    }
}

// The radix-2 pass that ends an odd order: no twiddles.
template <class Store>
void radix2Pass(Split x, int32_t shift, Store store) noexcept {
    const int32_t s = x.n / 2;
    for (int32_t q = 0; q < s; ++q) {
        const Cx a = x.get(q, shift), b = x.get(q + s, shift);
        store(q, add(a, b));
        store(q + s, sub(a, b));
    }
}

// A 64-bit value shifted by the final shift f (right with rounding half
// up, or left) and saturated to int32.
[[nodiscard]] constexpr int32_t finalWide(int64_t v, int32_t f) noexcept {
    if (f > 0) v = (v + (int64_t{1} << (f - 1))) >> f;
    if (f < 0) v = v < 0 ? -((-v) << -f) : v << -f;  // |v| < 2^34 and f >= -31: no overflow
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}
static_assert(finalWide(int64_t{3} << 31, 1) == INT32_MAX && finalWide(-5, 1) == -2 && finalWide(-5, -2) == -20);

// The last pass with its sums in 64 bits (radix-4 without twiddles, or
// radix-2), the final shift applied to each sum, into dst interleaved.
template <bool kInverse>
void wideLastPass(Split x, int32_t nk, int32_t shift, int32_t f, int32_t* dst) noexcept {
    const int32_t s = x.n / nk;
    const auto put = [dst, f](int32_t k, int64_t re, int64_t im) {
        dst[2 * k] = finalWide(re, f);
        dst[2 * k + 1] = finalWide(im, f);
    };
    for (int32_t q = 0; q < s; ++q) {
        if (nk == 2) {
            const Cx a = x.get(q, shift), b = x.get(q + s, shift);
            put(q, int64_t{a.re} + b.re, int64_t{a.im} + b.im);
            put(q + s, int64_t{a.re} - b.re, int64_t{a.im} - b.im);
            continue;
        }
        const Cx a = x.get(q, shift), b = x.get(q + s, shift), c = x.get(q + 2 * s, shift);
        const Cx d = x.get(q + 3 * s, shift);
        const int64_t apcR = int64_t{a.re} + c.re, apcI = int64_t{a.im} + c.im;
        const int64_t amcR = int64_t{a.re} - c.re, amcI = int64_t{a.im} - c.im;
        const int64_t bpdR = int64_t{b.re} + d.re, bpdI = int64_t{b.im} + d.im;
        const int64_t bmdR = int64_t{b.re} - d.re, bmdI = int64_t{b.im} - d.im;
        const int64_t j = kInverse ? -1 : 1;  // a - j b for j = i, -i
        put(q, apcR + bpdR, apcI + bpdI);
        put(q + s, amcR + j * bmdI, amcI - j * bmdR);
        put(q + 2 * s, apcR - bpdR, apcI - bpdI);
        put(q + 3 * s, amcR - j * bmdI, amcI + j * bmdR);
    }
}

// All passes of the plan on the split input in `x`, ping-ponging with `y`.
// The last pass's results go through `last(k, value)`, or, for a plan with
// a wide last pass, straight into dst.
template <bool kInverse, class Last>
void passes(const Plan& plan, Split x, Split y, int32_t* dst, Last last) noexcept {
    const auto toSplit = [](Split out) { return [out](int32_t k, Cx v) { out.put(k, v); }; };
    int32_t nk = x.n;
    for (int32_t k = 0; k < plan.passes; ++k, nk /= 4) {
        // The load shift of pass 0 was applied when the input was split.
        const int32_t shift = k == 0 ? 0 : plan.loadShift[k];
        if (k == plan.passes - 1) {
            if (plan.wideLast) {
                wideLastPass<kInverse>(x, nk, shift, plan.finalShift, dst);
            } else if (nk == 2) {
                radix2Pass(x, shift, last);
            } else {
                radix4Pass<kInverse>(x, nk, shift, last);
            }
            return;
        }
        if (nk == 2) {
            radix2Pass(x, shift, toSplit(y));
        } else {
            radix4Pass<kInverse>(x, nk, shift, toSplit(y));
        }
        const Split t = x;
        x = y;
        y = t;
    }
}

// The split step of the real forward: Z, the transform of the M = N/2
// points z[j] = x[2j] + i x[2j+1], gives X[k] = E + W^k O and
// X[M - k] = conj(E - W^k O) with E = (Z[k] + conj Z[M-k]) / 2 and
// O = (Z[k] - conj Z[M-k]) / 2i, W = exp(-2 pi i/N), and X[N - k] = conj X[k].
void splitReal(Split z, int32_t* dst) noexcept {
    const int32_t mm = z.n;       // M
    const int32_t n = 2 * mm;     // N
    const int32_t step = kMaxPoints / n;
    const auto put = [dst, n](int32_t k, int32_t re, int32_t im) {
        dst[2 * k] = re;
        dst[2 * k + 1] = im;
        if (k != 0 && k != n / 2) {  // the mirror bin, exactly conjugate
            dst[2 * (n - k)] = re;
            dst[2 * (n - k) + 1] = sub(0, im);
        }
    };
    // k = 0: X[0] = Zr + Zi and X[M] = Zr - Zi, both real.
    const Cx z0 = z.get(0, 0);
    put(0, add(z0.re, z0.im), 0);
    put(mm, sub(z0.re, z0.im), 0);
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
}

}  // namespace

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

void runPlain(const Plan& plan, const int32_t* src, int32_t* dst, int32_t* work) noexcept {
    const int32_t n = int32_t{1} << plan.order;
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

}  // namespace vesk::fft
