// SPDX-License-Identifier: BSD-3-Clause
// The second frame detector: its band weights, the distance ring and the
// start-up period, the candidate rule and the presence veto, the guards of
// the two normalisations (including the division by a zero mean), the
// distance of identical shapes, the entries read, and a comparison with a
// plain wide-integer model on random input.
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

constexpr int kBands = 24;
constexpr int kRing = 150;
constexpr int32_t kMax = INT32_MAX;

// Q15 band weights, written out independently of the library.
// clang-format off
constexpr std::array<int16_t, kBands> kWeights = {
    3277,  4003,  5636,  7586,  9632,  11685, 13704, 15660,   // bands 0..7
    17536, 19315, 20981, 22526, 23937, 25204, 26319, 27274,   // bands 8..15
    28066, 28687, 29132, 29401, 29401, 29401, 0,     0};      // bands 16..23
// clang-format on

using Bands = std::array<int32_t, kBands>;

int64_t clamp32(int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

// Doublings that bring x into [2^30, 2^31) or [-2^31, -2^30); 0 for 0.
int normCount(int64_t x) {
    int e = 0;
    if (x > 0)
        for (; x < (int64_t{1} << 30); x *= 2) ++e;
    if (x < 0)
        for (; x >= -(int64_t{1} << 30); x *= 2) ++e;
    return e;
}

// x * 2^n saturated for n > 0, floor(x / 2^-n) for n <= 0.
int64_t scale(int64_t x, int n) {
    if (n > 0) return clamp32(x * (int64_t{1} << n));
    return -n >= 31 ? (x < 0 ? -1 : 0) : x >> -n;
}

// Each band over the weighted mean in Q19, or the band itself without the guard.
Bands shape(const Bands &v, int64_t mean, bool guard) {
    const int e = normCount(mean);
    const auto norm = static_cast<int32_t>(scale(mean, e - 2));
    Bands out{};
    for (int k = 0; k < kBands; ++k)
        out[k] = guard
                     ? static_cast<int32_t>(scale(Tovra_ipcANR_L_divide_Q(v[k], norm, 31), e - 14))
                     : v[k];
    return out;
}

int64_t weightedSum(const Bands &v) {
    int64_t s = 0;
    for (int k = 0; k < kBands; ++k) s = clamp32(s + ((int64_t{v[k]} * kWeights[k]) >> 15));
    return s;
}

// The shape distance D of one frame, Q19.
int64_t modelDistance(const Bands &x, const Bands &n) {
    const int64_t m = Tovra_ipcANR_L_divide_Q(16, 24, 15);
    const int64_t sx = weightedSum(x);
    const int64_t sn = weightedSum(n);
    const int64_t meanX = ((m * sx) >> 15) >> 4;
    const int64_t meanN = ((m * sn) >> 15) >> 4;
    const Bands xs = shape(x, meanX, scale(meanX, normCount(meanX) - 2) > 0);
    const Bands ns = shape(n, meanN, sn > 0);
    int64_t d = 0;
    for (int k = kBands - 1; k >= 0; --k) {
        const int64_t diff = clamp32(int64_t{xs[k]} - ns[k]);
        d = std::min<int64_t>(d + std::min<int64_t>(diff < 0 ? -diff : diff, kMax), kMax);
    }
    return d;
}

// The detector's frame step: ring, index, candidate and veto.
struct Model {
    std::array<int64_t, kRing> ring{};
    int64_t index = 0;

    int32_t step(const Bands &x, const Bands &n, const int16_t *presence, int32_t frameCount) {
        const int64_t d = modelDistance(x, n);
        ring[index] = d;
        index = (index + 1) % kRing;
        int32_t candidate = 0;
        if (frameCount >= 150) {
            const int64_t dMin = *std::min_element(ring.begin(), ring.end());
            candidate = d < 245760 && d - dMin < 26214;
        }
        int full = 0;
        for (int k = 8; k < 24; ++k) full += presence[k] >= 32765;
        return full > 12 ? 0 : candidate;
    }
};

// Raw inputs whose distance is exactly d: bands 0..21 at 1 give a weighted
// sum of 0, so the band magnitudes enter the distance as they are, and so do
// zero noise magnitudes; bands 22 and 23 carry no weight.
void rawPair(int32_t d, Bands &x, Bands &n) {
    x.fill(1);
    n.fill(0);
    x[23] = 1;
    x[22] = d - 23;
}

struct Fixture {
    anr_test::EngineInstance inst{0, 1};
    Tovra_ANR_State *st = inst.state();

    int32_t call(const Bands &x, const Bands &n, int32_t frameCount) {
        st->frameCount = frameCount;
        return Tovra_ipcANR_VAD2_Frame(st, x.data(), n.data());
    }
    int32_t lastDistance() const {
        return st->shapeDistanceRing[(st->shapeDistanceIndex + kRing - 1) % kRing];
    }
};

TEST(ShapeVad, BandWeights) {
    for (int k = 0; k < kBands; ++k)
        EXPECT_EQ(tovra_ipcanr_smoothCoef[k], kWeights[k]) << "band " << k;
}

// ---- Ring and start-up ---------------------------------------------------

// Frames 1..149 return 0 even for a perfect match but store their distance;
// the index wraps 149 -> 0; from frame 150 the same input gives 1.
TEST(ShapeVad, RingIsWrittenFromTheFirstFrameAndDecidesFromFrame150) {
    Fixture fx;
    anr_test::Rng rng(150);
    for (int frame = 1; frame <= 2 * kRing + 10; ++frame) {
        Bands x, n;
        rawPair(static_cast<int32_t>(100 + frame), x, n);
        // Every tenth frame a noise estimate of the band's shape: D = 0.
        if (frame % 10 == 0)
            for (int k = 0; k < kBands; ++k)
                x[k] = n[k] = static_cast<int32_t>(rng.range(1000, 9000));
        const int32_t result = fx.call(x, n, frame);
        SCOPED_TRACE("frame " + std::to_string(frame));
        EXPECT_EQ(fx.st->shapeDistanceIndex, frame % kRing);
        EXPECT_EQ(fx.lastDistance(), frame % 10 == 0 ? 0 : 100 + frame);
        if (frame < 150) {
            EXPECT_EQ(result, 0);
        } else {
            // The ring holds a 0 from the tenth frames, so only D < 26214 is a candidate.
            EXPECT_EQ(result, 1);
        }
    }
}

// The candidate rule with exact distances: D < 245760 and D - Dmin < 26214,
// the minimum taken over the whole ring after this frame's D is stored.
TEST(ShapeVad, CandidateRule) {
    const struct {
        const char *name;
        int32_t d;
        int32_t others;       // every ring entry except the one written now
        int32_t slotBefore;   // the entry at the index, overwritten by D
        int32_t lowestOther;  // one more entry elsewhere, or 0 for none
        int32_t frameCount;
        int32_t expected;
    } cases[] = {
        {"alone at the minimum", 100000, kMax, kMax, 0, 150, 1},
        {"just below the distance limit", 245759, 245759, 245759, 0, 200, 1},
        {"at the distance limit", 245760, 245760, 245760, 0, 200, 0},
        {"excess just below 0.05", 100000, 100000 - 26213, kMax, 0, 200, 1},
        {"excess at 0.05", 100000, 100000 - 26214, kMax, 0, 200, 0},
        {"one low entry anywhere", 100000, kMax, kMax, 100000 - 26214, 200, 0},
        {"a low entry at the index is replaced", 100000, kMax, 0, 0, 200, 1},
        {"frame 149 never decides", 100000, kMax, kMax, 0, 149, 0},
        {"large frame counts decide", 100000, kMax, kMax, 0, 0x7EEEEEEE, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        const int16_t index = 37;
        std::fill(std::begin(fx.st->shapeDistanceRing), std::end(fx.st->shapeDistanceRing),
                  c.others);
        fx.st->shapeDistanceRing[index] = c.slotBefore;
        if (c.lowestOther != 0) fx.st->shapeDistanceRing[index + 50] = c.lowestOther;
        fx.st->shapeDistanceIndex = index;
        Bands x, n;
        rawPair(c.d, x, n);
        EXPECT_EQ(modelDistance(x, n), c.d);
        EXPECT_EQ(fx.call(x, n, c.frameCount), c.expected);
        EXPECT_EQ(fx.st->shapeDistanceRing[index], c.d);
        EXPECT_EQ(fx.st->shapeDistanceIndex, index + 1);
    }
}

// More than 12 of bands 8..23 at 32765 or above veto a candidate; bands 0..7
// and values of 32764 do not count. The ring is written either way.
TEST(ShapeVad, PresenceVeto) {
    const struct {
        const char *name;
        int lowFull;   // bands 0.. at 32767
        int highFull;  // bands 8.. at the value below
        int16_t value;
        int32_t expected;
    } cases[] = {
        {"none", 0, 0, 32767, 1},
        {"12 upper bands", 0, 12, 32767, 1},
        {"13 upper bands", 0, 13, 32767, 0},
        {"13 upper bands at 32765", 0, 13, 32765, 0},
        {"all 16 upper bands", 0, 16, 32767, 0},
        {"13 upper bands at 32764", 0, 13, 32764, 1},
        {"all 16 upper bands at 32764", 0, 16, 32764, 1},
        {"8 lower and 12 upper bands", 8, 12, 32767, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        for (int k = 0; k < c.lowFull; ++k) fx.st->bandPresence[k] = 32767;
        for (int k = 8; k < 8 + c.highFull; ++k) fx.st->bandPresence[k] = c.value;
        // Bands 24..29 are not looked at.
        for (int k = 24; k < 30; ++k) fx.st->bandPresence[k] = 32767;
        // A ring of equal distances: the frame is a candidate.
        std::fill(std::begin(fx.st->shapeDistanceRing), std::end(fx.st->shapeDistanceRing), 50000);
        Bands x, n;
        rawPair(50000, x, n);
        EXPECT_EQ(fx.call(x, n, 500), c.expected);
        EXPECT_EQ(fx.lastDistance(), 50000);
    }
}

// ---- Normalisation guards --------------------------------------------------

// Band shape: a weighted sum up to 24 has a zero mean, and the bands enter
// as they are. Noise shape: guarded by its sum, so a sum of 1..24 divides by
// a zero mean (0 for a zero band, 2^31 - 1 otherwise, then >> 14 = 131071),
// a sum of 0 or less takes the magnitudes as they are.
TEST(ShapeVad, NormalisationGuards) {
    constexpr int32_t kZeroMeanBand = kMax >> 14;  // 131071
    const struct {
        const char *name;
        int32_t band0;    // band 0 of the band magnitudes; bands 1..22 at 1 (weights give 0),
                          // or at 0 when band 0 is 0
        int32_t band23;   // band 23 of the band magnitudes (no weight)
        int32_t noise0;   // band 0 of the noise, bands 1..22 at 0
        int32_t noise23;  // band 23 of the noise (no weight)
        int64_t expected;
    } cases[] = {
        // Sx = 0, Sn = 0: raw values, D = |1 - 0| * 23 + |1 - 500|.
        {"both sums 0", 1, 1, 0, 500, 23 + 499},
        // Sn = (-5 * 3277) >> 15 = -1: raw, |1 + 5| + 22 + |1 - 300|.
        {"noise sum negative", 1, 1, -5, 300, 6 + 22 + 299},
        // Sn = 1: every non-zero noise band becomes 131071.
        {"noise sum 1", 1, 1, 10, 0, (kZeroMeanBand - 1) + 23},
        {"noise sum 1, band 23 too", 1, 1, 10, 7, 2 * (kZeroMeanBand - 1) + 22},
        // Sn = 24 (240 * 3277 >> 15): still a zero mean.
        {"noise sum 24", 1, 1, 240, 0, (kZeroMeanBand - 1) + 23},
        // Sx = (240 * 3277) >> 15 = 24: the band magnitudes stay raw.
        {"band sum 24", 240, 1, 0, 0, 240 + 23},
        // A negative band magnitude: a negative sum, raw as well.
        {"band sum negative", -1000, 1, 0, 0, 1000 + 23},
        // Raw differences saturate before the absolute value: 2^31 - 1.
        {"difference saturates", 1, kMax, 0, INT32_MIN, kMax},
        // |-2^31| counts as 2^31 - 1 (every other band 0).
        {"absolute value of -2^31", 0, INT32_MIN, 0, 0, kMax},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        Bands x, n;
        x.fill(c.band0 == 0 ? 0 : 1);
        n.fill(0);
        x[0] = c.band0;
        x[23] = c.band23;
        n[0] = c.noise0;
        n[23] = c.noise23;
        fx.call(x, n, 1);
        EXPECT_EQ(fx.lastDistance(), c.expected);
        EXPECT_EQ(modelDistance(x, n), c.expected);
    }

    // A sum of 25 is the first with a mean (1): its normalised mean is 2^28.
    Fixture fx;
    Bands x, n;
    x.fill(1);
    n.fill(0);
    n[0] = 250;
    fx.call(x, n, 1);
    const int64_t noiseShape0 =
        std::min<int64_t>(int64_t{Tovra_ipcANR_L_divide_Q(250, 1 << 28, 31)} << 16, kMax);
    EXPECT_EQ(fx.lastDistance(), (noiseShape0 - 1) + 23);
}

// Shapes that are multiples of each other are at distance near 0; the same shape with one band
// raised by the mean level is far.
TEST(ShapeVad, IdenticalShapesAreClose) {
    const uint64_t seed = 0x5AFE;
    anr_test::Rng rng(seed);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial));
        Bands x, n;
        // Levels that keep the weighted sums below saturation.
        const double level = std::exp2(rng.range(16, 18));
        const int32_t factor = static_cast<int32_t>(rng.range(1, 30));
        for (int k = 0; k < kBands; ++k) {
            x[k] = static_cast<int32_t>(level * std::exp2(std::clamp(rng.gauss(), -2.0, 2.0)));
            n[k] = x[k] * factor;
        }
        Fixture fx;
        fx.call(x, n, 1);
        // The means are whole numbers (here 2^15 or more), so the shapes differ
        // by their truncation: well inside the 0.05 (26214) margin of the rule.
        EXPECT_LT(fx.lastDistance(), 2621) << "factor " << factor;
        if (factor == 1) {
            EXPECT_EQ(fx.lastDistance(), 0);
        }

        // One band raised by about the mean level.
        n[12] += static_cast<int32_t>(level) * factor;
        fx.call(x, n, 2);
        EXPECT_GT(fx.lastDistance(), 26214);
    }
}

// ---- Extent -----------------------------------------------------------------

// Only 24 entries of each input are read (each sits at the very end of a
// heap buffer of 24), neither input is written, bands 24..29 of the state do
// not matter, and nothing of the state but the ring and its index changes.
TEST(ShapeVad, ReadsTwentyFourBandsAndWritesOnlyItsRing) {
    anr_test::EngineInstance inst(1, 1);
    Tovra_ANR_State *st = inst.state();
    anr_test::Rng rng(2424);
    for (int frame = 1; frame <= 200; ++frame) {
        auto x = std::make_unique<int32_t[]>(kBands);
        auto n = std::make_unique<int32_t[]>(kBands);
        for (int k = 0; k < kBands; ++k) {
            x[k] = static_cast<int32_t>(rng.range(1, 1 << 20));
            n[k] = x[k] + static_cast<int32_t>(rng.range(0, 1000));
        }
        for (int k = 0; k < 30; ++k)
            st->bandPresence[k] = static_cast<int16_t>(rng.range(32760, 32767));
        const std::vector<int32_t> xCopy(x.get(), x.get() + kBands),
            nCopy(n.get(), n.get() + kBands);
        st->frameCount = frame;
        std::vector<unsigned char> before(sizeof(Tovra_ANR_State));
        std::memcpy(before.data(), st, before.size());

        const int32_t result = Tovra_ipcANR_VAD2_Frame(st, x.get(), n.get());
        EXPECT_TRUE(result == 0 || result == 1);
        EXPECT_TRUE(std::equal(xCopy.begin(), xCopy.end(), x.get()));
        EXPECT_TRUE(std::equal(nCopy.begin(), nCopy.end(), n.get()));
        const auto *after = reinterpret_cast<const unsigned char *>(st);
        const size_t ringEnd =
            offsetof(Tovra_ANR_State, shapeDistanceRing) + sizeof(st->shapeDistanceRing);
        const size_t first = offsetof(Tovra_ANR_State, shapeDistanceIndex);
        ASSERT_EQ(std::memcmp(after, before.data(), first), 0) << "frame " << frame;
        ASSERT_EQ(std::memcmp(after + ringEnd, before.data() + ringEnd, before.size() - ringEnd), 0)
            << "frame " << frame;
    }
}

// ---- Against the model -------------------------------------------------------

// Random frames of several kinds: noise of the band's shape with small or
// large deviations, unrelated noise, zero noise, tiny sums near the guards,
// extreme magnitudes; random presence around the veto. Result, ring and
// index compared after every frame, over three turns of the ring.
TEST(ShapeVad, MatchesWideIntegerModel) {
    const uint64_t seed = 0x7AD2;
    anr_test::Rng rng(seed);
    anr_test::EngineInstance inst(0, 1);
    Tovra_ANR_State *st = inst.state();
    Model model;
    int ones = 0;
    int vetoed = 0;
    for (int frame = 1; frame <= 3 * kRing + 50; ++frame) {
        Bands x, n;
        const double level = std::exp2(rng.range(0, 28));
        for (int k = 0; k < kBands; ++k)
            x[k] =
                static_cast<int32_t>(std::clamp(level * std::exp2(rng.gauss()), 1.0, 2147483647.0));
        const int kind = static_cast<int>(rng.range(0, 9));
        for (int k = 0; k < kBands; ++k) {
            // Kind 0: a multiple of the band's shape; 1..3: close to it.
            const double spread = kind == 0 ? 0.0 : (kind <= 3 ? 0.01 : 0.3);
            double v = x[k] * std::exp2(rng.gauss() * spread) * (kind == 5 ? 1e-3 : 1.0);
            if (kind == 0) v = x[k] * 3.0;
            if (kind == 6) v = std::exp2(rng.range(0, 31)) - 1;
            if (kind == 7) v = 0;
            if (kind == 8) v = k == 0 ? static_cast<double>(rng.range(0, 260)) : 0;
            n[k] = static_cast<int32_t>(std::clamp(v, 0.0, 2147483647.0));
            if (kind == 9 && rng.range(0, 3) == 0) x[k] = rng.range(0, 1) ? kMax : 1;
        }
        if (kind == 8)
            for (int k = 0; k < 22; ++k) x[k] = 1;
        // Presence: none, around the veto value, random, or nearly all full.
        const int mode = static_cast<int>(rng.range(0, 3));
        for (int k = 0; k < 30; ++k)
            st->bandPresence[k] = static_cast<int16_t>(
                mode == 0 ? 0
                          : (mode == 1 ? rng.range(32763, 32767)
                                       : (mode == 2 ? rng.range(0, 32767) : 32767)));
        if (mode == 3) st->bandPresence[rng.range(8, 23)] = 32764;

        st->frameCount = frame;
        const int32_t result = Tovra_ipcANR_VAD2_Frame(st, x.data(), n.data());
        const int32_t expected = model.step(x, n, st->bandPresence, frame);
        SCOPED_TRACE("seed " + std::to_string(seed) + " frame " + std::to_string(frame));
        ASSERT_EQ(result, expected);
        ASSERT_EQ(st->shapeDistanceIndex, model.index);
        for (int i = 0; i < kRing; ++i)
            ASSERT_EQ(st->shapeDistanceRing[i], model.ring[i]) << "slot " << i;
        ones += result;
        if (frame >= 150) {
            int full = 0;
            for (int k = 8; k < 24; ++k) full += st->bandPresence[k] >= 32765;
            vetoed += full > 12;
        }
    }
    // The random frames reach both results and the veto.
    EXPECT_GT(ones, 0);
    EXPECT_GT(vetoed, 0);
}

}  // namespace
