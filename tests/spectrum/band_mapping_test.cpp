// SPDX-License-Identifier: BSD-3-Clause
// The critical-band tables, the band magnitudes and the common power scale
// of the tonal bins (BinToBand), the expansion from bands to bins
// (BandToBin), and on real speech the common scales that the band
// magnitudes and the rescaled bins are defined in.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "engine_instance.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"
#include "wav_reader.h"

namespace {

constexpr int kBins = TOVRA_ANR_MAX_FFT / 2 + 1;
constexpr int32_t kMax = INT32_MAX;

// The band layout, written out here independently of the library's tables.
constexpr std::array<int, 31> kEdges = {3,  4,   5,   6,   7,   8,   10,  12,  14, 16, 18,
                                        20, 24,  28,  32,  36,  40,  48,  56,  64, 72, 80,
                                        96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr std::array<int, 30> kCoefs = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
                                        2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 5, 5};

int bandCountOf(uint8_t rateFlag) { return rateFlag == 1 ? 30 : 24; }

int bandOfBin(int k) {
    for (int b = 0; b < 30; ++b) {
        if (k >= kEdges[b] && k < kEdges[b + 1]) return b;
    }
    return -1;
}

TEST(BandTables, EdgesAndWidths) {
    for (int b = 0; b <= 30; ++b) EXPECT_EQ(usBarkId_16k[b], kEdges[b]) << "edge " << b;
    for (int b = 0; b < 30; ++b) {
        EXPECT_EQ(usBarkCoef_16k[b], kCoefs[b]) << "band " << b;
        EXPECT_EQ(1 << usBarkCoef_16k[b], usBarkId_16k[b + 1] - usBarkId_16k[b]) << "band " << b;
    }
    EXPECT_EQ(usBarkId_16k[24], 128);
    EXPECT_EQ(usBarkId_16k[30], 256);
}

// ---- BinToBand ----------------------------------------------------------

// The band magnitude as defined: the floored mean of the band's powers, its
// root, and the shift by bandShift + 13 (+14 for rateFlag 1) kept to 16 bits.
// The root and the shift are the exported primitives, whose own tests fix them.
int32_t definedMagnitude(const int32_t *power, int band, int16_t bandShift, uint8_t rateFlag) {
    int64_t sum = 0;
    for (int k = kEdges[band]; k < kEdges[band + 1]; ++k) {
        sum += static_cast<int64_t>(std::floor(power[k] / std::ldexp(1.0, kCoefs[band])));
    }
    EXPECT_LE(sum, kMax);
    const int32_t root = Tovra_ipcANR_sqrt_lut(static_cast<int32_t>(sum));
    const int count = bandShift + (rateFlag == 1 ? 14 : 13);
    const auto count16 = static_cast<int16_t>(count >= 32768 ? count - 65536 : count);
    return std::max(1, ipcanr_L_shr(root, count16));
}

struct MagnitudeCase {
    const char *name;
    uint8_t rateFlag;  // of the instance, also passed to BinToBand
    int band;
    int32_t binValue;  // every bin of the band
    int16_t bandShift;
    int32_t expected;  // 0: use definedMagnitude
};

const MagnitudeCase kMagnitudeCases[] = {
    {"silent band", 0, 5, 0, -7, 1},
    {"silent band, left shift", 1, 29, 0, -100, 1},
    // A one-bin band at 2^30 or more saturates the root: 2^31 - 1 before the shift.
    {"root saturates at 2^30, count 0", 0, 0, 1 << 30, -13, kMax},
    {"root saturates at 2^31 - 1, count 4", 0, 3, kMax, -9, kMax >> 4},
    {"root saturates, 16 kHz, count 5", 1, 4, kMax, -9, kMax >> 5},
    // A negative count shifts the root left, saturating.
    {"count -4", 0, 0, 1 << 20, -17, 0},
    {"count -10 saturates", 0, 0, 1 << 20, -23, kMax},
    // Terms below the width vanish; a large count floors to 0, which becomes 1.
    {"powers below the width", 1, 29, 31, -14, 1},
    {"magnitude floors to 0", 1, 29, 40, 6, 1},
    {"ordinary band", 1, 16, 123456789, 3, 0},
    {"ordinary band, 8 kHz", 0, 23, 98765432, 2, 0},
    // The count keeps 16 bits: 32760 + 13 is -32763, a saturating left shift;
    // 32760 + 14 = 32774 at 16 kHz too.
    {"count wraps to a left shift", 0, 7, 5000, 32760, kMax},
    {"count wraps to a left shift, 16 kHz", 1, 7, 5000, 32760, kMax},
    {"count wraps, silent band stays 1", 0, 7, 0, 32760, 1},
    // -32768 + 13 = -32755 needs no wrap: a left shift as well.
    {"most negative shift", 0, 9, 5000, -32768, kMax},
};

TEST(BinToBand, MagnitudeCases) {
    for (const MagnitudeCase &c : kMagnitudeCases) {
        SCOPED_TRACE(c.name);
        anr_test::EngineInstance inst(c.rateFlag, 1);
        Tovra_ANR_State *st = inst.state();
        std::array<int32_t, kBins> power{};
        for (int k = kEdges[c.band]; k < kEdges[c.band + 1]; ++k) power[k] = c.binValue;
        st->bandShift[c.band] = c.bandShift;
        std::array<int32_t, 30> mag{};
        Tovra_ipcANR_BinToBand(st, power.data(), c.rateFlag, mag.data());
        const int32_t expected =
            c.expected != 0 ? c.expected
                            : definedMagnitude(power.data(), c.band, c.bandShift, c.rateFlag);
        EXPECT_EQ(mag[c.band], expected);
    }
}

// The definition on random powers and exponents, for every combination of
// instance rate and rateFlag 0, 1, 2 (only 1 adds the extra bit): every band
// of the instance is written, never below 1, and nothing past bandCount.
TEST(BinToBand, MatchesDefinitionForEveryRateFlag) {
    const uint64_t seed = 0xB1D7B4D;
    anr_test::Rng rng(seed);
    for (const uint8_t instRate : {uint8_t{0}, uint8_t{1}}) {
        for (const uint8_t rateFlag : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
            SCOPED_TRACE("instance rate " + std::to_string(instRate) + ", rateFlag " +
                         std::to_string(rateFlag));
            anr_test::EngineInstance inst(instRate, 1);
            Tovra_ANR_State *st = inst.state();
            const int bandCount = bandCountOf(instRate);
            for (int trial = 0; trial < 100; ++trial) {
                std::array<int32_t, kBins> power{};
                for (int b = 0; b < 30; ++b) {
                    // Levels spread over the whole range of Calc_Pow's output.
                    const int e = static_cast<int>(rng.range(0, 31));
                    for (int k = kEdges[b]; k < kEdges[b + 1]; ++k)
                        power[k] = static_cast<int32_t>(rng.range(0, (int64_t{1} << e) - 1));
                    st->bandShift[b] =
                        static_cast<int16_t>(rng.next64() % 8 == 0 ? rng.range(INT16_MIN, INT16_MAX)
                                                                   : rng.range(-30, 30));
                }
                const std::array<int32_t, kBins> input = power;
                std::array<int32_t, 30> mag;
                mag.fill(-5);
                Tovra_ipcANR_BinToBand(st, power.data(), rateFlag, mag.data());
                for (int b = 0; b < 30; ++b) {
                    if (b < bandCount) {
                        ASSERT_EQ(mag[b],
                                  definedMagnitude(input.data(), b, st->bandShift[b], rateFlag))
                            << "seed " << seed << " trial " << trial << " band " << b;
                    } else {
                        ASSERT_EQ(mag[b], -5) << "band " << b;
                    }
                }
            }
        }
    }
}

// Bins 12..75 are shifted by 2 bandShift - 6 of their own band; every other
// bin, including 76..79 of band 20 and bins above the bands, stays.
TEST(BinToBand, RescalesTonalBinsWithTheirOwnBandExponent) {
    for (const uint8_t rateFlag : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(rateFlag == 1 ? "16 kHz" : "8 kHz");
        anr_test::EngineInstance inst(rateFlag, 1);
        Tovra_ANR_State *st = inst.state();
        // Neighbouring bands get different counts, from -4 to 6.
        for (int b = 0; b < 30; ++b) st->bandShift[b] = static_cast<int16_t>(1 + b % 6);
        std::array<int32_t, kBins> power;
        for (int k = 0; k < kBins; ++k) power[k] = 1000003 * (k + 1) % 0x7FFFFFFF;
        const std::array<int32_t, kBins> input = power;
        std::array<int32_t, 30> mag{};
        Tovra_ipcANR_BinToBand(st, power.data(), rateFlag, mag.data());

        EXPECT_EQ(bandOfBin(12), 7);
        EXPECT_EQ(bandOfBin(13), 7);
        for (int k = 72; k <= 75; ++k) EXPECT_EQ(bandOfBin(k), 20);
        for (int k = 0; k < kBins; ++k) {
            if (k >= 12 && k <= 75) {
                const int count = 2 * st->bandShift[bandOfBin(k)] - 6;
                const double scaled = std::ldexp(static_cast<double>(input[k]), -count);
                const auto expected =
                    static_cast<int32_t>(std::min(std::floor(scaled), 2147483647.0));
                EXPECT_EQ(power[k], expected) << "bin " << k << " count " << count;
            } else {
                EXPECT_EQ(power[k], input[k]) << "bin " << k;
            }
        }
    }
}

// The rescale count keeps 16 bits and a negative one saturates.
TEST(BinToBand, RescaleCountCases) {
    const struct {
        int band;
        int16_t bandShift;
        int32_t power;
        int32_t expected;
    } cases[] = {
        {7, 3, 123456, 123456},     // count 0
        {8, 4, 123456, 30864},      // count 2
        {9, -20, 3, kMax},          // count -46: left, saturating
        {10, 1, 3, 48},             // count -4
        {11, 16386, 123456789, 0},  // count 32766
        {12, 16387, 1, kMax},       // count 32768 is -32768: left, saturating
        {13, 16387, 0, 0},          // zero stays zero
        {14, 17, kMax, 7},          // count 28
    };
    anr_test::EngineInstance inst(1, 1);
    Tovra_ANR_State *st = inst.state();
    std::array<int32_t, kBins> power{};
    for (const auto &c : cases) {
        st->bandShift[c.band] = c.bandShift;
        for (int k = std::max(kEdges[c.band], 12); k < std::min(kEdges[c.band + 1], 76); ++k)
            power[k] = c.power;
    }
    std::array<int32_t, 30> mag{};
    Tovra_ipcANR_BinToBand(st, power.data(), 1, mag.data());
    for (const auto &c : cases) {
        for (int k = std::max(kEdges[c.band], 12); k < std::min(kEdges[c.band + 1], 76); ++k)
            EXPECT_EQ(power[k], c.expected) << "band " << c.band << " bin " << k;
    }
}

// ---- BandToBin ----------------------------------------------------------

TEST(BandToBin, ExpandsBandsToBins) {
    const struct {
        uint8_t rateFlag;
        int bands;
    } cases[] = {{0, 24}, {1, 30}, {2, 30}, {255, 30}};
    std::array<int16_t, 30> values;
    for (int b = 0; b < 30; ++b)
        values[b] = static_cast<int16_t>(b % 2 ? -1000 * (b + 1) : 100 * b + 7);
    for (const auto &c : cases) {
        SCOPED_TRACE("rateFlag " + std::to_string(c.rateFlag));
        std::array<int16_t, 300> bins;
        bins.fill(-12345);
        Tovra_ipcANR_BandToBin(values.data(), c.rateFlag, bins.data());
        const int halfRate = kEdges[c.bands];
        EXPECT_EQ(halfRate, c.bands == 30 ? 256 : 128);
        for (int k = 0; k < 300; ++k) {
            int16_t expected = -12345;
            if (k < 3) {
                expected = 0;
            } else if (k < halfRate) {
                expected = values[bandOfBin(k)];
            } else if (k == halfRate) {
                expected = values[c.bands - 1];
            }
            EXPECT_EQ(bins[k], expected) << "bin " << k;
        }
    }
}

// ---- Real speech ----------------------------------------------------------

struct SpeechFrame {
    double inputEnergy = 0;
    int16_t fftScale = 0;
    std::vector<int32_t> spectrum;  // as the transform left it
    std::vector<int32_t> power;     // after Calc_Pow and BinToBand
    std::array<int32_t, 30> magnitude{};
    std::array<int16_t, 30> bandShift{};
};

// Every whole frame of the file through pre-processing, the transform,
// Calc_Pow and BinToBand of one instance, in order. The 8 kHz instance takes
// 80-sample blocks of the 16 kHz file: other content, the same arithmetic.
std::vector<SpeechFrame> analyseSpeech(const std::vector<int16_t> &samples, uint8_t rateFlag) {
    anr_test::EngineInstance inst(rateFlag, 1);
    Tovra_ANR_State *st = inst.state();
    const int frameLen = st->frameLen, fftLen = st->fftLen;
    std::vector<SpeechFrame> frames;
    alignas(32) int32_t timeBuffer[2 * TOVRA_ANR_MAX_FFT];
    alignas(32) int32_t spectrum[2 * TOVRA_ANR_MAX_FFT];
    for (size_t pos = 0; pos + static_cast<size_t>(frameLen) <= samples.size(); pos += frameLen) {
        SpeechFrame f;
        for (int i = 0; i < frameLen; ++i)
            f.inputEnergy += double(samples[pos + i]) * samples[pos + i];
        Tovra_ipcANR_PreProcess(st, &samples[pos], timeBuffer);
        Tovra_ipcANR_FFT(static_cast<int16_t>(fftLen), timeBuffer, spectrum, st->fftSpec,
                         &f.fftScale);
        f.spectrum.assign(spectrum, spectrum + 2 * fftLen);
        f.power.assign(kBins, 0);
        Tovra_ipcANR_Calc_Pow(st, spectrum, 0, f.fftScale, f.power.data());
        Tovra_ipcANR_BinToBand(st, f.power.data(), rateFlag, f.magnitude.data());
        std::copy(std::begin(st->bandShift), std::end(st->bandShift), f.bandShift.begin());
        frames.push_back(std::move(f));
    }
    return frames;
}

std::vector<int16_t> loadSpeech() {
    const std::string root = anr_test::sourceDir();
    EXPECT_FALSE(root.empty()) << "ANR_SOURCE_DIR is not set; run through ctest";
    const anr_test::WavPcm16 wav =
        anr_test::readWavPcm16(root + "/samples/speech_in_noise_16k.wav");
    EXPECT_TRUE(wav.ok()) << wav.error;
    EXPECT_EQ(wav.sampleRate, 16000u);
    EXPECT_EQ(wav.channels, 1u);
    EXPECT_GT(wav.samples.size(), 16000u);
    return wav.samples;
}

// Indices of the loudest quarter of the frames: the ones with speech.
std::vector<size_t> loudestQuarter(const std::vector<SpeechFrame> &frames) {
    std::vector<size_t> idx(frames.size());
    std::iota(idx.begin(), idx.end(), size_t{0});
    std::sort(idx.begin(), idx.end(),
              [&](size_t a, size_t b) { return frames[a].inputEnergy > frames[b].inputEnergy; });
    idx.resize(frames.size() / 4);
    return idx;
}

// Accuracy of the root, relative.
constexpr double kRootLow = 0.00033, kRootHigh = 0.00024;

// bandMagnitude[b] against RMS of |X_k| over the band x 2^(3 - fftScale)
// (8 kHz) or 2^(2 - fftScale) (16 kHz), the magnitude M of the exact spectrum.
//
// With x = X 2^-s_b the band scaled by its block shift, the result is
// floor(root(S) / 2^count) with S the floored mean of the squared floored
// components. Its departures from M:
//  - flooring the components (only when s_b > 0) moves each bin by a
//    complex error below sqrt(2), so the RMS moves by less than sqrt(2)
//    (Minkowski); the RMS is at least peak / sqrt(w) >= 16384 / sqrt(w) for
//    a band of w bins, so relatively by less than sqrt(2 w) / 16384;
//  - flooring each power by the width loses less than w of a mean that is at
//    least 2^28 / w: relatively below w^2 / 2^28 in S, half of it in the root;
//  - the root: -0.033 % ... +0.024 %;
//  - a mean of 2^30 or more saturates the root: M is capped at
//    M sqrt(2^30 / S_exact) (up to sqrt(2) less in a one-bin band);
//  - the final shift floors: up to 1 lower, absolute. This term dominates
//    the small magnitudes; a result of 0 becomes 1.
// So M' (1 - 0.00033 - t) - 1 <= bandMagnitude <= max(1, M' (1 + 0.00024 + t))
// with t = sqrt(2 w) / 16384 + w^2 / 2^29 (at most 0.05 % for w = 32).
struct MagnitudeStats {
    int checked = 0, saturatedRoots = 0;
    double minRel = 0, maxRel = 0;  // relative error, bands with M' >= 100
};

MagnitudeStats checkBandScale(const std::vector<SpeechFrame> &frames,
                              const std::vector<size_t> &which, uint8_t rateFlag) {
    MagnitudeStats stats;
    const int bandCount = bandCountOf(rateFlag);
    const int c = rateFlag == 1 ? 2 : 3;
    for (const size_t fi : which) {
        const SpeechFrame &f = frames[fi];
        for (int b = 0; b < bandCount; ++b) {
            const int w = kEdges[b + 1] - kEdges[b];
            double sumSq = 0;
            for (int k = kEdges[b]; k < kEdges[b + 1]; ++k) {
                const double re = f.spectrum[2 * k], im = f.spectrum[2 * k + 1];
                sumSq += re * re + im * im;
            }
            const double rms = std::sqrt(sumSq / w);
            double m = std::ldexp(rms, c - f.fftScale);
            const int sb = f.fftScale - f.bandShift[b];
            const double scaledMean = std::ldexp(sumSq / w, -2 * sb);
            if (scaledMean >= 1073741824.0) {
                m *= std::sqrt(1073741824.0 / scaledMean);
                ++stats.saturatedRoots;
            }
            const double t = std::sqrt(2.0 * w) / 16384.0 + double(w) * w / 536870912.0 + 1e-9;
            const double lo = m * (1 - kRootLow - t) - 1;
            const double hi = std::max(1.0, m * (1 + kRootHigh + t));
            const int32_t got = f.magnitude[b];
            ++stats.checked;
            EXPECT_GE(got, 1);
            EXPECT_TRUE(got >= lo && got <= hi)
                << "frame " << fi << " band " << b << ": " << got << " outside [" << lo << ", "
                << hi << "], M' " << m;
            if (m >= 100) {
                const double rel = got / m - 1;
                stats.minRel = std::min(stats.minRel, rel);
                stats.maxRel = std::max(stats.maxRel, rel);
            }
        }
    }
    return stats;
}

TEST(SpeechScale, BandMagnitudesMatchTheCommonScale) {
    const std::vector<int16_t> samples = loadSpeech();
    ASSERT_FALSE(samples.empty());
    for (const uint8_t rateFlag : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(rateFlag == 1 ? "16 kHz" : "8 kHz");
        const std::vector<SpeechFrame> frames = analyseSpeech(samples, rateFlag);
        std::vector<size_t> all(frames.size());
        std::iota(all.begin(), all.end(), size_t{0});
        const MagnitudeStats speech = checkBandScale(frames, loudestQuarter(frames), rateFlag);
        const MagnitudeStats every = checkBandScale(frames, all, rateFlag);
        std::printf(
            "[ figures  ] %s band magnitude vs RMS|X| x 2^(%d - fftScale): "
            "speech frames %zu, bands %d, relative error %+.4f %% .. %+.4f %% "
            "(bands >= 100); all %zu frames: %+.4f %% .. %+.4f %%, %d saturated roots\n",
            rateFlag == 1 ? "16 kHz" : "8 kHz", rateFlag == 1 ? 2 : 3, frames.size() / 4,
            speech.checked, 100 * speech.minRel, 100 * speech.maxRel, frames.size(),
            100 * every.minRel, 100 * every.maxRel, every.saturatedRoots);
        // The loud frames carry real signal in every band.
        EXPECT_GT(speech.checked, 0);
        EXPECT_LT(speech.minRel, 0);
    }
}

// Bins 12..75 after BinToBand against |X_k|^2 x 2^(6 - 2 fftScale), capped
// at 2^31 - 1. With x = X 2^-s_b exact and r its floored components, each
// squared component is off by |r^2 - x^2| <= 2|x| + 1 (only when s_b > 0),
// scaled by 2^-count with count = 2 bandShift - 6; a positive count floors
// once more (up to 1 lower).
TEST(SpeechScale, TonalBinsMatchTheCommonPowerScale) {
    const std::vector<int16_t> samples = loadSpeech();
    ASSERT_FALSE(samples.empty());
    for (const uint8_t rateFlag : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(rateFlag == 1 ? "16 kHz" : "8 kHz");
        const std::vector<SpeechFrame> frames = analyseSpeech(samples, rateFlag);
        int checked = 0, saturated = 0;
        double maxRel = 0;
        for (const size_t fi : loudestQuarter(frames)) {
            const SpeechFrame &f = frames[fi];
            for (int k = 12; k <= 75; ++k) {
                const int b = bandOfBin(k);
                const int sb = f.fftScale - f.bandShift[b];
                const int count = 2 * f.bandShift[b] - 6;
                const double re = f.spectrum[2 * k], im = f.spectrum[2 * k + 1];
                const double ideal = std::ldexp(re * re + im * im, 6 - 2 * f.fftScale);
                double err = 0;
                if (sb > 0) {
                    const double xr = std::fabs(std::ldexp(re, -sb)),
                                 xi = std::fabs(std::ldexp(im, -sb));
                    err = std::ldexp(2 * (xr + xi) + 2, -count);
                }
                const double lo = std::min(2147483647.0, ideal - err - (count > 0 ? 1 : 0));
                const double hi = std::min(2147483647.0, ideal + err);
                const int32_t got = f.power[k];
                ++checked;
                if (got == kMax) ++saturated;
                EXPECT_TRUE(got >= lo && got <= hi) << "frame " << fi << " bin " << k << ": " << got
                                                    << " outside [" << lo << ", " << hi << "]";
                if (got < kMax && ideal >= 1000)
                    maxRel = std::max(maxRel, std::fabs(got / ideal - 1));
            }
        }
        std::printf(
            "[ figures  ] %s bins 12..75 vs |X|^2 x 2^(6 - 2 fftScale): %d bins of speech "
            "frames, %d saturated, max relative error %.4f %% (unsaturated, >= 1000)\n",
            rateFlag == 1 ? "16 kHz" : "8 kHz", checked, saturated, 100 * maxRel);
        EXPECT_LT(saturated, checked);
    }
}

}  // namespace
