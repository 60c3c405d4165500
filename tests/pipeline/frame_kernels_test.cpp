// SPDX-License-Identifier: BSD-3-Clause
// The vector kernels of the analysis-synthesis path, the fills and the
// minimum against their plain loops: the same seeded random and extreme
// inputs through both, every output element compared, and a marker past
// each output that neither may touch. Lengths cover every one the engine
// uses and odd ones that end in the tails. Without vector paths those
// comparisons are skipped. Last, the driver's fused analysis against the
// exported stages it stands for, in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine_instance.h"
#include "fixedpoint/simd.h"
#include "pipeline/analysis.h"
#include "fixedpoint/fixedpoint_kernels.h"
#include "pipeline/frame_kernels.h"
#include "pipeline/synthesis.h"
#include "kernel_versions.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

using namespace tovra::pipeline;

// De-normalisation exponents: flooring right shifts up to and past 31,
// saturating left shifts up to the 16-bit count -32768.
const int16_t kExponents[] = {-32768, -40, -17, -16, -15, -3, -1, 0, 1, 2, 15, 16, 31, 32, 40, 32767};

#if defined(ANR_SIMD_ANY)

constexpr int32_t kGuard = 9;  // marked elements after every output
constexpr int16_t kMark16 = 0x5A5A;
constexpr int32_t kMark32 = 0x5A5A5A5A;

// Every length the engine gives these kernels (frame 80 / 160, window 160 /
// 320, transform 256 / 512 complex, 1024 parts) and some that end in tails.
const int32_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 80,
                            160, 161, 256, 320, 327, 512, 1024};

enum class Fill { Random, Small, Min, Max, Alternating, Zero, AlternatingSigns, Spike };
const Fill kFills[] = {Fill::Random, Fill::Small, Fill::Min, Fill::Max, Fill::Alternating,
                       Fill::Zero, Fill::AlternatingSigns, Fill::Spike};

const char *name(Fill f) {
    switch (f) {
        case Fill::Random: return "random";
        case Fill::Small: return "small";
        case Fill::Min: return "min";
        case Fill::Max: return "max";
        case Fill::Alternating: return "alternating min/max";
        case Fill::Zero: return "zero";
        case Fill::AlternatingSigns: return "alternating signs";
        default: return "spike";
    }
}

// count values of type T, plus kGuard marked ones after them.
template <typename T>
std::vector<T> make(Fill f, int32_t count, anr_test::Rng &rng) {
    using L = std::numeric_limits<T>;
    std::vector<T> v(static_cast<size_t>(count) + kGuard, sizeof(T) == 2 ? T(kMark16) : T(kMark32));
    const auto random = [&] { return static_cast<T>(rng.next32()); };
    const size_t spike = count > 0 ? static_cast<size_t>(rng.range(0, count - 1)) : 0;
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        switch (f) {
            case Fill::Random: v[i] = random(); break;
            case Fill::Small:
                v[i] = static_cast<T>(random() >> rng.range(0, 8 * sizeof(T) - 1));
                break;
            case Fill::Min: v[i] = L::min(); break;
            case Fill::Max: v[i] = L::max(); break;
            case Fill::Alternating: v[i] = i % 2 ? L::max() : L::min(); break;
            case Fill::Zero: v[i] = 0; break;
            case Fill::AlternatingSigns: {
                const T m = static_cast<T>(random() & L::max());
                v[i] = static_cast<T>(i % 2 ? -m : m);
                break;
            }
            default: v[i] = i == spike ? L::min() : static_cast<T>(random() >> 20); break;
        }
    }
    return v;
}

// Plain and vector outputs equal element for element, the markers intact.
template <typename T>
void expectSame(const std::vector<T> &plain, const std::vector<T> &vec, int32_t used,
                const std::string &what) {
    ASSERT_EQ(plain.size(), vec.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(vec[i], plain[i]) << what << ": element " << i;
        if (i >= static_cast<size_t>(used)) {
            ASSERT_EQ(vec[i], sizeof(T) == 2 ? T(kMark16) : T(kMark32)) << what << ": overrun at " << i;
        }
    }
}

std::string label(const char *kernel, Fill f, int32_t n, uint64_t seed, const std::string &extra = {}) {
    return std::string(kernel) + " fill " + name(f) + " length " + std::to_string(n) + " seed " +
           std::to_string(seed) + extra;
}

// Every version of a kernel (tests/support/kernel_versions.h).
#define KERNEL_VERSIONS(name) tovra::pipeline::test::name##Versions()

// Peak widths of whole blocks and of real parts: vector versions keep an OR
// (SSE2) or a saturating maximum (NEON) where the plain loop keeps a maximum.
TEST(FrameKernels, PeakWidth) {
    const uint64_t seed = 0xA11CE;
    anr_test::Rng rng(seed);
    for (const Fill f : kFills)
        for (const int32_t n : kLengths) {
            const std::vector<int32_t> x = make<int32_t>(f, 2 * n, rng);
            EXPECT_EQ(peakWidth(x.data(), n), peakWidthPlain(x.data(), n))
                << label("all", f, n, seed);
            EXPECT_EQ(peakWidthReal(x.data(), n), peakWidthRealPlain(x.data(), n))
                << label("real", f, n, seed);
        }
    // Exact powers of two of both signs and -2^31 alone decide the width.
    for (const int32_t peak : {1, -1, 2, -2, 1 << 20, -(1 << 20), (1 << 20) - 1, -(1 << 20) + 1,
                               1 << 30, -(1 << 30), std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min()})
        for (const int32_t n : {5, 16, 17, 512}) {
            std::vector<int32_t> x(2 * static_cast<size_t>(n), 0);
            x[2 * static_cast<size_t>(n) - 2] = peak;  // the last real part: a tail lane
            x[3] = std::numeric_limits<int32_t>::min();  // an imaginary part: ignored by the real scan
            EXPECT_EQ(peakWidth(x.data(), n), peakWidthPlain(x.data(), n)) << peak << " " << n;
            EXPECT_EQ(peakWidthReal(x.data(), n), peakWidthRealPlain(x.data(), n))
                << peak << " " << n;
            EXPECT_EQ(peakWidthRealPlain(x.data(), n), widthOf(peak == INT32_MIN ? INT32_MAX : std::abs(peak)));
        }
}

// A lone peak in a block of small values decides the whole-block width
// wherever it lies: in the 32-value turns, in the 4-value ones after them,
// or in the scalar tail.
TEST(FrameKernels, PeakWidthOfALonePeakAtEveryPlace) {
    for (const int32_t peak : {1 << 20, -(1 << 20), (1 << 20) + 1, -(1 << 20) - 1,
                               std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min()})
        for (const int32_t count : {39, 63, 1024})
            for (int32_t at = 0; at < count; ++at) {
                std::vector<int32_t> x(static_cast<size_t>(count), 0);
                for (int32_t k = 0; k < count; ++k) x[k] = (k % 5) - 2;
                x[at] = peak;
                ASSERT_EQ(peakWidth(x.data(), count), peakWidthPlain(x.data(), count))
                    << "peak " << peak << " count " << count << " at " << at;
            }
}

// Every version of the peak scan, whichever one this processor's library
// took.
TEST(FrameKernels, PeakWidthEveryVersion) {
    const auto versions = KERNEL_VERSIONS(peakWidth);
    const uint64_t seed = 0xA11CF;
    anr_test::Rng rng(seed);
    for (const auto &[vname, version] : versions) {
        for (const Fill f : kFills)
            for (const int32_t n : kLengths) {
                const std::vector<int32_t> x = make<int32_t>(f, 2 * n, rng);
                EXPECT_EQ(version(x.data(), 2 * n), peakWidthPlain(x.data(), 2 * n)) << vname << " " << label("all", f, n, seed);
            }
        for (const int32_t peak : {1 << 20, -(1 << 20), std::numeric_limits<int32_t>::min()})
            for (const int32_t count : {39, 1024})
                for (int32_t at = 0; at < count; ++at) {
                    std::vector<int32_t> x(static_cast<size_t>(count), 0);
                    for (int32_t k = 0; k < count; ++k) x[k] = (k % 5) - 2;
                    x[at] = peak;
                    ASSERT_EQ(version(x.data(), count), peakWidthPlain(x.data(), count))
                        << vname << " peak " << peak << " count " << count << " at " << at;
                }
    }
}

// Block rescaling of whole blocks and of real parts, for every shift the
// wrappers can produce and beyond the 31-bit clamp of the right shift.
TEST(FrameKernels, Rescale) {
    const uint64_t seed = 0xB10C;
    anr_test::Rng rng(seed);
    for (const int32_t s : {-40, -32, -31, -16, -9, -8, -1, 0, 1, 8, 9, 13, 22, 31})
        for (const Fill f : kFills)
            for (const int32_t n : kLengths) {
                const std::string extra = " shift " + std::to_string(s);
                const std::vector<int32_t> block = make<int32_t>(f, n, rng);
                std::vector<int32_t> p = block, v = block;
                scaleBlockPlain(p.data(), n, s);
                for (const auto &[vname, version] : KERNEL_VERSIONS(scaleBlock)) {
                    v = block;
                    version(v.data(), n, s);
                    expectSame(p, v, n, label("block", f, n, seed, extra) + " " + vname);
                }
                const std::vector<int32_t> parts = make<int32_t>(f, 2 * n, rng);
                p = parts;
                v = parts;
                scaleRealPlain(p.data(), n, s);
                scaleReal(v.data(), n, s);
                expectSame(p, v, 2 * n, label("real", f, n, seed, extra));
            }
}

// Analysis window, compact (with the peak width of the products) and
// interleaved with zero imaginary parts: doubled Q15 products with their
// one saturating case, -32768 * -32768.
TEST(FrameKernels, AnalysisWindow) {
    const uint64_t seed = 0xC0FFEE;
    anr_test::Rng rng(seed);
    for (const Fill fs : kFills)
        for (const Fill fw : {Fill::Random, Fill::Min, Fill::Max, Fill::Alternating, Fill::Spike})
            for (const int32_t n : kLengths) {
                const std::vector<int16_t> s = make<int16_t>(fs, n, rng), w = make<int16_t>(fw, n, rng);
                const std::string what =
                    label("window", fs, n, seed, std::string(" window fill ") + name(fw));
                std::vector<int32_t> p(static_cast<size_t>(n) + kGuard, kMark32);
                const int32_t width = windowProductsPlain(s.data(), w.data(), n, p.data());
                for (const auto &[vname, version] : KERNEL_VERSIONS(windowProducts)) {
                    std::vector<int32_t> v(static_cast<size_t>(n) + kGuard, kMark32);
                    EXPECT_EQ(version(s.data(), w.data(), n, v.data()), width) << what << " " << vname;
                    expectSame(p, v, n, "compact " + what + " " + vname);
                }
                std::vector<int32_t> pc(2 * static_cast<size_t>(n) + kGuard, kMark32), vc = pc;
                windowComplexPlain(s.data(), w.data(), n, pc.data());
                windowComplex(s.data(), w.data(), n, vc.data());
                expectSame(pc, vc, 2 * n, "interleaved " + what);
            }
}

// Real values laid out as complex ones with a block shift, for every shift
// the forward wrapper can produce and beyond the 31-bit clamp.
TEST(FrameKernels, InterleaveScaled) {
    const uint64_t seed = 0x1E4F;
    anr_test::Rng rng(seed);
    for (const int32_t s : {-40, -32, -31, -9, -8, -1, 0, 1, 7, 13, 22, 31})
        for (const Fill f : kFills)
            for (const int32_t n : kLengths) {
                const std::vector<int32_t> re = make<int32_t>(f, n, rng);
                std::vector<int32_t> p(2 * static_cast<size_t>(n) + kGuard, kMark32);
                interleaveScaledPlain(re.data(), n, s, p.data());
                for (const auto &[vname, version] : KERNEL_VERSIONS(interleaveScaled)) {
                    std::vector<int32_t> v(2 * static_cast<size_t>(n) + kGuard, kMark32);
                    version(re.data(), n, s, v.data());
                    expectSame(p, v, 2 * n,
                               label("interleave", f, n, seed, " shift " + std::to_string(s)) + " " + vname);
                }
            }
}

// The high-pass filter's feed-forward sum with the engine's taps and with
// extreme ones (defined modulo 2^32), from random and extreme histories.
TEST(FrameKernels, HighPassFeedForward) {
    const uint64_t seed = 0xF17;
    anr_test::Rng rng(seed);
    const int16_t taps[][3] = {{1980, -3962, 1980}, {2014, -4028, 2014}, {-32768, -32768, -32768},
                               {32767, -32768, 32767}, {0, 0, 1}};
    const int16_t hists[][2] = {{0, 0}, {-32768, 32767}, {32767, -32768}, {-32768, -32768}};
    for (const auto &b : taps)
        for (const auto &h : hists)
            for (const Fill f : kFills)
                for (const int32_t n : kLengths) {
                    if (n > 320) continue;  // a frame is at most 160 samples
                    const std::vector<int16_t> x = make<int16_t>(f, n, rng);
                    std::vector<int32_t> p(static_cast<size_t>(n) + kGuard, kMark32);
                    highPassFirPlain(x.data(), n, h, b, p.data());
                    for (const auto &[vname, version] : KERNEL_VERSIONS(highPassFir)) {
                        std::vector<int32_t> v(static_cast<size_t>(n) + kGuard, kMark32);
                        version(x.data(), n, h, b, v.data());
                        expectSame(p, v, n,
                                   label("feed-forward", f, n, seed,
                                         " taps " + std::to_string(b[0]) + " hist " + std::to_string(h[0])) +
                                       " " + vname);
                    }
                }
}

// Output rounding of the filter: every saturation boundary of the doubled
// and rounded accumulator, then random and extreme blocks.
TEST(FrameKernels, RoundDoubled) {
    const uint64_t seed = 0x20D;
    anr_test::Rng rng(seed);
    std::vector<int32_t> edges;
    for (const int64_t c : {0ll, 1073741824ll, -1073741824ll, 1073725440ll, -1073741824ll - 16384,
                            16384ll, -16384ll, 32768ll, -32768ll, 2147483647ll, -2147483648ll})
        for (int64_t d = -3; d <= 3; ++d)
            if (c + d >= INT32_MIN && c + d <= INT32_MAX) edges.push_back(static_cast<int32_t>(c + d));
    const int32_t ne = static_cast<int32_t>(edges.size());
    edges.resize(edges.size() + kGuard, kMark32);
    std::vector<int16_t> p(static_cast<size_t>(ne) + kGuard, kMark16), v = p;
    roundDoubledPlain(edges.data(), ne, p.data());
    roundDoubled(edges.data(), ne, v.data());
    expectSame(p, v, ne, "boundaries");
    for (const Fill f : kFills)
        for (const int32_t n : kLengths) {
            const std::vector<int32_t> y = make<int32_t>(f, n, rng);
            std::vector<int16_t> po(static_cast<size_t>(n) + kGuard, kMark16), vo = po;
            roundDoubledPlain(y.data(), n, po.data());
            roundDoubled(y.data(), n, vo.data());
            expectSame(po, vo, n, label("round", f, n, seed));
        }
}

// De-normalisation by every kind of exponent: flooring right shifts up to
// and past 31, saturating left shifts up to the 16-bit count -32768.
TEST(FrameKernels, Denormalise) {
    const uint64_t seed = 0xDE70;
    anr_test::Rng rng(seed);
    for (const int16_t e : kExponents)
        for (const Fill f : kFills)
            for (const int32_t n : kLengths) {
                const std::vector<int32_t> x = make<int32_t>(f, 2 * n, rng);
                std::vector<int16_t> p(static_cast<size_t>(n) + kGuard, kMark16), v = p;
                denormalisePlain(x.data(), e, n, p.data());
                denormalise(x.data(), e, n, v.data());
                expectSame(p, v, n, label("denormalise", f, n, seed, " e " + std::to_string(e)));
            }
}

// Synthesis window (including -32768 * -32768, which wraps) and overlap-add
// (saturating sums, the second half kept) at the engine's offset and others.
TEST(FrameKernels, WindowPostAndOverlapAdd) {
    const uint64_t seed = 0x5A1;
    anr_test::Rng rng(seed);
    for (const Fill fa : kFills)
        for (const Fill fb : {Fill::Random, Fill::Min, Fill::Max, Fill::Alternating, Fill::Small})
            for (const int32_t n : kLengths) {
                const std::string what = label("synthesis", fa, n, seed, std::string(" with ") + name(fb));
                const std::vector<int16_t> a = make<int16_t>(fa, n, rng), w = make<int16_t>(fb, n, rng);
                std::vector<int16_t> p(static_cast<size_t>(n) + kGuard, kMark16), v = p;
                windowPostPlain(a.data(), w.data(), n, p.data());
                windowPost(a.data(), w.data(), n, v.data());
                expectSame(p, v, n, "window post " + what);

                for (const int32_t offset : {n, 0, 3}) {
                    const std::vector<int16_t> frame = make<int16_t>(fa, n + offset, rng);
                    const std::vector<int16_t> overlap = make<int16_t>(fb, n, rng);
                    std::vector<int16_t> po(static_cast<size_t>(n) + kGuard, kMark16), vo = po;
                    std::vector<int16_t> pl = overlap, vl = overlap;
                    overlapAddPlain(pl.data(), frame.data(), offset, n, po.data());
                    overlapAdd(vl.data(), frame.data(), offset, n, vo.data());
                    const std::string o = what + " offset " + std::to_string(offset);
                    expectSame(po, vo, n, "overlap-add output " + o);
                    expectSame(pl, vl, n, "overlap-add memory " + o);
                }
            }
}

// De-normalisation, synthesis window and overlap-add in one pass, at the
// engine's half windows and at lengths that end in the tails.
TEST(FrameKernels, Synthesise) {
    const uint64_t seed = 0x5E7;
    anr_test::Rng rng(seed);
    for (const int16_t e : kExponents)
        for (const Fill f : kFills)
            for (const Fill fw : {Fill::Random, Fill::Min, Fill::Max})
                for (const int32_t half : kLengths) {
                    if (half > 512) continue;
                    const std::vector<int32_t> tb = make<int32_t>(f, 4 * half, rng);
                    const std::vector<int16_t> w = make<int16_t>(fw, 2 * half, rng);
                    const std::vector<int16_t> overlap = make<int16_t>(Fill::Random, half, rng);
                    std::vector<int16_t> po(static_cast<size_t>(half) + kGuard, kMark16);
                    std::vector<int16_t> pl = overlap;
                    synthesisePlain(tb.data(), e, w.data(), half, pl.data(), po.data());
                    const std::string what = label("synthesise", f, half, seed,
                                                   " e " + std::to_string(e) + " window " + name(fw));
                    for (const auto &[vname, version] : KERNEL_VERSIONS(synthesise)) {
                        std::vector<int16_t> vo(static_cast<size_t>(half) + kGuard, kMark16);
                        std::vector<int16_t> vl = overlap;
                        version(tb.data(), e, w.data(), half, vl.data(), vo.data());
                        expectSame(po, vo, half, "output " + what + " " + vname);
                        expectSame(pl, vl, half, "overlap " + what + " " + vname);
                    }
                }
}

// The exported fills and the minimum (x[0] always takes part).
TEST(FrameKernels, FillsAndMinimum) {
    const uint64_t seed = 0xF111;
    anr_test::Rng rng(seed);
    for (const int32_t n : kLengths) {
        for (const int16_t value : {int16_t{0}, int16_t{-32768}, int16_t{12345}}) {
            std::vector<int16_t> p(static_cast<size_t>(n) + kGuard, kMark16), v = p;
            tovra::fx::setInt16Plain(p.data(), n, value);
            tovra::fx::setInt16(v.data(), n, value);
            expectSame(p, v, n, "fill16 length " + std::to_string(n));
        }
        for (const int32_t value : {0, INT32_MIN, -987654321}) {
            std::vector<int32_t> p(static_cast<size_t>(n) + kGuard, kMark32), v = p;
            tovra::fx::setInt32Plain(p.data(), n, value);
            tovra::fx::setInt32(v.data(), n, value);
            expectSame(p, v, n, "fill32 length " + std::to_string(n));
        }
        for (const Fill f : kFills) {
            std::vector<int32_t> x = make<int32_t>(f, n > 0 ? n : 1, rng);
            EXPECT_EQ(tovra::fx::minInt32(x.data(), n), tovra::fx::minInt32Plain(x.data(), n))
                << label("minimum", f, n, seed);
            if (n > 1) {
                x[static_cast<size_t>(n) - 1] = INT32_MIN;  // the minimum in the last lane
                EXPECT_EQ(tovra::fx::minInt32(x.data(), n), INT32_MIN) << n;
            }
        }
    }
    for (const int32_t n : {-5, -1, 0}) {  // a count of zero or less reads x[0] alone
        const int32_t x[2] = {7, -7};
        EXPECT_EQ(tovra::fx::minInt32(x, n), 7);
        std::vector<int32_t> d(kGuard, kMark32);
        tovra::fx::setInt32(d.data(), n, 1);
        expectSame(std::vector<int32_t>(kGuard, kMark32), d, 0, "fill of " + std::to_string(n));
    }
}

#else

TEST(FrameKernels, PlainBuild) { GTEST_SKIP() << "built without vector paths"; }

#endif

// The driver's analysis (the peak found while the window writes, the
// rescaling done while the products are laid out) against the exported
// pre-processing and forward wrapper on a second instance: the same
// rescaled input, spectrum, fftScale, exponent and state, for silent, quiet,
// random and full-scale frames (peaks of width 0 to 31).
TEST(FusedAnalysis, EqualsPreProcessThenForwardWrapper) {
    const uint64_t seed = 0xF05ED;
    anr_test::Rng rng(seed);
    for (const uint8_t rate : {0, 1})
        for (const uint8_t hpf : {0, 1}) {
            anr_test::EngineInstance fused(rate, hpf), staged(rate, hpf);
            Tovra_ANR_State *a = fused.state(), *b = staged.state();
            const int32_t n = a->frameLen, fftLen = a->fftLen;
            alignas(32) static int32_t tbA[2 * TOVRA_ANR_MAX_FFT], tbB[2 * TOVRA_ANR_MAX_FFT];
            alignas(32) static int32_t spA[2 * TOVRA_ANR_MAX_FFT], spB[2 * TOVRA_ANR_MAX_FFT];
            std::vector<int16_t> frame(static_cast<size_t>(n));
            for (int f = 0; f < 60; ++f) {
                for (int32_t i = 0; i < n; ++i) {
                    switch (f % 5) {
                        case 0: frame[i] = 0; break;
                        case 1: frame[i] = static_cast<int16_t>(rng.range(-2, 2)); break;
                        case 2: frame[i] = static_cast<int16_t>(rng.next32()); break;
                        case 3: frame[i] = (i / 5) % 2 ? INT16_MAX : INT16_MIN; break;
                        default: frame[i] = INT16_MIN; break;
                    }
                }
                // Both buffers dirty, as the driver's reused stack is.
                std::fill_n(tbA, 2 * TOVRA_ANR_MAX_FFT, -12345);
                std::fill_n(tbB, 2 * TOVRA_ANR_MAX_FFT, 777);
                int16_t scaleA = 0, scaleB = 0;
                std::vector<int32_t> products(2 * TOVRA_ANR_MAX_FRAME, -1);
                const int32_t width = windowedFrame(a, frame.data(), products.data());
                const int32_t expA = forwardFromProducts(static_cast<int16_t>(fftLen), products.data(),
                                                         a->winLen, width, tbA, spA, a->fftSpec, &scaleA);
                Tovra_ipcANR_PreProcess(b, frame.data(), tbB);
                const int32_t expB =
                    Tovra_ipcANR_FFT(static_cast<int16_t>(fftLen), tbB, spB, b->fftSpec, &scaleB);
                SCOPED_TRACE(testing::Message() << "rate " << int(rate) << " hpf " << int(hpf)
                                                << " frame " << f << " seed " << seed);
                ASSERT_EQ(expA, expB);
                ASSERT_EQ(scaleA, scaleB);
                ASSERT_TRUE(std::equal(tbA, tbA + 2 * fftLen, tbB));
                ASSERT_TRUE(std::equal(spA, spA + 2 * fftLen, spB));
                ASSERT_EQ(std::memcmp(a, b, sizeof(Tovra_ANR_State)), 0);
            }
        }
}

// The driver's one-pass synthesis against de-normalisation, the exported
// synthesis window and overlap-add in turn, over consecutive frames that
// share the overlap memory, at both window lengths and every kind of exponent.
TEST(FusedSynthesis, EqualsTheThreeStages) {
    const uint64_t seed = 0x3A9;
    anr_test::Rng rng(seed);
    for (const uint8_t rate : {0, 1}) {
        anr_test::EngineInstance inst(rate, 1);
        const Tovra_ANR_State *st = inst.state();
        const int32_t half = st->frameLen, winLen = st->winLen;
        ASSERT_EQ(winLen, 2 * half);
        std::vector<int16_t> fusedOverlap(static_cast<size_t>(half), 0), stagedOverlap = fusedOverlap;
        std::vector<int32_t> tb(2 * static_cast<size_t>(winLen));
        for (int f = 0; f < 64; ++f) {
            const int16_t e = kExponents[f % std::size(kExponents)];
            for (auto &x : tb) x = static_cast<int32_t>(rng.next32()) >> rng.range(0, 31);
            std::vector<int16_t> fused(static_cast<size_t>(half)), staged(fused.size());
            std::vector<int16_t> timeFrame(static_cast<size_t>(winLen)), synthFrame(timeFrame.size());
            synthesise(tb.data(), e, st->fftWindow, half, fusedOverlap.data(), fused.data());
            denormalise(tb.data(), e, winLen, timeFrame.data());
            Tovra_ipcANR_WindowPost(timeFrame.data(), st->fftWindow, winLen, synthFrame.data());
            Tovra_ipcANR_FrameOverLap(stagedOverlap.data(), synthFrame.data(), half, half, staged.data());
            SCOPED_TRACE(testing::Message() << "rate " << int(rate) << " frame " << f << " e " << e
                                            << " seed " << seed);
            ASSERT_EQ(fused, staged);
            ASSERT_EQ(fusedOverlap, stagedOverlap);
        }
    }
}

}  // namespace
