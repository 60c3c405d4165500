// SPDX-License-Identifier: BSD-3-Clause
// The detectors' internal fast paths against the forms they replace: the
// division by a repeated divisor against Tovra_ipcANR_L_divide_Q (with and
// without the fused shift, and the short path for small non-negative
// numerators), and the vector minimum, log spectrum and valley search
// against their plain loops, on edge values crossed with edge values and on
// seeded random input; and the vector peak shapes of the stable-tone
// detector, the band levels of the first frame detector and the usual
// frame of the sub-band presence detector against their plain loops.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "detect/band_levels.h"
#include "detect/log_levels.h"
#include "detect/presence_frame.h"
#include "detect/shifted_divide.h"
#include "detect/stationarity_sums.h"
#include "detect/tone_shape.h"
#include "detect/weighted_sum.h"
#include "fixedpoint/basic_ops.h"
#include "kernel_versions.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

using tovra::fx::Divisor;

constexpr std::array<int32_t, 22> kEdges = {
    0,          1,          -1,         2,           -2,         3,          7,          24,
    1 << 28,    (1 << 29) - 1, 1 << 30, -(1 << 30),  (1 << 30) - 1, 65535,   -65536,     12345678,
    -987654321, INT32_MAX,  INT32_MIN,  INT32_MAX - 1, INT32_MIN + 1, 0x55555555};

constexpr std::array<int16_t, 10> kQs = {0, 8, 15, 16, 30, 31, 40, -5, INT16_MAX, INT16_MIN};
constexpr std::array<int16_t, 10> kShifts = {0, 1, 5, 14, 30, 31, 40, 64, 200, -3};

void expectSame(int32_t num, int32_t den, int16_t q, int16_t s) {
    const Divisor d(den);
    const int32_t ref = Tovra_ipcANR_L_divide_Q(num, den, q);
    ASSERT_EQ(d.quotient(num, q), ref) << "num " << num << " den " << den << " q " << q;
    ASSERT_EQ(d.quotientThenShr(num, q, s), tovra::fx::lShr(ref, s))
        << "num " << num << " den " << den << " q " << q << " s " << s;
    ASSERT_EQ(tovra::detect::ShiftedDivisor(den, q, s)(num), tovra::fx::lShr(ref, s))
        << "shifted: num " << num << " den " << den << " q " << q << " s " << s;
}

TEST(ShiftedDivision, EdgeValuesMatchTheDivision) {
    for (const int32_t den : kEdges)
        for (const int32_t num : kEdges)
            for (const int16_t q : kQs)
                for (const int16_t s : kShifts) expectSame(num, den, q, s);
}

TEST(ShiftedDivision, RandomValuesMatchTheDivision) {
    const uint64_t seed = 0x5eed0d17u;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    for (int i = 0; i < 200000; ++i) {
        // Mix full-range words with values of random magnitude, as the detectors see.
        const int bitsN = static_cast<int>(rng.range(0, 31));
        const int bitsD = static_cast<int>(rng.range(0, 31));
        const auto num = static_cast<int32_t>(i % 2 ? rng.next32() : rng.next32() >> (31 - bitsN));
        const auto den = static_cast<int32_t>(i % 3 ? rng.next32() >> (31 - bitsD) : rng.next32());
        const auto q = static_cast<int16_t>(rng.range(-4, 34));
        const auto s = static_cast<int16_t>(rng.range(-20, 40));
        expectSame(i % 5 == 0 ? -num : num, den, q, s);
    }
}

// ShiftedDivisor over rows: edge divisors, Q formats and shifts crossed,
// and random ones; rows of every count from 1 to 30 mixing numerators of
// the short path (small non-negative, up to its limit) with negative and
// full-range ones, and rows entirely on the short path; markers past them.
TEST(ShiftedDivision, RowVectorMatchesPlain) {
    const uint64_t seed = 0x5d1d1du;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    constexpr int32_t kMark = 0x5A5A1234;
    std::vector<std::array<int32_t, 3>> divisors;
    for (const int32_t den : kEdges)
        for (const int16_t q : kQs)
            for (const int16_t s : kShifts) divisors.push_back({den, q, s});
    for (int i = 0; i < 3000; ++i)
        divisors.push_back({static_cast<int32_t>(rng.next32() >> rng.range(0, 31)),
                            static_cast<int32_t>(rng.range(0, 40)), static_cast<int32_t>(rng.range(-20, 40))});
    const auto versions = tovra::detect::test::shiftedDivideVersions();
    int32_t count = 0;
    for (const auto &[den, q, s] : divisors) {
        const tovra::detect::ShiftedDivisor d(den, static_cast<int16_t>(q), static_cast<int16_t>(s));
        count = count % 30 + 1;
        for (int pattern = 0; pattern < 3; ++pattern) {
            std::vector<int32_t> x(static_cast<size_t>(count));
            for (auto &v : x) {
                const auto w = static_cast<int32_t>(rng.next32());
                const auto small = static_cast<int32_t>(static_cast<uint32_t>(w) >> rng.range(1, 31));
                v = pattern == 0 ? small : (pattern == 1 ? (rng.range(0, 7) == 0 ? w : small) : w);
            }
            std::vector<int32_t> a(static_cast<size_t>(count) + 8, kMark);
            tovra::detect::shiftedDividePlain(d, x.data(), a.data(), count);
            for (const auto &[vname, version] : versions) {
                std::vector<int32_t> b(a.size(), kMark);
                version(d, x.data(), b.data(), count);
                ASSERT_EQ(b, a) << vname << " den " << den << " q " << q << " s " << s << " count " << count;
            }
        }
    }
}

// Every length from 1 to 40 and the ring's 150, on random, ascending,
// descending and extreme contents; the vector form must not read past count
// (the buffer ends at count, under ASan).
TEST(MinInt32, EveryVersionMatchesPlain) {
    const auto versions = tovra::fx::test::minInt32Versions();
    const uint64_t seed = 0x0131a1u;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    std::vector<int32_t> lengths;
    for (int32_t n = 1; n <= 40; ++n) lengths.push_back(n);
    lengths.push_back(150);
    for (const int32_t n : lengths) {
        for (int pattern = 0; pattern < 6; ++pattern) {
            std::vector<int32_t> v(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) {
                switch (pattern) {
                    case 0: v[i] = static_cast<int32_t>(rng.next32()); break;
                    case 1: v[i] = i; break;
                    case 2: v[i] = n - i; break;
                    case 3: v[i] = i % 2 ? INT32_MAX : INT32_MIN; break;
                    case 4: v[i] = INT32_MAX; break;
                    default: v[i] = (i == n - 1) ? INT32_MIN : 0; break;  // the minimum in the tail
                }
            }
            for (const auto &[vname, version] : versions)
                EXPECT_EQ(version(v.data(), n), tovra::fx::minInt32Plain(v.data(), n))
                    << vname << " length " << n << " pattern " << pattern;
        }
    }
}

TEST(LogSpectrum, SegmentTableIsTheLogarithmsTable) {
    // The logarithm's table holds L[i] high and L[i] - L[i+1] low.
    for (int i = 0; i < 32; ++i) {
        const uint32_t entry = static_cast<uint32_t>(g_iAnrLog2Tab[i]);
        const uint32_t mine = tovra::detect::kLog2Segments[i];
        EXPECT_EQ(mine >> 16, entry >> 16) << i;
        EXPECT_EQ(static_cast<uint16_t>(0u - (mine & 0xFFFF)), entry & 0xFFFF) << i;
    }
}

// Sums whose logarithm is hard to get right without a count of leading bits:
// every power of two and its neighbours (2^k - 1 with k > 24 rounds up to
// 2^k as a float), the top of the range, and non-positive sums.
std::vector<int32_t> hardSums() {
    std::vector<int32_t> v = {0, -1, INT32_MIN, INT32_MAX, INT32_MAX - 1, 1, 2, 3};
    for (int k = 1; k < 31; ++k) {
        const int32_t p = int32_t{1} << k;
        for (const int32_t d : {-129, -65, -64, -63, -2, -1, 0, 1, 2, 63, 127})
            if (p + d > 0) v.push_back(p + d);
        v.push_back(p | (p - 1));      // all ones below the top bit
        v.push_back(p | (p >> 1));     // two top bits
        v.push_back(-p);
    }
    return v;
}

enum class LogFill { Random, Positive, Hard, Saturating, Small };

// Every version of each kernel (tests/support/kernel_versions.h).
const auto kUsualFrameVersions = tovra::detect::test::usualFrameBoundedVersions();
const auto kShapeVersions = tovra::detect::test::shapeAndCorrelationVersions();
const auto kRho2Versions = tovra::detect::test::segmentRho2Versions();
const auto kLogSpectrumVersions = tovra::detect::test::logSpectrumVersions();
const auto kBandLevelsVersions = tovra::detect::test::bandLevelsVersions();

// Runs plain and vector on the same prev/bins; checks the log spectrum, the
// updated previous powers and the marker words after both outputs.
void expectLogSpectraEqual(const std::vector<int32_t> &prev0, const std::vector<int32_t> &bins,
                           const std::string &what) {
    constexpr int kPad = 8;
    constexpr int16_t kMark16 = 0x5A5A;
    constexpr int32_t kMark32 = 0x5A5A1234;
    const auto n = static_cast<int32_t>(bins.size());
    std::vector<int32_t> pa(prev0);
    pa.resize(n + kPad, kMark32);
    std::vector<int16_t> la(n + kPad, kMark16);
    tovra::detect::logSpectrumPlain(pa.data(), bins.data(), la.data(), n);
    for (const auto &[vname, version] : kLogSpectrumVersions) {
        std::vector<int32_t> pb(prev0);
        pb.resize(n + kPad, kMark32);
        std::vector<int16_t> lb(n + kPad, kMark16);
        version(pb.data(), bins.data(), lb.data(), n);
        for (int32_t k = 0; k < n + kPad; ++k) {
            ASSERT_EQ(lb[k], la[k]) << vname << " " << what << " bin " << k << " sum of "
                                    << prev0[std::min(k, n - 1)] << " and " << bins[std::min(k, n - 1)];
            ASSERT_EQ(pb[k], pa[k]) << vname << " " << what << " prev " << k;
        }
        for (int i = 0; i < kPad; ++i) ASSERT_EQ(lb[n + i], kMark16) << vname << " " << what << " overrun";
    }
}

TEST(LogSpectrum, EveryVersionMatchesPlain) {
    const uint64_t seed = 0x10951ecu;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    const std::vector<int32_t> hard = hardSums();
    std::vector<int32_t> lengths;
    for (int32_t n = 1; n <= 20; ++n) lengths.push_back(n);
    lengths.push_back(64);
    lengths.push_back(67);
    const LogFill fills[] = {LogFill::Random, LogFill::Positive, LogFill::Hard, LogFill::Saturating,
                             LogFill::Small};
    for (const int32_t n : lengths) {
        for (const LogFill f : fills) {
            for (int rep = 0; rep < 20; ++rep) {
                std::vector<int32_t> prev(n), bins(n);
                for (int32_t k = 0; k < n; ++k) {
                    switch (f) {
                        case LogFill::Random:
                            prev[k] = static_cast<int32_t>(rng.next32());
                            bins[k] = static_cast<int32_t>(rng.next32());
                            break;
                        case LogFill::Positive:  // powers of random size, as the detector sees
                            prev[k] = static_cast<int32_t>(rng.next32() >> rng.range(1, 31));
                            bins[k] = static_cast<int32_t>(rng.next32() >> rng.range(1, 31));
                            break;
                        case LogFill::Hard:  // the hard sum itself, as sum + 0
                            prev[k] = hard[static_cast<size_t>(rng.range(0, int64_t(hard.size()) - 1))];
                            bins[k] = 0;
                            break;
                        case LogFill::Saturating:
                            prev[k] = (k + rep) % 2 ? INT32_MAX : INT32_MIN;
                            bins[k] = (k + rep) % 3 ? INT32_MAX - k : INT32_MIN + k;
                            break;
                        default:
                            prev[k] = static_cast<int32_t>(rng.range(-3, 3));
                            bins[k] = static_cast<int32_t>(rng.range(-3, 3));
                            break;
                    }
                }
                expectLogSpectraEqual(prev, bins, "length " + std::to_string(n) + " fill " +
                                                      std::to_string(static_cast<int>(f)));
            }
        }
    }
}

// Every hard sum, and a stride through the whole positive range, in one
// 64-bin call at a time.
TEST(LogSpectrum, VectorMatchesPlainAcrossTheRange) {
    std::vector<int32_t> sums = hardSums();
    for (int64_t x = 1; x <= INT32_MAX; x += 2003) sums.push_back(static_cast<int32_t>(x));
    for (size_t start = 0; start < sums.size(); start += 64) {
        const size_t len = std::min<size_t>(64, sums.size() - start);
        std::vector<int32_t> prev(sums.begin() + start, sums.begin() + start + len);
        std::vector<int32_t> bins(len, 0);
        expectLogSpectraEqual(prev, bins, "from " + std::to_string(start));
    }
}

// Valley search on every length from 2 to 40 and the detector's 64 (and 67),
// on random, plateau-rich, alternating, monotone and full-scale spectra;
// the entries past the count stay as they were.
TEST(Valleys, EveryVersionMatchesPlain) {
    const uint64_t seed = 0x7a11e75u;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    std::vector<int32_t> lengths;
    for (int32_t n = 2; n <= 40; ++n) lengths.push_back(n);  // every tail of an 8- and a 16-bin step
    lengths.push_back(64);
    lengths.push_back(67);
    constexpr int16_t kMark = 0x5A5A;
    for (const int32_t n : lengths) {
        for (int pattern = 0; pattern < 7; ++pattern) {
            for (int rep = 0; rep < 30; ++rep) {
                std::vector<int16_t> logQ10(static_cast<size_t>(n));
                for (int32_t k = 0; k < n; ++k) {
                    switch (pattern) {
                        case 0: logQ10[k] = static_cast<int16_t>(rng.next32()); break;
                        case 1: logQ10[k] = static_cast<int16_t>(rng.range(0, 2)); break;  // plateaus
                        case 2: logQ10[k] = static_cast<int16_t>((k + rep) % 2 ? 100 : -100); break;
                        case 3: logQ10[k] = static_cast<int16_t>(k); break;
                        case 4: logQ10[k] = static_cast<int16_t>(-k); break;
                        case 5: logQ10[k] = (k + rep) % 3 ? INT16_MIN : INT16_MAX; break;
                        default: logQ10[k] = static_cast<int16_t>(16000 + rng.range(-2000, 2000)); break;
                    }
                }
                std::vector<int16_t> a(static_cast<size_t>(n) + 8, kMark);
                const int32_t na = tovra::detect::findValleysPlain(logQ10.data(), n, a.data());
                for (const auto &[vname, version] : tovra::detect::test::findValleysVersions()) {
                    std::vector<int16_t> b(static_cast<size_t>(n) + 8, kMark);
                    const int32_t nb = version(logQ10.data(), n, b.data());
                    ASSERT_EQ(nb, na) << vname << " length " << n << " pattern " << pattern;
                    ASSERT_EQ(b, a) << vname << " length " << n << " pattern " << pattern;
                }
            }
        }
    }
}

// Peak shapes: runs plain and vector on the same inputs, 64 bins with
// markers past both outputs, and compares every element.
void expectShapesEqual(const std::vector<int16_t> &prev, const std::vector<int16_t> &logQ10,
                       const std::vector<int16_t> &valleys, const std::string &what) {
    using tovra::detect::kToneBins;
    constexpr int kPad = 8;
    constexpr int16_t kMark = 0x5A5A;
    ASSERT_TRUE(tovra::detect::valleysAscend(valleys.data(), static_cast<int32_t>(valleys.size())))
        << what;
    std::vector<int16_t> corrA(kToneBins + kPad, kMark), devA(corrA);
    const auto n = static_cast<int32_t>(valleys.size());
    tovra::detect::shapeAndCorrelationPlain(prev.data(), logQ10.data(), valleys.data(), n,
                                            corrA.data(), devA.data());
    for (const auto &[vname, version] : kShapeVersions) {
        std::vector<int16_t> corrB(kToneBins + kPad, kMark), devB(corrB);
        version(prev.data(), logQ10.data(), valleys.data(), n, corrB.data(), devB.data());
        for (int k = 0; k < kToneBins + kPad; ++k) {
            ASSERT_EQ(devB[k], devA[k]) << vname << " " << what << " dev " << k;
            ASSERT_EQ(corrB[k], corrA[k]) << vname << " " << what << " corr " << k;
        }
        for (int i = 0; i < kPad; ++i) ASSERT_EQ(corrB[kToneBins + i], kMark) << vname << " " << what << " overrun";
    }
}

enum class ShapeFill { Detector, Random, Alternating, Flat, Ramp, Positive, PositiveAlternating };
enum class PrevFill { Random, Bounded, Lowest, Zero, Alternating, ShortForm, JustOutside };

// Valley layouts: the search's own on the spectrum, every segment length
// from 1 to 63 at both ends of the bins, every bin a valley, and random
// ascending subsets; spectra from the detector's range to full-scale
// alternation; previous shapes of any int16 value (all -32768 sends the
// cross sum down its saturating path). The vector versions' short form
// takes spectra in [0, 32767] with previous shapes in [-4096, 4095]: its
// edges (0 against 32767 next to each other gives the largest shapes,
// -4096 and 4095 the largest previous ones) and one previous shape just
// outside it (4096 or -4097, which sends the call to the general form).
TEST(ToneShape, EveryVersionMatchesPlain) {
    using tovra::detect::kToneBins;
    const uint64_t seed = 0x70e5a9eu;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    const ShapeFill fills[] = {ShapeFill::Detector, ShapeFill::Random, ShapeFill::Alternating,
                               ShapeFill::Flat, ShapeFill::Ramp, ShapeFill::Positive,
                               ShapeFill::PositiveAlternating};
    const PrevFill prevFills[] = {PrevFill::Random, PrevFill::Bounded, PrevFill::Lowest,
                                  PrevFill::Zero, PrevFill::Alternating, PrevFill::ShortForm,
                                  PrevFill::JustOutside};
    for (const ShapeFill f : fills) {
        for (const PrevFill pf : prevFills) {
            for (int rep = 0; rep < 40; ++rep) {
                std::vector<int16_t> logQ10(kToneBins), prev(kToneBins);
                for (int k = 0; k < kToneBins; ++k) {
                    switch (f) {
                        case ShapeFill::Detector: logQ10[k] = static_cast<int16_t>(rng.range(0, 31743)); break;
                        case ShapeFill::Random: logQ10[k] = static_cast<int16_t>(rng.next32()); break;
                        case ShapeFill::Alternating: logQ10[k] = (k + rep) % 2 ? INT16_MAX : INT16_MIN; break;
                        case ShapeFill::Flat: logQ10[k] = static_cast<int16_t>(rep * 700); break;
                        case ShapeFill::Ramp: logQ10[k] = static_cast<int16_t>((rep % 2 ? 1 : -1) * k * 511); break;
                        case ShapeFill::Positive:
                            logQ10[k] = k % 5 == 0 ? (k % 2 ? INT16_MAX : 0) : static_cast<int16_t>(rng.range(0, INT16_MAX));
                            break;
                        default: logQ10[k] = (k + rep) % 2 ? INT16_MAX : 0; break;
                    }
                    switch (pf) {
                        case PrevFill::Random: prev[k] = static_cast<int16_t>(rng.next32()); break;
                        case PrevFill::Bounded: prev[k] = static_cast<int16_t>(rng.range(-8192, 8191)); break;
                        case PrevFill::Lowest: prev[k] = INT16_MIN; break;
                        case PrevFill::Zero: prev[k] = 0; break;
                        case PrevFill::Alternating: prev[k] = k % 2 ? INT16_MAX : INT16_MIN; break;
                        default:
                            prev[k] = k % 7 == 0 ? -4096 : k % 7 == 1 ? 4095 : static_cast<int16_t>(rng.range(-4096, 4095));
                            break;
                    }
                }
                if (pf == PrevFill::JustOutside) prev[static_cast<size_t>(rng.range(0, kToneBins - 1))] = rep % 2 ? 4096 : -4097;
                const std::string what = "fill " + std::to_string(static_cast<int>(f)) + " prev " +
                                         std::to_string(static_cast<int>(pf)) + " rep " +
                                         std::to_string(rep);
                std::vector<int16_t> found(kToneBins);
                found.resize(static_cast<size_t>(
                    tovra::detect::findValleysPlain(logQ10.data(), kToneBins, found.data())));
                expectShapesEqual(prev, logQ10, found, what + " search");
                // One segment of every length, from bin 0 and up to bin 63.
                const int len = 1 + rep % 63;
                expectShapesEqual(prev, logQ10, {0, static_cast<int16_t>(len)}, what + " from 0");
                expectShapesEqual(prev, logQ10, {static_cast<int16_t>(63 - len), 63}, what + " to 63");
                expectShapesEqual(prev, logQ10, {0, 63}, what + " whole");
                std::vector<int16_t> all(kToneBins);
                for (int k = 0; k < kToneBins; ++k) all[k] = static_cast<int16_t>(k);
                expectShapesEqual(prev, logQ10, all, what + " every bin");
                std::vector<int16_t> subset;
                for (int k = 0; k < kToneBins; ++k)
                    if (rng.range(0, 5) == 0) subset.push_back(static_cast<int16_t>(k));
                expectShapesEqual(prev, logQ10, subset, what + " subset");
                expectShapesEqual(prev, logQ10, {}, what + " none");
                expectShapesEqual(prev, logQ10, {static_cast<int16_t>(rep % 64)}, what + " one");
            }
        }
    }
}

// Valleys out of order (possible through the export) take the plain loop,
// whose later segments overwrite the earlier ones, in every version: also
// when the order breaks only after some segments (short and long) of an
// input the short form takes.
TEST(ToneShape, UnorderedValleysTakeThePlainLoop) {
    const std::vector<int16_t> unordered = {40, 50, 20, 42};
    EXPECT_FALSE(tovra::detect::valleysAscend(unordered.data(), 4));
    const std::vector<int16_t> repeated = {3, 3, 9};
    EXPECT_FALSE(tovra::detect::valleysAscend(repeated.data(), 3));
    std::vector<int16_t> logQ10(64), prev(64, 100);
    for (int k = 0; k < 64; ++k) logQ10[k] = static_cast<int16_t>(1000 * ((k * 7) % 5));
    std::vector<int16_t> corrA(64), devA(64);
    tovra::detect::shapeAndCorrelationPlain(prev.data(), logQ10.data(), unordered.data(), 4,
                                            corrA.data(), devA.data());
    EXPECT_NE(devA[46], 0);  // left by the first segment, past the third one's end
    const std::vector<std::vector<int16_t>> layouts = {unordered, repeated, {2, 5, 30, 31, 31, 60},
                                                       {0, 20, 10, 63}, {1, 4, 6, 5, 63}};
    for (const auto &valleys : layouts) {
        const auto n = static_cast<int32_t>(valleys.size());
        tovra::detect::shapeAndCorrelationPlain(prev.data(), logQ10.data(), valleys.data(), n,
                                                corrA.data(), devA.data());
        for (const auto &[vname, version] : kShapeVersions) {
            std::vector<int16_t> corrB(64, 0x5A5A), devB(64, 0x5A5A);
            version(prev.data(), logQ10.data(), valleys.data(), n, corrB.data(), devB.data());
            EXPECT_EQ(corrB, corrA) << vname << " " << valleys.size() << " valleys from " << valleys[0];
            EXPECT_EQ(devB, devA) << vname << " " << valleys.size() << " valleys from " << valleys[0];
        }
    }
}

// rho^2 of a batch of segments: every count from 0 to 63 (whole vectors and
// tails), sums at the ends of their ranges crossed with each other (1,
// powers of two and their neighbours, 2^31 - 1; cross terms of either sign
// that saturate when scaled, whose low halves are -32768, or 0), and random
// sums of every size; markers past the output.
TEST(ToneShape, Rho2VectorMatchesPlain) {
    const uint64_t seed = 0x3b02c0u;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    std::vector<int32_t> energies = {1, 2, 3, 10001, 65535, 65536, 1 << 29, (1 << 30) - 1, 1 << 30,
                                     INT32_MAX - 1, INT32_MAX};
    for (int k = 1; k < 31; ++k) {
        energies.push_back((int32_t{1} << k) - 1);
        energies.push_back((int32_t{1} << k) + 1);
    }
    std::vector<int32_t> cross = {0, 1, -1, 10000, -32768, 32768, 65536 * 3 - 32768, INT32_MAX,
                                  INT32_MIN, INT32_MIN + 1, 1 << 30, -(1 << 30), 0x55555555};
    std::vector<int32_t> dd, pp, dp;
    for (const int32_t a : energies)
        for (const int32_t b : energies)
            for (const int32_t c : cross) {
                dd.push_back(a);
                pp.push_back(b);
                dp.push_back(c);
            }
    for (int i = 0; i < 100000; ++i) {
        dd.push_back(std::max<int32_t>(1, static_cast<int32_t>(rng.next32() >> rng.range(1, 31))));
        pp.push_back(std::max<int32_t>(1, static_cast<int32_t>(rng.next32() >> rng.range(1, 31))));
        const auto c = static_cast<int32_t>(rng.next32());
        dp.push_back(i % 2 ? c : c >> rng.range(0, 31));
    }
    constexpr int16_t kMark = 0x5A5A;
    for (size_t start = 0; start < dd.size(); start += 63) {
        const auto count = static_cast<int32_t>(std::min<size_t>(start / 63 % 64, dd.size() - start));
        std::vector<int16_t> a(static_cast<size_t>(count) + 8, kMark);
        tovra::detect::segmentRho2Plain(&dd[start], &pp[start], &dp[start], a.data(), count);
        for (const auto &[vname, version] : kRho2Versions) {
            std::vector<int16_t> b(a.size(), kMark);
            version(&dd[start], &pp[start], &dp[start], b.data(), count);
            for (int32_t i = 0; i < count + 8; ++i)
                ASSERT_EQ(b[i], a[i]) << vname << " sums " << dd[start + std::min(i, count - 1)] << ", "
                                      << pp[start + std::min(i, count - 1)] << ", "
                                      << dp[start + std::min(i, count - 1)] << " count " << count;
        }
    }
}

// Weighted band sums on rows inside the bound of the wrapping sum (every
// size of value, either sign, up to -2^26 and 2^26 - 1), rows with one value
// just outside it, and full-range rows whose saturating sum clamps, with
// the engine's weights and with full-range ones.
TEST(WeightedSum, EveryVersionMatchesPlain) {
    using tovra::detect::kWeightedBands;
    const auto versions = tovra::detect::test::weightedSumVersions();
    const uint64_t seed = 0x3e1975u;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    std::vector<int16_t> wild(kWeightedBands);
    for (auto &w : wild) w = static_cast<int16_t>(rng.next32());
    wild[0] = INT16_MIN;
    wild[1] = INT16_MAX;
    const std::vector<int16_t> engine(tovra_ipcanr_smoothCoef, tovra_ipcanr_smoothCoef + kWeightedBands);
    for (const std::vector<int16_t> *weights : std::array<const std::vector<int16_t> *, 2>{&engine, &wild}) {
        for (int rep = 0; rep < 3000; ++rep) {
            std::vector<int32_t> x(kWeightedBands);
            const int kind = rep % 4;
            for (int32_t k = 0; k < kWeightedBands; ++k) {
                const auto w = static_cast<int32_t>(rng.next32());
                if (kind == 0) x[k] = w >> rng.range(5, 31);  // inside [-2^26, 2^26)
                else if (kind == 1) x[k] = k % 2 ? (1 << 26) - 1 : -(1 << 26);
                else if (kind == 2) x[k] = w >> 6;
                else x[k] = rep % 8 == 3 ? (k % 2 ? INT32_MAX : INT32_MIN) : w;
            }
            if (kind == 2) x[static_cast<size_t>(rng.range(0, kWeightedBands - 1))] = rng.range(0, 1) ? 1 << 26 : -(1 << 26) - 1;
            const int32_t want = tovra::detect::weightedSumPlain(x.data(), weights->data());
            if (kind < 2) {
                ASSERT_EQ(want, tovra::detect::weightedSumSaturating(x.data(), weights->data())) << rep;
            }
            for (const auto &[vname, version] : versions)
                ASSERT_EQ(version(x.data(), weights->data()), want) << vname << " rep " << rep;
        }
    }
}

// The first frame detector's first pass: magnitudes and background levels
// of every size inside their bounds, at the bounds' edges (-2^26 and
// 2^26 - 1 inside, one past them outside), full-range words (sums that
// wrap, magnitudes whose s saturates, s = -32768), and all-extreme rows
// whose quietness sum reaches the cap.
TEST(StationaritySums, EveryVersionMatchesPlain) {
    using tovra::detect::kStationarityBands;
    const auto versions = tovra::detect::test::stationaritySumsVersions();
    const uint64_t seed = 0x5a7d1u;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    for (int rep = 0; rep < 8000; ++rep) {
        std::vector<int32_t> m(kStationarityBands), level(kStationarityBands), background(kStationarityBands);
        const int kind = rep % 5;
        for (int32_t k = 0; k < kStationarityBands; ++k) {
            const auto w = static_cast<int32_t>(rng.next32());
            m[static_cast<size_t>(k)] = kind == 0 ? w >> rng.range(5, 31)
                                      : kind == 1 ? (k % 2 ? (1 << 26) - 1 : -(1 << 26))
                                      : kind == 4 ? (k % 3 ? INT32_MIN : INT32_MAX)
                                                  : w >> rng.range(0, 8);
            level[static_cast<size_t>(k)] = static_cast<int32_t>(rng.next32()) >> rng.range(11, 31);
            background[static_cast<size_t>(k)] = kind == 1 ? (k % 2 ? (1 << 25) - 1 : -(1 << 25))
                                               : kind == 3 ? static_cast<int32_t>(rng.next32())
                                                           : static_cast<int32_t>(rng.next32()) >> rng.range(7, 31);
        }
        if (kind == 2) {
            const auto k = static_cast<size_t>(rng.range(0, kStationarityBands - 1));
            m[k] = rng.range(0, 1) ? 1 << 26 : -(1 << 26) - 1;
            background[(k + 7) % kStationarityBands] = rng.range(0, 1) ? 1 << 25 : -(1 << 25) - 1;
        }
        const auto want = tovra::detect::stationaritySumsPlain(m.data(), level.data(), background.data());
        if (kind == 1) {
            ASSERT_TRUE(want.magnitudeBounded && want.backgroundBounded) << rep;
        }
        if (kind == 2 || kind == 4) {
            ASSERT_FALSE(want.magnitudeBounded) << rep;
        }
        if (kind == 4) {
            ASSERT_EQ(want.quiet, INT32_MAX) << rep;
        }
        for (const auto &[vname, version] : versions) {
            const auto got = version(m.data(), level.data(), background.data());
            ASSERT_EQ(got.magnitude, want.magnitude) << vname << " rep " << rep;
            ASSERT_EQ(got.background, want.background) << vname << " rep " << rep;
            ASSERT_EQ(got.deviation, want.deviation) << vname << " rep " << rep;
            ASSERT_EQ(got.quiet, want.quiet) << vname << " rep " << rep;
            ASSERT_EQ(got.magnitudeBounded, want.magnitudeBounded) << vname << " rep " << rep;
            ASSERT_EQ(got.backgroundBounded, want.backgroundBounded) << vname << " rep " << rep;
        }
    }
}

// Band levels: every count from 1 to 30 (the frame detector's 24, whole
// vectors and tails) on the logarithm's hard values, random magnitudes of
// every size and full-range words; markers past the output.
TEST(BandLevels, EveryVersionMatchesPlain) {
    const uint64_t seed = 0xdb13u;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    std::vector<int32_t> values = hardSums();
    for (int i = 0; i < 20000; ++i) {
        const auto w = static_cast<int32_t>(rng.next32());
        values.push_back(i % 3 == 0 ? w : static_cast<int32_t>(static_cast<uint32_t>(w) >> rng.range(1, 31)));
    }
    constexpr int32_t kMark = 0x5A5A1234;
    size_t start = 0;
    for (int32_t round = 0; start < values.size(); ++round) {
        const auto count = static_cast<int32_t>(std::min<size_t>(1 + round % 30, values.size() - start));
        std::vector<int32_t> a(static_cast<size_t>(count) + 8, kMark);
        tovra::detect::bandLevelsPlain(&values[start], a.data(), count);
        for (const auto &[vname, version] : kBandLevelsVersions) {
            std::vector<int32_t> b(a.size(), kMark);
            version(&values[start], b.data(), count);
            for (int32_t k = 0; k < count + 8; ++k)
                ASSERT_EQ(b[k], a[k]) << vname << " magnitude " << values[start + std::min(k, count - 1)]
                                      << " count " << count;
        }
        start += static_cast<size_t>(count);
    }
}

// The usual presence frame within its bounds: every band count from 1 to 30
// (the drift groups at 16 and 20 across whole vectors and tails), rows at
// the ends of [-2^29, 2^29), floors close to the magnitudes (graded
// presence), tiny and negative floors, and drifts up to 65535; markers past
// every row.
TEST(PresenceFrame, EveryVersionMatchesPlain) {
    const uint64_t seed = 0x9e5e7ceu;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    constexpr int32_t kBound = int32_t{1} << 29;
    constexpr int32_t kMark = 0x5A5A1234;
    constexpr int16_t kMark16 = 0x5A5A;
    for (int32_t n = 1; n <= 30; ++n) {
        for (int pattern = 0; pattern < 6; ++pattern) {
            for (int rep = 0; rep < 40; ++rep) {
                const size_t len = static_cast<size_t>(n) + 4;
                std::vector<int32_t> mag(len), f(len), sm(len, kMark), wm(len, kMark), fl(len, kMark);
                for (int32_t k = 0; k < n; ++k) {
                    const auto any = [&] { return static_cast<int32_t>(rng.range(-kBound, kBound - 1)); };
                    const auto near = [&](int32_t x, int32_t spread) {
                        return static_cast<int32_t>(std::clamp<int64_t>(x + rng.range(-spread, spread), -kBound, kBound - 1));
                    };
                    switch (pattern) {
                        case 0: mag[k] = any(); f[k] = any(); sm[k] = any(); fl[k] = any(); break;
                        case 1: {  // a floor below the magnitudes, rises around 0.5 F: graded
                            fl[k] = static_cast<int32_t>(rng.range(1, 1 << 24));
                            sm[k] = fl[k];
                            mag[k] = fl[k] + static_cast<int32_t>(rng.range(-fl[k] / 4, fl[k] / 2 + 2));
                            f[k] = near(fl[k], fl[k] / 8 + 1);
                            break;
                        }
                        case 2: mag[k] = static_cast<int32_t>(rng.range(-8, 8)); f[k] = mag[k];
                                sm[k] = static_cast<int32_t>(rng.range(-4, 4)); fl[k] = static_cast<int32_t>(rng.range(-4, 4)); break;
                        case 3: mag[k] = (k + rep) % 2 ? kBound - 1 : -kBound; f[k] = (k + rep) % 3 ? -kBound : kBound - 1;
                                sm[k] = (k % 2) ? -kBound : kBound - 1; fl[k] = k % 3 ? kBound - 1 : -kBound; break;
                        case 4: fl[k] = -static_cast<int32_t>(rng.range(0, kBound)); sm[k] = any(); mag[k] = any(); f[k] = any(); break;
                        default: mag[k] = static_cast<int32_t>(rng.range(0, 5000)); f[k] = mag[k];
                                 sm[k] = static_cast<int32_t>(rng.range(0, 5000)); fl[k] = static_cast<int32_t>(rng.range(0, 3000)); break;
                    }
                    wm[k] = rng.range(0, 1) ? any() : sm[k];
                }
                const auto s = static_cast<int32_t>(rep % 4 == 0 ? 65535 : rng.range(0, 65535));
                const std::vector<int32_t> sm0(sm), wm0(wm), fl0(fl);
                std::vector<int16_t> pa(len, kMark16);
                tovra::detect::usualFrameBoundedPlain({sm.data(), wm.data(), fl.data(), pa.data()}, mag.data(), f.data(), n, s);
                const std::string what = "bands " + std::to_string(n) + " pattern " + std::to_string(pattern) + " rep " + std::to_string(rep);
                for (const auto &[vname, version] : kUsualFrameVersions) {
                    std::vector<int32_t> sm2(sm0), wm2(wm0), fl2(fl0);
                    std::vector<int16_t> pb(len, kMark16);
                    version({sm2.data(), wm2.data(), fl2.data(), pb.data()}, mag.data(), f.data(), n, s);
                    ASSERT_EQ(sm2, sm) << vname << " " << what;
                    ASSERT_EQ(wm2, wm) << vname << " " << what;
                    ASSERT_EQ(fl2, fl) << vname << " " << what;
                    ASSERT_EQ(pb, pa) << vname << " " << what;
                    for (size_t i = static_cast<size_t>(n); i < len; ++i) ASSERT_EQ(pb[i], kMark16) << vname << " " << what;
                }
            }
        }
    }
}

// Time smoothing of rho^2 over the 64 bins: random and full-scale values of
// either sign in both rows (the largest stays at least 0 when every value
// is negative); the row, its sum and its largest; markers past the row.
TEST(ToneShape, SmoothingVectorMatchesPlain) {
    using tovra::detect::kToneBins;
    const uint64_t seed = 0x5300e7u;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    constexpr int16_t kMark = 0x5A5A;
    for (int pattern = 0; pattern < 6; ++pattern) {
        for (int rep = 0; rep < 200; ++rep) {
            std::vector<int16_t> corr(kToneBins), old(kToneBins + 8, kMark);
            for (int k = 0; k < kToneBins; ++k) {
                switch (pattern) {
                    case 0: corr[k] = static_cast<int16_t>(rng.next32()); old[k] = static_cast<int16_t>(rng.next32()); break;
                    case 1: corr[k] = static_cast<int16_t>(rng.range(0, 32767)); old[k] = static_cast<int16_t>(rng.range(0, 32767)); break;
                    case 2: corr[k] = INT16_MIN; old[k] = INT16_MIN; break;
                    case 3: corr[k] = INT16_MAX; old[k] = INT16_MAX; break;
                    case 4: corr[k] = (k + rep) % 2 ? INT16_MAX : INT16_MIN; old[k] = k % 3 ? INT16_MIN : INT16_MAX; break;
                    default: corr[k] = static_cast<int16_t>(-rng.range(1, 100)); old[k] = static_cast<int16_t>(-rng.range(1, 100)); break;
                }
            }
            std::vector<int16_t> a(old);
            const auto ra = tovra::detect::smoothCorrelationPlain(a.data(), corr.data());
            for (const auto &[vname, version] : tovra::detect::test::smoothCorrelationVersions()) {
                std::vector<int16_t> b(old);
                const auto rb = version(b.data(), corr.data());
                ASSERT_EQ(b, a) << vname << " pattern " << pattern << " rep " << rep;
                ASSERT_EQ(rb.sum, ra.sum) << vname << " pattern " << pattern << " rep " << rep;
                ASSERT_EQ(rb.largest, ra.largest) << vname << " pattern " << pattern << " rep " << rep;
                for (int i = 0; i < 8; ++i) ASSERT_EQ(b[kToneBins + i], kMark) << vname;
            }
        }
    }
}

}  // namespace
