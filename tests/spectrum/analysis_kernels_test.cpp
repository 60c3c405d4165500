// SPDX-License-Identifier: BSD-3-Clause
// The vector loops of the power spectrum and of band mapping (both
// directions) against their plain loops: the same inputs to both, every output element compared, and
// markers around the written ranges to catch writes outside them. Inputs mix
// seeded random levels with the extremes (full-scale components, powers of
// two and one below, alternating signs, silence) and every band count from 0
// to 30, so that each band width and both rates' ends are exercised.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fixedpoint/simd.h"
#include "spectrum/band_layout.h"
#include "spectrum/band_mapping.h"
#include "spectrum/bin_power.h"
#include "kernel_versions.h"
#include "test_support.h"

namespace {

using tovra::bands::kEdges;

constexpr int kBins = 257;
constexpr int32_t kMarker = -0x5A5A5A5B;
constexpr int16_t kShiftMarker = -12345;

using anr_test::spread32;

// Values at the edges of a norm count: +-2^k and one below, and the extremes.
int32_t edgeValue(anr_test::Rng &rng) {
    const int k = static_cast<int>(rng.range(0, 30));
    const int32_t p = int32_t{1} << k;
    const int32_t choices[] = {p, p - 1, -p, -p + 1, INT32_MIN, INT32_MAX, 0, -1};
    return choices[rng.range(0, 7)];
}

// Fills a block of values with one of several patterns, per band, so that
// neighbouring bands differ widely in level.
using Filler = std::function<int32_t(anr_test::Rng &, int index)>;
struct Pattern {
    const char *name;
    Filler value;
};

const Pattern kPatterns[] = {
    {"random levels", [](anr_test::Rng &r, int) { return spread32(r); }},
    {"norm edges", [](anr_test::Rng &r, int) { return edgeValue(r); }},
    {"full scale negative", [](anr_test::Rng &, int) { return INT32_MIN; }},
    {"full scale positive", [](anr_test::Rng &, int) { return INT32_MAX; }},
    {"alternating full scale",
     [](anr_test::Rng &, int i) { return (i & 1) ? INT32_MIN : INT32_MAX; }},
    {"silence", [](anr_test::Rng &, int) { return 0; }},
    {"small alternating", [](anr_test::Rng &r, int i) {
         const auto v = static_cast<int32_t>(r.range(0, 40000));
         return (i & 1) ? -v : v;
     }},
};

// Per band: a pattern for the whole band, or silence, or one odd bin.
[[maybe_unused]] void fillBands(anr_test::Rng &rng, const Pattern &pattern, int32_t *values, int perBin,
               int64_t scaleBits) {
    for (int b = 0; b < 30; ++b) {
        const int shape = static_cast<int>(rng.range(0, 3));
        for (int k = kEdges[b]; k < kEdges[b + 1]; ++k) {
            for (int j = 0; j < perBin; ++j) {
                int32_t v = pattern.value(rng, perBin * k + j);
                if (shape == 1) v = 0;
                if (shape == 2 && scaleBits > 0) v = v >> rng.range(0, scaleBits);
                values[perBin * k + j] = v;
            }
        }
    }
}

struct PowerOut {
    std::array<int32_t, kBins> power;
    std::array<int16_t, 32> shift;
};

// Every vector version this build has: the one the library took and, on
// x86-64, SSE2 and (where the processor has it) AVX2 as well.
using BinPowerFn = void (*)(const int32_t *, int16_t, int32_t, int16_t *, int32_t *) noexcept;
const auto binPowerVersions = tovra::spectrum::test::binPowerVersions;

TEST(BinPowerKernel, EveryVersionMatchesPlain) {
    if (!tovra::simd::kEnabled) GTEST_SKIP() << "vector paths are off in this build";
#if defined(ANR_SIMD_ANY)
    for (const auto &[vname, version] : binPowerVersions()) {
        SCOPED_TRACE(vname);
        const uint64_t seed = 0xC0FFEE01;
        anr_test::Rng rng(seed);
        for (const Pattern &pattern : kPatterns) {
            SCOPED_TRACE(pattern.name);
            for (int trial = 0; trial < 40; ++trial) {
                std::array<int32_t, 2 * kBins + 8> spectrum;
                spectrum.fill(INT32_MIN);  // outside the bands: must not be read into a result
                fillBands(rng, pattern, spectrum.data(), 2, 31);
                const auto fftScale = static_cast<int16_t>(
                    trial % 5 == 0 ? rng.range(INT16_MIN, INT16_MAX) : rng.range(-20, 20));
                for (int32_t bandCount = 0; bandCount <= 30; ++bandCount) {
                    PowerOut plain, vector;
                    for (PowerOut *o : {&plain, &vector}) {
                        o->power.fill(kMarker);
                        o->shift.fill(kShiftMarker);
                    }
                    tovra::spectrum::binPowerPlain(spectrum.data(), fftScale, bandCount,
                                                   plain.shift.data(), plain.power.data());
                    version(spectrum.data(), fftScale, bandCount, vector.shift.data(),
                            vector.power.data());
                    for (int k = 0; k < kBins; ++k) {
                        const bool written = k >= kEdges[0] && k < kEdges[bandCount];
                        ASSERT_EQ(vector.power[k], plain.power[k])
                            << "seed " << seed << " trial " << trial << " bands " << bandCount
                            << " bin " << k;
                        if (!written) {
                            ASSERT_EQ(vector.power[k], kMarker) << "bin " << k;
                        }
                    }
                    for (int b = 0; b < 32; ++b) {
                        ASSERT_EQ(vector.shift[b], plain.shift[b])
                            << "seed " << seed << " trial " << trial << " band " << b;
                        if (b >= bandCount) {
                            ASSERT_EQ(vector.shift[b], kShiftMarker);
                        }
                    }
                }
            }
        }
    }
#endif
}

// The exponents a band-mapping case gets: the engine's usual range, the
// extremes of the 16-bit count, and values that make the rescale count
// negative (a saturating left shift).
[[maybe_unused]] int16_t bandShiftValue(anr_test::Rng &rng, int kind) {
    switch (kind) {
        case 0: return static_cast<int16_t>(rng.range(-12, 30));
        case 1: return static_cast<int16_t>(rng.range(INT16_MIN, INT16_MAX));
        case 2: return static_cast<int16_t>(rng.range(-20, 2));
        default: {
            const int16_t edges[] = {INT16_MIN, INT16_MAX, 16386, 16387, 3, 18, 19, -13, -14};
            return edges[rng.range(0, 8)];
        }
    }
}

using BinToBandFn = void (*)(const int16_t *, int32_t, int32_t, int32_t *, int32_t *) noexcept;
const auto binToBandVersions = tovra::spectrum::test::binToBandVersions;

TEST(BinToBandKernel, EveryVersionMatchesPlain) {
    if (!tovra::simd::kEnabled) GTEST_SKIP() << "vector paths are off in this build";
#if defined(ANR_SIMD_ANY)
    for (const auto &[vname, version] : binToBandVersions()) {
        SCOPED_TRACE(vname);
        const uint64_t seed = 0xBA2DB1;
        anr_test::Rng rng(seed);
        for (const Pattern &pattern : kPatterns) {
            SCOPED_TRACE(pattern.name);
            for (int trial = 0; trial < 40; ++trial) {
                std::array<int32_t, kBins> input;
                input.fill(kMarker);
                fillBands(rng, pattern, input.data(), 1, 31);
                // Calc_Pow's outputs are never negative; most cases keep to them.
                if (trial % 3 != 0) {
                    for (int32_t &v : input) v = v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v);
                }
                std::array<int16_t, 30> bandShift;
                const int kind = trial % 4;
                for (int16_t &s : bandShift) s = bandShiftValue(rng, kind);
                for (const int32_t rootShift : {13, 14}) {
                    for (int32_t bandCount = 0; bandCount <= 30; ++bandCount) {
                        std::array<int32_t, kBins> plainPower = input, vectorPower = input;
                        std::array<int32_t, 32> plainMag, vectorMag;
                        plainMag.fill(kMarker);
                        vectorMag.fill(kMarker);
                        tovra::spectrum::binToBandPlain(bandShift.data(), bandCount, rootShift,
                                                        plainPower.data(), plainMag.data());
                        version(bandShift.data(), bandCount, rootShift, vectorPower.data(),
                                vectorMag.data());
                        const std::string where = "seed " + std::to_string(seed) + " trial " +
                                                  std::to_string(trial) + " bands " +
                                                  std::to_string(bandCount) + " rootShift " +
                                                  std::to_string(rootShift);
                        for (int k = 0; k < kBins; ++k) {
                            ASSERT_EQ(vectorPower[k], plainPower[k]) << where << " bin " << k;
                            if (k < 12 || k >= 76) {
                            ASSERT_EQ(vectorPower[k], input[k]) << where;
                        }
                        }
                        for (int b = 0; b < 32; ++b) {
                            ASSERT_EQ(vectorMag[b], plainMag[b]) << where << " band " << b;
                            if (b >= bandCount) {
                            ASSERT_EQ(vectorMag[b], kMarker) << where;
                        }
                        }
                    }
                }
            }
        }
    }
#endif
}

// The NEON band magnitudes (the table root, the 16-bit count, the floor of
// 1) four bands at a time, and the AVX2 ones eight at a time, against the
// scalar rule, on means around every
// power of two and every segment edge of the root, negative and zero means,
// the saturating range from 2^30 on, and counts from deep left shifts to
// right shifts past 31, at every band count up to 30 with a marker after.
TEST(BandMagnitudesKernel, WideVersionsMatchPlain) {
#if defined(ANR_SIMD_NEON) || defined(ANR_SIMD_X86)
#if defined(ANR_SIMD_NEON)
    const auto version = tovra::spectrum::bandMagnitudesNeon;
#else
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no AVX2";
    const auto version = tovra::spectrum::bandMagnitudesAvx2;
#endif
    const uint64_t seed = 0x5A1277;
    anr_test::Rng rng(seed);
    std::vector<int32_t> means = {0, -1, INT32_MIN, INT32_MAX, 0x3FFFFFFF, 0x40000000};
    for (int k = 0; k < 31; ++k) {
        const int32_t p = int32_t{1} << k;
        for (const int32_t d : {-1, 0, 1}) means.push_back(p + d);
        // The root's segment edges p (1 + j / 8) over [p, 4p), and one below each.
        for (int32_t j = 1; j < 24 && k >= 3; ++j) {
            const int64_t edge = int64_t{p} + ((int64_t{p} * j) >> 3);
            if (edge > INT32_MAX) break;
            means.push_back(static_cast<int32_t>(edge));
            means.push_back(static_cast<int32_t>(edge - 1));
        }
    }
    for (int i = 0; i < 4000; ++i) means.push_back(static_cast<int32_t>(rng.next32()));
    for (int i = 0; i < 4000; ++i) means.push_back(static_cast<int32_t>(rng.range(1, 1 << 20)));
    const int16_t edgeCounts[] = {INT16_MIN, -32767, -31, -30, -17, -1, 0, 1, 13, 30, 31, 32, INT16_MAX};
    std::array<int32_t, 30> mean;
    std::array<int16_t, 30> shift;
    size_t next = 0;
    for (int trial = 0; next < means.size() || trial < 400; ++trial) {
        for (int32_t b = 0; b < 30; ++b) {
            mean[b] = means[next % means.size()];
            ++next;
            shift[b] = trial % 2 ? edgeCounts[rng.range(0, 12)]
                                 : static_cast<int16_t>(rng.range(-40, 40));
        }
        for (const int32_t rootShift : {13, 14}) {
            for (int32_t count = 0; count <= 30; ++count) {
                std::array<int32_t, 32> plain, vector;
                plain.fill(kMarker);
                vector.fill(kMarker);
                tovra::spectrum::bandMagnitudesPlain(mean.data(), shift.data(), count, rootShift,
                                                     plain.data());
                version(mean.data(), shift.data(), count, rootShift, vector.data());
                for (int32_t b = 0; b < 32; ++b) {
                    ASSERT_EQ(vector[b], plain[b])
                        << "seed " << seed << " trial " << trial << " count " << count
                        << " band " << b << " mean " << (b < 30 ? mean[b] : 0) << " shift "
                        << (b < 30 ? shift[b] : 0) << " rootShift " << rootShift;
                }
                ASSERT_EQ(vector[30], kMarker);
            }
        }
    }
#else
    GTEST_SKIP() << "the several-band magnitudes are NEON and AVX2 only";
#endif
}

// BandToBin's spreading: every band count from 1 (the last band's value also
// goes to the bin at the next edge), random and extreme values.
TEST(BandToBinKernel, EveryVersionMatchesPlain) {
    if (!tovra::simd::kEnabled) GTEST_SKIP() << "vector paths are off in this build";
#if defined(ANR_SIMD_ANY)
    const uint64_t seed = 0xB2B;
    anr_test::Rng rng(seed);
    constexpr int16_t kMarker16 = 0x5A5A;
    for (int trial = 0; trial < 50; ++trial) {
        std::array<int16_t, 30> values;
        for (int16_t &v : values) {
            const int16_t edges[] = {INT16_MIN, INT16_MAX, 0, -1, 1};
            v = trial % 2 ? edges[rng.range(0, 4)]
                          : static_cast<int16_t>(rng.range(INT16_MIN, INT16_MAX));
        }
        for (int32_t bandCount = 1; bandCount <= 30; ++bandCount) {
            // Exactly the values the call may read.
            const std::vector<int16_t> given(values.begin(), values.begin() + bandCount);
            std::array<int16_t, kBins + 8> plain;
            plain.fill(kMarker16);
            tovra::spectrum::bandToBinPlain(given.data(), bandCount, plain.data());
            for (const auto &[vname, version] : tovra::spectrum::test::bandToBinVersions()) {
                std::array<int16_t, kBins + 8> vector;
                vector.fill(kMarker16);
                version(given.data(), bandCount, vector.data());
                for (size_t k = 0; k < plain.size(); ++k) {
                    ASSERT_EQ(vector[k], plain[k]) << vname << " seed " << seed << " trial " << trial
                                                   << " bands " << bandCount << " bin " << k;
                    if (static_cast<int>(k) > kEdges[bandCount]) {
                        ASSERT_EQ(vector[k], kMarker16) << vname << " bin " << k;
                    }
                }
            }
        }
    }
#endif
}

}  // namespace
