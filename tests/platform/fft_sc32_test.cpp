// SPDX-License-Identifier: BSD-3-Clause
// Tests of the platform's fixed-point FFT: accuracy against a double-precision
// DFT on random and speech-like inputs, the round trip, transforms whose
// result is known exactly, saturation without headroom, the twiddle table,
// and the calling contract (argument checks, which bytes are written).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fft_twiddles.h"
#include "test_support.h"
#include "vesk_common/vesk_common.h"

namespace {

constexpr int32_t kMaxN = 512;
constexpr double kTwoPi = 6.283185307179586476925;

// The caller's memory as the engine lays it out: an 8-byte aligned area and
// 32-byte aligned data.
struct FftBuffers {
    alignas(32) std::array<int32_t, 2 * kMaxN> src{};
    alignas(32) std::array<int32_t, 2 * kMaxN> dst{};
    alignas(8) std::array<unsigned char, VESK_FFT_SPEC_BYTES> area{};
};

enum class Dir { kForward, kInverse };

int32_t runFft(Dir dir, const int32_t* src, int32_t* dst, const void* area) {
    return dir == Dir::kForward ? Tovra_FFTFwd_CToC_SC32_Sfs(src, dst, area, 0)
                                : Tovra_FFTInv_CToC_SC32_Sfs(src, dst, area, 0);
}

// Double-precision DFT of n interleaved complex values: X[k] = sum x[j]
// exp(-+2 pi i jk/n), the inverse including 1/n. The exponent is reduced
// to jk mod n exactly before the table look-up.
std::vector<double> dft(const int32_t* x, int32_t n, Dir dir) {
    std::vector<double> c(static_cast<size_t>(n)), s(static_cast<size_t>(n));
    for (int32_t m = 0; m < n; ++m) {
        c[static_cast<size_t>(m)] = std::cos(kTwoPi * m / n);
        s[static_cast<size_t>(m)] = std::sin(kTwoPi * m / n);
    }
    const double sign = dir == Dir::kForward ? -1.0 : 1.0;
    const double scale = dir == Dir::kForward ? 1.0 : 1.0 / n;
    std::vector<double> out(2 * static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        double re = 0.0, im = 0.0;
        for (int32_t j = 0; j < n; ++j) {
            const size_t m = static_cast<size_t>((int64_t{j} * k) % n);
            const double xr = x[2 * j], xi = x[2 * j + 1];
            const double wr = c[m], wi = sign * s[m];
            re += xr * wr - xi * wi;
            im += xr * wi + xi * wr;
        }
        out[2 * static_cast<size_t>(k)] = re * scale;
        out[2 * static_cast<size_t>(k) + 1] = im * scale;
    }
    return out;
}

// Error of fixed-point results against a double reference, per real or
// imaginary component, in LSB.
struct ErrorStats {
    double maxLsb = 0.0;
    double sumSq = 0.0;
    size_t count = 0;

    void add(const int32_t* got, const std::vector<double>& want) {
        for (size_t i = 0; i < want.size(); ++i) {
            const double e = std::fabs(static_cast<double>(got[i]) - want[i]);
            maxLsb = std::max(maxLsb, e);
            sumSq += e * e;
            ++count;
        }
    }
    [[nodiscard]] double rmsLsb() const { return count == 0 ? 0.0 : std::sqrt(sumSq / count); }
};

// Largest magnitude below 2^(31 - bits): `bits` bits of headroom.
int32_t headroomLimit(int32_t bits) { return static_cast<int32_t>((int64_t{1} << (31 - bits)) - 1); }

// Random complex values, each component uniform in [-limit, limit].
void fillRandom(anr_test::Rng& rng, int32_t* x, int32_t n, int32_t limit) {
    for (int32_t i = 0; i < 2 * n; ++i) x[i] = static_cast<int32_t>(rng.range(-limit, limit));
}

// A real speech-like analysis block as the engine builds it: two frames
// (160 of 256 or 320 of 512 samples) of a voiced sound (fundamental 100 to
// 250 Hz at 16 kHz, eight harmonics with amplitude 1/h and random phases)
// plus white noise, sine-windowed and zero-padded, imaginary parts zero.
// The largest real part is scaled to 2^(31 - order) - 1: exactly `order`
// bits of headroom.
void fillSpeech(anr_test::Rng& rng, int32_t* x, int32_t order) {
    const int32_t n = int32_t{1} << order;
    const int32_t len = n / 8 * 5;
    const double f0 = (100.0 + 150.0 * rng.uniform()) / 16000.0;  // cycles per sample
    std::vector<double> v(static_cast<size_t>(len));
    for (int32_t h = 1; h <= 8; ++h) {
        const double amp = 1.0 / h;
        const double phase = kTwoPi * rng.uniform();
        for (int32_t t = 0; t < len; ++t) {
            v[static_cast<size_t>(t)] += amp * std::sin(kTwoPi * f0 * h * t + phase);
        }
    }
    double peak = 0.0;
    for (int32_t t = 0; t < len; ++t) {
        double& s = v[static_cast<size_t>(t)];
        s = (s + 0.1 * rng.gauss()) * std::sin(kTwoPi * 0.5 * (t + 0.5) / len);
        peak = std::max(peak, std::fabs(s));
    }
    const double limit = headroomLimit(order);
    std::fill(x, x + 2 * n, 0);
    for (int32_t t = 0; t < len; ++t) {
        const double r = std::nearbyint(v[static_cast<size_t>(t)] * (limit / peak));
        x[2 * t] = static_cast<int32_t>(std::clamp(r, -limit, limit));
    }
}

// A spectrum like the one the engine inverts: the DFT of a speech-like
// block, scaled so that the largest component has exactly `order` bits of
// headroom. Rounding half away from zero keeps it exactly Hermitian.
void fillSpeechSpectrum(anr_test::Rng& rng, int32_t* x, int32_t order) {
    const int32_t n = int32_t{1} << order;
    std::array<int32_t, 2 * kMaxN> block{};
    fillSpeech(rng, block.data(), order);
    const std::vector<double> spectrum = dft(block.data(), n, Dir::kForward);
    double peak = 0.0;
    for (double c : spectrum) peak = std::max(peak, std::fabs(c));
    const double limit = headroomLimit(order);
    for (int32_t i = 0; i < 2 * n; ++i) {
        const double r = std::round(spectrum[static_cast<size_t>(i)] * (limit / peak));
        x[i] = static_cast<int32_t>(std::clamp(r, -limit, limit));
    }
}

// ---------------------------------------------------------------------------
// Accuracy against the double-precision DFT.

enum class Input { kRandom, kSpeech };

struct AccuracyCase {
    const char* name;
    int32_t order;
    Dir dir;
    Input input;
    double maxBound;  // LSB, measured maximum plus about 25 %
    double rmsBound;  // LSB
};

// Measured over 32 blocks each (seed 0x5EED0000 + order), the same on
// x86-64 and aarch64:
//   forward, random:  N=256 max 5.07 rms 1.02;  N=512 max 4.34 rms 0.81
//   forward, speech:  N=256 max 4.26 rms 0.99;  N=512 max 4.31 rms 0.99
//   inverse, random:  N=256 max 0.52 rms 0.29;  N=512 max 0.51 rms 0.29
//   inverse, speech:  N=256 max 0.52 rms 0.16;  N=512 max 0.51 rms 0.16
// The random input is complex (the full-length path), the speech input
// real (the half-length path with its split step). The forward error is
// the rounding of the twiddle products in the later passes and of the
// shifts that take back the head start (the first pass rounds at 1/16 of
// the output unit); the inverse's is its final division by N (0.5 LSB)
// plus that error shrunk by N. Bounds: about 25 % above.
constexpr AccuracyCase kAccuracyCases[] = {
    {"Forward256Random", 8, Dir::kForward, Input::kRandom, 6.4, 1.28},
    {"Forward512Random", 9, Dir::kForward, Input::kRandom, 5.5, 1.02},
    {"Forward256Speech", 8, Dir::kForward, Input::kSpeech, 5.4, 1.24},
    {"Forward512Speech", 9, Dir::kForward, Input::kSpeech, 5.4, 1.24},
    {"Inverse256Random", 8, Dir::kInverse, Input::kRandom, 0.65, 0.36},
    {"Inverse512Random", 9, Dir::kInverse, Input::kRandom, 0.65, 0.36},
    {"Inverse256Speech", 8, Dir::kInverse, Input::kSpeech, 0.65, 0.2},
    {"Inverse512Speech", 9, Dir::kInverse, Input::kSpeech, 0.65, 0.2},
};

void PrintTo(const AccuracyCase& c, std::ostream* os) { *os << c.name; }

class FftAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(FftAccuracy, WithinMeasuredBoundsOfDoubleDft) {
    const AccuracyCase& c = GetParam();
    const int32_t n = int32_t{1} << c.order;
    const uint64_t seed = 0x5EED0000u + static_cast<uint64_t>(c.order);
    anr_test::Rng rng(seed);
    FftBuffers b;
    ASSERT_EQ(Tovra_FFTInit_C_SC32(b.area.data(), c.order), 0);

    ErrorStats stats;
    for (int block = 0; block < 32; ++block) {
        if (c.input == Input::kRandom) {
            fillRandom(rng, b.src.data(), n, headroomLimit(c.order));
        } else if (c.dir == Dir::kForward) {
            fillSpeech(rng, b.src.data(), c.order);
        } else {
            fillSpeechSpectrum(rng, b.src.data(), c.order);
        }
        ASSERT_EQ(runFft(c.dir, b.src.data(), b.dst.data(), b.area.data()), 0);
        stats.add(b.dst.data(), dft(b.src.data(), n, c.dir));
    }

    std::printf("%s: max %.2f LSB, rms %.2f LSB (seed 0x%llx)\n", c.name, stats.maxLsb,
                stats.rmsLsb(), static_cast<unsigned long long>(seed));
    RecordProperty("max_lsb", std::to_string(stats.maxLsb));
    RecordProperty("rms_lsb", std::to_string(stats.rmsLsb()));
    EXPECT_LE(stats.maxLsb, c.maxBound) << "seed 0x" << std::hex << seed;
    EXPECT_LE(stats.rmsLsb(), c.rmsBound) << "seed 0x" << std::hex << seed;
}

std::string accuracyName(const ::testing::TestParamInfo<AccuracyCase>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(Sizes, FftAccuracy, ::testing::ValuesIn(kAccuracyCases), accuracyName);

// Every supported order, including the short ones that take their own
// paths (orders 1 and 2 end after the first pass; real input below order 5
// takes the full-length path), against the DFT, with complex and with real
// input. The bounds are those of the largest error of all orders.
TEST(FftOrders, EveryOrderMatchesDoubleDft) {
    for (int32_t order = 1; order <= 9; ++order) {
        const int32_t n = int32_t{1} << order;
        const uint64_t seed = 0x0DE20000u + static_cast<uint64_t>(order);
        anr_test::Rng rng(seed);
        FftBuffers b;
        ASSERT_EQ(Tovra_FFTInit_C_SC32(b.area.data(), order), 0) << "order " << order;
        for (Dir dir : {Dir::kForward, Dir::kInverse}) {
            for (bool real : {false, true}) {
                ErrorStats stats;
                for (int block = 0; block < 8; ++block) {
                    fillRandom(rng, b.src.data(), n, headroomLimit(order));
                    if (real) {
                        for (int32_t k = 0; k < n; ++k) b.src[2 * static_cast<size_t>(k) + 1] = 0;
                    }
                    ASSERT_EQ(runFft(dir, b.src.data(), b.dst.data(), b.area.data()), 0);
                    stats.add(b.dst.data(), dft(b.src.data(), n, dir));
                }
                const double bound = dir == Dir::kForward ? 6.7 : 0.65;
                EXPECT_LE(stats.maxLsb, bound) << "order " << order << (dir == Dir::kForward ? " forward" : " inverse")
                                               << (real ? " real" : " complex") << ", seed 0x" << std::hex << seed;
            }
        }
    }
}

// inverse(forward(x)) = x. With 2 * order bits of headroom in x the
// spectrum keeps the `order` bits the inverse needs; the forward error
// (up to about 14 LSB) shrinks by N in the inverse, leaving its final
// rounding: measured at most 1 LSB (at N = 64, 256 and 512; exact for the
// other sizes).
TEST(FftRoundTrip, InverseOfForwardRestoresInput) {
    for (int32_t order = 1; order <= 9; ++order) {
        const int32_t n = int32_t{1} << order;
        const uint64_t seed = 0x77770000u + static_cast<uint64_t>(order);
        anr_test::Rng rng(seed);
        FftBuffers b;
        alignas(32) std::array<int32_t, 2 * kMaxN> back{};
        ASSERT_EQ(Tovra_FFTInit_C_SC32(b.area.data(), order), 0);
        int32_t worst = 0;
        for (int block = 0; block < 16; ++block) {
            fillRandom(rng, b.src.data(), n, headroomLimit(2 * order));
            ASSERT_EQ(Tovra_FFTFwd_CToC_SC32_Sfs(b.src.data(), b.dst.data(), b.area.data(), 0), 0);
            ASSERT_EQ(Tovra_FFTInv_CToC_SC32_Sfs(b.dst.data(), back.data(), b.area.data(), 0), 0);
            for (size_t i = 0; i < 2 * static_cast<size_t>(n); ++i) {
                worst = std::max(worst, std::abs(back[i] - b.src[i]));
            }
        }
        EXPECT_LE(worst, 1) << "order " << order << ", seed 0x" << std::hex << seed;
    }
}

// FNV-1a 64-bit digest of int32 values as little-endian bytes, continuing from h.
uint64_t digest32(const int32_t* v, size_t count, uint64_t h = 14695981039346656037ull) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t u = static_cast<uint32_t>(v[i]);
        for (int b = 0; b < 32; b += 8) h = (h ^ ((u >> b) & 0xFFu)) * 1099511628211ull;
    }
    return h;
}

// The transforms use integer arithmetic only, so their output is the same
// bit for bit on every architecture: digests of the outputs for fixed,
// integer-generated inputs. A change here means the arithmetic changed.
TEST(FftBitExact, OutputDigestsAreTheSameEverywhere) {
    struct Case {
        int32_t order;
        Dir dir;
        bool real;  // imaginary parts zero: the forward takes its half-length path
        uint64_t digest;
    };
    const Case cases[] = {
        {8, Dir::kForward, false, 0x397d078949119890ull}, {8, Dir::kInverse, false, 0xa55017caf80606c6ull},
        {9, Dir::kForward, false, 0x7cd094d980456770ull}, {9, Dir::kInverse, false, 0x3dee73eac1f73514ull},
        {8, Dir::kForward, true, 0x78c37c5b6bdf69feull},  {9, Dir::kForward, true, 0xd55eaa386484b009ull},
    };
    for (const Case& c : cases) {
        const int32_t n = int32_t{1} << c.order;
        const uint64_t seed = 0xD1650000u + static_cast<uint64_t>(c.order);
        anr_test::Rng rng(seed);
        FftBuffers b;
        ASSERT_EQ(Tovra_FFTInit_C_SC32(b.area.data(), c.order), 0);
        uint64_t h = digest32(nullptr, 0);
        for (int block = 0; block < 4; ++block) {
            fillRandom(rng, b.src.data(), n, headroomLimit(c.order));
            if (c.real) {
                for (int32_t k = 0; k < n; ++k) b.src[2 * static_cast<size_t>(k) + 1] = 0;
            }
            ASSERT_EQ(runFft(c.dir, b.src.data(), b.dst.data(), b.area.data()), 0);
            h = digest32(b.dst.data(), 2 * static_cast<size_t>(n), h);
        }
        EXPECT_EQ(h, c.digest) << "order " << c.order << (c.dir == Dir::kForward ? " forward" : " inverse")
                               << (c.real ? " real" : "") << ", seed 0x" << std::hex << seed << ": digest 0x"
                               << h;
    }
}

// ---------------------------------------------------------------------------
// Transforms with a known result, independent of the DFT reference.

class FftKnown : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        order_ = GetParam();
        n_ = int32_t{1} << order_;
        ASSERT_EQ(Tovra_FFTInit_C_SC32(b_.area.data(), order_), 0);
    }
    [[nodiscard]] int32_t re(int32_t k) const { return b_.dst[2 * static_cast<size_t>(k)]; }
    [[nodiscard]] int32_t im(int32_t k) const { return b_.dst[2 * static_cast<size_t>(k) + 1]; }

    int32_t order_ = 0;
    int32_t n_ = 0;
    FftBuffers b_;
};

// An impulse at 0 reaches every bin through additions only: exact.
TEST_P(FftKnown, ImpulseAtZeroGivesFlatSpectrum) {
    const int32_t a = headroomLimit(order_), c = -(headroomLimit(order_) / 3);
    b_.src.fill(0);
    b_.src[0] = a;
    b_.src[1] = c;
    ASSERT_EQ(Tovra_FFTFwd_CToC_SC32_Sfs(b_.src.data(), b_.dst.data(), b_.area.data(), 0), 0);
    for (int32_t k = 0; k < n_; ++k) {
        ASSERT_EQ(re(k), a) << "bin " << k;
        ASSERT_EQ(im(k), c) << "bin " << k;
    }
}

// A constant sums into bin 0 exactly; every other bin is exactly zero,
// because after the first stage all differences are zero and no product
// has anything to round.
TEST_P(FftKnown, ConstantGivesDcOnly) {
    const int32_t a = headroomLimit(order_), c = headroomLimit(order_) / 2;
    for (int32_t j = 0; j < n_; ++j) {
        b_.src[2 * static_cast<size_t>(j)] = a;
        b_.src[2 * static_cast<size_t>(j) + 1] = c;
    }
    ASSERT_EQ(Tovra_FFTFwd_CToC_SC32_Sfs(b_.src.data(), b_.dst.data(), b_.area.data(), 0), 0);
    EXPECT_EQ(re(0), int64_t{a} * n_);
    EXPECT_EQ(im(0), int64_t{c} * n_);
    for (int32_t k = 1; k < n_; ++k) {
        ASSERT_EQ(re(k), 0) << "bin " << k;
        ASSERT_EQ(im(k), 0) << "bin " << k;
    }
}

// x[j] = A exp(+2 pi i k0 j / N) lands in bin k0 only: this pins the sign
// of the exponent and the natural order of the bins. The input's own
// rounding (at most 0.5 LSB per component) leaks at most N / sqrt(2) LSB
// into any bin.
TEST_P(FftKnown, ComplexExponentialLandsInOneBin) {
    const double amp = headroomLimit(order_);
    for (int32_t k0 : {1, 3, n_ / 4, n_ / 2 + 1, n_ - 1}) {
        for (int32_t j = 0; j < n_; ++j) {
            const double ph = kTwoPi * static_cast<double>((int64_t{k0} * j) % n_) / n_;
            const size_t at = 2 * static_cast<size_t>(j);
            b_.src[at] = static_cast<int32_t>(std::nearbyint(amp * std::cos(ph)));
            b_.src[at + 1] = static_cast<int32_t>(std::nearbyint(amp * std::sin(ph)));
        }
        ASSERT_EQ(Tovra_FFTFwd_CToC_SC32_Sfs(b_.src.data(), b_.dst.data(), b_.area.data(), 0), 0);
        const double leak = n_ / std::sqrt(2.0) + 16.0;
        for (int32_t k = 0; k < n_; ++k) {
            const double wantRe = k == k0 ? amp * n_ : 0.0;
            ASSERT_NEAR(re(k), wantRe, leak) << "k0 " << k0 << " bin " << k;
            ASSERT_NEAR(im(k), 0.0, leak) << "k0 " << k0 << " bin " << k;
        }
    }
}

// The inverse of one bin is the complex exponential A/N exp(+2 pi i k0 j/N).
TEST_P(FftKnown, InverseOfOneBinIsExponential) {
    const int32_t amp = headroomLimit(order_);
    for (int32_t k0 : {1, 5, n_ / 2 - 1, n_ - 1}) {
        b_.src.fill(0);
        b_.src[2 * static_cast<size_t>(k0)] = amp;
        ASSERT_EQ(Tovra_FFTInv_CToC_SC32_Sfs(b_.src.data(), b_.dst.data(), b_.area.data(), 0), 0);
        for (int32_t j = 0; j < n_; ++j) {
            const double ph = kTwoPi * static_cast<double>((int64_t{k0} * j) % n_) / n_;
            ASSERT_NEAR(re(j), amp * std::cos(ph) / n_, 0.6) << "k0 " << k0 << " sample " << j;
            ASSERT_NEAR(im(j), amp * std::sin(ph) / n_, 0.6) << "k0 " << k0 << " sample " << j;
        }
    }
}

// A real input has a conjugate-symmetric spectrum: X[N-k] = conj X[k],
// with X[0] and X[N/2] real. The mirrored bins use conjugate twiddles on
// conjugate data, so they round alike: measured exact; 1 LSB is allowed
// for a product that lands exactly on a rounding tie.
TEST_P(FftKnown, RealInputGivesConjugateSymmetricSpectrum) {
    const uint64_t seed = 0xC0A10000u + static_cast<uint64_t>(order_);
    anr_test::Rng rng(seed);
    int32_t worst = 0;
    for (int block = 0; block < 16; ++block) {
        fillSpeech(rng, b_.src.data(), order_);
        ASSERT_EQ(Tovra_FFTFwd_CToC_SC32_Sfs(b_.src.data(), b_.dst.data(), b_.area.data(), 0), 0);
        worst = std::max({worst, std::abs(im(0)), std::abs(im(n_ / 2))});
        for (int32_t k = 1; k < n_; ++k) {
            worst = std::max({worst, std::abs(re(n_ - k) - re(k)), std::abs(im(n_ - k) + im(k))});
        }
    }
    EXPECT_LE(worst, 1) << "seed 0x" << std::hex << seed;
}

// The two sizes the engine uses.
std::string sizeName(const ::testing::TestParamInfo<int32_t>& p) {
    std::string name = "N";
    name += std::to_string(1 << p.param);
    return name;
}

INSTANTIATE_TEST_SUITE_P(Sizes, FftKnown, ::testing::Values(8, 9), sizeName);

// ---------------------------------------------------------------------------
// Without headroom every pass saturates instead of overflowing (this runs
// under UBSan too): a constant at the int32 limits gives a DC bin clipped
// at the same limit and exactly zero elsewhere, the clip of the true DFT.
TEST(FftSaturation, InputWithoutHeadroomClipsAtInt32Limits) {
    for (int32_t order : {1, 2, 8, 9}) {
        const int32_t n = int32_t{1} << order;
        FftBuffers b;
        ASSERT_EQ(Tovra_FFTInit_C_SC32(b.area.data(), order), 0);
        for (int32_t j = 0; j < n; ++j) {
            b.src[2 * static_cast<size_t>(j)] = INT32_MAX;
            b.src[2 * static_cast<size_t>(j) + 1] = INT32_MIN;
        }
        ASSERT_EQ(Tovra_FFTFwd_CToC_SC32_Sfs(b.src.data(), b.dst.data(), b.area.data(), 0), 0);
        EXPECT_EQ(b.dst[0], INT32_MAX) << "order " << order;
        EXPECT_EQ(b.dst[1], INT32_MIN) << "order " << order;
        for (size_t i = 2; i < 2 * static_cast<size_t>(n); ++i) {
            ASSERT_EQ(b.dst[i], 0) << "order " << order << ", value " << i;
        }

        // Full-range random data: only the absence of undefined behaviour
        // (checked by the sanitizers) and of a refusal is expected.
        anr_test::Rng rng(0x5A700000u + static_cast<uint64_t>(order));
        for (size_t i = 0; i < 2 * static_cast<size_t>(n); ++i) {
            b.src[i] = static_cast<int32_t>(rng.next32());
        }
        EXPECT_EQ(Tovra_FFTFwd_CToC_SC32_Sfs(b.src.data(), b.dst.data(), b.area.data(), 0), 0);
        EXPECT_EQ(Tovra_FFTInv_CToC_SC32_Sfs(b.src.data(), b.dst.data(), b.area.data(), 0), 0);
    }
}

// ---------------------------------------------------------------------------
// The twiddle table the compiler generated, against libm: every entry but
// those of the angles pi/2, pi and 3 pi/2 (where 1.0 is held as
// 1 - 2^-31) is cos/sin(2 pi k/512) rounded to Q31.
TEST(FftTwiddles, TableIsRoundedCosineAndSine) {
    ASSERT_EQ(vesk::fft::kTwiddles.size(), 512u);
    for (int32_t k = 1; k < 512; ++k) {
        if (k == 128 || k == 256 || k == 384) continue;
        const double ph = kTwoPi * k / vesk::fft::kMaxPoints;
        const auto& t = vesk::fft::kTwiddles[static_cast<size_t>(k)];
        EXPECT_EQ(t.cos, std::lround(std::cos(ph) * 2147483648.0)) << "k " << k;
        EXPECT_EQ(t.sin, std::lround(std::sin(ph) * 2147483648.0)) << "k " << k;
    }
}

// ---------------------------------------------------------------------------
// The calling contract.

struct InitCase {
    const char* what;
    size_t offset;  // bytes into an 8-byte aligned buffer; SIZE_MAX for null
    int32_t order;
};

constexpr InitCase kBadInits[] = {
    {"null area", SIZE_MAX, 8},
    {"area 4 bytes off", 4, 8},
    {"area 1 byte off", 1, 9},
    {"order 0", 0, 0},
    {"order 10", 0, 10},
    {"order -1", 0, -1},
};

TEST(FftContract, InitRejectsBadAreaOrOrder) {
    alignas(8) std::array<unsigned char, VESK_FFT_SPEC_BYTES + 8> buf{};
    for (const InitCase& c : kBadInits) {
        buf.fill(0xA5);
        void* area = c.offset == SIZE_MAX ? nullptr : buf.data() + c.offset;
        EXPECT_NE(Tovra_FFTInit_C_SC32(area, c.order), 0) << c.what;
        // A refused call leaves the memory as it was.
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char v) { return v == 0xA5; }))
            << c.what;
    }
}

// Init keeps to its 7296 bytes: marker bytes on both sides stay intact.
TEST(FftContract, InitWritesOnlyInsideArea) {
    constexpr size_t kGuard = 64;
    alignas(8) std::array<unsigned char, kGuard + VESK_FFT_SPEC_BYTES + kGuard> buf{};
    for (int32_t order = 1; order <= 9; ++order) {
        buf.fill(0xA5);
        ASSERT_EQ(Tovra_FFTInit_C_SC32(buf.data() + kGuard, order), 0) << "order " << order;
        for (size_t i = 0; i < kGuard; ++i) {
            ASSERT_EQ(buf[i], 0xA5) << "order " << order << ", byte " << i << " before the area";
            ASSERT_EQ(buf[kGuard + VESK_FFT_SPEC_BYTES + i], 0xA5)
                << "order " << order << ", byte " << i << " after the area";
        }
    }
}

// The transforms refuse what they cannot use and then write nothing.
TEST(FftContract, TransformsRefuseUnpreparedAreaAndBadArguments) {
    constexpr int32_t kMarker = 0x5A5A5A5A;
    FftBuffers prepared;
    ASSERT_EQ(Tovra_FFTInit_C_SC32(prepared.area.data(), 8), 0);
    alignas(8) std::array<unsigned char, VESK_FFT_SPEC_BYTES> zeroed{};
    // Never prepared, but every 32-bit word reads as a supported order.
    alignas(8) std::array<int32_t, VESK_FFT_SPEC_BYTES / 4> eights{};
    eights.fill(8);
    alignas(8) std::array<unsigned char, VESK_FFT_SPEC_BYTES + 8> shifted{};
    // A prepared area copied 4 bytes off alignment.
    std::memcpy(shifted.data() + 4, prepared.area.data(), VESK_FFT_SPEC_BYTES);
    anr_test::Rng rng(0xBAD0);
    fillRandom(rng, prepared.src.data(), 256, headroomLimit(8));

    struct Case {
        const char* what;
        const void* area;
        int32_t scale;
        bool nullSrc;
    };
    const Case cases[] = {
        {"zeroed area", zeroed.data(), 0, false},
        {"area of words 8", eights.data(), 0, false},
        {"null area", nullptr, 0, false},
        {"misaligned area", shifted.data() + 4, 0, false},
        {"scale factor 1", prepared.area.data(), 1, false},
        {"scale factor -1", prepared.area.data(), -1, false},
        {"null src", prepared.area.data(), 0, true},
    };
    for (const Case& c : cases) {
        const int32_t* src = c.nullSrc ? nullptr : prepared.src.data();
        prepared.dst.fill(kMarker);
        EXPECT_NE(Tovra_FFTFwd_CToC_SC32_Sfs(src, prepared.dst.data(), c.area, c.scale), 0) << c.what;
        EXPECT_NE(Tovra_FFTInv_CToC_SC32_Sfs(src, prepared.dst.data(), c.area, c.scale), 0) << c.what;
        EXPECT_TRUE(std::all_of(prepared.dst.begin(), prepared.dst.end(),
                                [](int32_t v) { return v == kMarker; }))
            << c.what << ": dst was written";
    }
    EXPECT_NE(Tovra_FFTFwd_CToC_SC32_Sfs(prepared.src.data(), nullptr, prepared.area.data(), 0), 0);
    EXPECT_NE(Tovra_FFTInv_CToC_SC32_Sfs(prepared.src.data(), nullptr, prepared.area.data(), 0), 0);
    // In place, or overlapping by one value, is refused rather than corrupting the data.
    int32_t* data = prepared.src.data();
    const std::array<int32_t, 2 * kMaxN> before = prepared.src;
    EXPECT_NE(Tovra_FFTFwd_CToC_SC32_Sfs(data, data, prepared.area.data(), 0), 0);
    EXPECT_NE(Tovra_FFTInv_CToC_SC32_Sfs(data, data + 2, prepared.area.data(), 0), 0);
    EXPECT_EQ(prepared.src, before);
}

// A transform reads src without changing it and writes exactly N values of
// dst: marker values just past dst survive.
TEST(FftContract, TransformsWriteOnlyTheirOutput) {
    constexpr int32_t kMarker = 0x5A5A5A5A;
    for (int32_t order = 1; order <= 9; ++order) {
        const int32_t n = int32_t{1} << order;
        FftBuffers b;
        ASSERT_EQ(Tovra_FFTInit_C_SC32(b.area.data(), order), 0);
        anr_test::Rng rng(0xF00D0000u + static_cast<uint64_t>(order));
        fillRandom(rng, b.src.data(), n, headroomLimit(order));
        const std::array<int32_t, 2 * kMaxN> before = b.src;
        for (Dir dir : {Dir::kForward, Dir::kInverse}) {
            b.dst.fill(kMarker);
            ASSERT_EQ(runFft(dir, b.src.data(), b.dst.data(), b.area.data()), 0);
            EXPECT_EQ(b.src, before) << "order " << order;
            for (size_t i = 2 * static_cast<size_t>(n); i < b.dst.size(); ++i) {
                ASSERT_EQ(b.dst[i], kMarker) << "order " << order << ", value " << i;
            }
        }
    }
}

}  // namespace
