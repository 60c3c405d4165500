// SPDX-License-Identifier: BSD-3-Clause
// Tests of the speech figures of the settings table: on a synthetic
// "suppressor" whose effect is known exactly (speech scaled, noise scaled,
// output delayed, a fixed filter), the delay, level change, pause
// attenuation and segmental SNR gain must come out as constructed; the
// mixer must hit its SNR and count what it clips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "speech_metrics.h"
#include "test_support.h"

namespace {

using namespace anr_measure;
constexpr int kRate = 16000;

// Bursts of a random "voiced" signal separated by digital silence: 0.3 s on,
// 0.2 s off, eight times; the last burst `quietDb` below the others.
std::vector<int16_t> bursts(double quietDb) {
    anr_test::Rng rng(7);
    std::vector<int16_t> s;
    for (int b = 0; b < 8; ++b) {
        const double amp = b == 7 ? 4000.0 * std::pow(10.0, -quietDb / 20) : 4000.0;
        for (int n = 0; n < kRate * 3 / 10; ++n)
            s.push_back(anr_test::toPcm(amp * (std::sin(0.07 * n) + 0.3 * rng.gauss())));
        s.insert(s.end(), kRate / 5, 0);
    }
    return s;
}

std::vector<int16_t> gaussNoise(size_t n, double sigma, uint64_t seed) {
    anr_test::Rng rng(seed);
    std::vector<int16_t> v(n);
    for (auto& x : v) x = anr_test::toPcm(sigma * rng.gauss());
    return v;
}

TEST(SpeechFigures, KnownSpeechGainNoiseGainAndDelayComeOutAsBuilt) {
    const std::vector<int16_t> clean = bursts(0);
    const std::vector<int16_t> noise = gaussNoise(clean.size(), 1000, 11);
    std::vector<int16_t> noisy(clean.size());
    for (size_t n = 0; n < clean.size(); ++n) noisy[n] = anr_test::toPcm(clean[n] + noise[n]);

    struct Case {
        double speechGain, noiseGain;
        size_t delay;
    };
    for (const Case c : {Case{0.5, 0.1, 160}, Case{1.0, 0.125, 0}, Case{0.7, 0.3, 137}}) {
        SCOPED_TRACE(::testing::Message() << "speech x" << c.speechGain << ", noise x" << c.noiseGain
                                          << ", delay " << c.delay);
        std::vector<int16_t> out(c.delay, 0);
        for (size_t n = 0; n < clean.size(); ++n)
            out.push_back(anr_test::toPcm(c.speechGain * clean[n] + c.noiseGain * noise[n]));
        out.insert(out.end(), 480, 0);

        EXPECT_EQ(findDelay(clean, out, 480, 0), c.delay);
        const FileFigures f = measureFile(clean, noisy, out, c.delay, kRate, 1600, clean);
        EXPECT_NEAR(f.speechLevelDb, 20 * std::log10(c.speechGain), 0.02);
        EXPECT_NEAR(f.pauseAttenuationDb, -20 * std::log10(c.noiseGain), 0.1);
        // Scaled back by the speech gain, the output's error is the noise
        // times noiseGain / speechGain in every segment.
        EXPECT_NEAR(f.segSnrOutDb - f.segSnrInDb, 20 * std::log10(c.speechGain / c.noiseGain), 0.1);
        // Pauses of 0.2 s less the 30 ms guards, after the first 0.1 s.
        EXPECT_GT(f.pauseSamples, 7u * 1920u);
        EXPECT_LT(f.pauseSamples, 8u * 2400u);
    }
}

// A suppressor with a fixed all-pass filter in its path: measured against
// the clean speech the phase shift counts as error, against the clean speech
// through the same filter only the noise does.
TEST(SpeechFigures, FixedFilterCountsOnlyAgainstTheCleanSpeech) {
    const std::vector<int16_t> clean = bursts(0);
    const std::vector<int16_t> noise = gaussNoise(clean.size(), 1000, 13);
    std::vector<int16_t> noisy(clean.size()), filtered(clean.size()), out(clean.size());
    double x1 = 0, y1 = 0;
    for (size_t n = 0; n < clean.size(); ++n) {
        const double y = -0.5 * clean[n] + x1 + 0.5 * y1;  // first-order all-pass
        x1 = clean[n];
        y1 = y;
        filtered[n] = anr_test::toPcm(y);
        out[n] = anr_test::toPcm(y + 0.1 * noise[n]);
        noisy[n] = anr_test::toPcm(clean[n] + noise[n]);
    }
    const FileFigures viaFilter = measureFile(clean, noisy, out, 0, kRate, 1600, filtered);
    EXPECT_NEAR(viaFilter.segSnrOutDb - viaFilter.segSnrInDb, 20.0, 0.3);
    const FileFigures direct = measureFile(clean, noisy, out, 0, kRate, 1600, clean);
    EXPECT_LT(direct.segSnrOutDb - direct.segSnrInDb, 10.0);
    EXPECT_DOUBLE_EQ(direct.speechLevelDb, viaFilter.speechLevelDb);  // always against the clean speech
}

TEST(SpeechFigures, SegmentsFarBelowTheLoudestAreLeftOutAndEachIsClamped) {
    for (const double quietDb : {30.0, 50.0}) {
        SCOPED_TRACE(quietDb);
        const std::vector<int16_t> clean = bursts(quietDb);
        const FileFigures same = measureFile(clean, clean, clean, 0, kRate, 0, clean);
        // 15 segments of 20 ms a burst; the quiet one counts only within 40 dB.
        EXPECT_EQ(same.segments, quietDb < kSegActiveRangeDb ? 8u * 15u : 7u * 15u);
        EXPECT_DOUBLE_EQ(same.segSnrInDb, kSegSnrCeilingDb);
        EXPECT_DOUBLE_EQ(same.speechLevelDb, 0.0);
        const std::vector<int16_t> silent(clean.size(), 0);
        const FileFigures none = measureFile(clean, clean, silent, 0, kRate, 0, clean);
        EXPECT_DOUBLE_EQ(none.segSnrOutDb, 0.0);  // nothing scaled back, error = speech
        // Speech at about -22 dB SNR: every segment at the floor.
        std::vector<int16_t> faint(clean), buried(clean.size());
        for (auto& v : faint) v = static_cast<int16_t>(v / 10);
        const std::vector<int16_t> noise = gaussNoise(clean.size(), 4000, 3);
        for (size_t n = 0; n < clean.size(); ++n) buried[n] = anr_test::toPcm(faint[n] + noise[n]);
        EXPECT_DOUBLE_EQ(measureFile(faint, buried, faint, 0, kRate, 0, faint).segSnrInDb, kSegSnrFloorDb);
    }
}

TEST(SpeechFigures, MixerHitsTheSnrAndCountsClipping) {
    const std::vector<int16_t> clean = bursts(0);
    const std::vector<int16_t> noise = gaussNoise(clean.size() + 100, 300, 5);
    for (const double snr : {0.0, 5.0, 20.0}) {
        const Mixture m = mixAtSnr(clean, noise, kRate, snr);
        ASSERT_EQ(m.samples.size(), clean.size());
        double noiseEnergy = 0;
        for (size_t n = 0; n < clean.size(); ++n) {
            const double d = static_cast<double>(m.samples[n]) - clean[n];
            noiseEnergy += d * d;
        }
        EXPECT_NEAR(10 * std::log10(activeSpeechPower(clean, kRate) / (noiseEnergy / clean.size())), snr, 0.01);
        EXPECT_EQ(m.clipped, 0u);
    }
    std::vector<int16_t> loud(clean);
    for (auto& v : loud) v = anr_test::toPcm(8.0 * v);
    EXPECT_GT(mixAtSnr(loud, noise, kRate, 0).clipped, 100u);
    EXPECT_THROW(mixAtSnr(clean, std::vector<int16_t>(clean.size() - 1, 1), kRate, 0), std::runtime_error);
}

// One output as a scaled copy of another: the gain as built, and what is
// left after it at the level of what was added; nothing explained by silence.
TEST(SpeechFigures, GainFitFindsTheScaleAndWhatIsLeft) {
    const std::vector<int16_t> x = bursts(0);
    const std::vector<int16_t> noise = gaussNoise(x.size(), 1000, 17);
    double xPower = 0, noisePower = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        xPower += static_cast<double>(x[n]) * x[n];
        noisePower += static_cast<double>(noise[n]) * noise[n];
    }
    for (const double leftDb : {-20.0, -45.0}) {
        SCOPED_TRACE(leftDb);
        // y = 0.7 x + e, e uncorrelated with x at leftDb below y.
        const double k = std::sqrt(0.49 * xPower / noisePower * std::pow(10.0, leftDb / 10));
        std::vector<int16_t> y(x.size());
        for (size_t n = 0; n < x.size(); ++n) y[n] = anr_test::toPcm(0.7 * x[n] + k * noise[n]);
        const GainFit fit = fitGain(y, x, 0, x.size());
        EXPECT_NEAR(fit.gainDb, 20 * std::log10(0.7), 0.01);
        EXPECT_NEAR(fit.residualDb, leftDb, 0.3);
    }
    EXPECT_EQ(fitGain(x, x, 0, x.size()).residualDb, -std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(fitGain(x, x, 0, x.size()).gainDb, 0.0);
    // Only the span counts: the second half of y scaled by 0.5.
    std::vector<int16_t> halved(x);
    for (size_t n = x.size() / 2; n < x.size(); ++n) halved[n] = static_cast<int16_t>(x[n] / 2);
    EXPECT_DOUBLE_EQ(fitGain(halved, x, 0, x.size() / 2).gainDb, 0.0);
    EXPECT_LT(fitGain(halved, x, 0, x.size()).gainDb, -1.0);
    EXPECT_GT(fitGain(halved, x, 0, x.size()).residualDb, -20.0);
    const std::vector<int16_t> silent(x.size(), 0);
    EXPECT_EQ(fitGain(x, silent, 0, x.size()).residualDb, 0.0);
    EXPECT_THROW(fitGain(x, x, 0, x.size() + 1), std::runtime_error);
}

}  // namespace
