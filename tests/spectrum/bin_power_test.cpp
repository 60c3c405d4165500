// SPDX-License-Identifier: BSD-3-Clause
// Per-band block-normalised power spectrum: the block shift of each band and
// its record in bandShift, flooring and saturation of the scaled components,
// the bins that must stay untouched, and a comparison with an independent
// 64-bit model on random spectra of widely spread band levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "engine_instance.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

constexpr int kBins = TOVRA_ANR_MAX_FFT / 2 + 1;  // binPower entries the driver provides
constexpr int32_t kMarker = -7777;                // never a power: powers are >= 0

int bandCountOf(uint8_t rateFlag) { return rateFlag == 1 ? 30 : 24; }

// A spectrum of TOVRA_ANR_MAX_FFT interleaved complex values, zero unless set.
struct Spectrum {
    std::array<int32_t, 2 * TOVRA_ANR_MAX_FFT> v{};
    void set(int k, int32_t re, int32_t im) {
        v[2 * k] = re;
        v[2 * k + 1] = im;
    }
};

struct Result {
    std::array<int32_t, kBins> power;
    std::array<int16_t, TOVRA_ANR_MAX_BANDS> shift;
};

// Runs Calc_Pow on a fresh instance with binPower and bandShift pre-filled
// with markers.
Result calcPow(uint8_t rateFlag, const Spectrum &spectrum, int16_t fftScale, int32_t reserved = 0) {
    anr_test::EngineInstance inst(rateFlag, 1);
    Tovra_ANR_State *st = inst.state();
    std::fill(std::begin(st->bandShift), std::end(st->bandShift), int16_t{-999});
    Result r;
    r.power.fill(kMarker);
    Tovra_ipcANR_Calc_Pow(st, spectrum.v.data(), reserved, fftScale, r.power.data());
    std::copy(std::begin(st->bandShift), std::end(st->bandShift), r.shift.begin());
    return r;
}

// ---- Cases worked out by hand ------------------------------------------

struct BinValue {
    int k;
    int32_t re, im;
};
struct ShiftExpect {
    int band;
    int16_t shift;
};
struct PowerExpect {
    int k;
    int32_t power;
};
struct PowCase {
    const char *name;
    uint8_t rateFlag;
    int16_t fftScale;
    std::vector<BinValue> bins;
    std::vector<ShiftExpect> shifts;
    std::vector<PowerExpect> powers;
};

// With fftScale 9, bandShift = 9 - s_b: -7 for s_b = 16, 23 for s_b = -14.
// clang-format off
const PowCase kPowCases[] = {
    {"silent bands: s_b = 16, power 0", 0, 9, {},
     {{0, -7}, {5, -7}, {23, -7}},
     {{3, 0}, {8, 0}, {9, 0}, {127, 0}}},
    {"both components -2^31 clamp to 2^31 - 1", 1, 9, {{3, INT32_MIN, INT32_MIN}},
     {{0, -7}},
     {{3, 2147483647}}},
    // |-2^31| counts as 2^31 - 1: s_b = 16, -2^31 >> 16 = -32768, and -1 floors to -1.
    {"-2^31 as peak, flooring of -1", 1, 9, {{8, INT32_MIN, 0}, {9, INT32_MAX, -1}},
     {{5, -7}},
     {{8, 1073741824}, {9, 32767 * 32767 + 1}}},
    {"peak 1: s_b = -14, component 16384", 0, 9, {{10, 1, 0}, {11, 0, -1}},
     {{6, 23}},
     {{10, 268435456}, {11, 268435456}}},
    // Norm boundaries: 16384 stays (s_b 0); 16383 doubles (s_b -1); 2^30 and
    // 2^30 - 1 shift by 16 and 15; the weak bins of each band share its shift.
    {"norm boundaries", 1, 9,
     {{12, 16384, 0}, {13, -3, 5}, {14, 16383, 0}, {15, -1, 1}, {16, 1 << 30, 0},
      {17, 0, 65535}, {18, (1 << 30) - 1, 0}, {19, -1, -32769}},
     {{7, 9}, {8, 10}, {9, -7}, {10, -6}},
     {{12, 268435456}, {13, 34}, {14, 32766 * 32766}, {15, 8}, {16, 268435456}, {17, 0},
      {18, 32767 * 32767}, {19, 5}}},
    // Peak 2^20 + 1: n = 10, s_b = 6; -(2^20 + 1) floors to -16385.
    {"negative components floor", 0, 9, {{20, -(1 << 20) - 1, 0}, {23, (1 << 20) + 1, 0}},
     {{11, 3}},
     {{20, 16385 * 16385}, {21, 0}, {22, 0}, {23, 268435456}}},
    // Bins 3..7 are bands 0..4: each keeps 15 bits whatever its neighbour.
    {"one-bin bands use their own peak", 0, 9,
     {{3, 1 << 30, 0}, {4, 3, 2}, {5, 65541, 0}, {6, 1, 0}, {7, 0, -(1 << 25)}},
     {{0, -7}, {1, 22}, {2, 7}, {3, 23}, {4, -2}},
     {{3, 268435456}, {4, 24576 * 24576 + 16384 * 16384}, {5, 16385 * 16385}, {6, 268435456},
      {7, 268435456}}},
    {"last bin of the last band is read", 1, 9, {{224, -5 * 65536 - 1, 0}, {255, INT32_MAX, 0}},
     {{29, -7}},
     {{224, 36}, {254, 0}, {255, 32767 * 32767}}},
    // bandShift keeps the low 16 bits of fftScale - s_b.
    {"bandShift wraps low", 0, -32768, {}, {{0, 32752}}, {{3, 0}}},
    {"bandShift wraps high", 0, 32767, {{3, 1, 0}}, {{0, -32755}}, {{3, 268435456}}},
};
// clang-format on

TEST(CalcPow, HandWorkedCases) {
    for (const PowCase &c : kPowCases) {
        SCOPED_TRACE(c.name);
        Spectrum spectrum;
        for (const BinValue &b : c.bins) spectrum.set(b.k, b.re, b.im);
        const Result r = calcPow(c.rateFlag, spectrum, c.fftScale);
        for (const ShiftExpect &e : c.shifts)
            EXPECT_EQ(r.shift[e.band], e.shift) << "band " << e.band;
        for (const PowerExpect &e : c.powers) EXPECT_EQ(r.power[e.k], e.power) << "bin " << e.k;
    }
}

// Bins 0..2 and every bin from the edge at bandCount up keep what the caller
// put there, even when the spectrum is loud there; bandShift entries from
// bandCount up are not written; `reserved` changes nothing.
TEST(CalcPow, WritesOnlyTheBinsAndShiftsOfItsBands) {
    anr_test::Rng rng(0x5EC7A1);
    for (const uint8_t rateFlag : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(rateFlag == 1 ? "16 kHz" : "8 kHz");
        Spectrum spectrum;
        for (int32_t &x : spectrum.v) x = static_cast<int32_t>(rng.range(INT32_MIN, INT32_MAX));
        const int lastEdge = usBarkId_16k[bandCountOf(rateFlag)];
        EXPECT_EQ(lastEdge, rateFlag == 1 ? 256 : 128);

        const Result r = calcPow(rateFlag, spectrum, 9, 0);
        for (int k = 0; k < kBins; ++k) {
            const bool inBand = k >= 3 && k < lastEdge;
            if (inBand) {
                EXPECT_GE(r.power[k], 0) << "bin " << k;
            } else {
                EXPECT_EQ(r.power[k], kMarker) << "bin " << k;
            }
        }
        for (int b = bandCountOf(rateFlag); b < TOVRA_ANR_MAX_BANDS; ++b)
            EXPECT_EQ(r.shift[b], -999) << "band " << b;

        const Result other = calcPow(rateFlag, spectrum, 9, -123456789);
        EXPECT_EQ(other.power, r.power);
        EXPECT_EQ(other.shift, r.shift);
    }
}

// ---- Random spectra against an independent model ------------------------

// floor(x / 2^s) without shifting a negative value.
int64_t floorDiv(int64_t x, int s) {
    const int64_t d = int64_t{1} << s;
    int64_t q = x / d;
    if (x % d != 0 && x < 0) --q;
    return q;
}

// The low 16 bits of v as a signed value.
int64_t low16(int64_t v) {
    const int64_t u = ((v % 65536) + 65536) % 65536;
    return u >= 32768 ? u - 65536 : u;
}

// The rule of Calc_Pow restated in plain 64-bit arithmetic, without the library.
void modelCalcPow(const int32_t *spectrum, int bandCount, int16_t fftScale, int32_t *power,
                  int16_t *shift) {
    for (int b = 0; b < bandCount; ++b) {
        const int start = usBarkId_16k[b], end = usBarkId_16k[b + 1];
        int64_t m = 0;
        for (int k = start; k < end; ++k) {
            for (int c = 0; c < 2; ++c) {
                int64_t a = spectrum[2 * k + c];
                a = a < 0 ? -a : a;
                m = std::max(m, std::min<int64_t>(a, INT32_MAX));
            }
        }
        int n = 0;
        if (m != 0) {
            while ((m << n) < (int64_t{1} << 30)) ++n;
        }
        const int s = 16 - n;
        shift[b] = static_cast<int16_t>(low16(int64_t{fftScale} - s));
        for (int k = start; k < end; ++k) {
            int64_t comp[2];
            for (int c = 0; c < 2; ++c) {
                const int64_t x = spectrum[2 * k + c];
                comp[c] = low16(s >= 0 ? floorDiv(x, s) : x * (int64_t{1} << -s));
            }
            const uint64_t p = static_cast<uint64_t>(static_cast<uint32_t>(comp[0] * comp[0])) +
                               static_cast<uint32_t>(comp[1] * comp[1]);
            power[k] = static_cast<int32_t>(std::min<uint64_t>(p, INT32_MAX));
        }
    }
}

// A component of magnitude up to 2^e, now and then an extreme value.
int32_t randomComponent(anr_test::Rng &rng, int e) {
    const uint64_t pick = rng.next64() % 64;
    if (pick == 0) return INT32_MIN;
    if (pick == 1) return INT32_MAX;
    if (pick < 6) return 0;
    const int64_t lim = int64_t{1} << e;
    return static_cast<int32_t>(std::clamp<int64_t>(rng.range(-lim, lim), INT32_MIN, INT32_MAX));
}

TEST(CalcPow, MatchesModelOnRandomSpectra) {
    const uint64_t seed = 0xC41C9057;
    anr_test::Rng rng(seed);
    for (const uint8_t rateFlag : {uint8_t{0}, uint8_t{1}}) {
        const int bandCount = bandCountOf(rateFlag);
        anr_test::EngineInstance inst(rateFlag, 1);
        Tovra_ANR_State *st = inst.state();
        for (int trial = 0; trial < 400; ++trial) {
            // Every band at its own level from 2^0 to 2^31, or silent.
            Spectrum spectrum;
            for (int b = 0; b < TOVRA_ANR_MAX_BANDS; ++b) {
                const bool silent = rng.next64() % 8 == 0;
                const int e = static_cast<int>(rng.range(0, 31));
                for (int k = usBarkId_16k[b]; k < usBarkId_16k[b + 1]; ++k) {
                    spectrum.set(k, silent ? 0 : randomComponent(rng, e),
                             silent ? 0 : randomComponent(rng, e));
                }
            }
            for (int k = 0; k < 3; ++k) spectrum.set(k, INT32_MAX, INT32_MIN);
            const auto fftScale = static_cast<int16_t>(
                rng.next64() % 4 == 0 ? rng.range(INT16_MIN, INT16_MAX) : rng.range(-8, 24));

            std::array<int32_t, kBins> expectPower, power;
            expectPower.fill(kMarker);
            power.fill(kMarker);
            std::array<int16_t, TOVRA_ANR_MAX_BANDS> expectShift{};
            modelCalcPow(spectrum.v.data(), bandCount, fftScale, expectPower.data(),
                         expectShift.data());
            Tovra_ipcANR_Calc_Pow(st, spectrum.v.data(), static_cast<int32_t>(rng.next32()), fftScale,
                                  power.data());

            for (int k = 0; k < kBins; ++k) {
                ASSERT_EQ(power[k], expectPower[k]) << "seed " << seed << " rate " << int{rateFlag}
                                                    << " trial " << trial << " bin " << k;
            }
            for (int b = 0; b < bandCount; ++b) {
                ASSERT_EQ(st->bandShift[b], expectShift[b])
                    << "seed " << seed << " rate " << int{rateFlag} << " trial " << trial
                    << " band " << b;
            }
        }
    }
}

}  // namespace
