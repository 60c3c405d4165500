// SPDX-License-Identifier: BSD-3-Clause
// The gain stages' internal fast paths against the forms they replace: the
// target smoothing factor's flat ends against the square root for every
// 16-bit SNR, and the vector bin weighting against the plain loop for every
// spectrum length up to 64 bins and the engine's 256 and 512, on random and
// extreme spectra and gains, with marker words after the spectrum; and the
// gain rule's per-band steps on NEON and AVX2 against the plain loop.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "gain/bin_weighting.h"
#include "gain/gain_rule_bands.h"
#include "gain/noise_energy.h"
#include "gain/target_factor.h"
#include "kernel_versions.h"
#include "test_support.h"

namespace {

TEST(TargetFactor, FlatEndsMatchTheRootForEverySnr) {
    for (int32_t s = INT16_MIN; s <= INT16_MAX; ++s) {
        const auto v = static_cast<int16_t>(s);
        ASSERT_EQ(tovra::gain::targetFactorOf(v), tovra::gain::targetFactorBySqrt(v)) << "snr " << s;
    }
    // The ends are where the shortcut says they are.
    EXPECT_EQ(tovra::gain::targetFactorBySqrt(406), 32440);
    EXPECT_NE(tovra::gain::targetFactorBySqrt(407), 32440);
    EXPECT_EQ(tovra::gain::targetFactorBySqrt(1285), 328);
    EXPECT_NE(tovra::gain::targetFactorBySqrt(1284), 328);
}

constexpr int32_t kMarker = 0x5A5A1234;
constexpr int kPad = 8;

enum class Fill { Random, FullScale, Alternating, Zero, SmallRandom };

int32_t spectrumValue(Fill f, anr_test::Rng &rng, size_t i) {
    switch (f) {
        case Fill::Random: return static_cast<int32_t>(rng.next32());
        case Fill::FullScale: return (i / 2) % 2 ? INT32_MIN : INT32_MAX;
        case Fill::Alternating: return i % 2 ? INT32_MIN : INT32_MAX - static_cast<int32_t>(i);
        case Fill::Zero: return 0;
        default: return static_cast<int32_t>(rng.range(-(1 << 20), 1 << 20));
    }
}

int16_t gainValue(Fill f, anr_test::Rng &rng, size_t k) {
    switch (f) {
        case Fill::Random: return static_cast<int16_t>(rng.next32());
        case Fill::FullScale: return k % 2 ? INT16_MIN : INT16_MAX;
        case Fill::Alternating: return k % 3 == 0 ? INT16_MIN : (k % 3 == 1 ? INT16_MAX : -1);
        case Fill::Zero: return 0;
        default: return static_cast<int16_t>(rng.range(0, 32767));
    }
}

TEST(BinWeighting, EveryVersionMatchesPlain) {
    // Every version this build and processor have, whichever one the library
    // took.
    const auto versions = tovra::gain::test::weightSpectrumVersions();
    const uint64_t seed = 0xb1a5eedu;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    std::vector<size_t> lengths;  // fftLen in bins
    for (size_t n = 2; n <= 64; n += 2) lengths.push_back(n);
    lengths.push_back(256);
    lengths.push_back(512);
    const std::array<Fill, 5> fills = {Fill::Random, Fill::FullScale, Fill::Alternating, Fill::Zero,
                                       Fill::SmallRandom};
    for (const size_t n : lengths) {
        for (const Fill fx : fills) {
            for (const Fill fg : fills) {
                std::vector<int32_t> a(2 * n + kPad, kMarker);
                for (size_t i = 0; i < 2 * n; ++i) a[i] = spectrumValue(fx, rng, i);
                const std::vector<int32_t> input = a;
                std::vector<int16_t> gains(n / 2 + 1);  // exactly the gains the call may read
                for (size_t k = 0; k < gains.size(); ++k) gains[k] = gainValue(fg, rng, k);

                tovra::gain::weightSpectrumPlain(std::span(a.data(), 2 * n), gains);
                for (const auto &[vname, version] : versions) {
                    std::vector<int32_t> b = input;
                    version(std::span(b.data(), 2 * n), gains);
                    for (size_t i = 0; i < a.size(); ++i)
                        ASSERT_EQ(b[i], a[i]) << vname << " fftLen " << n << " word " << i << " fills "
                                              << static_cast<int>(fx) << "/" << static_cast<int>(fg);
                    for (int i = 0; i < kPad; ++i)
                        ASSERT_EQ(b[2 * n + i], kMarker) << vname << " overrun at " << n;
                }
            }
        }
    }
}

// A single gain of -32768 at every place, the other gains one below, on a
// spectrum of -2^31 (whose product with -32768 is the one that saturates a
// doubling multiply): each place must be found wherever it falls in the
// vector steps and tails.
TEST(BinWeighting, OneMinimumGainAnywhere) {
    const auto versions = tovra::gain::test::weightSpectrumVersions();
    for (const size_t n : {size_t{2}, size_t{14}, size_t{40}, size_t{66}, size_t{256}, size_t{512}}) {
        const size_t gainCount = n / 2 + 1;
        for (size_t at = 0; at < gainCount; ++at) {
            std::vector<int16_t> gains(gainCount, INT16_MIN + 1);
            gains[at] = INT16_MIN;
            std::vector<int32_t> a(2 * n, INT32_MIN);
            const std::vector<int32_t> input = a;
            tovra::gain::weightSpectrumPlain(std::span(a.data(), 2 * n), gains);
            for (const auto &[vname, version] : versions) {
                std::vector<int32_t> b = input;
                version(std::span(b.data(), 2 * n), gains);
                ASSERT_EQ(b, a) << vname << " fftLen " << n << " gain -32768 at " << at;
            }
        }
    }
}

// The noise energy's sum at every band count, on magnitudes around each
// band's cap 2^21 / w (the cap's edge in either sign), the extremes of int32
// and random values, with markers after the bands that must not be read.
TEST(NoiseEnergySum, EveryVersionMatchesPlain) {
    const auto versions = tovra::gain::test::noiseEnergySumVersions();
    anr_test::Rng rng(0xe7e26u);
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<int32_t> noise(40);
        for (size_t b = 0; b < noise.size(); ++b) {
            const int32_t cap = b < 30 ? static_cast<int32_t>(tovra::gain::kEnergyBands.cap[b]) : 1;
            switch (rng.range(0, 4)) {
                case 0: noise[b] = static_cast<int32_t>(rng.range(-1, 1)) + (rng.range(0, 1) ? cap : -cap); break;
                case 1: noise[b] = rng.range(0, 1) ? INT32_MIN : INT32_MAX; break;
                case 2: noise[b] = static_cast<int32_t>(rng.range(0, 1 << 16)); break;
                default: noise[b] = static_cast<int32_t>(rng.next32()); break;
            }
        }
        for (int32_t n = 0; n <= 30; ++n) {
            // Values past n that would change every sum if read.
            std::vector<int32_t> v(noise.begin(), noise.begin() + n);
            v.resize(40, INT32_MIN);
            const uint64_t plain = tovra::gain::noiseEnergySumPlain(v.data(), n);
            for (const auto &[vname, version] : versions)
                ASSERT_EQ(version(v.data(), n), plain) << vname << " trial " << trial << " n " << n;
        }
    }
}

// SNRs that reach every branch: full scale both ways, zero, the flat ends of
// the factor curve and the root between them, the ratio's 768 knee, random.
int16_t snrValue(anr_test::Rng &rng) {
    switch (rng.range(0, 5)) {
        case 0: {
            constexpr std::array<int16_t, 12> kEdges = {INT16_MIN, INT16_MAX, 0,    -1,   1,    256,
                                                        406,       407,       1284, 1285, 5793, -5793};
            return kEdges[static_cast<size_t>(rng.range(0, kEdges.size() - 1))];
        }
        case 1: return static_cast<int16_t>(rng.range(300, 1400));
        case 2: return static_cast<int16_t>(rng.range(200, 600));
        case 3: return static_cast<int16_t>(rng.range(0, 4000));
        default: return static_cast<int16_t>(rng.next32());
    }
}

TEST(GainRuleBands, EveryVersionMatchesPlain) {
    const uint64_t seed = 0x9a1e5u;
    SCOPED_TRACE(seed);
    anr_test::Rng rng(seed);
    constexpr int16_t kMarker16 = 0x5A5A;
    // Every version this build and processor have.
    const auto versions = tovra::gain::test::gainRuleBandsVersions();
    // Frames: the engine's floor range (down to the deepest noise energy and
    // up to 12), every slope and low-band scale of int16, both frame kinds;
    // a quarter of the frames have one SNR in every band (a noise frame).
    for (int frame = 0; frame < 40000; ++frame) {
        const auto n = static_cast<int32_t>(frame % 4 == 0 ? (frame % 8 == 0 ? 24 : 30) : rng.range(0, 32));
        tovra::gain::GainRuleFrame f{};
        switch (frame % 5) {
            case 0: f.gainFloor = -32768 * static_cast<int32_t>(rng.range(0, 25)); break;
            case 1: f.gainFloor = 12; break;
            case 2: f.gainFloor = -2300000; break;
            default: f.gainFloor = static_cast<int32_t>(rng.range(-2300000, 12)); break;
        }
        f.slope = frame % 3 == 0 ? 0 : static_cast<int16_t>(rng.next32());
        f.lowBandScale = frame % 2 == 0 ? 32767 : static_cast<int16_t>(rng.next32());
        f.firstFrame = frame % 7 == 0;

        std::vector<int16_t> snr(32 + kPad), factor(32 + kPad, kMarker16), gain(32 + kPad, kMarker16);
        const int16_t same = snrValue(rng);
        for (int32_t b = 0; b < n; ++b) {
            snr[b] = frame % 4 == 3 ? same : snrValue(rng);
            factor[b] = rng.range(0, 3) == 0 ? static_cast<int16_t>(rng.next32())
                                             : static_cast<int16_t>(rng.range(328, 32440));
            gain[b] = rng.range(0, 3) == 0 ? static_cast<int16_t>(rng.next32())
                                           : static_cast<int16_t>(rng.range(0, 32767));
        }
        const std::vector<int16_t> factorIn = factor, gainIn = gain;
        tovra::gain::gainRuleBandsPlain(snr.data(), n, f, factor.data(), gain.data());
        for (const auto &[vname, version] : versions) {
            std::vector<int16_t> factorV = factorIn, gainV = gainIn;
            version(snr.data(), n, f, factorV.data(), gainV.data());
            for (size_t b = 0; b < factor.size(); ++b) {
                ASSERT_EQ(factorV[b], factor[b])
                    << vname << " frame " << frame << " band " << b << " snr " << snr[b];
                ASSERT_EQ(gainV[b], gain[b]) << vname << " frame " << frame << " band " << b << " snr "
                                             << snr[b] << " floor " << f.gainFloor << " slope " << f.slope;
            }
            for (size_t b = static_cast<size_t>(n); b < factor.size(); ++b) {
                ASSERT_EQ(factorV[b], kMarker16) << vname;
                ASSERT_EQ(gainV[b], kMarker16) << vname;
            }
        }
    }
}

// Every 16-bit SNR in every band position, 32 bands a call, with old
// factors on both sides of the target and the gain smoothed: the vector
// versions take the target factor's root in the lanes for every SNR.
TEST(GainRuleBands, EverySnrMatchesPlain) {
    const auto versions = tovra::gain::test::gainRuleBandsVersions();
    anr_test::Rng rng(0x5eed22u);
    const tovra::gain::GainRuleFrame f{-300000, 40, 30000, false};
    constexpr int32_t kBands = 32;
    for (int32_t first = INT16_MIN; first <= INT16_MAX; first += kBands) {
        std::array<int16_t, kBands> snr{}, factor{}, gain{};
        for (int32_t b = 0; b < kBands; ++b) {
            // Rotated so that each SNR also lands in other lanes of a vector.
            snr[static_cast<size_t>(b)] = static_cast<int16_t>(first + ((b + (first >> 5)) & (kBands - 1)));
            factor[static_cast<size_t>(b)] = static_cast<int16_t>(rng.range(-32768, 32767));
            gain[static_cast<size_t>(b)] = static_cast<int16_t>(rng.range(0, 32767));
        }
        std::array<int16_t, kBands> factorP = factor, gainP = gain;
        tovra::gain::gainRuleBandsPlain(snr.data(), kBands, f, factorP.data(), gainP.data());
        for (const auto &[vname, version] : versions) {
            std::array<int16_t, kBands> factorV = factor, gainV = gain;
            version(snr.data(), kBands, f, factorV.data(), gainV.data());
            for (size_t b = 0; b < kBands; ++b) {
                ASSERT_EQ(factorV[b], factorP[b]) << vname << " snr " << snr[b] << " old " << factor[b];
                ASSERT_EQ(gainV[b], gainP[b]) << vname << " snr " << snr[b];
            }
        }
    }
}

}  // namespace
