// SPDX-License-Identifier: BSD-3-Clause
// Tests of the intelligibility measure and of its resampler: STOI of the
// clean speech itself is 1, a gain on either signal changes nothing, the
// score rises with the SNR of white noise, only the frames within 40 dB of
// the loudest and only 150 Hz to 4.3 kHz count, the degraded envelope is
// clipped at 16.4 dB above the clean one, and silent, short or mismatched
// inputs give a defined answer; the resampler keeps a tone in its pass band and removes one in
// its stop band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "speech_metrics_resample.h"
#include "speech_metrics_stoi.h"
#include "test_support.h"

namespace {

using namespace anr_measure;

// Speech-like test signal: "syllables" of 120-250 ms, each a harmonic
// complex on its own fundamental (100-220 Hz) with a spectral tilt and a
// raised-cosine envelope, separated by 30-120 ms of digital silence; about
// `seconds` long, peaking near 8000.
std::vector<double> syllables(int rate, double seconds, uint64_t seed) {
    anr_test::Rng rng(seed);
    std::vector<double> s;
    while (static_cast<double>(s.size()) < seconds * rate) {
        const auto len = static_cast<size_t>((0.12 + 0.13 * rng.uniform()) * rate);
        const double f0 = 100 + 120 * rng.uniform();
        const double formant = 500 + 2000 * rng.uniform();
        const double level = 0.3 + 0.7 * rng.uniform();
        for (size_t n = 0; n < len; ++n) {
            const double t = static_cast<double>(n) / rate;
            double v = 0;
            for (int h = 1; f0 * h < 0.45 * rate; ++h) {
                const double f = f0 * h;
                v += std::exp(-std::abs(f - formant) / 800) * std::sin(2 * M_PI * f * t + h);
            }
            const double env = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(n) / static_cast<double>(len));
            s.push_back(2000 * level * env * v);
        }
        s.insert(s.end(), static_cast<size_t>((0.03 + 0.09 * rng.uniform()) * rate), 0.0);
    }
    return s;
}

std::vector<double> whiteNoise(size_t n, uint64_t seed) {
    anr_test::Rng rng(seed);
    std::vector<double> v(n);
    for (auto& x : v) x = rng.gauss();
    return v;
}

double power(const std::vector<double>& v) {
    double e = 0;
    for (const double x : v) e += x * x;
    return e / static_cast<double>(v.size());
}

// clean + noise scaled to snrDb of the clean's mean power.
std::vector<double> withNoise(const std::vector<double>& clean, const std::vector<double>& noise, double snrDb) {
    const double k = std::sqrt(power(clean) / (power(noise) * std::pow(10.0, snrDb / 10)));
    std::vector<double> out(clean);
    for (size_t n = 0; n < out.size(); ++n) out[n] += k * noise[n];
    return out;
}

double score(const std::vector<double>& clean, const std::vector<double>& degraded, int rate) {
    const auto s = Stoi(clean, rate).score(degraded);
    EXPECT_TRUE(s.has_value());
    return s.value_or(-1);
}

TEST(Stoi, CleanSpeechAgainstItselfScoresOne) {
    for (const int rate : {8000, 10000, 16000}) {
        SCOPED_TRACE(rate);
        const auto clean = syllables(rate, 3, 1);
        EXPECT_NEAR(score(clean, clean, rate), 1.0, 1e-6);
    }
}

// The degraded signal is scaled to the clean one's energy in every band and
// run, and the silent frames are chosen on the clean signal's relative
// level: a gain on either input leaves the score as it was.
TEST(Stoi, GainOnEitherSignalChangesNothing) {
    constexpr int kRate = 16000;
    const auto clean = syllables(kRate, 3, 2);
    const auto noisy = withNoise(clean, whiteNoise(clean.size(), 3), 0);
    const double base = score(clean, noisy, kRate);
    EXPECT_GT(base, 0.3);
    EXPECT_LT(base, 0.95);
    for (const double gain : {0.01, 0.5, 4.0}) {
        SCOPED_TRACE(gain);
        std::vector<double> scaledNoisy(noisy), scaledClean(clean);
        for (auto& v : scaledNoisy) v *= gain;
        for (auto& v : scaledClean) v *= gain;
        EXPECT_NEAR(score(clean, scaledNoisy, kRate), base, 1e-9);
        EXPECT_NEAR(score(scaledClean, noisy, kRate), base, 1e-9);
    }
}

TEST(Stoi, RisesWithTheSnrOfWhiteNoise) {
    for (const int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        const auto clean = syllables(rate, 4, 4);
        const auto noise = whiteNoise(clean.size(), 5);
        const Stoi reference(clean, rate);
        double previous = 0;
        for (const double snr : {-10.0, -5.0, 0.0, 5.0, 10.0}) {
            SCOPED_TRACE(snr);
            const double s = reference.score(withNoise(clean, noise, snr)).value_or(-1);
            EXPECT_GT(s, previous + 0.02);
            EXPECT_LT(s, 1.0);
            previous = s;
        }
    }
}

// Mean power of the loudest 25.6 ms frame (the measure's frame length),
// frames at half-frame hops.
double loudestFramePower(const std::vector<double>& v, int rate) {
    const auto len = static_cast<size_t>(0.0256 * rate);
    double loudest = 0;
    for (size_t b = 0; b + len <= v.size(); b += len / 2)
        loudest = std::max(loudest, power(std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(b),
                                                              v.begin() + static_cast<std::ptrdiff_t>(b + len))));
    return loudest;
}

// A steady stretch 45 dB below the loudest frame is dropped from both
// signals, so replacing it with noise leaves a perfect score; at 35 dB
// below it is kept and the replacement counts. Digital silence around the
// stretch keeps the frames that hold it apart from the loud ones; noise in
// digital silence is dropped too.
TEST(Stoi, OnlyFramesWithin40DbOfTheLoudestCount) {
    constexpr int kRate = 16000;
    const auto loud = syllables(kRate, 2, 6);
    std::vector<double> steady(kRate);  // 1 s of a harmonic complex on 150 Hz
    for (size_t n = 0; n < steady.size(); ++n)
        for (int h = 1; h <= 20; ++h) steady[n] += std::sin(2 * M_PI * 150 * h * static_cast<double>(n) / kRate + h);
    const std::vector<double> gap(kRate / 10, 0.0);
    const auto noise = whiteNoise(steady.size(), 8);
    struct Case {
        const char* what;
        double belowDb;   // the steady stretch's level below the loudest frame
        bool silentInClean;  // the clean signal has digital silence there, not the stretch
        bool perfect;
    };
    for (const Case c : {Case{"steady stretch 45 dB down replaced by noise", 45, false, true},
                         Case{"steady stretch 35 dB down replaced by noise", 35, false, false},
                         Case{"noise in digital silence", 45, true, true}}) {
        SCOPED_TRACE(c.what);
        const double rms = std::sqrt(loudestFramePower(loud, kRate) * std::pow(10.0, -c.belowDb / 10));
        const double steadyGain = rms / std::sqrt(power(steady));
        std::vector<double> clean(loud), degraded(loud);
        for (auto* v : {&clean, &degraded}) v->insert(v->end(), gap.begin(), gap.end());
        for (size_t n = 0; n < steady.size(); ++n) {
            clean.push_back(c.silentInClean ? 0.0 : steadyGain * steady[n]);
            degraded.push_back(rms * noise[n]);
        }
        for (auto* v : {&clean, &degraded}) {
            v->insert(v->end(), gap.begin(), gap.end());
            v->insert(v->end(), loud.begin(), loud.end());
        }
        const double s = score(clean, degraded, kRate);
        if (c.perfect)
            EXPECT_NEAR(s, 1.0, 1e-6);
        else
            EXPECT_LT(s, 0.9);
    }
}

// The clipping at beta = -15 dB: where the clean envelope dips more than
// 16.4 dB (a factor 1 + 10^(15/20)) below the scaled degraded one, the
// degraded envelope is cut to that much above the dip, so a degraded signal
// that fills 25 dB dips of the clean one still follows them; one that fills
// 12 dB dips is not cut, keeps its flat envelope and follows nothing.
TEST(Stoi, DegradedEnvelopeIsClippedTo16DbAboveTheClean) {
    constexpr int kRate = 16000;
    // 3 s of a harmonic complex on 50 Hz (a harmonic in every band), steady
    // for the degraded signal; the clean one dips for 80 ms every 300 ms.
    std::vector<double> steady(3 * kRate);
    for (size_t n = 0; n < steady.size(); ++n)
        for (int h = 1; h < 100; ++h) steady[n] += std::sin(2 * M_PI * 50 * h * static_cast<double>(n) / kRate + h * h);
    for (const double dipDb : {25.0, 12.0}) {
        SCOPED_TRACE(dipDb);
        std::vector<double> clean(steady);
        for (size_t n = 0; n < clean.size(); ++n)
            if (n % (kRate * 3 / 10) < kRate * 8 / 100) clean[n] *= std::pow(10.0, -dipDb / 20);
        const double s = score(clean, steady, kRate);
        if (dipDb > 16.4)
            EXPECT_GT(s, 0.9);
        else
            EXPECT_LT(s, 0.5);
    }
}

// Only 150 Hz to 4.3 kHz counts (15 one-third-octave bands from a 150 Hz
// centre, at 10 kHz): a steady tone at the speech's level changes the score
// inside that range and not outside it, also past 5 kHz, where the
// resampler must remove it before it folds back to 4 kHz.
TEST(Stoi, OnlyTheBandsFrom150HzTo4300HzCount) {
    constexpr int kRate = 16000;
    const auto clean = syllables(kRate, 3, 10);
    const Stoi reference(clean, kRate);
    const double rms = std::sqrt(power(clean));
    struct Case {
        double hz;
        bool counts;
    };
    for (const Case c : {Case{30, false}, Case{4800, false}, Case{6000, false}, Case{165, true}, Case{1000, true},
                         Case{3800, true}}) {
        SCOPED_TRACE(c.hz);
        std::vector<double> degraded(clean);
        for (size_t n = 0; n < degraded.size(); ++n)
            degraded[n] += rms * std::sqrt(2.0) * std::sin(2 * M_PI * c.hz * static_cast<double>(n) / kRate);
        const double s = reference.score(degraded).value_or(-1);
        if (c.counts)
            EXPECT_LT(s, 0.985);
        else
            EXPECT_GT(s, 0.998);
    }
}

TEST(Stoi, SilentShortAndMismatchedInputsGiveADefinedAnswer) {
    constexpr int kRate = 16000;
    const auto clean = syllables(kRate, 2, 9);
    // No speech to follow: no score.
    const std::vector<double> silence(clean.size(), 0.0);
    EXPECT_FALSE(Stoi(silence, kRate).score(clean).has_value());
    EXPECT_FALSE(Stoi({}, kRate).score({}).has_value());
    // Under 30 frames (0.39 s at 10 kHz) of speech: no score.
    const std::vector<double> shortClean(clean.begin(), clean.begin() + kRate / 4);
    EXPECT_FALSE(Stoi(shortClean, kRate).score(shortClean).has_value());
    // A degraded signal that lost everything: nothing of the speech is left.
    EXPECT_DOUBLE_EQ(score(clean, silence, kRate), 0.0);
    EXPECT_THROW(Stoi(clean, kRate).score(std::vector<double>(clean.size() - 1, 0.0)), std::invalid_argument);
    EXPECT_THROW(Stoi(clean, 0), std::invalid_argument);
    // 16-bit inputs, the form the settings table uses.
    std::vector<int16_t> pcm(clean.size());
    for (size_t n = 0; n < clean.size(); ++n) pcm[n] = anr_test::toPcm(clean[n]);
    EXPECT_NEAR(stoi(pcm, pcm, kRate).value_or(-1), 1.0, 1e-6);
}

// A tone in the pass band comes through at its level and phase (no delay);
// one past the lower rate's half comes out below the stop-band level.
TEST(StoiResampler, PassesTheBandAndStopsWhatWouldFold) {
    struct Case {
        int from, to;
        double hz;
        bool passed;
    };
    for (const Case c : {Case{16000, 10000, 1000, true}, Case{16000, 10000, 4400, true},
                         Case{8000, 10000, 3500, true}, Case{16000, 10000, 6000, false},
                         Case{10000, 16000, 700, true}}) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " Hz, tone at " << c.hz);
        std::vector<double> in(static_cast<size_t>(c.from / 2));
        for (size_t n = 0; n < in.size(); ++n) in[n] = std::sin(2 * M_PI * c.hz * static_cast<double>(n) / c.from);
        const std::vector<double> out = resample(in, c.from, c.to);
        ASSERT_EQ(out.size(), (in.size() * static_cast<size_t>(c.to) + static_cast<size_t>(c.from) - 1) /
                                  static_cast<size_t>(c.from));
        // The middle half, away from the edges where the input stops.
        double err = 0, sig = 0;
        for (size_t n = out.size() / 4; n < 3 * out.size() / 4; ++n) {
            const double want = std::sin(2 * M_PI * c.hz * static_cast<double>(n) / c.to);
            err += (out[n] - (c.passed ? want : 0.0)) * (out[n] - (c.passed ? want : 0.0));
            sig += want * want;
        }
        EXPECT_LT(10 * std::log10(err / sig), -70.0);
    }
    const std::vector<double> same{1, 2, 3};
    EXPECT_EQ(resample(same, 8000, 8000), same);
}

}  // namespace
