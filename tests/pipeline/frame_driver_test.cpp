// SPDX-License-Identifier: BSD-3-Clause
// The frame driver end to end: zeros in, zeros out; in-place processing;
// the frame counter and its restart; the one-frame delay of the
// analysis-synthesis path; and a digest of the output that any change to
// the arithmetic would alter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine_instance.h"
#include "pipeline/band_gain.h"
#include "pipeline/synthesis.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

using Instance = anr_test::EngineInstance;
using anr_test::paramsFor;

constexpr std::array<int16_t, 3> kSmoothCoef = {6554, 22937, 29491};

// Speech-like test signal: a few moving harmonics plus noise, about -12 dBFS.
std::vector<int16_t> voicedSignal(int rate, int frames, uint64_t seed) {
    anr_test::Rng rng(seed);
    const int n = frames * rate / 100;
    std::vector<int16_t> x(n);
    double phase = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f0 = 140.0 + 30.0 * std::sin(2 * M_PI * 1.3 * t);
        phase += 2 * M_PI * f0 / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
        x[i] = anr_test::toPcm(4000.0 * v + 600.0 * rng.gauss());
    }
    return x;
}

TEST(FrameDriver, ZerosInZerosOut) {
    for (const uint8_t rate : {0, 1})
        for (const uint8_t hpf : {0, 1}) {
            Instance inst(paramsFor(rate, hpf));
            const std::vector<int16_t> zeros(50 * static_cast<size_t>(inst.frameLen()), 0);
            const std::vector<int16_t> out = inst.run(zeros);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0) << "rate " << int(rate) << " hpf " << int(hpf) << " i " << i;
        }
}

TEST(FrameDriver, InPlaceEqualsSeparateBuffers) {
    for (const uint8_t rate : {0, 1}) {
        const std::vector<int16_t> x = voicedSignal(rate ? 16000 : 8000, 60, 11);
        Instance a(paramsFor(rate, 1)), b(paramsFor(rate, 1));
        const std::vector<int16_t> separate = a.run(x);
        std::vector<int16_t> inPlace = x;
        const size_t n = static_cast<size_t>(b.frameLen());
        for (size_t i = 0; i + n <= inPlace.size(); i += n)
            ASSERT_EQ(Tovra_ipcANR_Apply(b.handle, &inPlace[i], &inPlace[i]), 0);
        EXPECT_EQ(inPlace, separate) << "rate " << int(rate);
    }
}

TEST(FrameDriver, FrameCounterRestartsAt1000) {
    Instance inst(paramsFor(0, 1));
    int16_t frame[80] = {};
    ASSERT_EQ(Tovra_ipcANR_Apply(inst.handle, frame, frame), 0);
    EXPECT_EQ(inst.state()->frameCount, 1) << "the first call sees 1";
    inst.state()->frameCount = 0x7EEEEEED;
    ASSERT_EQ(Tovra_ipcANR_Apply(inst.handle, frame, frame), 0);
    EXPECT_EQ(inst.state()->frameCount, 0x7EEEEEEE);
    ASSERT_EQ(Tovra_ipcANR_Apply(inst.handle, frame, frame), 0);
    EXPECT_EQ(inst.state()->frameCount, 1000);
    ASSERT_EQ(Tovra_ipcANR_Apply(inst.handle, frame, frame), 0);
    EXPECT_EQ(inst.state()->frameCount, 1001);
}

// Full-scale inputs drive every saturating path (the filter's doubled
// accumulator, the window products, the block exponents at their limits,
// overlap-add, the gain stages). Under the sanitizer builds any undefined
// arithmetic fails here; afterwards a quiet signal must come through at
// about the level it has on a fresh instance, not held down by a noise
// estimate that learnt the extremes.
TEST(FrameDriver, ExtremeInputsStayDefined) {
    anr_test::Rng rng(0xE77E);
    for (const uint8_t rate : {0, 1})
        for (const uint8_t hpf : {0, 1}) {
            Instance inst(paramsFor(rate, hpf));
            const int32_t n = inst.frameLen();
            std::vector<int16_t> frame(static_cast<size_t>(n)), out(frame.size());
            for (int f = 0; f < 400; ++f) {
                for (int32_t i = 0; i < n; ++i) {
                    switch ((f / 40) % 5) {
                        case 0: frame[i] = INT16_MIN; break;  // DC at the negative limit
                        case 1: frame[i] = INT16_MAX; break;
                        case 2: frame[i] = (i % 2) ? INT16_MAX : INT16_MIN; break;  // Nyquist
                        case 3: frame[i] = static_cast<int16_t>(rng.next32()); break;
                        default: frame[i] = i == 0 ? INT16_MIN : 0; break;  // impulses
                    }
                }
                ASSERT_EQ(Tovra_ipcANR_Apply(inst.handle, frame.data(), out.data()), 0);
            }
            // After the extremes, a quiet signal comes through as on a fresh instance.
            const std::vector<int16_t> x = voicedSignal(rate ? 16000 : 8000, 30, 3);
            const std::vector<int16_t> y = inst.run(x);
            const std::vector<int16_t> fresh = Instance(paramsFor(rate, hpf)).run(x);
            double ef = 0, ey = 0;
            for (size_t i = 10 * static_cast<size_t>(n); i < x.size(); ++i) {
                ef += double(fresh[i]) * fresh[i];
                ey += double(y[i]) * y[i];
            }
            std::printf("rate %d hpf %d: level after the extremes %.2f dB against a fresh instance\n", rate, hpf,
                        10 * std::log10(ey / ef));
            EXPECT_NEAR(10 * std::log10(ey / ef), 0.0, 3.0) << "rate " << int(rate) << " hpf " << int(hpf);
        }
}

// Two instances given the same input agree, and a re-initialised instance
// repeats itself.
TEST(FrameDriver, DeterministicAcrossInstancesAndReinit) {
    const std::vector<int16_t> x = voicedSignal(16000, 80, 9);
    Instance a(paramsFor(1, 1)), b(paramsFor(1, 1));
    const std::vector<int16_t> ya = a.run(x);
    EXPECT_EQ(b.run(x), ya);
    void *h = nullptr;
    const Tovra_ANR_Params p = paramsFor(1, 1);
    ASSERT_EQ(Tovra_ipcANR_Init(&h, a.block.data(), a.block.size(), &p), 0);
    EXPECT_EQ(a.run(x), ya);
}

// A second instance runs the stages by hand in the designed order on the same
// input. After every frame its whole state must equal the driven one's (the
// overlap buffer aside, which only synthesis writes) and so must the output
// frame: a stage skipped, run twice, run out of order or given the wrong
// array shows as a difference.
TEST(FrameDriver, StagesRunInOrderOnEachFramesSpectrum) {
    for (uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(static_cast<int>(rate));
        Instance driven(rate, 1), byHand(rate, 1);
        const int32_t n = driven.frameLen();
        std::vector<int16_t> x = voicedSignal(n * 100, 200, 99 + rate);
        // A held tone over the second half makes the tonal detector fire,
        // so frames that skip the noise estimate are part of the check.
        for (size_t i = x.size() / 2; i < x.size(); ++i)
            x[i] = anr_test::toPcm(x[i] / 50 + 8000.0 * std::sin(2 * M_PI * 1000.0 * double(i) / (n * 100)));
        std::vector<int16_t> out(static_cast<size_t>(n));
        alignas(32) static int32_t timeBuffer[2 * TOVRA_ANR_MAX_FFT];
        alignas(32) static int32_t spectrum[2 * TOVRA_ANR_MAX_FFT];
        int tonalFrames = 0, noiseFrames = 0, gainedFrames = 0;
        for (size_t f = 0; f + static_cast<size_t>(n) <= x.size(); f += static_cast<size_t>(n)) {
            ASSERT_EQ(Tovra_ipcANR_Apply(driven.handle, &x[f], out.data()), 0);

            Tovra_ANR_State *st = byHand.state();
            ++st->frameCount;
            int16_t fftScale = 0;
            int32_t binPower[TOVRA_ANR_MAX_FFT / 2 + 1] = {};
            int32_t bandMagnitude[TOVRA_ANR_MAX_BANDS] = {};
            int32_t vadBands[TOVRA_ANR_VAD_BANDS], vadNoise[TOVRA_ANR_VAD_BANDS];
            const auto fftLen = static_cast<int16_t>(st->fftLen);
            Tovra_ipcANR_PreProcess(st, &x[f], timeBuffer);
            const int32_t forward = Tovra_ipcANR_FFT(fftLen, timeBuffer, spectrum, st->fftSpec, &fftScale);
            Tovra_ipcANR_Calc_Pow(st, spectrum, 0, fftScale, binPower);
            Tovra_ipcANR_BinToBand(st, binPower, rate, bandMagnitude);
            const int32_t tonalFlag = Tovra_ipcANR_TonalStabDet(&st->tonal, &binPower[12]);
            Tovra_ipcANR_VAD3_Subband(st, bandMagnitude);
            std::copy_n(bandMagnitude, TOVRA_ANR_VAD_BANDS, vadBands);
            std::copy_n(st->noiseMagnitude, TOVRA_ANR_VAD_BANDS, vadNoise);
            const int32_t vad1 = Tovra_ipcANR_VAD1_Frame(st, vadBands, static_cast<uint32_t>(tonalFlag));
            Tovra_ipcANR_VAD2_Frame(st, vadBands, vadNoise);
            st->lowBandEnergy = bandMagnitude[0] + bandMagnitude[1] + bandMagnitude[2] +
                                bandMagnitude[3] + bandMagnitude[4] + bandMagnitude[5];
            if (tonalFlag == 0) Tovra_ipcANR_CalcNoise(st, bandMagnitude, static_cast<int16_t>(vad1), 0);
            tovra::pipeline::BandGainScratch w;
            const tovra::pipeline::BandGainFrame frame{vad1, 0, kSmoothCoef};
            tovra::pipeline::applyBandGains(*st, frame, bandMagnitude, spectrum, w);
            const int32_t inverse = Tovra_ipcANR_IFFT(fftLen, spectrum, timeBuffer, st->fftSpec);
            int16_t timeFrame[TOVRA_ANR_MAX_FFT], synthFrame[TOVRA_ANR_MAX_FFT];
            std::vector<int16_t> byHandOut(static_cast<size_t>(n));
            tovra::pipeline::denormalise(timeBuffer, static_cast<int16_t>(forward + inverse), st->winLen, timeFrame);
            Tovra_ipcANR_WindowPost(timeFrame, st->fftWindow, st->winLen, synthFrame);
            Tovra_ipcANR_FrameOverLap(st->overlapBuffer, synthFrame, n, n, byHandOut.data());
            tonalFrames += tonalFlag;
            noiseFrames += vad1;
            gainedFrames += std::any_of(w.smoothedGain, w.smoothedGain + st->bandCount,
                                        [](int16_t g) { return g < 16384; });

            ASSERT_EQ(std::memcmp(driven.state(), st, sizeof(Tovra_ANR_State)), 0) << "frame " << f / n;
            ASSERT_EQ(byHandOut, out) << "frame " << f / n;
        }
        EXPECT_GT(driven.state()->lowBandEnergy, 6);  // speech-like input reaches the low bands
        // The input holds pauses and voiced stretches: both detectors take both values.
        std::printf("rate %d: %d tonal frames, %d noise-only frames, %d frames with a band below -6 dB, of 200\n",
                    rate, tonalFrames, noiseFrames, gainedFrames);
        EXPECT_GT(tonalFrames, 0);
        EXPECT_GT(noiseFrames, 0);
        EXPECT_GT(gainedFrames, 0);
    }
}

// Digest of the whole output for fixed inputs, with the defaults and with a
// set of non-default parameters that reaches every tuning path (a shallower
// floor, the low-band weight, both high-band slopes, another detector
// threshold and bias, the tonal hold off). The values are the same on every
// architecture; a change means the arithmetic changed.
TEST(FrameDriver, OutputDigest) {
    struct Case {
        uint8_t rate, hpf;
        bool tuned;
        uint64_t expected;
    };
    const Case cases[] = {
        {0, 0, false, 0x69ffaca065a5eb0eull}, {0, 1, false, 0xfa97a30582373da3ull},
        {1, 0, false, 0x00022df5434fb0e0ull}, {1, 1, false, 0xd3fded5149d83783ull},
        {0, 1, true, 0xb663928d22e6b35aull},  {1, 1, true, 0xe042a87d690f6882ull},
    };
    for (const Case &c : cases) {
        const int fs = c.rate ? 16000 : 8000;
        std::vector<int16_t> x = voicedSignal(fs, 400, 1234);
        // Pauses of noise alone let the estimate settle and the gains fall.
        anr_test::Rng rng(77);
        for (size_t i = 0; i < x.size(); ++i)
            if ((i * 100 / static_cast<size_t>(fs)) % 100 >= 60) x[i] = anr_test::toPcm(600.0 * rng.gauss());
        // Full-scale bursts exercise the saturating paths too.
        for (size_t i = 4000; i < 4400 && i < x.size(); ++i) x[i] = (i / 7) % 2 ? INT16_MAX : INT16_MIN;
        Tovra_ANR_Params p = paramsFor(c.rate, c.hpf);
        if (c.tuned) {
            p.maxAttenDb = 12;
            p.lowBandSnrScale = 16384;
            p.vadThresholdDb = 15;
            p.subbandVadBias = 300;
            p.highBandNoiseSlope = 12000;
            p.highBandAttenSlope = 2000;
            p.tonalVadEnable = 0;
        }
        Instance inst(p);
        const std::vector<int16_t> y = inst.run(x);
        const uint64_t d = anr_test::digest(y.data(), y.size());
        EXPECT_EQ(d, c.expected) << "rate " << int(c.rate) << " hpf " << int(c.hpf) << " tuned " << c.tuned
                                 << std::hex << " digest 0x" << d;
    }
}

}  // namespace
