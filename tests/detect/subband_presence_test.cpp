// SPDX-License-Identifier: BSD-3-Clause
// The sub-band presence detector: seeding of the smoothing and the minima on
// the first frames, the 15-frame sub-window rollover, the floor's drift, the
// presence rule on hand cases, the delayed reaction of the floor to a rise of
// the background, the entries touched at each rate, and a comparison with a
// plain wide-integer model of the whole algorithm on random input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine_instance.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

constexpr int32_t kMax = INT32_MAX;
constexpr int kMaxBands = 30;

int bandCountOf(uint8_t rateFlag) { return rateFlag == 1 ? 30 : 24; }

int64_t clamp32(int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

// Drift of band k per frame for a bias s.
int64_t driftOf(int k, int64_t s) { return k < 16 ? s / 16 : (k < 20 ? s / 4 : s); }

// [1/4, 1/2, 1/4] across bands with each term floored, ends copied.
std::array<int64_t, kMaxBands> freqSmoothed(const int32_t *mag, int n) {
    std::array<int64_t, kMaxBands> f{};
    f[0] = mag[0];
    f[n - 1] = mag[n - 1];
    for (int k = 1; k < n - 1; ++k)
        f[k] = (int64_t{mag[k]} >> 1) + (int64_t{mag[k - 1]} >> 2) + (int64_t{mag[k + 1]} >> 2);
    return f;
}

// The whole detector written plainly in int64, one step per frame.
struct Model {
    int n;
    int64_t subWindowFrame = 0;
    int64_t windowSlot = 0;
    std::array<int64_t, kMaxBands> sub{}, floor{}, swMin{};
    std::array<std::array<int64_t, kMaxBands>, 8> rows{};
    std::array<int64_t, kMaxBands> presence{};

    explicit Model(int bands) : n(bands) {}

    void step(const int32_t *mag, int32_t frameCount, int64_t s) {
        const auto f = freqSmoothed(mag, n);
        for (int k = 0; k < n; ++k) {
            if (frameCount < 2) {
                sub[k] = f[k];
            } else {
                const int64_t d = clamp32(sub[k] - f[k]);
                sub[k] = clamp32(f[k] + ((d * 57342) >> 16));
            }
        }
        for (int k = 0; k < n; ++k) {
            if (frameCount < 3) {
                floor[k] = swMin[k] = sub[k];
                for (auto &row : rows) row[k] = sub[k];
            } else {
                floor[k] = std::min(floor[k], sub[k]);
                swMin[k] = std::min(swMin[k], sub[k]);
            }
        }
        if (++subWindowFrame == 15) {
            subWindowFrame = 0;
            rows[windowSlot] = swMin;
            windowSlot = (windowSlot + 1) % 8;
            for (int k = 0; k < n; ++k) {
                floor[k] = rows[0][k];
                for (const auto &row : rows) floor[k] = std::min(floor[k], row[k]);
            }
            swMin = sub;
        }
        for (int k = 0; k < n; ++k) {
            floor[k] = clamp32(floor[k] + driftOf(k, s));
            const int64_t F = floor[k];
            const int64_t a = clamp32(sub[k] - F);
            const int64_t b = clamp32(mag[k] - F);
            presence[k] = 0;
            if (a >= (F * 9183) >> 15 || b >= (F * 16385) >> 15) {
                presence[k] = 32767;
            } else if (b > 0) {
                const int64_t den = std::max<int64_t>((F * 18366) >> 15, 2);
                const int64_t q31 =
                    Tovra_ipcANR_L_divide_Q(static_cast<int32_t>(b), static_cast<int32_t>(den), 31);
                presence[k] = std::min<int64_t>(q31 >> 15, 32767);
            }
        }
    }

    void expectState(const Tovra_ANR_State *st, const std::string &where) const {
        ASSERT_EQ(st->subWindowFrame, subWindowFrame) << where;
        ASSERT_EQ(st->windowSlot, windowSlot) << where;
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(st->subbandMagnitude[k], sub[k]) << where << " band " << k;
            ASSERT_EQ(st->bandFloor[k], floor[k]) << where << " band " << k;
            ASSERT_EQ(st->subWindowMin[k], swMin[k]) << where << " band " << k;
            for (int r = 0; r < 8; ++r)
                ASSERT_EQ(st->windowMinima[r][k], rows[r][k])
                    << where << " row " << r << " band " << k;
            ASSERT_EQ(st->bandPresence[k], presence[k]) << where << " band " << k;
        }
    }
};

// One instance driven frame by frame, with frameCount advanced as the frame
// driver does.
struct Detector {
    anr_test::EngineInstance inst;
    Tovra_ANR_State *st;
    int n;

    explicit Detector(uint8_t rateFlag, uint16_t bias = 0)
        : inst(rateFlag, 1), st(inst.state()), n(bandCountOf(rateFlag)) {
        st->subbandVadBias = bias;
    }
    void frame(const int32_t *mag) {
        ++st->frameCount;
        Tovra_ipcANR_VAD3_Subband(st, mag);
    }
    void frame(const std::vector<int32_t> &mag) { frame(mag.data()); }
};

std::vector<int32_t> flat(int n, int32_t v) {
    return std::vector<int32_t>(static_cast<size_t>(n), v);
}

// ---- Seeding and the sub-window rollover --------------------------------

// Frame 1 sets the smoothed magnitude to the frequency-smoothed input, frames
// 1 and 2 set every minimum to it even when it rose; frame 3 only lowers.
TEST(SubbandPresence, SeedsOnFramesOneAndTwo) {
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(rate == 1 ? "16 kHz" : "8 kHz");
        Detector det(rate);
        const int n = det.n;
        anr_test::Rng rng(77 + rate);
        std::vector<int32_t> low(n), high(n);
        for (int k = 0; k < n; ++k) {
            low[k] = static_cast<int32_t>(rng.range(1000, 2000));
            high[k] = static_cast<int32_t>(rng.range(50000, 60000));
        }
        auto expectAllMinimaAt = [&](const char *what) {
            for (int k = 0; k < n; ++k) {
                const int32_t v = det.st->subbandMagnitude[k];
                EXPECT_EQ(det.st->bandFloor[k], v) << what << " band " << k;
                EXPECT_EQ(det.st->subWindowMin[k], v) << what << " band " << k;
                for (int r = 0; r < 8; ++r)
                    EXPECT_EQ(det.st->windowMinima[r][k], v) << what << " row " << r;
            }
        };

        det.frame(low);
        const auto f1 = freqSmoothed(low.data(), n);
        for (int k = 0; k < n; ++k) EXPECT_EQ(det.st->subbandMagnitude[k], f1[k]) << "band " << k;
        expectAllMinimaAt("frame 1");

        // The rise is smoothed in time (the old value weighs 57342/65536)
        // and still reseeds every minimum.
        det.frame(high);
        const auto f2 = freqSmoothed(high.data(), n);
        for (int k = 0; k < n; ++k) {
            const int64_t expected = f2[k] + (((f1[k] - f2[k]) * 57342) >> 16);
            EXPECT_EQ(det.st->subbandMagnitude[k], expected) << "band " << k;
            EXPECT_GT(det.st->bandFloor[k], f1[k]) << "band " << k;
        }
        expectAllMinimaAt("frame 2");

        std::array<int32_t, kMaxBands> seeded{};
        std::copy_n(det.st->subbandMagnitude, n, seeded.begin());
        det.frame(high);
        for (int k = 0; k < n; ++k) {
            EXPECT_GT(det.st->subbandMagnitude[k], seeded[k]);
            EXPECT_EQ(det.st->bandFloor[k], seeded[k]) << "band " << k;
            EXPECT_EQ(det.st->subWindowMin[k], seeded[k]) << "band " << k;
            for (int r = 0; r < 8; ++r) EXPECT_EQ(det.st->windowMinima[r][k], seeded[k]);
        }
    }
}

// Every 15 frames the sub-window's minimum (of the smoothed values from its
// reseed on, frames 2..15 for the first) goes into the next of eight rows,
// the slot wrapping 7 -> 0, and the floor restarts as the smallest row.
// Checked against minima taken directly over the recorded smoothed values.
TEST(SubbandPresence, RollsOverEveryFifteenFrames) {
    const uint64_t seed = 0x5AB15;
    anr_test::Rng rng(seed);
    Detector det(0);
    const int n = det.n;
    std::vector<std::array<int32_t, kMaxBands>> history(1);  // smoothed values by frame
    std::array<std::array<int32_t, kMaxBands>, 8> rows{};
    for (int frame = 1; frame <= 300; ++frame) {
        std::vector<int32_t> mag(n);
        // A level that wanders over the run, so that minima come from all over.
        const double level = 1e5 * (2.0 + std::sin(frame * 0.05));
        for (int k = 0; k < n; ++k) mag[k] = static_cast<int32_t>(level * (0.5 + rng.uniform()));
        auto before = det.st->bandFloor;
        det.frame(mag);
        history.emplace_back();
        std::copy_n(det.st->subbandMagnitude, n, history.back().begin());
        SCOPED_TRACE("seed " + std::to_string(seed) + " frame " + std::to_string(frame));

        ASSERT_EQ(det.st->subWindowFrame, frame % 15);
        ASSERT_EQ(det.st->windowSlot, (frame / 15) % 8);
        if (frame == 2)
            for (auto &row : rows) std::copy_n(history[2].begin(), n, row.begin());
        if (frame < 3) continue;
        if (frame % 15 == 0) {
            const int written = (frame / 15 - 1) % 8;
            for (int k = 0; k < n; ++k) {
                int32_t m = history[frame][k];
                for (int j = std::max(2, frame - 15); j <= frame; ++j)
                    m = std::min(m, history[j][k]);
                rows[written][k] = m;
            }
            for (int k = 0; k < n; ++k) {
                int32_t lowest = rows[0][k];
                for (int r = 0; r < 8; ++r) {
                    ASSERT_EQ(det.st->windowMinima[r][k], rows[r][k])
                        << "row " << r << " band " << k;
                    lowest = std::min(lowest, rows[r][k]);
                }
                ASSERT_EQ(det.st->bandFloor[k], lowest) << "band " << k;
                ASSERT_EQ(det.st->subWindowMin[k], history[frame][k]) << "band " << k;
            }
        } else {
            for (int k = 0; k < n; ++k)
                ASSERT_EQ(det.st->bandFloor[k], std::min(before[k], history[frame][k]));
        }
    }
}

// After a step rise of the background the floor holds the old level until
// all eight stored minima come from after the rise: the rollover at least
// 120 frames after it, 120 to 134 frames later depending on the phase.
TEST(SubbandPresence, FloorFollowsARiseOnlyAfterEightSubWindows) {
    const struct {
        int riseFrame;   // first frame at the higher level
        int firstMoved;  // first frame whose floor is above the old level
    } cases[] = {{210, 330}, {211, 345}, {224, 345}, {225, 345}, {226, 360}};
    for (const auto &c : cases) {
        SCOPED_TRACE("rise on frame " + std::to_string(c.riseFrame));
        Detector det(1);
        const auto quiet = flat(det.n, 1000);  // a multiple of 4: f = 1000 exactly
        const auto loud = flat(det.n, 4000);
        std::vector<std::array<int32_t, kMaxBands>> history(1);
        for (int frame = 1; frame <= c.firstMoved; ++frame) {
            det.frame(frame < c.riseFrame ? quiet : loud);
            history.emplace_back();
            std::copy_n(det.st->subbandMagnitude, det.n, history.back().begin());
            for (int k = 0; k < det.n; ++k) {
                if (frame < c.firstMoved) {
                    ASSERT_EQ(det.st->bandFloor[k], 1000) << "frame " << frame << " band " << k;
                } else {
                    // The smallest smoothed value of the last 8 sub-windows, all after the rise.
                    int32_t m = kMax;
                    for (int j = frame - 120; j <= frame; ++j) m = std::min(m, history[j][k]);
                    ASSERT_GE(frame - 120, c.riseFrame);
                    EXPECT_EQ(det.st->bandFloor[k], m) << "band " << k;
                    EXPECT_GT(m, 1000);
                }
            }
        }
    }
}

// ---- Drift ----------------------------------------------------------------

// The floor rises by s >> 4 in bands 0..15, s >> 2 in 16..19 and s from 20
// on, every frame, as long as nothing lowers it; saturating at 2^31 - 1.
TEST(SubbandPresence, DriftPerBandGroupAccumulatesAndSaturates) {
    const struct {
        uint16_t bias;
        int32_t floorStart;
        int frames;
    } cases[] = {
        {0, 1000, 10},         {1024, 1000, 10}, {1000, 1000, 12}, {15, 5000, 14}, {1, 7, 14},
        {1024, kMax - 100, 1},  // 0..15 stay below the limit, the others saturate
        {1024, kMax - 100, 3},  // all saturate
    };
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        for (const auto &c : cases) {
            SCOPED_TRACE("rate " + std::to_string(rate) + " bias " + std::to_string(c.bias) +
                         " start " + std::to_string(c.floorStart));
            Detector det(rate, c.bias);
            const int n = det.n;
            // A steady state well above the floor: f = sub = the input, and no
            // rollover within the 14 frames.
            const int32_t level = c.floorStart > (1 << 30) ? kMax : (1 << 24);
            const auto mag = flat(n, level);
            const auto f = freqSmoothed(mag.data(), n);
            det.st->frameCount = 100;
            det.st->subWindowFrame = 0;
            for (int k = 0; k < n; ++k) {
                det.st->subbandMagnitude[k] = static_cast<int32_t>(f[k]);
                det.st->bandFloor[k] = c.floorStart;
            }
            for (int i = 0; i < c.frames; ++i) det.frame(mag);
            for (int k = 0; k < n; ++k) {
                const int64_t expected =
                    std::min<int64_t>(c.floorStart + int64_t{c.frames} * driftOf(k, c.bias), kMax);
                EXPECT_EQ(det.st->bandFloor[k], expected) << "band " << k;
            }
        }
    }
}

// ---- Presence -------------------------------------------------------------

// First frame with s = 0 and every band at the same value v: the floor is f
// itself. A multiple of 4 gives f = v and presence 0 everywhere; below 4 the
// floor is at most 3 and every band is present; other values differ from f
// in the inner bands by a few units, graded against 0.56 F.
TEST(SubbandPresence, FirstFrameOnAFlatInput) {
    const struct {
        int32_t value;
        int16_t inner;  // bands 1..N-2
        int16_t ends;   // bands 0 and N-1: f = v, so b = 0
    } cases[] = {
        {4, 0, 0},
        {8, 0, 0},
        {1000, 0, 0},
        {kMax - 3, 0, 0},
        // f = 1 inside, 3 or less everywhere: thrA = 0 and a = 0.
        {1, 32767, 32767},
        {2, 32767, 32767},
        {3, 32767, 32767},
        // v = 5: f = 4 inside, b = 1 < thrB = 2, den = 2: 1/2 in Q16, capped.
        {5, 32767, 0},
        // v = 7: f = 5, b = 2 reaches thrB = 2.
        {7, 32767, 0},
        // v = 1001: f = 1000, b = 1, den = 560: 65536 / 560 = 117.03.
        {1001, 117, 0},
        // v = 10003: f = 10001, b = 2, den = 5605: 2 * 65536 / 5605 = 23.38.
        {10003, 23, 0},
    };
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        for (const auto &c : cases) {
            SCOPED_TRACE("rate " + std::to_string(rate) + " value " + std::to_string(c.value));
            Detector det(rate);
            det.frame(flat(det.n, c.value));
            for (int k = 0; k < det.n; ++k) {
                const bool end = k == 0 || k == det.n - 1;
                EXPECT_EQ(det.st->bandPresence[k], end ? c.ends : c.inner) << "band " << k;
            }
        }
    }
}

// The rule on band 0 (no neighbour smoothing: f = input) in a steady state
// at frame 100 with s = 0: the smoothed value is input + 0.875 (old - input),
// the floor the smaller of its stored value and that.
TEST(SubbandPresence, PresenceRuleCases) {
    const struct {
        const char *name;
        int32_t oldSmoothed;
        int32_t input;
        int32_t floorStart;
        int32_t expectedFloor;
        int16_t expected;  // -1: the graded value, checked against b / den
    } cases[] = {
        // smoothed 1400, a = 400 >= thrA = 280.
        {"smoothed rise 0.4 F", 1400, 1400, 1000, 1000, 32767},
        // smoothed 1075 (a = 75), but b = 600 >= thrB = 500.
        {"instant rise 0.6 F near the floor", 1000, 1600, 1000, 1000, 32767},
        // smoothed 1062 (a = 62), b = 499 < 500: graded, and 499 >= den / 2 = 280.
        {"instant rise just below thrB", 1000, 1499, 1000, 1000, 32767},
        // the floor drops to the smoothed 987, b = -87.
        {"below the floor", 1000, 900, 1000, 987, 0},
        // at the floor exactly: a = b = 0 < thrA.
        {"at the floor", 5000, 5000, 5000, 5000, 0},
        // F = 10000: thrA 2802, thrB 5000, den 5604; smoothed 10125, b = 1000.
        {"graded", 10000, 11000, 10000, 10000, -1},
        // b = 2700 < den / 2 = 2802: still graded, close to the cap.
        {"graded near the cap", 10000, 12700, 10000, 10000, -1},
        // b = 2802 = den / 2: the quotient, a unit low, gives 32767 in Q16.
        {"graded at the cap", 10000, 12802, 10000, 10000, 32767},
        // F = 5: thrA = 1, thrB = 2, den = 2; smoothed 5, b = 1: 1/2 -> 32767.
        {"smallest divisor", 5, 6, 5, 5, 32767},
        // F = 3: thrA = 0, so any smoothed value at the floor is presence.
        {"F = 3", 3, 3, 3, 3, 32767},
        // F = 1 after the floor follows the smoothed value down.
        {"F = 1", 1, 1, 9, 1, 32767},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Detector det(0);
        det.st->frameCount = 99;
        det.st->subWindowFrame = 3;
        auto mag = flat(det.n, 1 << 20);
        mag[0] = c.input;
        det.st->subbandMagnitude[0] = c.oldSmoothed;
        det.st->bandFloor[0] = c.floorStart;
        det.frame(mag);
        const int32_t F = det.st->bandFloor[0];
        EXPECT_EQ(F, c.expectedFloor);
        if (c.expected >= 0) {
            EXPECT_EQ(det.st->bandPresence[0], c.expected);
        } else {
            const int32_t b = c.input - F;
            const int32_t den = static_cast<int32_t>((int64_t{F} * 18366) >> 15);
            const int32_t q16 = Tovra_ipcANR_L_divide_Q(b, den, 31) >> 15;
            EXPECT_EQ(det.st->bandPresence[0], q16);
            EXPECT_NEAR(det.st->bandPresence[0], 65536.0 * b / den, 1.0);
            EXPECT_LT(det.st->bandPresence[0], 32767);
        }
    }
}

// ---- Extent ---------------------------------------------------------------

// At 8 kHz only 24 entries of every per-band array are touched, at 16 kHz
// all 30; nothing of the state outside the detector's own fields changes,
// the input is read within its bandCount entries (a heap buffer of exactly
// that size) and is not written.
TEST(SubbandPresence, TouchesOnlyBandCountEntriesAndItsOwnFields) {
    constexpr int32_t kMarker = -777;
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(rate == 1 ? "16 kHz" : "8 kHz");
        Detector det(rate, 1024);
        Tovra_ANR_State *st = det.st;
        const int n = det.n;
        std::fill(std::begin(st->subbandMagnitude), std::end(st->subbandMagnitude), kMarker);
        std::fill(std::begin(st->bandFloor), std::end(st->bandFloor), kMarker);
        std::fill(std::begin(st->subWindowMin), std::end(st->subWindowMin), kMarker);
        for (auto &row : st->windowMinima) std::fill(std::begin(row), std::end(row), kMarker);
        std::fill(std::begin(st->bandPresence), std::end(st->bandPresence), int16_t{kMarker});
        st->lowBandLevel = 0x1234567;
        st->lowBandEnergy = 0x7654321;

        anr_test::Rng rng(4242);
        for (int frame = 1; frame <= 40; ++frame) {
            auto mag = std::make_unique<int32_t[]>(static_cast<size_t>(n));
            for (int k = 0; k < n; ++k) mag[k] = static_cast<int32_t>(rng.range(1, 1 << 22));
            std::vector<int32_t> copy(mag.get(), mag.get() + n);
            ++st->frameCount;
            std::vector<unsigned char> before(sizeof(Tovra_ANR_State));
            std::memcpy(before.data(), st, before.size());
            Tovra_ipcANR_VAD3_Subband(st, mag.get());
            EXPECT_TRUE(std::equal(copy.begin(), copy.end(), mag.get()));

            // Everything outside the detector's fields is as it was.
            const auto *after = reinterpret_cast<const unsigned char *>(st);
            const size_t ranges[][2] = {
                {0, offsetof(Tovra_ANR_State, subWindowFrame)},
                {offsetof(Tovra_ANR_State, lowBandLevel),
                 offsetof(Tovra_ANR_State, subbandMagnitude)},
                {offsetof(Tovra_ANR_State, bandPresence) + sizeof(st->bandPresence),
                 sizeof(Tovra_ANR_State)}};
            for (const auto &r : ranges)
                ASSERT_EQ(std::memcmp(after + r[0], before.data() + r[0], r[1] - r[0]), 0)
                    << "frame " << frame << " bytes " << r[0] << ".." << r[1];

            for (int k = 0; k < kMaxBands; ++k) {
                const bool used = k < n;
                EXPECT_EQ(st->subbandMagnitude[k] == kMarker, !used) << "band " << k;
                EXPECT_EQ(st->bandFloor[k] == kMarker, !used) << "band " << k;
                EXPECT_EQ(st->subWindowMin[k] == kMarker, !used) << "band " << k;
                EXPECT_EQ(st->bandPresence[k] == kMarker, !used) << "band " << k;
                for (const auto &row : st->windowMinima) EXPECT_EQ(row[k] == kMarker, !used);
            }
        }
    }
}

// ---- Against the model ------------------------------------------------------

// Random runs at both rates and random biases, with levels that wander,
// jump and reach the int32 limits; the whole state is compared after every
// frame.
TEST(SubbandPresence, MatchesWideIntegerModel) {
    const uint64_t seed = 0x3AD3;
    anr_test::Rng rng(seed);
    int presenceSeen[3] = {0, 0, 0};  // 0, graded, 32767
    for (int run = 0; run < 12; ++run) {
        const uint8_t rate = static_cast<uint8_t>(run % 2);
        const auto bias = static_cast<uint16_t>(run < 2 ? 0 : rng.range(0, 1024));
        Detector det(rate, bias);
        Model model(det.n);
        const bool nearLimit = run % 4 == 3;
        double level = nearLimit ? 2e9 : std::exp2(rng.range(4, 26));
        const int frames = 400;
        for (int frame = 1; frame <= frames; ++frame) {
            if (rng.range(0, 59) == 0) level = nearLimit ? 2e9 : std::exp2(rng.range(2, 28));
            std::vector<int32_t> mag(static_cast<size_t>(det.n));
            for (int k = 0; k < det.n; ++k) {
                const double v = level * std::exp2(rng.gauss() * 0.7);
                mag[k] = static_cast<int32_t>(std::clamp(v, 1.0, 2147483647.0));
                if (rng.range(0, 199) == 0) mag[k] = rng.range(0, 1) ? kMax : 1;
            }
            det.frame(mag);
            model.step(mag.data(), frame, bias);
            model.expectState(det.st, "seed " + std::to_string(seed) + " run " +
                                          std::to_string(run) + " frame " + std::to_string(frame));
            if (HasFatalFailure()) return;
            for (int k = 0; k < det.n; ++k) {
                const int16_t p = det.st->bandPresence[k];
                ++presenceSeen[p == 0 ? 0 : (p == 32767 ? 2 : 1)];
            }
        }
    }
    // The runs reach all three outcomes of the rule.
    EXPECT_GT(presenceSeen[0], 0);
    EXPECT_GT(presenceSeen[1], 0);
    EXPECT_GT(presenceSeen[2], 0);
}

// Magnitudes of any sign and size, from the 2^29 edge past which the
// smoothing, the floor and the presence differences may saturate up to full
// scale, with the largest drift: the detector still follows the model.
TEST(SubbandPresence, MatchesWideIntegerModelOnFullRangeInput) {
    const uint64_t seed = 0x3AD4;
    anr_test::Rng rng(seed);
    for (int run = 0; run < 6; ++run) {
        const uint8_t rate = static_cast<uint8_t>(run % 2);
        const uint16_t bias = run < 2 ? 65535 : static_cast<uint16_t>(rng.range(0, 65535));
        Detector det(rate, bias);
        Model model(det.n);
        for (int frame = 1; frame <= 120; ++frame) {
            std::vector<int32_t> mag(static_cast<size_t>(det.n));
            for (int k = 0; k < det.n; ++k) {
                switch (rng.range(0, 3)) {
                    case 0: mag[k] = static_cast<int32_t>(rng.next32()); break;
                    case 1: mag[k] = static_cast<int32_t>(rng.range(-(1 << 29) - 8, -(1 << 29) + 8)); break;
                    case 2: mag[k] = static_cast<int32_t>(rng.range((1 << 29) - 8, (1 << 29) + 8)); break;
                    default: mag[k] = rng.range(0, 1) ? kMax : INT32_MIN; break;
                }
            }
            det.frame(mag);
            model.step(mag.data(), frame, bias);
            model.expectState(det.st, "seed " + std::to_string(seed) + " run " +
                                          std::to_string(run) + " frame " + std::to_string(frame));
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
