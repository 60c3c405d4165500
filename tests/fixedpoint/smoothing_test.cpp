// SPDX-License-Identifier: BSD-3-Clause
// Recursive smoothing and three-tap smoothing: the documented edge values,
// which elements a call writes, in-place destinations, and random comparisons
// with the element formulas evaluated in 64-bit integers.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

// ---- Reference formulas ------------------------------------------------------
// Written from the definitions with exact 64-bit values: floor divisions for
// the shifts, explicit clamps and explicit reductions modulo 2^32 or 2^16.

int64_t floorDiv(int64_t n, int64_t d) {  // d > 0
    const int64_t q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
int64_t clamp32(int64_t v) { return clamp(v, INT32_MIN, INT32_MAX); }
int64_t clamp16(int64_t v) { return clamp(v, INT16_MIN, INT16_MAX); }

// v modulo 2^bits, as a signed value of that width.
int64_t wrapTo(int64_t v, int bits) {
    const int64_t m = int64_t{1} << bits;
    int64_t r = v % m;
    if (r < 0) r += m;
    return r >= m / 2 ? r - m : r;
}

// y <- x + floor(w * clamp(y - x) / 2^15), modulo 2^32.
int32_t refSmoothWrap(int32_t y, int32_t x, int16_t w) {
    const int64_t step = floorDiv(w * clamp32(int64_t{y} - x), 32768);
    return static_cast<int32_t>(wrapTo(x + step, 32));
}

// The 16-bit form: d = clamp16(y - x), P = clamp32(2 d w), y <- x + floor(P / 2^16) mod 2^16.
int16_t refSmooth16(int16_t y, int16_t x, int16_t w) {
    const int64_t d = clamp16(int64_t{y} - x);
    const int64_t p = clamp32(2 * d * w);
    return static_cast<int16_t>(wrapTo(x + floorDiv(p, 65536), 16));
}

// clamp32(b + floor(w * clamp32(a - b) / 2^15)).
int32_t refSmoothSat(int32_t a, int32_t b, int16_t w) {
    const int64_t step = floorDiv(w * clamp32(int64_t{a} - b), 32768);
    return static_cast<int32_t>(clamp32(b + step));
}

// Pull toward a, then toward b, both differences against the old y; each step
// reduced to 32 bits, each sum clamped.
int32_t refSmoothThree(int32_t y, int32_t a, int32_t b, int16_t wa, int16_t wb) {
    const int64_t stepA = wrapTo(floorDiv(wa * clamp32(int64_t{a} - y), 32768), 32);
    const int64_t stepB = wrapTo(floorDiv(wb * clamp32(int64_t{b} - y), 32768), 32);
    return static_cast<int32_t>(clamp32(clamp32(y + stepA) + stepB));
}

// Ends copied; inside, floor(m / 2) + floor(l / 4) + floor(r / 4).
template <typename T>
std::vector<T> refThreeTap(const std::vector<T> &in) {
    std::vector<T> out(in);
    for (size_t i = 1; i + 1 < in.size(); ++i) {
        const int64_t sum = floorDiv(in[i], 2) + floorDiv(in[i - 1], 4) + floorDiv(in[i + 1], 4);
        out[i] = static_cast<T>(sum);
    }
    return out;
}

// ---- Random inputs -------------------------------------------------------------

int32_t randomValue32(anr_test::Rng &rng) {
    static constexpr int32_t kEdges[] = {INT32_MIN, INT32_MIN + 1, -1073741825, -1073741824,
                                         -65536,    -32768,        -2,          -1,
                                         0,         1,             2,           32767,
                                         65536,     1073741823,    1073741824,  INT32_MAX - 1,
                                         INT32_MAX};
    switch (rng.range(0, 3)) {
        case 0: return kEdges[rng.range(0, static_cast<int64_t>(std::size(kEdges)) - 1)];
        case 1: return static_cast<int32_t>(rng.next32());
        // Every magnitude, not only the large ones a uniform draw gives.
        case 2: return static_cast<int32_t>(rng.next32()) >> rng.range(1, 31);
        default: return static_cast<int32_t>(rng.range(-3000, 3000));
    }
}

int16_t randomValue16(anr_test::Rng &rng) {
    static constexpr int16_t kEdges[] = {INT16_MIN, INT16_MIN + 1, -16384, -2,    -1,       0,
                                         1,         2,             16383,  16384, INT16_MAX};
    switch (rng.range(0, 3)) {
        case 0: return kEdges[rng.range(0, static_cast<int64_t>(std::size(kEdges)) - 1)];
        case 1: return static_cast<int16_t>(rng.range(INT16_MIN, INT16_MAX));
        case 2: return static_cast<int16_t>(static_cast<int16_t>(rng.next32()) >> rng.range(1, 15));
        default: return static_cast<int16_t>(rng.range(-300, 300));
    }
}

// The reference a value is smoothed toward: unrelated, or within a few units
// so that the rounding of small steps is exercised.
int32_t randomTarget32(anr_test::Rng &rng, int32_t v) {
    if (rng.range(0, 1) == 0) return randomValue32(rng);
    return static_cast<int32_t>(clamp32(int64_t{v} + rng.range(-3, 3)));
}

int16_t randomTarget16(anr_test::Rng &rng, int16_t v) {
    if (rng.range(0, 1) == 0) return randomValue16(rng);
    return static_cast<int16_t>(clamp16(int64_t{v} + rng.range(-3, 3)));
}

// Weights over the whole int16 range, with extra weight on the meaningful
// 0..32767 and on the ends of both.
int16_t randomWeight(anr_test::Rng &rng) {
    static constexpr int16_t kEdges[] = {INT16_MIN, INT16_MIN + 1, -16384, -1,       0,
                                         1,         8192,          16384,  32766, INT16_MAX};
    switch (rng.range(0, 2)) {
        case 0: return kEdges[rng.range(0, static_cast<int64_t>(std::size(kEdges)) - 1)];
        case 1: return static_cast<int16_t>(rng.range(0, INT16_MAX));
        default: return static_cast<int16_t>(rng.range(INT16_MIN, INT16_MAX));
    }
}

constexpr uint64_t kSeed = 0x5300;
constexpr int kCalls = 4000;
// Lengths cover the vector bodies and every remainder.
constexpr int kMaxCount = 40;

// ---- Edge values ---------------------------------------------------------------

// y smoothed toward x with weight w: by vecSmoothByFrm (the final addition
// wraps) and by the two destination forms with a = y, b = x (it saturates).
struct TwoOperandCase {
    int32_t y, x;
    int16_t w;
    int32_t wrapped, saturated;
};

TEST(RecursiveSmoothing32, EdgeValues) {
    const TwoOperandCase cases[] = {
        // Both steps are rounded down.
        {0, 1, 16384, 0, 0},
        {1, 0, 16384, 0, 0},
        {123456, -5, 0, -5, -5},
        {100, 0, 32767, 99, 99},
        {1000, 0, 16384, 500, 500},
        // One unit below the reference stays there, one unit above reaches it.
        {999, 1000, 1, 999, 999},
        {999, 1000, 32767, 999, 999},
        {1001, 1000, 1, 1000, 1000},
        {1001, 1000, 32767, 1000, 1000},
        // The difference is clamped before the multiplication.
        {INT32_MAX, INT32_MIN, 32767, -65537, -65537},
        {INT32_MIN, INT32_MAX, 32767, 65535, 65535},
        // Negative weights extrapolate past x, still rounding down.
        {10, 0, -16384, -5, -5},
        {11, 0, -16384, -6, -6},
        {0, INT32_MAX, -32768, -2, INT32_MAX},
        {0, INT32_MIN, -32768, 1, INT32_MIN},
        // The one step of 2^31: -32768 * -2^31 >> 15. Taken as 32 bits it is
        // -2^31; the saturating forms add the exact value.
        {INT32_MIN, 0, -32768, INT32_MIN, INT32_MAX},
    };
    for (const TwoOperandCase &c : cases) {
        SCOPED_TRACE("y=" + std::to_string(c.y) + " x=" + std::to_string(c.x) +
                     " w=" + std::to_string(c.w));
        int32_t y = c.y;
        Tovra_ipcANR_vecSmoothByFrm(&y, &c.x, &c.w, 1);
        EXPECT_EQ(y, c.wrapped) << "vecSmoothByFrm";

        int32_t dst = 0x5A5A5A5A;
        Tovra_ipcANR_SmoothByFrm2Dst(&dst, &c.y, &c.x, c.w, 1);
        EXPECT_EQ(dst, c.saturated) << "SmoothByFrm2Dst";
        dst = 0x5A5A5A5A;
        Tovra_ipcANR_SmoothByFrmINT32(&dst, &c.y, &c.x, c.w, 1);
        EXPECT_EQ(dst, c.saturated) << "SmoothByFrmINT32";
    }
}

TEST(RecursiveSmoothing16, EdgeValues) {
    struct Case {
        int16_t y, x, w, expected;
    };
    const Case cases[] = {
        {32767, -32768, 16384, -16385},  // the difference saturates to 32767
        {-32768, 32767, 32767, 0},       // ... and to -32768
        {-32768, 0, -32768, 32767},      // the doubled product saturates
        {100, 0, 32767, 99},
        {0, 1, 16384, 0},
        {1, 0, 16384, 0},
        {123, -5, 0, -5},
        {999, 1000, 32767, 999},
        {1001, 1000, 1, 1000},
        {11, 0, -16384, -6},
        {0, 32767, -32768, -2},  // extrapolation wraps in 16 bits
    };
    for (const Case &c : cases) {
        int16_t y = c.y;
        Tovra_ipcANR_vecInt16SmoothByFrm(&y, &c.x, &c.w, 1);
        EXPECT_EQ(y, c.expected) << "y=" << c.y << " x=" << c.x << " w=" << c.w;
    }
}

TEST(RecursiveSmoothingThree, EdgeValues) {
    struct Case {
        int32_t y, a, b;
        int16_t wa, wb;
        int32_t expected;
    };
    const Case cases[] = {
        // Both pulls are taken against the old y (against the pulled value
        // the second would give 1312).
        {1000, 0, 3000, 8192, 8192, 1250},
        {0, -1, -1, 8192, 8192, -2},
        {1000, 0, 1000, 16384, 32767, 500},
        {0, INT32_MAX, INT32_MAX, 32767, 32767, INT32_MAX},
        {0, INT32_MIN, INT32_MIN, 32767, 32767, INT32_MIN},
        // The first sum saturates before the second pull: 2^31 - 1 - 2^29,
        // not 2^31 - 2^29.
        {1073741824, 0, 0, -32768, 16384, 1610612735},
        // A step of 2^31 is taken as its low 32 bits, -2^31.
        {0, INT32_MIN, 0, -32768, 0, INT32_MIN},
    };
    for (const Case &c : cases) {
        int32_t y = c.y;
        Tovra_ipcANR_vecSmoothByFrmThree(&y, &c.a, &c.b, &c.wa, &c.wb, 1);
        EXPECT_EQ(y, c.expected) << "y=" << c.y << " a=" << c.a << " b=" << c.b
                                 << " wa=" << c.wa << " wb=" << c.wb;
    }
}

template <typename T>
struct ThreeTapCase {
    std::vector<T> in, expected;
};

template <typename T>
void checkThreeTap(void (*fn)(const T *, int32_t, T *), const std::vector<ThreeTapCase<T>> &cases) {
    for (const ThreeTapCase<T> &c : cases) {
        std::vector<T> out(c.in.size(), T{0x5A5A});
        fn(c.in.data(), static_cast<int32_t>(c.in.size()), out.data());
        EXPECT_EQ(out, c.expected) << "over " << ::testing::PrintToString(c.in);
    }
}

TEST(ThreeTapSmoothing, EdgeValues) {
    constexpr int32_t kMax = INT32_MAX;
    constexpr int32_t kMin = INT32_MIN;
    checkThreeTap<int32_t>(Tovra_ipcANR_SmoothMagSpec,
                           {
                               {{4, 8, 12, 16}, {4, 8, 12, 16}},
                               {{kMax, kMax, kMax}, {kMax, 2147483645, kMax}},
                               {{kMin, kMin, kMin}, {kMin, kMin, kMin}},
                               {{kMin, kMax, kMin}, {kMin, -1, kMin}},
                               {{7}, {7}},
                               {{7, 9}, {7, 9}},
                               // Each term is floored on its own.
                               {{3, 3, 3}, {3, 1, 3}},
                               {{-1, -1, -1}, {-1, -3, -1}},
                               {{1, 2, 3, 4, 5}, {1, 1, 2, 3, 5}},
                           });
    checkThreeTap<int16_t>(Tovra_ipcANR_SmoothMagSpecNormal,
                           {
                               {{32767, 32767, 32767}, {32767, 32765, 32767}},
                               {{-32768, -32768, -32768}, {-32768, -32768, -32768}},
                               {{-32768, 32767, -32768}, {-32768, -1, -32768}},
                               {{1, 1, 1}, {1, 0, 1}},
                               {{3, 3, 3}, {3, 1, 3}},
                               {{-1, -1, -1}, {-1, -3, -1}},
                               {{5}, {5}},
                               {{-5, 9}, {-5, 9}},
                               {{1, 2, 3, 4, 5}, {1, 1, 2, 3, 5}},
                           });
}

// ---- Written elements ----------------------------------------------------------

// An output array of kLen elements between guard elements that hold a marker.
constexpr int kGuard = 4;
constexpr int kLen = 8;

template <typename T>
struct Guarded {
    explicit Guarded(T marker) { buf.fill(marker); }
    T *data() { return buf.data() + kGuard; }
    std::array<T, kLen + 2 * kGuard> buf;
};

// Runs one function with a count; returns, for every element of the guarded
// output (guards included), whether it changed. The inputs are chosen so that
// every element the call computes differs from the marker.
using CountedRun = std::function<std::vector<bool>(int32_t count)>;

template <typename T>
std::vector<bool> changed(const Guarded<T> &g, T marker) {
    std::vector<bool> out;
    for (const T v : g.buf) out.push_back(v != marker);
    return out;
}

TEST(Smoothing, WritesExactlyTheCountedElements) {
    constexpr int32_t kMarker32 = 0x5A5A5A5A;
    constexpr int16_t kMarker16 = 0x5A5A;
    const std::array<int32_t, kLen> zeros32{};
    const std::array<int16_t, kLen> zeros16{};
    std::array<int32_t, kLen> thousands;
    thousands.fill(1000);
    std::array<int32_t, kLen> sevens;
    sevens.fill(7);
    std::array<int16_t, kLen> sevens16;
    sevens16.fill(7);
    std::array<int16_t, kLen> halves;
    halves.fill(16384);

    const std::pair<const char *, CountedRun> runs[] = {
        {"vecSmoothByFrm",
         [&](int32_t count) {
             Guarded<int32_t> y(kMarker32);
             Tovra_ipcANR_vecSmoothByFrm(y.data(), zeros32.data(), halves.data(), count);
             return changed(y, kMarker32);
         }},
        {"vecInt16SmoothByFrm",
         [&](int32_t count) {
             Guarded<int16_t> y(kMarker16);
             Tovra_ipcANR_vecInt16SmoothByFrm(y.data(), zeros16.data(), halves.data(), count);
             return changed(y, kMarker16);
         }},
        {"SmoothByFrm2Dst",
         [&](int32_t count) {
             Guarded<int32_t> d(kMarker32);
             Tovra_ipcANR_SmoothByFrm2Dst(d.data(), thousands.data(), zeros32.data(), 16384,
                                          static_cast<int16_t>(count));
             return changed(d, kMarker32);
         }},
        {"SmoothByFrmINT32",
         [&](int32_t count) {
             Guarded<int32_t> d(kMarker32);
             Tovra_ipcANR_SmoothByFrmINT32(d.data(), thousands.data(), zeros32.data(), 16384,
                                           static_cast<int16_t>(count));
             return changed(d, kMarker32);
         }},
        {"vecSmoothByFrmThree",
         [&](int32_t count) {
             Guarded<int32_t> y(kMarker32);
             Tovra_ipcANR_vecSmoothByFrmThree(y.data(), zeros32.data(), zeros32.data(),
                                              halves.data(), halves.data(), count);
             return changed(y, kMarker32);
         }},
        {"SmoothMagSpec",
         [&](int32_t count) {
             Guarded<int32_t> out(kMarker32);
             Tovra_ipcANR_SmoothMagSpec(sevens.data(), count, out.data());
             return changed(out, kMarker32);
         }},
        {"SmoothMagSpecNormal",
         [&](int32_t count) {
             Guarded<int16_t> out(kMarker16);
             Tovra_ipcANR_SmoothMagSpecNormal(sevens16.data(), count, out.data());
             return changed(out, kMarker16);
         }},
    };
    // The two destination forms take a 16-bit count, so INT32_MIN reaches
    // them as 0; -32768 is their most negative count.
    for (const auto &[name, run] : runs) {
        for (const int32_t count : {0, -1, -32768, INT32_MIN, 1, 2, 3, 5, kLen}) {
            const std::vector<bool> got = run(count);
            for (int i = 0; i < kLen + 2 * kGuard; ++i) {
                const int element = i - kGuard;
                EXPECT_EQ(got[i], element >= 0 && element < count)
                    << name << " count " << count << " element " << element;
            }
        }
    }
}

// ---- Random comparison with the reference formulas -----------------------------

TEST(RecursiveSmoothing32, MatchesReference) {
    anr_test::Rng rng(kSeed + 1);
    for (int call = 0; call < kCalls; ++call) {
        const auto n = static_cast<int32_t>(rng.range(1, kMaxCount));
        // Exact sizes, so that the address sanitizer sees any access past the count.
        std::vector<int32_t> y(n), x(n);
        std::vector<int16_t> w(n);
        for (int32_t i = 0; i < n; ++i) {
            y[i] = randomValue32(rng);
            x[i] = randomTarget32(rng, y[i]);
            w[i] = randomWeight(rng);
        }
        const std::vector<int32_t> y0 = y;
        Tovra_ipcANR_vecSmoothByFrm(y.data(), x.data(), w.data(), n);
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(y[i], refSmoothWrap(y0[i], x[i], w[i]))
                << "y=" << y0[i] << " x=" << x[i] << " w=" << w[i] << " (seed " << kSeed + 1
                << ", call " << call << ", element " << i << ")";
    }
}

TEST(RecursiveSmoothing16, MatchesReference) {
    anr_test::Rng rng(kSeed + 2);
    for (int call = 0; call < kCalls; ++call) {
        const auto n = static_cast<int32_t>(rng.range(1, kMaxCount));
        std::vector<int16_t> y(n), x(n), w(n);
        for (int32_t i = 0; i < n; ++i) {
            y[i] = randomValue16(rng);
            x[i] = randomTarget16(rng, y[i]);
            w[i] = randomWeight(rng);
        }
        const std::vector<int16_t> y0 = y;
        Tovra_ipcANR_vecInt16SmoothByFrm(y.data(), x.data(), w.data(), n);
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(y[i], refSmooth16(y0[i], x[i], w[i]))
                << "y=" << y0[i] << " x=" << x[i] << " w=" << w[i] << " (seed " << kSeed + 2
                << ", call " << call << ", element " << i << ")";
    }
}

// The destination may be a separate array, a or b: every element reads its
// operands before its result is stored.
TEST(RecursiveSmoothingToDestination, MatchesReferenceSeparateAndInPlace) {
    using Fn = void (*)(int32_t *, const int32_t *, const int32_t *, int16_t, int16_t);
    const std::pair<const char *, Fn> fns[] = {{"SmoothByFrm2Dst", Tovra_ipcANR_SmoothByFrm2Dst},
                                               {"SmoothByFrmINT32", Tovra_ipcANR_SmoothByFrmINT32}};
    enum class Dst { Separate, IsA, IsB };
    anr_test::Rng rng(kSeed + 3);
    for (const auto &[name, fn] : fns) {
        for (const Dst mode : {Dst::Separate, Dst::IsA, Dst::IsB}) {
            for (int call = 0; call < kCalls / 2; ++call) {
                const auto n = static_cast<int32_t>(rng.range(1, kMaxCount));
                std::vector<int32_t> a(n), b(n), separate(n, 0x5A5A5A5A);
                for (int32_t i = 0; i < n; ++i) {
                    a[i] = randomValue32(rng);
                    b[i] = randomTarget32(rng, a[i]);
                }
                const int16_t w = randomWeight(rng);
                const std::vector<int32_t> a0 = a, b0 = b;
                int32_t *dst = mode == Dst::IsA ? a.data() : mode == Dst::IsB ? b.data()
                                                                                : separate.data();
                fn(dst, a.data(), b.data(), w, static_cast<int16_t>(n));
                for (int32_t i = 0; i < n; ++i)
                    ASSERT_EQ(dst[i], refSmoothSat(a0[i], b0[i], w))
                        << name << " dst mode " << static_cast<int>(mode) << ": a=" << a0[i]
                        << " b=" << b0[i] << " w=" << w << " (seed " << kSeed + 3 << ", call "
                        << call << ", element " << i << ")";
                // Only the destination is written.
                if (mode != Dst::IsA) {
                    ASSERT_EQ(a, a0) << name;
                }
                if (mode != Dst::IsB) {
                    ASSERT_EQ(b, b0) << name;
                }
            }
        }
    }
}

TEST(RecursiveSmoothingThree, MatchesReference) {
    anr_test::Rng rng(kSeed + 4);
    for (int call = 0; call < kCalls; ++call) {
        const auto n = static_cast<int32_t>(rng.range(1, kMaxCount));
        std::vector<int32_t> y(n), a(n), b(n);
        std::vector<int16_t> wa(n), wb(n);
        for (int32_t i = 0; i < n; ++i) {
            y[i] = randomValue32(rng);
            a[i] = randomTarget32(rng, y[i]);
            b[i] = randomTarget32(rng, y[i]);
            wa[i] = randomWeight(rng);
            wb[i] = randomWeight(rng);
        }
        // As the frame driver calls it, every other call passes one weight
        // array for both pulls.
        const bool shared = call % 2 == 1;
        const int16_t *wbUsed = shared ? wa.data() : wb.data();
        const std::vector<int32_t> y0 = y;
        Tovra_ipcANR_vecSmoothByFrmThree(y.data(), a.data(), b.data(), wa.data(), wbUsed, n);
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(y[i], refSmoothThree(y0[i], a[i], b[i], wa[i], wbUsed[i]))
                << "y=" << y0[i] << " a=" << a[i] << " b=" << b[i] << " wa=" << wa[i]
                << " wb=" << wbUsed[i] << " (seed " << kSeed + 4 << ", call " << call
                << ", element " << i << ")";
    }
}

template <typename T>
void checkThreeTapRandom(void (*fn)(const T *, int32_t, T *), T (*value)(anr_test::Rng &),
                         uint64_t seed) {
    anr_test::Rng rng(seed);
    for (int call = 0; call < kCalls; ++call) {
        const auto n = static_cast<int32_t>(rng.range(1, kMaxCount));
        std::vector<T> in(n), out(n, T{0x5A5A});
        for (T &v : in) v = value(rng);
        fn(in.data(), n, out.data());
        ASSERT_EQ(out, refThreeTap(in)) << "over " << ::testing::PrintToString(in) << " (seed "
                                        << seed << ", call " << call << ")";
    }
}

TEST(ThreeTapSmoothing, MatchesReference) {
    checkThreeTapRandom<int32_t>(Tovra_ipcANR_SmoothMagSpec, randomValue32, kSeed + 5);
    checkThreeTapRandom<int16_t>(Tovra_ipcANR_SmoothMagSpecNormal, randomValue16, kSeed + 6);
}

}  // namespace
