// SPDX-License-Identifier: BSD-3-Clause
// The whole engine on synthetic scenes: how deep steady noise is taken down
// and how fast, that maxAttenDb = 0 leaves the signal alone, that a voiced
// signal in noise keeps its level, and that a stable tone does not teach the
// noise estimate. Each test prints its figures and enforces bounds on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine_instance.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

using anr_test::EngineInstance;
using anr_test::paramsFor;

enum class Colour { White, Pink };

// Gaussian noise at the given RMS; pink by a sum of first-order low-passes
// (within about 0.5 dB of 1/f over the speech band).
std::vector<double> noise(Colour c, int rate, int frames, double rms, uint64_t seed) {
    anr_test::Rng rng(seed);
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(rate / 100);
    std::vector<double> x(n);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    double sq = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = rng.gauss();
        if (c == Colour::White) {
            x[i] = w;
        } else {
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.96900 * b2 + w * 0.1538520;
            b3 = 0.86650 * b3 + w * 0.3104856;
            b4 = 0.55000 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.0168980;
            x[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
            b6 = w * 0.115926;
        }
        sq += x[i] * x[i];
    }
    const double g = rms / std::sqrt(sq / static_cast<double>(n));
    for (double &v : x) v *= g;
    return x;
}

// A voiced signal: harmonics of a slowly moving pitch (150 Hz +- 20 Hz by default) with a
// falling spectrum, in syllables of 300 ms with 200 ms pauses (smooth
// 20 ms edges). `voiced` marks the frames fully inside a syllable.
std::vector<double> voice(int rate, int frames, double peak, std::vector<bool> &voiced, double pitch = 150.0) {
    const int fl = rate / 100;
    std::vector<double> x(static_cast<size_t>(frames) * fl);
    voiced.assign(static_cast<size_t>(frames), false);
    double phase = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f0 = pitch + 20.0 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * f0 / rate;
        double v = 0.0;
        for (int h = 1; h * f0 < 0.45 * rate && h <= 30; ++h) v += std::sin(h * phase) / h;
        const double inCycle = std::fmod(t, 0.5);
        double env = 0.0;
        if (inCycle < 0.3) env = std::min({1.0, inCycle / 0.02, (0.3 - inCycle) / 0.02});
        x[i] = peak * env * v / 2.0;
    }
    for (int f = 0; f < frames; ++f) {
        const double t0 = std::fmod(static_cast<double>(f) / 100.0, 0.5);
        voiced[static_cast<size_t>(f)] = t0 >= 0.03 && t0 + 0.01 <= 0.27;
    }
    return x;
}

std::vector<int16_t> toPcm(const std::vector<double> &x) {
    std::vector<int16_t> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = anr_test::toPcm(x[i]);
    return y;
}

// Power of frame f of y (already delayed by one frame against x).
double framePower(const std::vector<int16_t> &y, int fl, int f) {
    double s = 0.0;
    for (int i = 0; i < fl; ++i) s += double(y[static_cast<size_t>(f * fl + i)]) * y[static_cast<size_t>(f * fl + i)];
    return s / fl;
}

double db(double ratio) { return 10.0 * std::log10(ratio); }

// Power ratio in dB of two outputs over frames [from, to).
double outputRatioDb(const std::vector<int16_t> &y, const std::vector<int16_t> &ref, int fl, int from, int to) {
    double py = 0.0, pr = 0.0;
    for (int f = from; f < to; ++f) {
        py += framePower(y, fl, f);
        pr += framePower(ref, fl, f);
    }
    return db(py / pr);
}

// Steady noise is taken down by close to maxAttenDb once the estimate has
// settled. The attenuation is measured against the same instance settings
// with maxAttenDb = 0, so the high-pass filter and the three removed lowest
// bins, which take pink noise down further, do not count. The settling time
// is the first frame from which the attenuation over every later 10-frame
// block stays within 3 dB of its final value: the band gains fall by about
// 1 % per frame towards their floor while the SNR is low, and the first
// frame detector declares noise only after its start-up.
TEST(NoiseReduction, SteadyNoiseIsAttenuatedByMaxAttenDb) {
    struct Case {
        Colour colour;
        double rms;
        uint16_t maxAttenDb;
    };
    const Case cases[] = {
        {Colour::White, 1000.0, 25}, {Colour::Pink, 1000.0, 25}, {Colour::White, 300.0, 25},
        {Colour::Pink, 3000.0, 12},  {Colour::White, 1000.0, 6},
    };
    for (const uint8_t rate : {0, 1})
        for (const Case &c : cases) {
            const int fs = rate ? 16000 : 8000;
            const int fl = fs / 100;
            const int frames = 900;
            const std::vector<int16_t> x = toPcm(noise(c.colour, fs, frames, c.rms, 77 + rate));
            Tovra_ANR_Params p = paramsFor(rate);
            p.maxAttenDb = 0;
            const std::vector<int16_t> ref = EngineInstance(p).run(x);
            p.maxAttenDb = c.maxAttenDb;
            const std::vector<int16_t> y = EngineInstance(p).run(x);
            const double finalDb = outputRatioDb(y, ref, fl, 700, frames);
            int settled = 0;
            for (int f = 0; f + 10 <= frames; f += 10) {
                if (std::fabs(outputRatioDb(y, ref, fl, f, f + 10) - finalDb) > 3.0) settled = f + 10;
            }
            std::printf("%s noise, rms %.0f, %d Hz, maxAttenDb %d: %.2f dB, settled by frame %d\n",
                        c.colour == Colour::White ? "white" : "pink", c.rms, fs, c.maxAttenDb, finalDb,
                        settled);
            SCOPED_TRACE(testing::Message() << "rate " << fs << " rms " << c.rms << " max " << c.maxAttenDb);
            EXPECT_LT(finalDb, -(c.maxAttenDb - 1.0));
            EXPECT_GT(finalDb, -(c.maxAttenDb + 1.0));
            EXPECT_LE(settled, 250);
        }
}

// With maxAttenDb = 0 and the filter off, the output is the input one frame
// later, apart from the three lowest bins that are always removed (below
// about 80 Hz) and gains at most 0.3 % below unity. The input keeps away
// from those bins: a voice pitched near 250 Hz and noise differenced twice
// (44 dB down at 94 Hz against its mean).
TEST(NoiseReduction, NoAttenuationGivesTheDelayedInput) {
    for (const uint8_t rate : {0, 1}) {
        const int fs = rate ? 16000 : 8000;
        const int fl = fs / 100;
        std::vector<bool> voiced;
        std::vector<double> v = voice(fs, 300, 8000.0, voiced, 250.0);
        const std::vector<double> nz = noise(Colour::White, fs, 300, 150.0, 5);
        for (size_t i = 2; i < v.size(); ++i) v[i] += nz[i] - 2 * nz[i - 1] + nz[i - 2];
        const std::vector<int16_t> x = toPcm(v);
        Tovra_ANR_Params p = paramsFor(rate, 0);
        p.maxAttenDb = 0;
        EngineInstance inst(p);
        const std::vector<int16_t> y = inst.run(x);
        double err = 0.0, sig = 0.0;
        int maxErr = 0;
        for (size_t i = static_cast<size_t>(2 * fl); i < y.size(); ++i) {
            const int e = y[i] - x[i - fl];
            err += double(e) * e;
            sig += double(x[i - fl]) * x[i - fl];
            maxErr = std::max(maxErr, std::abs(e));
        }
        std::printf("maxAttenDb 0 at %d Hz: error %.1f dB below the signal, max %d LSB\n", fs,
                    -db(err / sig), maxErr);
        EXPECT_LT(db(err / sig), -44.0) << fs;
        EXPECT_LE(maxErr, 48) << fs;
    }
}

// A voiced signal in white noise keeps its level in the voiced frames, while
// the noise in the pauses is taken down. Once the noise floor sits at its
// -25 dB limit, the cap of the power ratio at 64 holds even the cleanest band
// about 4 dB down (a raw gain of 20653), so the voiced frames come out about
// 4 dB lower; the bound allows 2 dB either side of that.
TEST(NoiseReduction, VoicedSignalKeepsItsLevel) {
    for (const uint8_t rate : {0, 1})
        for (const double snrDb : {20.0, 10.0}) {
            const int fs = rate ? 16000 : 8000;
            const int fl = fs / 100;
            const int frames = 1000;
            std::vector<bool> voiced;
            const std::vector<double> v = voice(fs, frames, 8000.0, voiced);
            double pv = 0.0;
            int nv = 0;
            for (int f = 0; f < frames; ++f)
                if (voiced[static_cast<size_t>(f)]) {
                    for (int i = 0; i < fl; ++i) pv += v[static_cast<size_t>(f * fl + i)] * v[static_cast<size_t>(f * fl + i)];
                    nv += fl;
                }
            const double noiseRms = std::sqrt(pv / nv) * std::pow(10.0, -snrDb / 20.0);
            const std::vector<double> nz = noise(Colour::White, fs, frames, noiseRms, 31 + rate);
            std::vector<double> mix(v.size());
            for (size_t i = 0; i < v.size(); ++i) mix[i] = v[i] + nz[i];
            const std::vector<int16_t> x = toPcm(mix);
            EngineInstance inst(paramsFor(rate, 0));
            const std::vector<int16_t> y = inst.run(x);
            double inVoiced = 0, outVoiced = 0, inPause = 0, outPause = 0;
            for (int f = 400; f < frames - 1; ++f) {
                const double px = framePower(x, fl, f), py = framePower(y, fl, f + 1);
                const double t0 = std::fmod(f / 100.0, 0.5);
                if (voiced[static_cast<size_t>(f)]) {
                    inVoiced += px;
                    outVoiced += py;
                } else if (t0 >= 0.32 && t0 <= 0.48) {
                    inPause += px;
                    outPause += py;
                }
            }
            const double keep = db(outVoiced / inVoiced), pause = db(outPause / inPause);
            std::printf("voice at %.0f dB SNR, %d Hz: voiced frames %.2f dB, pauses %.2f dB\n", snrDb, fs,
                        keep, pause);
            EXPECT_GT(keep, -6.0) << fs << " Hz, " << snrDb << " dB SNR";
            EXPECT_LT(keep, -2.0) << fs << " Hz, " << snrDb << " dB SNR";
            EXPECT_LT(pause, -10.0) << fs << " Hz, " << snrDb << " dB SNR";
        }
}

// A steady tone is not learnt as noise: its frames skip the noise estimate,
// so after six seconds the tone still comes through at the level of a clean
// band (about 4 dB down, see above) while the noise around it is taken down.
TEST(NoiseReduction, SteadyToneIsNotLearntAsNoise) {
    for (const uint8_t rate : {0, 1}) {
        const int fs = rate ? 16000 : 8000;
        const int fl = fs / 100;
        const int frames = 600;
        std::vector<double> x = noise(Colour::White, fs, frames, 80.0, 9);
        const std::vector<double> quietPart = x;
        for (size_t i = 0; i < x.size(); ++i) x[i] += 8000.0 * std::sin(2 * M_PI * 1000.0 * double(i) / fs);
        const std::vector<int16_t> in = toPcm(x);
        EngineInstance inst(paramsFor(rate));
        const std::vector<int16_t> y = inst.run(in);
        double px = 0.0, py = 0.0;
        for (int f = 400; f < frames - 1; ++f) {
            px += framePower(in, fl, f);
            py += framePower(y, fl, f + 1);
        }
        // The band holding 1 kHz: its noise estimate stays far below the tone.
        int band = 0;
        const int bin = 1000 * inst.state()->fftLen / fs;
        while (usBarkId_16k[band + 1] <= bin) ++band;
        const int32_t noiseAtTone = inst.state()->noiseMagnitude[band];
        const int32_t noiseBeside = inst.state()->noiseMagnitude[band + 3];
        std::printf("tone at %d Hz sampling: output %.2f dB, noise estimate %d in the tone's band, %d three bands up\n",
                    fs, db(py / px), noiseAtTone, noiseBeside);
        EXPECT_GT(db(py / px), -6.0) << fs;
        EXPECT_LT(noiseAtTone, 20 * noiseBeside) << fs;
    }
}

}  // namespace
