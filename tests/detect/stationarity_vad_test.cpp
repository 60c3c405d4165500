// SPDX-License-Identifier: BSD-3-Clause
// The first frame detector: its Q13 dB conversion (seen through the seeded
// background), the quietness rule, the count of stationary frames with its
// stall resets, the tonal hold, the long-term corrections from frame 501 on,
// the bounds chosen for the 16-bit counters, and a seeded random comparison
// of the whole state against a plain int64 model of the detector.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine_instance.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

constexpr int kBands = TOVRA_ANR_VAD_BANDS;
using Bands = std::array<int32_t, kBands>;

Bands flat(int32_t v) {
    Bands b;
    b.fill(v);
    return b;
}

// ---- A plain model of the detector, int64 throughout ---------------------

int64_t clampTo(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
int64_t clamp32(int64_t v) { return clampTo(v, INT32_MIN, INT32_MAX); }
int64_t clamp16(int64_t v) { return clampTo(v, INT16_MIN, INT16_MAX); }
int64_t wrap16(int64_t v) {
    const int64_t m = ((v % 65536) + 65536) % 65536;
    return m >= 32768 ? m - 65536 : m;
}
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

// 10 log10(x / 512) in Q13 from the library's logarithm.
int64_t refDb13(int64_t x) {
    int16_t e = 0;
    int16_t f = 0;
    Tovra_ipcANR_Log2(static_cast<int32_t>(x), &e, &f);
    const int64_t v = clamp32(int64_t{e} * 32768 + f - 9 * 32768);
    return floorDiv(v * 24660, 32768);
}

int64_t refTrack(int64_t t, int64_t x, int64_t a) {
    const int64_t d = clamp32(x - t);
    return clamp32(t + floorDiv(d * a, 65536));
}

// The paths of the detector, counted by the model.
enum Path {
    kQuietNoise, kCountGrew, kCountNoise, kActiveBranch, kBackgroundBranch, kTdevLow, kTdevMid,
    kTdevHigh, kStrongStall, kStallReset, kCountRestart, kIdleWrap, kLoud, kLevelRule,
    kTonalOverride, kBudgetArmed, kTonalRunSaturated, kBudgetSaturated, kTotalSaturated, kPathCount
};
constexpr const char *kPathNames[kPathCount] = {
    "quiet noise", "count grew", "noise by count", "active level", "background level",
    "threshold 10 dB", "threshold between", "threshold 20 dB", "strong stall", "stall reset",
    "count restart", "stall count wrap", "loud noise", "level rule", "tonal override",
    "budget armed", "tonal run saturated", "budget saturated", "total saturated"};
using Coverage = std::array<int, kPathCount>;

struct Vad1Model {
    int64_t bg[kBands] = {};
    int64_t active = 0, background = 0, tonal = 0;
    int64_t tonalRun = 0, budget = 0, count = 0, idle = 0, prev = 0, loud = 0;
    int64_t thresholdDb = 25;
    bool tonalOn = true;
    Coverage cov{};

    void load(const Tovra_ANR_State &s) {
        for (int k = 0; k < kBands; ++k) bg[k] = s.backgroundLogSpectrum[k];
        active = s.activeEnergy;
        background = s.backgroundEnergy;
        tonal = s.tonalEnergy;
        tonalRun = s.tonalRunCount;
        budget = s.tonalOverrideBudget;
        count = s.stationaryCount;
        idle = s.stationaryIdleCount;
        prev = s.stationaryCountPrev;
        loud = s.loudNoiseFlag;
        thresholdDb = s.vadThresholdDb;
        tonalOn = s.tonalVadEnable == 1;
    }

    int step(const Bands &m, int64_t frame, uint32_t tonalFlag) {
        int64_t logE[kBands];
        int64_t total = 0;
        for (int k = kBands - 1; k >= 0; --k) {
            logE[k] = refDb13(m[k]);
            total = clamp32(total + m[k]);
        }
        if (total == INT32_MAX) ++cov[kTotalSaturated];

        if (tonalOn) {
            if ((tonalFlag & 0xFF) == 1) {
                tonal = refTrack(tonal, total, tonal < total ? 6554 : 656);
                if (tonalRun == 32767) ++cov[kTonalRunSaturated];
                if (budget == -32768) ++cov[kBudgetSaturated];
                tonalRun = std::min<int64_t>(tonalRun + 1, 32767);
                budget = std::max<int64_t>(budget - 1, -32768);
            } else {
                if (tonalRun >= 16) {
                    budget = 400;
                    ++cov[kBudgetArmed];
                }
                tonalRun = 0;
            }
        }

        if (frame <= 10) {
            for (int k = 0; k < kBands; ++k) bg[k] = logE[k];
            prev = count;
        }

        int64_t bgSum = 0;
        int64_t dev = 0;
        for (int k = kBands - 1; k >= 0; --k) {
            bgSum = clamp32(bgSum + bg[k]);
            dev = clamp32(dev + clamp32(logE[k] - bg[k]));
        }
        const int64_t absDev = std::min<int64_t>(dev < 0 ? -dev : dev, INT32_MAX);
        const int64_t mean = floorDiv(bgSum * 1489, 32768);

        int64_t tdev = 163840;
        if (frame > 500) {
            if (mean < 81920) {
                tdev = 81920;
                ++cov[kTdevLow];
            } else if (mean < 163840) {
                tdev = 81920 + floorDiv(mean, 2);
                ++cov[kTdevMid];
            } else {
                ++cov[kTdevHigh];
            }
        }

        if (frame <= 10 || dev >= 245760) {
            active = refTrack(active, total, 6554);
            ++cov[kActiveBranch];
        } else {
            for (int k = 0; k < kBands; ++k) bg[k] = refTrack(bg[k], logE[k], 13108);
            background = refTrack(background, total, 6554);
            ++cov[kBackgroundBranch];
        }

        int64_t qsum = 0;
        for (int k = kBands - 1; k >= 0; --k) {
            const int64_t s = clamp16(floorDiv(m[k], 512));
            qsum = clamp32(qsum + clamp32(2 * s * s));
        }
        const int64_t quiet = floorDiv(qsum, 2);
        int result = 0;
        if (quiet < 100) {
            result = 1;
            ++cov[kQuietNoise];
        } else if (tdev > absDev && quiet >= 101) {
            if (count == 32767) {
                count = 50;
                ++cov[kCountRestart];
            } else {
                ++count;
            }
            ++cov[kCountGrew];
            if (count >= 50) {
                result = 1;
                ++cov[kCountNoise];
            }
        }

        int64_t n = count != prev ? 0 : idle + 1;
        if (quiet > 100 && absDev > 245760) {
            ++n;
            ++cov[kStrongStall];
        }
        if (n > 32767) ++cov[kIdleWrap];
        idle = wrap16(n);
        prev = count;
        if (n >= 7) {
            if (count != 0) ++cov[kStallReset];
            count = 0;
        }

        loud = 0;
        if (frame <= 500) return result;
        const int64_t dA = refDb13(active);
        const int64_t dBg = refDb13(background);
        const int64_t lim = clamp32(thresholdDb * 8192);
        if (dA - dBg < 40960) {
            if (dBg > 184320) {
                loud = 1;
                ++cov[kLoud];
            }
            if (dBg < lim && clamp32(refDb13(total) - dBg) > 81920) {
                if (result == 1) ++cov[kLevelRule];
                result = 0;
            }
        }
        if (tonalOn) {
            const int64_t dT = refDb13(tonal);
            if (dA < 280000 && dT < 280000 && dT - dBg < 40960 && budget >= 1) {
                result = 0;
                budget = std::max<int64_t>(budget - 1, -32768);
                ++cov[kTonalOverride];
            }
        }
        return result;
    }
};

::testing::AssertionResult sameState(const Vad1Model &m, const Tovra_ANR_State &s) {
    for (int k = 0; k < kBands; ++k) {
        if (m.bg[k] != s.backgroundLogSpectrum[k])
            return ::testing::AssertionFailure() << "backgroundLogSpectrum[" << k << "] "
                                                 << s.backgroundLogSpectrum[k] << ", model "
                                                 << m.bg[k];
    }
    const struct {
        const char *name;
        int64_t got, want;
    } fields[] = {
        {"activeEnergy", s.activeEnergy, m.active},
        {"backgroundEnergy", s.backgroundEnergy, m.background},
        {"tonalEnergy", s.tonalEnergy, m.tonal},
        {"tonalRunCount", s.tonalRunCount, m.tonalRun},
        {"tonalOverrideBudget", s.tonalOverrideBudget, m.budget},
        {"stationaryCount", s.stationaryCount, m.count},
        {"stationaryIdleCount", s.stationaryIdleCount, m.idle},
        {"stationaryCountPrev", s.stationaryCountPrev, m.prev},
        {"loudNoiseFlag", s.loudNoiseFlag, m.loud},
    };
    for (const auto &f : fields) {
        if (f.got != f.want)
            return ::testing::AssertionFailure() << f.name << " " << f.got << ", model " << f.want;
    }
    return ::testing::AssertionSuccess();
}

// Smallest x > 0 with refDb13(x) >= target (the conversion never decreases).
int32_t firstWithDb13AtLeast(int64_t target) {
    int64_t lo = 1, hi = INT32_MAX;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (refDb13(mid) >= target) hi = mid; else lo = mid + 1;
    }
    return static_cast<int32_t>(lo);
}

// ---- Fixture --------------------------------------------------------------

// Near-identical spectra on either side of the quietness limit: quiet 101
// (band 0: 1600 >> 9 = 3; the rest: 1100 >> 9 = 2) and quiet 96 (band 0 at
// 1535), 0.18 dB apart in band 0 only, so they never disturb each other's
// stationarity.
const Bands kEnergetic = [] { Bands b = flat(1100); b[0] = 1600; return b; }();
const Bands kQuiet = [] { Bands b = flat(1100); b[0] = 1535; return b; }();
// kEnergetic 20 dB higher in every band: deviates by +480 dB in sum.
const Bands kJump = [] { Bands b = kEnergetic; for (int32_t &v : b) v *= 100; return b; }();

class Vad1 : public ::testing::Test {
protected:
    anr_test::EngineInstance inst;

    Tovra_ANR_State &st() { return *inst.state(); }

    int32_t run(int32_t frameCount, const Bands &m, uint32_t tonalFlag = 0) {
        st().frameCount = frameCount;
        return Tovra_ipcANR_VAD1_Frame(inst.state(), m.data(), tonalFlag);
    }

    // Runs frames first, first + 1, ... and returns their results.
    std::vector<int32_t> runMany(int32_t first, int32_t count, const Bands &m,
                                 uint32_t tonalFlag = 0) {
        std::vector<int32_t> r;
        for (int32_t i = 0; i < count; ++i) r.push_back(run(first + i, m, tonalFlag));
        return r;
    }

    // A background that m matches exactly, in both the log spectrum and the
    // long-term level: a frame of m deviates by 0 and leaves both unchanged.
    void settleOn(const Bands &m) {
        int64_t total = 0;
        for (int k = 0; k < kBands; ++k) {
            st().backgroundLogSpectrum[k] = static_cast<int32_t>(refDb13(m[k]));
            total += m[k];
        }
        st().backgroundEnergy = static_cast<int32_t>(total);
    }
};

// ---- dB13 --------------------------------------------------------------

// Up to frame 10 the background is the frame's own log spectrum, so it shows
// dB13 of every band.
TEST_F(Vad1, SeededBackgroundIsTheQ13DecibelLevelOfEachBand) {
    const struct {
        int32_t x;
        int32_t exact;  // INT32_MIN: compare with 10 log10(x / 512) instead
    } cases[kBands] = {
        {512, 0},          {1024, 24660},   {256, -24660},       {1, -221940},
        {0, -221940},      {-5, -221940},   {INT32_MIN, -221940}, {2, -197280},
        {1 << 30, 517860}, {INT32_MAX, 542518},
        {3, INT32_MIN},    {1000, INT32_MIN}, {1535, INT32_MIN}, {5000, INT32_MIN},
        {12345, INT32_MIN}, {91049, INT32_MIN}, {700001, INT32_MIN}, {9999999, INT32_MIN},
        {123456789, INT32_MIN}, {511, INT32_MIN}, {513, INT32_MIN}, {767, INT32_MIN},
        {1536, INT32_MIN}, {2000000000, INT32_MIN},
    };
    Bands m{};
    for (int k = 0; k < kBands; ++k) m[k] = cases[k].x;
    run(7, m);
    for (int k = 0; k < kBands; ++k) {
        SCOPED_TRACE("x = " + std::to_string(cases[k].x));
        const int32_t got = st().backgroundLogSpectrum[k];
        if (cases[k].exact != INT32_MIN) {
            EXPECT_EQ(got, cases[k].exact);
        } else {
            // The logarithm is within -0.0002 ... +0.00001 of log2 (about 5 units
            // of Q13 dB), 24660 is 10 log10(2) in Q13 truncated (a relative error
            // of 1.6e-5), and the result is floored.
            const double ideal = 10.0 * std::log10(cases[k].x / 512.0) * 8192.0;
            EXPECT_NEAR(got, ideal, 6.0 + 1.7e-5 * std::fabs(ideal));
        }
    }
}

// ---- Quietness -----------------------------------------------------------

// Band magnitudes whose s = band >> 9 are the given values (the rest 0).
Bands withSteps(std::initializer_list<int32_t> s) {
    Bands b = flat(300);
    int k = 0;
    for (int32_t v : s) b[k++] = v * 512 + 300;
    return b;
}

TEST_F(Vad1, QuietFramesAreNoiseFromTheFirstFrame) {
    const struct {
        const char *name;
        Bands bands;
        int32_t result;
        int16_t count;  // stationaryCount after the frame
    } cases[] = {
        {"every band below 1536 (quiet 96)", flat(1535), 1, 0},
        {"every band at 1536 (quiet 216)", flat(1536), 0, 1},
        {"quiet 99 = 81 + 9 + 9", withSteps({9, 3, 3}), 1, 0},
        // 100 is neither quiet nor energetic enough to count.
        {"quiet 100 = 100", withSteps({10}), 0, 0},
        {"quiet 101 = 100 + 1", withSteps({10, 1}), 0, 1},
        {"silent bands", flat(1), 1, 0},
        // 2 s^2 per band saturates and so does the sum.
        {"saturated quietness", flat(INT32_MAX), 0, 1},
        {"s = -32768 counts as 2^31 - 1", flat(INT32_MIN), 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        anr_test::EngineInstance fresh;
        Tovra_ANR_State *s = fresh.state();
        s->frameCount = 1;
        EXPECT_EQ(Tovra_ipcANR_VAD1_Frame(s, c.bands.data(), 0), c.result);
        EXPECT_EQ(s->stationaryCount, c.count);
    }
}

// ---- Stationary count ----------------------------------------------------

TEST_F(Vad1, FiftiethStationaryFrameIsTheFirstNoiseFrame) {
    const std::vector<int32_t> r = runMany(1, 60, flat(5000));
    for (int f = 1; f <= 60; ++f) EXPECT_EQ(r[f - 1], f >= 50 ? 1 : 0) << "frame " << f;
    EXPECT_EQ(st().stationaryCount, 60);
}

TEST_F(Vad1, OneStrongFrameInsideAStationaryStretchIsSpeechForThatFrameOnly) {
    runMany(1, 60, kEnergetic);
    const std::array<int32_t, kBands> before = [&] {
        std::array<int32_t, kBands> b{};
        for (int k = 0; k < kBands; ++k) b[k] = st().backgroundLogSpectrum[k];
        return b;
    }();
    EXPECT_EQ(run(61, kJump), 0);
    // A rise of 30 dB or more in sum moves the active level, not the background.
    for (int k = 0; k < kBands; ++k) EXPECT_EQ(st().backgroundLogSpectrum[k], before[k]);
    EXPECT_EQ(st().stationaryCount, 60);
    EXPECT_EQ(run(62, kEnergetic), 1);
    EXPECT_EQ(st().stationaryCount, 61);
}

// Frames that do not grow the count add 1 to the stall count, energetic ones
// deviating by more than 30 dB add 2; at 7 the count restarts from 0 and 50
// stationary frames are needed again.
TEST_F(Vad1, StallResetsTheCountAndFiftyFramesAreNeededAgain) {
    const struct {
        const char *name;
        const Bands *disturbance;
        int32_t frames;
        int32_t disturbanceResult;
        bool reset;
    } cases[] = {
        {"6 quiet frames", &kQuiet, 6, 1, false},
        {"7 quiet frames", &kQuiet, 7, 1, true},
        {"3 strong frames", &kJump, 3, 0, false},
        {"4 strong frames", &kJump, 4, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        anr_test::EngineInstance fresh;
        Tovra_ANR_State *s = fresh.state();
        auto frame = [&](int32_t f, const Bands &m) {
            s->frameCount = f;
            return Tovra_ipcANR_VAD1_Frame(s, m.data(), 0);
        };
        int32_t f = 1;
        for (; f <= 60; ++f) frame(f, kEnergetic);
        for (int32_t i = 0; i < c.frames; ++i, ++f) {
            EXPECT_EQ(frame(f, *c.disturbance), c.disturbanceResult);
            const bool last = i == c.frames - 1;
            EXPECT_EQ(s->stationaryCount, c.reset && last ? 0 : 60) << "disturbance " << i;
            EXPECT_EQ(s->stationaryCountPrev, 60);
        }
        if (!c.reset) {
            EXPECT_EQ(frame(f, kEnergetic), 1);
            EXPECT_EQ(s->stationaryCount, 61);
            continue;
        }
        for (int32_t grown = 1; grown <= 50; ++grown, ++f) {
            EXPECT_EQ(frame(f, kEnergetic), grown >= 50 ? 1 : 0) << "stationary frame " << grown;
            EXPECT_EQ(s->stationaryCount, grown);
        }
    }
}

// The stall rule compares with the count kept from before a reset. After a
// reset from exactly 1, every stationary frame takes the count back to 1,
// equal to the kept value, and the growing stall count resets it again; a
// frame that does not grow the count ends the loop.
TEST_F(Vad1, ResetFromACountOfOneRepeatsUntilAFrameDoesNotGrowTheCount) {
    int32_t f = 1;
    for (; f <= 60; ++f) run(f, kEnergetic);
    for (int i = 0; i < 7; ++i) run(f++, kQuiet);
    ASSERT_EQ(st().stationaryCount, 0);
    run(f++, kEnergetic);
    ASSERT_EQ(st().stationaryCount, 1);
    for (int i = 0; i < 7; ++i) run(f++, kQuiet);
    ASSERT_EQ(st().stationaryCount, 0);
    ASSERT_EQ(st().stationaryCountPrev, 1);

    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(run(f++, kEnergetic), 0);
        EXPECT_EQ(st().stationaryCount, 0) << "trapped frame " << i;
        EXPECT_EQ(st().stationaryCountPrev, 1);
        EXPECT_EQ(st().stationaryIdleCount, 8 + i);
    }
    EXPECT_EQ(run(f++, kQuiet), 1);
    EXPECT_EQ(st().stationaryIdleCount, 0);
    EXPECT_EQ(st().stationaryCountPrev, 0);
    for (int32_t grown = 1; grown <= 50; ++grown) {
        EXPECT_EQ(run(f++, kEnergetic), grown >= 50 ? 1 : 0) << "stationary frame " << grown;
        EXPECT_EQ(st().stationaryCount, grown);
    }
}

// Growing past 32767 restarts the count at 50: still noise, and still
// different from the kept count, so a stationary stretch of any length keeps
// reporting noise.
TEST_F(Vad1, StationaryCountRestartsAtFiftyWithoutADropout) {
    const Bands m = flat(5000);
    int dropouts = 0;
    for (int32_t f = 1; f <= 32767 + 200; ++f) {
        const int32_t r = run(f, m);
        if (f >= 50 && r != 1) ++dropouts;
        if (f == 32767) {
            EXPECT_EQ(st().stationaryCount, 32767);
        }
        if (f == 32768) {
            EXPECT_EQ(st().stationaryCount, 50);
            EXPECT_EQ(st().stationaryIdleCount, 0);
        }
    }
    EXPECT_EQ(dropouts, 0);
    EXPECT_EQ(st().stationaryCount, 249);
}

// The stall count is an int16 that wraps when stored; the reset compares the
// unwrapped count. Every case is a quiet frame, which never grows the count.
TEST_F(Vad1, StallCountWrapsWhenStored) {
    const struct {
        const char *name;
        int16_t idle, count, prev;
        int16_t idleAfter, countAfter, prevAfter;
    } cases[] = {
        {"6th non-growing frame", 5, 9, 9, 6, 9, 9},
        {"7th non-growing frame resets", 6, 9, 9, 7, 0, 9},
        {"count changed: stall count restarts", 100, 9, 8, 0, 9, 9},
        {"32767 + 1 is stored as -32768, and resets", 32767, 9, 9, -32768, 0, 9},
        {"from -32768 it counts up without a reset", -32768, 9, 9, -32767, 9, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        st().stationaryIdleCount = c.idle;
        st().stationaryCount = c.count;
        st().stationaryCountPrev = c.prev;
        EXPECT_EQ(run(100, kQuiet), 1);
        EXPECT_EQ(st().stationaryIdleCount, c.idleAfter);
        EXPECT_EQ(st().stationaryCount, c.countAfter);
        EXPECT_EQ(st().stationaryCountPrev, c.prevAfter);
    }
}

// ---- Stationarity threshold ------------------------------------------------

// Bands at 512 * 2^j are exactly 24660 j in Q13 dB. The background is set so
// that the frame deviates by `deviation` in sum, which also fixes the
// background mean: ((sum of 24660 j - deviation) * 1489) >> 15.
TEST_F(Vad1, DeviationThresholdFollowsTheBackgroundFromFrame501) {
    const struct {
        const char *name;
        int32_t frame;
        int jLow, highBands;  // highBands bands at jLow + 1, the rest at jLow
        int32_t deviation;
        bool grows;
    } cases[] = {
        // Mean about 6 dB: 10 dB.
        {"below 10 dB, just inside", 501, 2, 0, 81919, true},
        {"below 10 dB, at the threshold", 501, 2, 0, 81920, false},
        {"below 10 dB, negative deviation", 501, 2, 0, -81919, true},
        {"below 10 dB, negative at the threshold", 501, 2, 0, -81920, false},
        // Mean 101544 (12.4 dB): 81920 + 50772.
        {"between, just inside", 501, 4, 0, 132691, true},
        {"between, at the threshold", 501, 4, 0, 132692, false},
        // Sum of j = 77: a mean of 81919 gives 81920, a mean of 81920 gives 122880.
        {"mean 81919", 501, 3, 5, 96030, false},
        {"mean 81920", 501, 3, 5, 96029, true},
        // Mean about 26 dB: 20 dB.
        {"from 20 dB, just inside", 501, 8, 8, 163839, true},
        {"from 20 dB, at the threshold", 501, 8, 8, 163840, false},
        // Up to frame 500 the threshold is 20 dB whatever the background.
        {"frame 500, between", 500, 4, 0, 163839, true},
        {"frame 500, at the threshold", 500, 4, 0, 163840, false},
        {"frame 500, low background", 500, 2, 0, 163839, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bands m{};
        for (int k = 0; k < kBands; ++k) {
            const int j = c.jLow + (k < c.highBands ? 1 : 0);
            m[k] = 512 << j;
            const int32_t share = c.deviation / kBands + (k == 0 ? c.deviation % kBands : 0);
            st().backgroundLogSpectrum[k] = 24660 * j - share;
        }
        st().stationaryCount = 0;
        st().stationaryCountPrev = 0;
        run(c.frame, m);
        EXPECT_EQ(st().stationaryCount, c.grows ? 1 : 0);
    }
}

// A summed deviation of 30 dB or more (signed) feeds the active level instead
// of the background; above 30 dB in size, an energetic frame adds one more
// to the stall count.
TEST_F(Vad1, ThirtyDecibelDeviationSplitsTheLevelsAndTheStallCount) {
    const struct {
        const char *name;
        int32_t band;  // every band
        int32_t deviation;
        bool active;          // the active level moved, else the background level
        int16_t idleAfter;    // from 0, on a frame that does not grow the count
    } cases[] = {
        {"just below 30 dB", 8192, 245759, false, 1},
        {"at 30 dB", 8192, 245760, true, 1},
        {"just above 30 dB", 8192, 245761, true, 2},
        {"falling by 30 dB", 8192, -245760, false, 1},
        {"falling by more than 30 dB", 8192, -245761, false, 2},
        {"quiet frame far above the background", 1000, 300000, true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        anr_test::EngineInstance fresh;
        Tovra_ANR_State *s = fresh.state();
        for (int k = 0; k < kBands; ++k) {
            const int32_t share = c.deviation / kBands + (k == 0 ? c.deviation % kBands : 0);
            s->backgroundLogSpectrum[k] = static_cast<int32_t>(refDb13(c.band)) - share;
        }
        s->stationaryCount = s->stationaryCountPrev = 5;
        s->frameCount = 100;
        const Bands m = flat(c.band);
        Tovra_ipcANR_VAD1_Frame(s, m.data(), 0);
        EXPECT_EQ(s->activeEnergy != 0, c.active);
        EXPECT_EQ(s->backgroundEnergy != 0, !c.active);
        EXPECT_EQ(s->stationaryCount, 5);
        EXPECT_EQ(s->stationaryIdleCount, c.idleAfter);
    }
}

// ---- Tonal tracking --------------------------------------------------------

TEST_F(Vad1, TonalFieldsStayUntouchedAndTheFlagIsIgnoredWhenDisabled) {
    anr_test::EngineInstance other;
    Tovra_ANR_State *a = inst.state();
    Tovra_ANR_State *b = other.state();
    for (Tovra_ANR_State *s : {a, b}) {
        s->tonalVadEnable = 0;
        s->tonalEnergy = 24000;
        s->tonalRunCount = 20;
        s->tonalOverrideBudget = 300;  // would force 0 on the quiet frames below
    }
    const uint64_t seed = 0x70A1;
    anr_test::Rng rng(seed);
    for (int32_t f = 1; f <= 700; ++f) {
        const int32_t level = static_cast<int32_t>(rng.range(1, 200000));
        const Bands m = flat((f / 40) % 2 == 0 ? 1000 : level);
        a->frameCount = b->frameCount = f;
        const int32_t ra = Tovra_ipcANR_VAD1_Frame(a, m.data(), 1);
        const int32_t rb = Tovra_ipcANR_VAD1_Frame(b, m.data(), 0);
        ASSERT_EQ(ra, rb) << "seed " << seed << " frame " << f;
        ASSERT_EQ(a->tonalEnergy, 24000);
        ASSERT_EQ(a->tonalRunCount, 20);
        ASSERT_EQ(a->tonalOverrideBudget, 300);
        ASSERT_EQ(b->tonalOverrideBudget, 300);
    }
    Vad1Model ma;
    ma.load(*a);
    EXPECT_TRUE(sameState(ma, *b));
}

TEST_F(Vad1, OnlyTheLowByteOfTheTonalFlagIsTestedAgainstOne) {
    const struct {
        uint32_t flag;
        bool tonal;
    } cases[] = {{1, true}, {0x101, true}, {0xFFFFFF01u, true}, {0, false},
                 {2, false}, {0x100, false}, {0x81, false},     {0xFF, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE("flag " + std::to_string(c.flag));
        st().tonalRunCount = 3;
        st().tonalOverrideBudget = 10;
        run(100, kQuiet, c.flag);
        EXPECT_EQ(st().tonalRunCount, c.tonal ? 4 : 0);
        EXPECT_EQ(st().tonalOverrideBudget, c.tonal ? 9 : 10);
    }
}

TEST_F(Vad1, TonalRunOfSixteenArmsTheOverrideBudget) {
    const struct {
        int32_t run;
        int16_t budget;  // after the non-tonal frame that ends the run
    } cases[] = {{15, -15}, {16, 400}, {17, 400}};
    for (const auto &c : cases) {
        SCOPED_TRACE("run of " + std::to_string(c.run));
        st().tonalRunCount = 0;
        st().tonalOverrideBudget = 0;
        runMany(100, c.run, kQuiet, 1);
        EXPECT_EQ(st().tonalRunCount, c.run);
        EXPECT_EQ(st().tonalOverrideBudget, -c.run);
        run(100 + c.run, kQuiet, 0);
        EXPECT_EQ(st().tonalRunCount, 0);
        EXPECT_EQ(st().tonalOverrideBudget, c.budget);
    }
}

TEST_F(Vad1, TonalCountersSaturate) {
    const struct {
        int16_t run, budget;
        int16_t runAfter, budgetAfter;
    } cases[] = {
        {32766, -32767, 32767, -32768},
        {32767, -32768, 32767, -32768},
        {32767, 400, 32767, 399},
    };
    for (const auto &c : cases) {
        st().tonalRunCount = c.run;
        st().tonalOverrideBudget = c.budget;
        run(100, kQuiet, 1);
        EXPECT_EQ(st().tonalRunCount, c.runAfter);
        EXPECT_EQ(st().tonalOverrideBudget, c.budgetAfter);
    }
}

// The tonal level rises with weight 0.1 and falls with weight 0.01, floored.
TEST_F(Vad1, TonalLevelRisesFastAndFallsSlowly) {
    const struct {
        int32_t before, after;  // the frame's total is 24000
    } cases[] = {{0, 2400},        {23999, 23999},           {24000, 24000},
                 {100000, 99239},  {INT32_MIN, -1932722177}};
    for (const auto &c : cases) {
        SCOPED_TRACE("tonal level " + std::to_string(c.before));
        st().tonalEnergy = c.before;
        run(100, flat(1000), 1);
        EXPECT_EQ(st().tonalEnergy, c.after);
    }
}

// From frame 501, after a tonal run, a frame whose active and tonal levels
// are below 34.18 dB and whose tonal level is within 5 dB of the background
// is forced to 0 and spends one unit of the budget.
TEST_F(Vad1, TonalOverrideForcesSpeechWhileTheBudgetLasts) {
    // 24000 in total: about 16.7 dB.
    const int64_t dBg = refDb13(24000);
    const int32_t activeCeiling = firstWithDb13AtLeast(280000);
    const int32_t tonalLimit = firstWithDb13AtLeast(dBg + 40960);
    const struct {
        const char *name;
        int32_t band;  // every band
        uint8_t enable;
        int32_t frame, active, tonal;
        int16_t budget;
        int32_t result;
        int16_t budgetAfter;
    } cases[] = {
        // Quiet frames, noise unless overridden; active 6 dB above the
        // background keeps the level rule out.
        {"override", 1000, 1, 501, 96000, 24000, 3, 0, 2},
        {"last unit", 1000, 1, 501, 96000, 24000, 1, 0, 0},
        {"no budget", 1000, 1, 501, 96000, 24000, 0, 1, 0},
        {"negative budget", 1000, 1, 501, 96000, 24000, -5, 1, -5},
        {"frame 500", 1000, 1, 500, 96000, 24000, 3, 1, 3},
        {"disabled", 1000, 0, 501, 96000, 24000, 3, 1, 3},
        {"tonal level just within 5 dB", 1000, 1, 501, 96000, tonalLimit - 1, 3, 0, 2},
        {"tonal level 5 dB above the background", 1000, 1, 501, 96000, tonalLimit, 3, 1, 3},
        {"active level just below 34.18 dB", 1000, 1, 501, activeCeiling - 1, 24000, 3, 0, 2},
        {"active level at 34.18 dB", 1000, 1, 501, activeCeiling, 24000, 3, 1, 3},
        // Loud frames (33.7 dB) are speech anyway; the budget shows the rule.
        {"loud, tonal level below 34.18 dB", 50000, 1, 501, 1200000, 1200000, 3, 0, 2},
        {"loud, tonal level above 34.18 dB", 50000, 1, 501, 1200000, 1500000, 3, 0, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        anr_test::EngineInstance fresh;
        Tovra_ANR_State *s = fresh.state();
        const Bands m = flat(c.band);
        for (int k = 0; k < kBands; ++k)
            s->backgroundLogSpectrum[k] = static_cast<int32_t>(refDb13(c.band));
        s->backgroundEnergy = c.band * kBands;
        s->tonalVadEnable = c.enable;
        s->activeEnergy = c.active;
        s->tonalEnergy = c.tonal;
        s->tonalOverrideBudget = c.budget;
        s->frameCount = c.frame;
        EXPECT_EQ(Tovra_ipcANR_VAD1_Frame(s, m.data(), 0), c.result);
        EXPECT_EQ(s->tonalOverrideBudget, c.budgetAfter);
    }
}

// ---- Long-term corrections -------------------------------------------------

// loudNoiseFlag: from frame 501, background above 22.5 dB and the active
// level less than 5 dB above it. It is cleared on every call before that.
TEST_F(Vad1, LoudNoiseFlagFromFrame501) {
    const int32_t loudTotal = firstWithDb13AtLeast(184321);  // first total above 22.5 dB
    const int32_t bigTotal = 24 * 8192;                         // 25.8 dB
    const int32_t activeLimit = firstWithDb13AtLeast(refDb13(bigTotal) + 40960);
    const struct {
        const char *name;
        int32_t frame, total, active;
        uint16_t flag;
    } cases[] = {
        {"frame 500", 500, bigTotal, bigTotal, 0},
        {"frame 10", 10, bigTotal, bigTotal, 0},
        {"frame 501", 501, bigTotal, bigTotal, 1},
        {"frame 100000", 100000, bigTotal, bigTotal, 1},
        {"active just within 5 dB", 501, bigTotal, activeLimit - 1, 1},
        {"active 5 dB above", 501, bigTotal, activeLimit, 0},
        {"active far below", 501, bigTotal, 1, 1},
        {"background just above 22.5 dB", 501, loudTotal, loudTotal, 1},
        {"background at 22.5 dB", 501, loudTotal - 1, loudTotal - 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Steady bands summing to the total.
        Bands m = flat(c.total / kBands);
        m[0] += c.total % kBands;
        settleOn(m);
        st().activeEnergy = c.active;
        st().loudNoiseFlag = 1;
        run(c.frame, m);
        EXPECT_EQ(st().loudNoiseFlag, c.flag);
        if (c.frame > 10) {
            EXPECT_EQ(st().backgroundEnergy, c.total);  // the level the flag saw
        }
    }
}

// With the active level within 5 dB of the background, a frame more than
// 10 dB above a background below vadThresholdDb is speech. Only a frame
// rising by 30 dB or more in sum leaves the background level where it was,
// and only a quiet one (below 18.6 dB) is noise to begin with, so the
// threshold (10..30 dB) decides nothing there; values below 10 show it.
TEST_F(Vad1, LevelRuleForcesSpeechAboveAQuietBackground) {
    const struct {
        const char *name;
        int32_t frame, band, background, active;
        uint16_t thresholdDb;
        int32_t result;
    } cases[] = {
        // Background 2048 (49320, 6.02 dB); active 2048 tracks to 4243 (3.2 dB above).
        {"forced", 501, 1000, 2048, 2048, 25, 0},
        {"frame 500", 500, 1000, 2048, 2048, 25, 1},
        {"threshold 10 dB", 501, 1000, 2048, 2048, 10, 0},
        {"threshold 7 dB (57344 above 49320)", 501, 1000, 2048, 2048, 7, 0},
        {"threshold 6 dB (49152 below 49320)", 501, 1000, 2048, 2048, 6, 1},
        // Only 512 has a level on the 1 dB grid: 0 dB.
        {"background at the threshold", 501, 250, 512, 512, 0, 1},
        {"background below the threshold", 501, 250, 512, 512, 1, 0},
        // Active 8192 tracks to 9772: 6.8 dB above the background.
        {"active 5 dB or more above", 501, 1000, 2048, 8192, 25, 1},
        // Total 16800: 9.1 dB above the background.
        {"frame within 10 dB of the background", 501, 700, 2048, 2048, 25, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        anr_test::EngineInstance fresh;
        Tovra_ANR_State *s = fresh.state();
        for (int k = 0; k < kBands; ++k)
            s->backgroundLogSpectrum[k] = static_cast<int32_t>(refDb13(10));
        s->backgroundEnergy = c.background;
        s->activeEnergy = c.active;
        s->vadThresholdDb = c.thresholdDb;
        s->frameCount = c.frame;
        const Bands m = flat(c.band);
        EXPECT_EQ(Tovra_ipcANR_VAD1_Frame(s, m.data(), 0), c.result);
        EXPECT_EQ(s->backgroundEnergy, c.background);
    }
}

// ---- Random comparison with the model ------------------------------------

enum class Scenario { Mixed, QuietBursts, Loud };

// Kinds of input stretch. Jumpy frames scatter around the current level;
// loud ones sit 30 dB or more above any background; a creep rises slowly
// enough for the background to follow.
enum class Stretch { Quiet, Stationary, Steady, Rise, Creep, Jumpy, Loud, Extreme };

struct RandomConfig {
    const char *name;
    uint64_t seed;
    Scenario scenario;
    uint8_t tonalVadEnable;
    uint16_t thresholdDb;
    int32_t firstFrame, frames;
    // Starting values (all zero after Init otherwise).
    int16_t count, prev, idle, tonalRun, budget;
    Stretch leading;        // the first stretch
    int32_t leadingFrames;  // its length
    int32_t leadingTonal;   // frames flagged tonal first
};

// Frame generator: stretches of the kinds above, with tonal flags in runs.
class FrameSource {
public:
    explicit FrameSource(const RandomConfig &c) : cfg_(c), rng_(c.seed) {
        base_ = flat(3000);
        kind_ = c.leading;
        left_ = c.leadingFrames;
        tonalLeft_ = c.leadingTonal;
        inTonal_ = c.leadingTonal > 0;
        tonalValue_ = inTonal_ ? 1 : 0;
    }

    Bands next(int32_t frame) {
        if (left_ <= 0) choose(frame);
        --left_;
        switch (kind_) {
            case Stretch::Jumpy: return scatter(1.0 / 30, 30);
            case Stretch::Loud: return flat(static_cast<int32_t>(logUniform(1e6, 1e7)));
            case Stretch::Extreme: return extreme();
            case Stretch::Creep:
                for (int32_t &v : base_) v = static_cast<int32_t>(std::min(2e7, v * 1.03));
                return scatter(0.99, 1.01);
            case Stretch::Steady: return base_;
            default: return scatter(0.97, 1.03);
        }
    }

    uint32_t tonal() {
        if (tonalLeft_ <= 0) {
            inTonal_ = !inTonal_;
            tonalLeft_ = static_cast<int32_t>(inTonal_ ? rng_.range(1, 40) : rng_.range(1, 80));
            static constexpr uint32_t kTonal[] = {1, 1, 0x101, 0xFFFFFF01u};
            static constexpr uint32_t kOther[] = {0, 0, 2, 0x100};
            tonalValue_ = inTonal_ ? kTonal[rng_.range(0, 3)] : kOther[rng_.range(0, 3)];
        }
        --tonalLeft_;
        return tonalValue_;
    }

private:
    double logUniform(double lo, double hi) { return lo * std::pow(hi / lo, rng_.uniform()); }
    void setBase(double lo, double hi) {
        for (int32_t &v : base_) v = static_cast<int32_t>(logUniform(lo, hi));
    }
    // A level from about 0 to 40 dB above 512 per band.
    void newBase() {
        if (rng_.range(0, 1) == 0) setBase(300, 20000); else setBase(2000, 500000);
    }
    void start(Stretch kind, int64_t lo, int64_t hi) {
        kind_ = kind;
        left_ = static_cast<int32_t>(rng_.range(lo, hi));
    }

    void choose(int32_t frame) {
        if (cfg_.scenario == Scenario::QuietBursts) {
            // A very quiet background and now and then a quiet frame 10 to 22
            // times louder, so the active level stays near the background.
            if (quietBase_[0] == 0) {
                for (int32_t &v : quietBase_) v = static_cast<int32_t>(rng_.range(30, 60));
            }
            if (kind_ != Stretch::Rise && frame > 520 && rng_.range(0, 2) == 0) {
                start(Stretch::Rise, 1, 2);
                const double gain = 10.0 + 12.0 * rng_.uniform();
                for (int k = 0; k < kBands; ++k)
                    base_[k] = std::min(1535, static_cast<int32_t>(quietBase_[k] * gain));
                return;
            }
            start(Stretch::Steady, 20, frame < 520 ? 600 : 200);
            base_ = quietBase_;
            return;
        }
        if (cfg_.scenario == Scenario::Loud) {
            // Levels of 10 to 40 dB that rarely drop: the background stays up.
            const int64_t r = rng_.range(0, 9);
            if (r < 5) {
                start(Stretch::Stationary, 20, 250);
                setBase(5000, 500000);
            } else if (r < 7) {
                start(Stretch::Creep, 20, 80);
            } else {
                start(Stretch::Jumpy, 1, 10);
            }
            return;
        }
        const int64_t r = rng_.range(0, 99);
        if (r < 30) {
            start(Stretch::Stationary, 20, 250);
            if (rng_.range(0, 1) == 0) newBase();
        } else if (r < 38) {
            start(Stretch::Rise, 10, 100);
            const double gain = 1.3 + 20.0 * rng_.uniform();
            for (int32_t &v : base_) v = static_cast<int32_t>(std::min(1e8, v * gain));
        } else if (r < 46) {
            start(Stretch::Creep, 20, 150);
        } else if (r < 58) {
            start(Stretch::Quiet, 1, 40);
            setBase(1, rng_.range(0, 1) == 0 ? 60 : 1535);
        } else if (r < 66) {
            start(Stretch::Steady, 20, 120);
            newBase();
        } else if (r < 88) {
            start(Stretch::Jumpy, 1, 15);
        } else if (r < 95) {
            start(Stretch::Loud, 1, 10);
        } else {
            start(Stretch::Extreme, 1, 2);
        }
    }

    // The base, each band scaled by a log-uniform factor in [lo, hi].
    Bands scatter(double lo, double hi) {
        Bands b;
        for (int k = 0; k < kBands; ++k)
            b[k] = static_cast<int32_t>(std::clamp(base_[k] * logUniform(lo, hi), 1.0, 2e9));
        return b;
    }
    Bands extreme() {
        static constexpr int32_t kValues[] = {INT32_MAX, 1 << 30, 0, -1, INT32_MIN, 1, 1 << 24};
        Bands b;
        for (int32_t &v : b)
            v = rng_.range(0, 2) == 0 ? kValues[rng_.range(0, 6)]
                                      : static_cast<int32_t>(logUniform(1, 2e9));
        return b;
    }

    RandomConfig cfg_;
    anr_test::Rng rng_;
    Stretch kind_ = Stretch::Stationary;
    int32_t left_ = 0;
    Bands base_{};
    Bands quietBase_{};
    int32_t tonalLeft_ = 0;
    bool inTonal_ = false;
    uint32_t tonalValue_ = 0;
};

TEST(Vad1Model, RandomFramesMatchThePlainModelFieldByField) {
    constexpr auto kSta = Stretch::Stationary;
    const RandomConfig configs[] = {
        {"mixed, tonal hold on", 0x5EED0001, Scenario::Mixed, 1, 25, 1, 8000, 0, 0, 0, 0, 0, kSta, 0, 0},
        {"mixed, tonal hold off", 0x5EED0002, Scenario::Mixed, 0, 10, 1, 6000, 0, 0, 0, 0, 0, kSta, 0, 0},
        {"mixed, threshold 30", 0x5EED0003, Scenario::Mixed, 1, 30, 1, 6000, 0, 0, 0, 0, 0, kSta, 0, 0},
        {"loud", 0x5EED0007, Scenario::Loud, 1, 25, 1, 4000, 0, 0, 0, 0, 0, kSta, 0, 0},
        {"quiet bursts", 0x5EED0004, Scenario::QuietBursts, 1, 25, 1, 4000, 0, 0, 0, 0, 0, kSta, 0, 0},
        // Loud frames never grow the count and add 2 to the stall count.
        {"counters near their bounds", 0x5EED0005, Scenario::Mixed, 1, 20, 300, 3000, 0, 0, 32740,
         32750, -32750, Stretch::Loud, 30, 100},
        {"stationary count near 32767", 0x5EED0006, Scenario::Mixed, 1, 25, 1, 3000, 32700, 0, 0, 0,
         0, Stretch::Steady, 200, 0},
    };
    Coverage total{};
    for (const RandomConfig &cfg : configs) {
        SCOPED_TRACE(std::string(cfg.name) + ", seed " + std::to_string(cfg.seed));
        anr_test::EngineInstance inst;
        Tovra_ANR_State *s = inst.state();
        s->tonalVadEnable = cfg.tonalVadEnable;
        s->vadThresholdDb = cfg.thresholdDb;
        s->stationaryCount = cfg.count;
        s->stationaryCountPrev = cfg.prev;
        s->stationaryIdleCount = cfg.idle;
        s->tonalRunCount = cfg.tonalRun;
        s->tonalOverrideBudget = cfg.budget;
        Vad1Model model;
        model.load(*s);
        FrameSource source(cfg);
        for (int32_t f = cfg.firstFrame; f < cfg.firstFrame + cfg.frames; ++f) {
            const Bands m = source.next(f);
            const uint32_t tonal = source.tonal();
            s->frameCount = f;
            const int32_t got = Tovra_ipcANR_VAD1_Frame(s, m.data(), tonal);
            const int want = model.step(m, f, tonal);
            ASSERT_EQ(got, want) << "frame " << f;
            ASSERT_TRUE(sameState(model, *s)) << "frame " << f;
        }
        for (int p = 0; p < kPathCount; ++p) total[p] += model.cov[p];
    }
    // Every path of the detector was taken somewhere.
    for (int p = 0; p < kPathCount; ++p) EXPECT_GT(total[p], 0) << kPathNames[p];
}

// Background levels the detector never produces itself, at and beyond the
// largest values whose sums cannot saturate (2^25 in size), and magnitudes
// beyond 2^26: the sums, the deviation and the background update follow the
// saturating model step by step.
TEST(Vad1Model, ExtremeBackgroundAndMagnitudesMatchThePlainModel) {
    struct Case {
        const char *name;
        int32_t background;  // every band, alternating sign when flagged
        bool alternate;
        int32_t magnitude;
    };
    const Case cases[] = {
        {"background 2^25 - 1", (1 << 25) - 1, false, 5000},
        {"background 2^25", 1 << 25, false, 5000},
        {"background -2^25", -(1 << 25), false, 5000},
        {"background -2^25 - 1", -(1 << 25) - 1, false, 5000},
        {"background INT32_MAX", INT32_MAX, false, 5000},
        {"background INT32_MIN", INT32_MIN, false, 5000},
        {"background alternating full scale", INT32_MAX, true, 5000},
        {"magnitudes 2^26", 0, false, 1 << 26},
        {"magnitudes INT32_MAX", 0, false, INT32_MAX},
        {"magnitudes INT32_MIN", 0, false, INT32_MIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        anr_test::EngineInstance inst;
        Tovra_ANR_State *s = inst.state();
        for (int k = 0; k < 24; ++k)
            s->backgroundLogSpectrum[k] =
                c.alternate && k % 2 ? (c.background == INT32_MAX ? INT32_MIN : -c.background) : c.background;
        Vad1Model model;
        model.load(*s);
        for (int32_t f = 20; f < 24; ++f) {
            Bands m{};
            for (int k = 0; k < 24; ++k) m[k] = k % 3 == 0 ? c.magnitude : c.magnitude / 2;
            s->frameCount = f;
            const int32_t got = Tovra_ipcANR_VAD1_Frame(s, m.data(), 0);
            const int want = model.step(m, f, 0);
            ASSERT_EQ(got, want) << "frame " << f;
            ASSERT_TRUE(sameState(model, *s)) << "frame " << f;
        }
    }
}

}  // namespace
