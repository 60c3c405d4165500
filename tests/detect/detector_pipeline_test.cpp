// SPDX-License-Identifier: BSD-3-Clause
// The stable-tone detector seen through the whole engine: a steady tone in
// light noise raises the tonal flag after the detector's start-up delay and
// holds it while the tone lasts; speech-like input with a moving pitch never
// raises it.
//
// The flag of a frame is read from the first frame detector's run counter:
// with the tonal hold enabled (the default) it grows in every tonal frame
// and is cleared in every other one, so after each call it is non-zero
// exactly when that frame was flagged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine_instance.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

using anr_test::EngineInstance;

// The tonal flag of every frame of `x`, run through a fresh instance.
std::vector<int> tonalFlags(uint8_t rateFlag, const std::vector<int16_t> &x) {
    EngineInstance inst(rateFlag, 1);
    const size_t n = static_cast<size_t>(inst.frameLen());
    std::vector<int16_t> out(n);
    std::vector<int> flags;
    for (size_t i = 0; i + n <= x.size(); i += n) {
        EXPECT_EQ(Tovra_ipcANR_Apply(inst.handle, &x[i], out.data()), 0);
        flags.push_back(inst.state()->tonalRunCount > 0 ? 1 : 0);
    }
    return flags;
}

int sampleRate(uint8_t rateFlag) { return rateFlag == 1 ? 16000 : 8000; }

// `toneFrames` of a 1 kHz tone at about -12 dBFS, then `quietFrames` of the
// noise alone; white noise about 38 dB below the tone throughout.
std::vector<int16_t> toneThenNoise(uint8_t rateFlag, int toneFrames, int quietFrames, uint64_t seed) {
    const int rate = sampleRate(rateFlag);
    const int toneEnd = toneFrames * rate / 100;
    const int n = (toneFrames + quietFrames) * rate / 100;
    anr_test::Rng rng(seed);
    std::vector<int16_t> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double tone = i < toneEnd ? 8000.0 * std::sin(2 * M_PI * 1000.0 * i / rate) : 0.0;
        x[static_cast<size_t>(i)] = anr_test::toPcm(tone + 100.0 * rng.gauss());
    }
    return x;
}

// Voiced speech-like input: 12 harmonics of a pitch that glides by up to
// `glideHz` around 170 Hz, either sustained or in syllables of 200 ms with
// pauses between them, over the same light noise.
std::vector<int16_t> voice(uint8_t rateFlag, int frames, double glideHz, bool syllables, uint64_t seed) {
    const int rate = sampleRate(rateFlag);
    const int n = frames * rate / 100;
    anr_test::Rng rng(seed);
    std::vector<int16_t> x(static_cast<size_t>(n));
    double phase = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f0 = 170.0 + glideHz * std::sin(2 * M_PI * 2.3 * t) * std::cos(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * f0 / rate;
        const double syllable = syllables ? std::max(0.0, std::sin(2 * M_PI * 2.5 * t)) : 0.7;
        double v = 0.0;
        for (int h = 1; h <= 12 && h * f0 < rate / 2.0; ++h) v += std::sin(h * phase) / std::sqrt(h);
        x[static_cast<size_t>(i)] = anr_test::toPcm(2500.0 * syllable * v + 100.0 * rng.gauss());
    }
    return x;
}

TEST(DetectorPipeline, SteadyToneRaisesAndHoldsTheTonalFlag) {
    constexpr int kToneFrames = 400, kQuietFrames = 200;
    for (uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(static_cast<int>(rate));
        const std::vector<int> flags = tonalFlags(rate, toneThenNoise(rate, kToneFrames, kQuietFrames, 7 + rate));
        ASSERT_EQ(flags.size(), size_t{kToneFrames + kQuietFrames});

        int first = -1;
        for (int f = 0; f < kToneFrames && first < 0; ++f)
            if (flags[static_cast<size_t>(f)]) first = f;
        // Frame numbers from 1. The first frame only seeds the detector and a
        // run of 16 tonal decisions is needed, so frame 17 is the earliest;
        // the smoothed correlation needs about 10 frames to pass the
        // threshold sum, a single bin about 29 frames to reach 0.95.
        const int firstFrame = first + 1;
        ASSERT_GT(first, 0);
        EXPECT_GE(firstFrame, 17);
        EXPECT_LE(firstFrame, 50);

        int held = 0;
        for (int f = first; f < kToneFrames; ++f) held += flags[static_cast<size_t>(f)];
        EXPECT_EQ(held, kToneFrames - first) << "the flag drops while the tone lasts";

        // After the tone: the 20-frame hangover of a long run, then the
        // history rule lets go; the noise alone is never tonal.
        int last = -1;
        for (int f = kToneFrames; f < kToneFrames + kQuietFrames; ++f)
            if (flags[static_cast<size_t>(f)]) last = f;
        const int releaseFrames = last + 1 - kToneFrames;
        EXPECT_LE(releaseFrames, 30);
        std::printf("rate %d: tonal from frame %d, held to the tone's end, released %d frames after it\n",
                    rate, firstFrame, releaseFrames);
    }
}

// A sustained held pitch is a stable tone complex and is flagged; the same
// voice with its pitch gliding by 60 Hz, as running speech does, is never
// flagged, sustained or in syllables. The held pitch serves as the positive
// control at 8 kHz only: at 16 kHz the common power scale of the tonal bins
// clips most of them at 2^31 - 1 for such a dense harmonic spectrum, which
// leaves too few valleys to correlate (the single tone above still passes).
TEST(DetectorPipeline, MovingPitchIsNotTonal) {
    constexpr int kFrames = 600;
    struct Case {
        double glideHz;
        bool syllables, tonal;
    };
    const Case cases[] = {{0.0, false, true}, {60.0, false, false}, {60.0, true, false}};
    for (uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "rate " << int(rate) << " glide " << c.glideHz
                                            << (c.syllables ? " in syllables" : " sustained"));
            int tonal = 0;
            for (int v : tonalFlags(rate, voice(rate, kFrames, c.glideHz, c.syllables, 21 + rate))) tonal += v;
            if (!c.tonal) {
                EXPECT_EQ(tonal, 0);
            } else if (rate == 0) {
                EXPECT_GT(tonal, kFrames / 2);
            }
            std::printf("rate %d, glide %.0f Hz%s: %d of %d frames flagged tonal\n", rate, c.glideHz,
                        c.syllables ? " in syllables" : ", sustained", tonal, kFrames);
        }
    }
}

}  // namespace
