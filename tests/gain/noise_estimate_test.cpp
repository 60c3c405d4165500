// SPDX-License-Identifier: BSD-3-Clause
// The noise estimate: the choice of the forgetting factors, the quiet-frame
// rule with its 100-call counter, the low-band rescue of bands 0 and 1, the
// smoothing across bands with its floor of 1, the entries written at each
// rate, and a seeded comparison with a plain int64 model of the whole
// algorithm over many frames of random and extreme input, checking the
// whole instance state after every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine_instance.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

constexpr int kMaxBands = 30;
constexpr int32_t kMax = INT32_MAX;
constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kGuard = 0x5A5A5A5A;
constexpr int32_t kGuardAvg = 0x3C3C3C3C;

int bandCountOf(uint8_t rateFlag) { return rateFlag == 1 ? 30 : 24; }

// ---- Plain int64 model ------------------------------------------------------

int64_t clamp32(int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

// Two's-complement reading of the low 32 bits.
int64_t wrap32(int64_t v) {
    const int64_t low = v & 0xFFFFFFFFll;
    return low >= (int64_t{1} << 31) ? low - (int64_t{1} << 32) : low;
}

// y moved towards x keeping the Q15 share w of the (clamped) distance, floored.
int64_t towards(int64_t y, int64_t x, int64_t w) {
    return wrap32(x + ((w * clamp32(y - x)) >> 15));
}

// The per-frame detector inputs of the estimate.
struct Frame {
    std::array<int32_t, kMaxBands> mag{};
    std::array<int16_t, kMaxBands> presence{};
    uint16_t loud = 0;
    int32_t lowEnergy = 0;
    int32_t lowLevel = 0;
    int16_t vad1 = 0;
    int16_t flag2 = 0;
};

struct Model {
    int n;
    std::array<int64_t, kMaxBands> noise{}, avg{};
    int64_t quiet = 0;
    // What the random input reached, so the comparison can show it covered the paths.
    int updates = 0, skips = 0, rescues = 0, wrappedSums = 0;

    explicit Model(int bands) : n(bands) {}

    void step(const Frame &f) {
        std::array<int64_t, kMaxBands> coef{};
        const bool noiseOnly = f.vad1 == 1 || f.flag2 == 1;
        for (int b = 0; b < n; ++b)
            coef[b] = noiseOnly ? 31785 : 31785 + ((f.presence[b] * 982ll) >> 15);
        if (f.loud == 1) coef[0] = 26214;

        int64_t sum = 0;
        for (int b = 0; b < n; ++b) sum += f.mag[b];
        if (wrap32(sum) != sum) ++wrappedSums;
        quiet = wrap32(quiet + 1);
        if (wrap32(sum) < 4096 && quiet < 100) {
            ++skips;
            return;
        }
        quiet = 0;
        ++updates;

        std::array<int64_t, kMaxBands> v{};
        for (int b = 0; b < n; ++b) v[b] = avg[b] = towards(avg[b], f.mag[b], coef[b]);

        const int64_t threshold = clamp32(f.lowLevel + ((f.lowLevel * 3342729216ll) >> 32));
        if (f.lowEnergy < threshold) {
            for (int b = 0; b < 2; ++b) {
                if (v[b] >= 101 && coef[b] >= 32766) {
                    v[b] = towards(v[b], f.mag[b], 31785);
                    ++rescues;
                }
            }
        }

        noise[0] = std::max<int64_t>(v[0], 1);
        noise[n - 1] = std::max<int64_t>(v[n - 1], 1);
        for (int b = 1; b < n - 1; ++b)
            noise[b] = std::max<int64_t>(wrap32(v[b - 1] + 2 * v[b] + v[b + 1] + 2) >> 2, 1);
    }
};

// ---- An instance driven frame by frame -------------------------------------

struct Estimator {
    anr_test::EngineInstance inst;
    Tovra_ANR_State *st;
    int n;

    explicit Estimator(uint8_t rateFlag)
        : inst(rateFlag, 1), st(inst.state()), n(bandCountOf(rateFlag)) {}

    // The detector fields of the state that the estimate reads.
    void load(const Frame &f) {
        std::copy(f.presence.begin(), f.presence.end(), st->bandPresence);
        st->loudNoiseFlag = f.loud;
        st->lowBandEnergy = f.lowEnergy;
        st->lowBandLevel = f.lowLevel;
    }
    void run(const Frame &f) {
        load(f);
        Tovra_ipcANR_CalcNoise(st, f.mag.data(), f.vad1, f.flag2);
    }
    // noiseAvg = mag makes the recursive average stand still, so the values
    // that reach the smoothing across bands are exactly mag.
    void runSteady(Frame f) {
        std::copy(f.mag.begin(), f.mag.end(), st->noiseAvg);
        run(f);
    }
    std::vector<int32_t> noise() const { return {st->noiseMagnitude, st->noiseMagnitude + n}; }
    std::vector<int32_t> avg() const { return {st->noiseAvg, st->noiseAvg + n}; }
};

// A loud frame (sum 1000 n) in which the rescue cannot fire (energy 0 is not
// below the threshold of level 0) and the presence branch is taken.
Frame loudFrame(int32_t magnitude = 1000) {
    Frame f;
    f.mag.fill(magnitude);
    return f;
}

// ---- Forgetting factors ---------------------------------------------------

// With noiseAvg = mag + 32768 the update leaves noiseAvg - mag equal to the
// band's factor, so the factors can be read back exactly.
TEST(NoiseEstimateCoef, FactorsPerBranch) {
    // Presence per band (cycled) and the factor it gives outside noise-only
    // frames: floored, so -1 lowers it while +1 does not raise it.
    const std::array<std::pair<int16_t, int32_t>, 10> presence = {{{0, 31785},
                                                                   {32767, 32766},
                                                                   {-32768, 30803},
                                                                   {32735, 32766},
                                                                   {32734, 32765},
                                                                   {16384, 32276},
                                                                   {1, 31785},
                                                                   {-1, 31784},
                                                                   {34, 31786},
                                                                   {33, 31785}}};
    struct Case {
        const char *name;
        int16_t vad1, flag2;
        uint16_t loud;
        bool noiseOnly;
    };
    const Case cases[] = {
        {"presence branch", 0, 0, 0, false},
        {"vad1Flag 1", 1, 0, 0, true},
        {"noiseFlag2 1", 0, 1, 0, true},
        {"both flags 1", 1, 1, 0, true},
        {"vad1Flag 1 with loud noise", 1, 0, 1, true},
        {"presence branch with loud noise", 0, 0, 1, false},
        {"flags -1 count as 0", -1, -1, 0, false},
        {"flags 2 count as 0", 2, 2, 0, false},
        {"flags -32768 and 32767 count as 0", -32768, 32767, 0, false},
        {"loudNoiseFlag 2 is not 1", 0, 0, 2, false},
        {"loudNoiseFlag 65535 is not 1", 1, 0, 65535, true},
    };
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (rate == 1 ? ", 16 kHz" : ", 8 kHz"));
            Estimator e(rate);
            Frame f = loudFrame();
            f.vad1 = c.vad1;
            f.flag2 = c.flag2;
            f.loud = c.loud;
            // Noise-only frames must ignore the cycled presences, 32767 among them.
            for (int b = 0; b < e.n; ++b) f.presence[b] = presence[b % presence.size()].first;
            for (int b = 0; b < e.n; ++b) e.st->noiseAvg[b] = f.mag[b] + 32768;
            e.run(f);
            for (int b = 0; b < e.n; ++b) {
                int32_t expected = c.noiseOnly ? 31785 : presence[b % presence.size()].second;
                if (b == 0 && c.loud == 1) expected = 26214;
                EXPECT_EQ(e.st->noiseAvg[b] - f.mag[b], expected) << "band " << b;
            }
        }
    }
}

// Noise-only frames use 0.97 even where every band shows full presence.
TEST(NoiseEstimateCoef, NoiseOnlyOverridesFullPresence) {
    for (const int16_t which : {int16_t{0}, int16_t{1}}) {
        Estimator e(1);
        Frame f = loudFrame();
        f.presence.fill(32767);
        (which == 0 ? f.vad1 : f.flag2) = 1;
        for (int b = 0; b < e.n; ++b) e.st->noiseAvg[b] = f.mag[b] + 32768;
        e.run(f);
        for (int b = 0; b < e.n; ++b) EXPECT_EQ(e.st->noiseAvg[b] - 1000, 31785) << "band " << b;
    }
}

// ---- Quiet frames --------------------------------------------------------

// The frame is quiet when the wrapping 32-bit sum of the bandCount magnitudes
// is below 4096; from Init a quiet frame leaves the estimate at 0, a loud one
// updates it.
TEST(NoiseEstimateQuiet, SumThreshold) {
    struct Case {
        const char *name;
        int64_t total;  // spread over the bands as evenly as possible
        bool updates;
    };
    const Case cases[] = {
        {"4095", 4095, false},
        {"4096", 4096, true},
        {"30 spread thinly", 30, false},
        {"2^31 wraps negative", int64_t{1} << 31, false},
        {"2^32 + 4095 wraps to 4095", (int64_t{1} << 32) + 4095, false},
        {"2^32 + 4096 wraps to 4096", (int64_t{1} << 32) + 4096, true},
        {"2^31 - 1", kMax, true},
    };
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (rate == 1 ? ", 16 kHz" : ", 8 kHz"));
            Estimator e(rate);
            Frame f;
            for (int b = 0; b < e.n; ++b)
                f.mag[b] = static_cast<int32_t>(c.total / e.n + (b < c.total % e.n ? 1 : 0));
            // Bands beyond bandCount do not count at 8 kHz.
            for (int b = e.n; b < kMaxBands; ++b) f.mag[b] = 1 << 20;
            e.run(f);
            EXPECT_EQ(e.st->quietFrameCount, c.updates ? 0 : 1);
            for (int b = 0; b < e.n; ++b) {
                if (c.updates) {
                    EXPECT_GE(e.st->noiseMagnitude[b], 1) << "band " << b;
                } else {
                    EXPECT_EQ(e.st->noiseMagnitude[b], 0) << "band " << b;
                    EXPECT_EQ(e.st->noiseAvg[b], 0) << "band " << b;
                }
            }
        }
    }
}

// After an update 99 quiet calls leave the estimate alone and count; the
// 100th updates and restarts the count, and so on. A loud frame updates at
// any count and restarts it.
TEST(NoiseEstimateQuiet, OneUpdatePerHundredQuietCalls) {
    Estimator e(0);
    Frame quiet;
    quiet.mag.fill(100);  // sum 2400
    Frame loud = loudFrame(20000);
    e.run(loud);
    ASSERT_EQ(e.st->quietFrameCount, 0);

    auto expectQuietRun = [&](const char *what) {
        SCOPED_TRACE(what);
        const auto noise = e.noise();
        const auto avg = e.avg();
        for (int call = 1; call <= 99; ++call) {
            e.run(quiet);
            ASSERT_EQ(e.st->quietFrameCount, call);
            ASSERT_EQ(e.noise(), noise) << "call " << call;
            ASSERT_EQ(e.avg(), avg) << "call " << call;
        }
        e.run(quiet);
        EXPECT_EQ(e.st->quietFrameCount, 0);
        EXPECT_LT(e.st->noiseAvg[5], avg[5]);  // moved towards 100
        EXPECT_LT(e.st->noiseMagnitude[5], noise[5]);
    };
    expectQuietRun("first hundred");
    expectQuietRun("second hundred");

    // 50 quiet calls, then a loud one: it updates and restarts the count.
    for (int call = 0; call < 50; ++call) e.run(quiet);
    ASSERT_EQ(e.st->quietFrameCount, 50);
    const int32_t before = e.st->noiseAvg[5];
    e.run(loud);
    EXPECT_EQ(e.st->quietFrameCount, 0);
    EXPECT_GT(e.st->noiseAvg[5], before);
    expectQuietRun("after a loud frame");

    // Loud frames in a row update every time.
    for (int call = 0; call < 3; ++call) {
        const int32_t prev = e.st->noiseAvg[5];
        e.run(loud);
        EXPECT_EQ(e.st->quietFrameCount, 0);
        EXPECT_GT(e.st->noiseAvg[5], prev);
    }
}

// ---- Low-band rescue ------------------------------------------------------

// Bands 0 and 1 held nearly still (factor 32766) take one more 0.97 step
// while lowBandEnergy is below 1.77829 lowBandLevel. Band 0 is an end band,
// so its noiseMagnitude shows the step directly: from 100000 towards 1000,
// the average moves to 99993 and the rescue takes it on to 97023.
TEST(NoiseEstimateRescue, ConditionsForBandsZeroAndOne) {
    constexpr int32_t kPlain0 = 99993, kRescued0 = 97023;
    struct Case {
        const char *name;
        int32_t lowLevel, lowEnergy;
        int16_t presence0, presence1;
        int32_t avg0, avg1;  // starting noiseAvg, magnitudes 1000 and 1
        int16_t vad1;
        uint16_t loud;
        bool rescue0, rescue1;
    };
    // Band 1 (magnitude 1): noiseAvg 102 becomes 101 (rescued to 98), 101
    // becomes 100 (too small).
    const Case cases[] = {
        {"all conditions met", 10000, 17781, 32767, 32767, 100000, 102, 0, 0, true, true},
        {"energy at the threshold", 10000, 17782, 32767, 32767, 100000, 102, 0, 0, false, false},
        {"energy well below", 10000, -5, 32767, 32767, 100000, 102, 0, 0, true, true},
        {"lowest qualifying presence", 10000, 17781, 32735, 32735, 100000, 102, 0, 0, true, true},
        {"presence one below", 10000, 17781, 32734, 32767, 100000, 102, 0, 0, false, true},
        {"band 1's presence one below", 10000, 17781, 32767, 32734, 100000, 102, 0, 0, true, false},
        {"band 1's estimate 100", 10000, 17781, 32767, 32767, 100000, 101, 0, 0, true, false},
        // Band 0 rising towards 1000 from 100 stays at 100, from 101 reaches 101.
        {"band 0's estimate 100", 10000, 17781, 32767, 32767, 100, 102, 0, 0, false, true},
        {"band 0's estimate 101, rising", 10000, 17781, 32767, 32767, 101, 102, 0, 0, true, true},
        {"noise-only frame", 10000, 17781, 32767, 32767, 100000, 102, 1, 0, false, false},
        {"loud noise: band 0 at 0.8", 10000, 17781, 32767, 32767, 100000, 102, 0, 1, false, true},
        {"negative level", -10000, -17784, 32767, 32767, 100000, 102, 0, 0, true, true},
        {"negative level, equal", -10000, -17783, 32767, 32767, 100000, 102, 0, 0, false, false},
        {"threshold saturates high", kMax, kMax - 1, 32767, 32767, 100000, 102, 0, 0, true, true},
        {"saturated, not passed", kMax, kMax, 32767, 32767, 100000, 102, 0, 0, false, false},
        {"threshold saturates low", kMin, kMin, 32767, 32767, 100000, 102, 0, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Estimator e(1);
        Frame f = loudFrame();
        f.mag[1] = 1;
        f.presence.fill(32767);  // band 2 qualifies too, but only bands 0 and 1 are rescued
        f.presence[0] = c.presence0;
        f.presence[1] = c.presence1;
        f.lowLevel = c.lowLevel;
        f.lowEnergy = c.lowEnergy;
        f.vad1 = c.vad1;
        f.loud = c.loud;
        for (int b = 0; b < e.n; ++b) e.st->noiseAvg[b] = 100000;
        e.st->noiseAvg[0] = c.avg0;
        e.st->noiseAvg[1] = c.avg1;

        // The expected values reaching the smoothing across bands.
        std::array<int64_t, kMaxBands> coef{};
        for (int b = 0; b < e.n; ++b)
            coef[b] = c.vad1 == 1 ? 31785 : 31785 + ((f.presence[b] * 982ll) >> 15);
        if (c.loud == 1) coef[0] = 26214;
        std::array<int64_t, kMaxBands> v{};
        for (int b = 0; b < e.n; ++b) v[b] = towards(e.st->noiseAvg[b], f.mag[b], coef[b]);
        const auto plain = v;
        if (c.rescue0) v[0] = towards(v[0], f.mag[0], 31785);
        if (c.rescue1) v[1] = towards(v[1], f.mag[1], 31785);

        e.run(f);
        // The hand values of the table.
        if (coef[0] == 32766 && c.avg0 == 100000) {
            EXPECT_EQ(plain[0], kPlain0);
        }
        if (c.rescue0 && c.avg0 == 100000) {
            EXPECT_EQ(v[0], kRescued0);
        }
        if (coef[0] == 32766 && c.avg0 <= 101) {
            EXPECT_EQ(plain[0], c.avg0);
        }
        if (coef[1] == 32766) {
            EXPECT_EQ(plain[1], c.avg1 - 1);
        }
        if (c.rescue1) {
            EXPECT_EQ(v[1], 98);
        }
        // The rescue never touches noiseAvg.
        for (int b = 0; b < e.n; ++b) EXPECT_EQ(e.st->noiseAvg[b], plain[b]) << "band " << b;
        EXPECT_EQ(e.st->noiseMagnitude[0], v[0]);
        EXPECT_EQ(e.st->noiseMagnitude[1], (v[0] + 2 * v[1] + v[2] + 2) >> 2);
        EXPECT_EQ(e.st->noiseMagnitude[2], (v[1] + 2 * v[2] + v[3] + 2) >> 2);
    }
}

// ---- Smoothing across bands ------------------------------------------------

// [1/4, 1/2, 1/4] rounded (+2 before the shift), end bands copied: at 8 kHz
// band 23 is the last band and is left as it is, at 16 kHz it is smoothed.
TEST(NoiseEstimateSmoothing, AcrossBandsRounded) {
    const std::vector<int32_t> pattern = {5, 1, 2, 1, 1, 1, 40, 3, 3, 3, 3, 6, 1, 1, 1,
                                          1, 5000, 1, 1, 1, 1, 1, 1, 7, 2, 2, 2, 2, 2, 9};
    const std::vector<int32_t> expected8k = {5, 2, 2, 1, 1, 11, 21, 12, 3, 3, 4, 4, 2, 1, 1, 1251,
                                             2501, 1251, 1, 1, 1, 1, 3, 7};
    const std::vector<int32_t> expected16k = {5, 2, 2, 1, 1, 11, 21, 12, 3, 3, 4, 4, 2, 1, 1, 1251,
                                              2501, 1251, 1, 1, 1, 1, 3, 4, 3, 2, 2, 2, 4, 9};
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(rate == 1 ? "16 kHz" : "8 kHz");
        Estimator e(rate);
        Frame f;
        std::copy(pattern.begin(), pattern.end(), f.mag.begin());
        e.runSteady(f);
        EXPECT_EQ(e.noise(), rate == 1 ? expected16k : expected8k);
        EXPECT_EQ(e.avg(), std::vector<int32_t>(pattern.begin(), pattern.begin() + e.n));
    }
}

// noiseAvg may fall to 0 (magnitude 1 and a factor of 0.97 floor the step to
// -1); noiseMagnitude is never below 1 after an update, at the ends and inside.
TEST(NoiseEstimateSmoothing, FloorOfOne) {
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(rate == 1 ? "16 kHz" : "8 kHz");
        Estimator e(rate);
        Frame f;
        f.mag.fill(1);
        f.mag[12] = 5000;  // makes the frame loud
        f.vad1 = 1;
        e.run(f);
        std::vector<int32_t> avg(static_cast<size_t>(e.n), 0), noise(static_cast<size_t>(e.n), 1);
        avg[12] = 149;  // 5000 + floor(-5000 * 31785 / 32768)
        noise[11] = noise[13] = 37;
        noise[12] = 75;
        EXPECT_EQ(e.avg(), avg);
        EXPECT_EQ(e.noise(), noise);
    }
}

// Values far outside the band magnitudes' range: the neighbours' sum is
// taken modulo 2^32, so 2^30 + 2 * 2^30 + 2^30 + 2 gives 2 and the result is
// the floor; negative end values are floored to 1.
TEST(NoiseEstimateSmoothing, OutsideValuesWrapAndFloor) {
    Estimator e(0);
    Frame f;
    f.mag.fill(1 << 30);
    f.mag[0] = -7;
    f.mag[23] = kMin;
    e.st->quietFrameCount = 99;  // the wrapped sum is quiet; this is the 100th call
    e.runSteady(f);
    EXPECT_EQ(e.st->quietFrameCount, 0);
    EXPECT_EQ(e.st->noiseMagnitude[0], 1);
    EXPECT_EQ(e.st->noiseMagnitude[1], 1);   // -7 + 2^31 + 2^30 + 2 wraps to -2^30 - 5
    EXPECT_EQ(e.st->noiseMagnitude[5], 1);   // 2^32 + 2 wraps to 2
    EXPECT_EQ(e.st->noiseMagnitude[22], 1 << 28);  // 2^30 + 2^31 - 2^31 + 2: back in range
    EXPECT_EQ(e.st->noiseMagnitude[23], 1);
}

// ---- Entries written at each rate ------------------------------------------

// At 8 kHz only entries 0..23 are read and written: entries 24..29 keep
// guard values in both arrays, and huge magnitudes there neither count in the
// quiet sum nor reach band 23.
TEST(NoiseEstimateBands, EightKilohertzLeavesUpperEntries) {
    Estimator e(0);
    // Different guards, so that a copy between the arrays shows as well.
    for (int b = 0; b < kMaxBands; ++b) {
        e.st->noiseMagnitude[b] = kGuard;
        e.st->noiseAvg[b] = kGuardAvg;
    }
    Frame f = loudFrame();
    for (int b = 24; b < kMaxBands; ++b) f.mag[b] = kMax;
    for (int call = 0; call < 3; ++call) {
        e.run(f);
        for (int b = 24; b < kMaxBands; ++b) {
            EXPECT_EQ(e.st->noiseMagnitude[b], kGuard) << "band " << b;
            EXPECT_EQ(e.st->noiseAvg[b], kGuardAvg) << "band " << b;
        }
    }
    EXPECT_EQ(e.st->noiseMagnitude[23], e.st->noiseAvg[23]);  // last band, not smoothed

    // The 24-band sum alone decides: 4095 in bands 0..23 is quiet.
    Frame quiet;
    quiet.mag.fill(0);
    quiet.mag[0] = 4095;
    for (int b = 24; b < kMaxBands; ++b) quiet.mag[b] = 1 << 24;
    e.run(quiet);
    EXPECT_EQ(e.st->quietFrameCount, 1);
}

// ---- Comparison with the model -------------------------------------------

int32_t pick(anr_test::Rng &rng, std::initializer_list<int32_t> values) {
    const auto i = static_cast<size_t>(rng.range(0, static_cast<int64_t>(values.size()) - 1));
    return values.begin()[i];
}

// Band magnitudes of one of four kinds, changed every few frames so that runs
// of quiet frames last past 100 calls.
int32_t randomMagnitude(anr_test::Rng &rng, int kind, int n) {
    switch (kind) {
        case 0:  // the frame driver's range, spread over the bit widths
            return static_cast<int32_t>(rng.range(1, (int64_t{1} << rng.range(1, 26)) - 1));
        case 1:  // sums around the quiet threshold
            return static_cast<int32_t>(rng.range(1, 2 * 4096 / n));
        case 2:  // steady around a level, so the estimates settle
            return static_cast<int32_t>(rng.range(900, 1100));
        default:  // anything, extremes often
            return rng.range(0, 3) == 0 ? pick(rng, {kMax, kMin, 1 << 30, -1, 0, 1})
                                        : static_cast<int32_t>(rng.range(kMin, kMax));
    }
}

int16_t randomPresence(anr_test::Rng &rng) {
    switch (rng.range(0, 3)) {
        case 0: return static_cast<int16_t>(rng.range(INT16_MIN, INT16_MAX));
        case 1: return static_cast<int16_t>(pick(rng, {0, 32735, 32734, -32768, -1, 1}));
        default: return 32767;
    }
}

int16_t randomFlag(anr_test::Rng &rng) {
    if (rng.range(0, 2) == 0) return 1;
    return static_cast<int16_t>(pick(rng, {0, 0, 0, -1, 2, 32767, -32768}));
}

int32_t randomLevel(anr_test::Rng &rng) {
    return rng.range(0, 4) == 0 ? pick(rng, {kMax, kMin, 0, -1, 1})
                                : static_cast<int32_t>(rng.range(-100000, int64_t{1} << 28));
}

// Random frames through the function and the model; after every call the
// owned fields must match the model and every other byte of the state and
// of the input must be as before.
TEST(NoiseEstimateModel, MatchesPlainModel) {
    for (const uint64_t seed : {0x0153ull, 0xC0FFEEull, 0x5EEDull}) {
        for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (rate == 1 ? ", 16 kHz" : ", 8 kHz"));
            anr_test::Rng rng(seed + rate);
            Estimator e(rate);
            Model m(e.n);
            int kind = 0, kindLeft = 0;
            Tovra_ANR_State expected;
            for (int frame = 0; frame < 4000; ++frame) {
                if (kindLeft-- <= 0) {
                    kind = static_cast<int>(rng.range(0, 3));
                    kindLeft = static_cast<int>(rng.range(1, 250));
                }
                Frame f;
                for (int b = 0; b < kMaxBands; ++b) {
                    f.mag[b] = randomMagnitude(rng, kind, e.n);
                    f.presence[b] = randomPresence(rng);
                }
                f.vad1 = randomFlag(rng);
                f.flag2 = randomFlag(rng);
                f.loud = static_cast<uint16_t>(rng.range(0, 3) == 0 ? pick(rng, {1, 2, 65535}) : 0);
                f.lowLevel = randomLevel(rng);
                const int64_t thr = clamp32(f.lowLevel + ((f.lowLevel * 3342729216ll) >> 32));
                f.lowEnergy = rng.range(0, 1) == 0
                                  ? static_cast<int32_t>(clamp32(thr + rng.range(-2, 1)))
                                  : randomLevel(rng);

                // Now and then the owned state is set to anything, in both.
                if (rng.range(0, 49) == 0) {
                    for (int b = 0; b < e.n; ++b) {
                        e.st->noiseAvg[b] = rng.range(0, 1) == 0
                                                ? pick(rng, {kMax, kMin, 0, 100, 101})
                                                : static_cast<int32_t>(rng.range(kMin, kMax));
                        m.avg[b] = e.st->noiseAvg[b];
                    }
                }
                if (rng.range(0, 99) == 0) {
                    e.st->quietFrameCount = pick(rng, {kMax, kMin, -1, 98, 99, 100, 101});
                    m.quiet = e.st->quietFrameCount;
                }

                const Frame input = f;
                e.load(f);
                std::memcpy(static_cast<void *>(&expected), e.st, sizeof expected);
                Tovra_ipcANR_CalcNoise(e.st, f.mag.data(), f.vad1, f.flag2);
                m.step(f);
                for (int b = 0; b < e.n; ++b) {
                    ASSERT_EQ(e.st->noiseAvg[b], m.avg[b]) << "frame " << frame << " band " << b;
                    ASSERT_EQ(e.st->noiseMagnitude[b], m.noise[b])
                        << "frame " << frame << " band " << b;
                    expected.noiseAvg[b] = static_cast<int32_t>(m.avg[b]);
                    expected.noiseMagnitude[b] = static_cast<int32_t>(m.noise[b]);
                }
                ASSERT_EQ(e.st->quietFrameCount, m.quiet) << "frame " << frame;
                expected.quietFrameCount = static_cast<int32_t>(m.quiet);
                // Nothing else changed: not the rest of the state (entries 24..29
                // at 8 kHz included), not the magnitudes.
                ASSERT_EQ(std::memcmp(e.st, &expected, sizeof expected), 0) << "frame " << frame;
                ASSERT_EQ(std::memcmp(f.mag.data(), input.mag.data(), sizeof f.mag), 0);
            }
            EXPECT_GT(m.updates, 500);
            EXPECT_GT(m.skips, 500);
            EXPECT_GT(m.rescues, 100);
            EXPECT_GT(m.wrappedSums, 50);
        }
    }
}

}  // namespace
