// SPDX-License-Identifier: BSD-3-Clause
// The gain rule: the noise-energy floor (its weak-noise end, the -25 dB
// limit, its dB values and the overflow-free energy sum), the raw gain's
// shape (the 0.5 floor of the ratio, its cap at 64, the low-band scaling, the
// high-band tilt, maxAttenDb 0), the target smoothing factor and its memory,
// the first and second frames, negative SNRs, and a seeded comparison with a
// plain wide-integer model of the whole rule over random input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine_instance.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

constexpr int kMaxBands = 30;

int bandCountOf(uint8_t rateFlag) { return rateFlag == 1 ? 30 : 24; }

int64_t clampTo(int64_t v, int64_t lo, int64_t hi) { return std::clamp(v, lo, hi); }

// ---- Reference model, written plainly from the rule ---------------------

// 10 log10(x) in Q15 dB from the engine's base-2 logarithm.
int64_t refDb15(int64_t x) {
    int16_t e = 0, f = 0;
    Tovra_ipcANR_Log2(static_cast<int32_t>(x), &e, &f);
    const int64_t l = int64_t{e} * 32768 + f;
    return 4 * ((l * 24660) >> 15);
}

// Sum of (width * noise)^2, >> 10, clamped to INT32_MAX, less 3082, >= 256.
// The clamp takes every sum from 2^41 up (2^31 after the shift), so the sum
// is kept exactly below 2^41 and held at 2^41 once it gets there: exact in
// 64 bits, where the whole sum would need 75.
int64_t refNoiseEnergy(const int32_t *noise, int n) {
    constexpr uint64_t kClampFrom = uint64_t{1} << 41;
    uint64_t acc = 0;
    for (int b = 0; b < n; ++b) {
        const int64_t p = int64_t{usBarkId_16k[b + 1] - usBarkId_16k[b]} * noise[b];
        const uint64_t m = p < 0 ? 0 - static_cast<uint64_t>(p) : static_cast<uint64_t>(p);
        acc = m >= (uint64_t{1} << 21) ? kClampFrom : std::min(acc + m * m, kClampFrom);
    }
    const uint64_t scaled = acc >> 10;
    const int64_t e = (scaled > INT32_MAX ? int64_t{INT32_MAX} : static_cast<int64_t>(scaled)) - 3082;
    return std::max<int64_t>(e, 256);
}

// Q15 amplitude of a Q15 dB level.
int64_t refAmplitude(int64_t g) {
    if (g >= 0) return 32767;
    const int64_t x = clampTo(((g * 1638) >> 15) * 2048, INT32_MIN, INT32_MAX);
    return Tovra_ipcANR_fnExp10(static_cast<int32_t>(x)) >> 16;
}

struct RuleParams {
    int64_t maxAttenDb = 25;
    int64_t lowBandSnrScale = 32767;
    int64_t highBandAttenSlope = 0;
};

int64_t refFloor(int64_t noiseEnergy, int64_t maxAttenDb) {
    return std::max(789132 - refDb15(noiseEnergy), -32768 * maxAttenDb);
}

int64_t refRawGain(int64_t s, int b, const RuleParams &p, int64_t floor) {
    int64_t pw = s * s;  // Q16
    if (b < 5) pw = (((pw * p.lowBandSnrScale) >> 15) * p.lowBandSnrScale) >> 15;
    const int64_t q = std::min<int64_t>(clampTo(pw * 2, INT32_MIN, INT32_MAX) >> 8, 32767);
    const int64_t y = q >= 768 ? q - 512 : 256;
    int64_t g = refDb15(y) - 789132 + floor;
    if (b >= 19) g -= p.highBandAttenSlope * (b - 18) * (b - 18);
    return refAmplitude(g);
}

int64_t refTargetFactor(int64_t s) {
    const int32_t x = static_cast<int32_t>(s * 256);
    int32_t r = 0;
    Tovra_ipcANR_vec_sqrt32(&x, 9, 1, &r);
    return 32768 - clampTo(int64_t{r} - 40960, 328, 32440);
}

// One call of the rule on the model's copy of the owned block.
struct Model {
    int n;
    std::array<int64_t, kMaxBands> gain{}, factor{};

    void step(const int16_t *snr, const int32_t *noise, const RuleParams &p, int32_t frameCount) {
        const int64_t floor = refFloor(refNoiseEnergy(noise, n), p.maxAttenDb);
        for (int b = 0; b < n; ++b) {
            const int64_t raw = refRawGain(snr[b], b, p, floor);
            const int64_t t = refTargetFactor(snr[b]);
            factor[b] = t < factor[b]
                            ? t
                            : clampTo(((t * 10813) >> 15) + ((factor[b] * 21954) >> 15), -32768, 32767);
            gain[b] = frameCount <= 1 ? raw
                                      : clampTo(((factor[b] * gain[b]) >> 15) +
                                                    (((32767 - factor[b]) * raw) >> 15),
                                                -32768, 32767);
        }
    }
};

// ---- An instance with the rule's inputs at hand --------------------------

struct Rule {
    anr_test::EngineInstance inst;
    Tovra_ANR_State *st;
    int n;

    explicit Rule(uint8_t rateFlag, const RuleParams &p = {})
        : inst(rateFlag, 1), st(inst.state()), n(bandCountOf(rateFlag)) {
        st->maxAttenDb = static_cast<uint16_t>(p.maxAttenDb);
        st->lowBandSnrScale = static_cast<int16_t>(p.lowBandSnrScale);
        st->highBandAttenSlope = static_cast<int16_t>(p.highBandAttenSlope);
    }
    void noise(int32_t v) { std::fill_n(st->noiseMagnitude, kMaxBands, v); }
    void noise(const std::vector<int32_t> &v) {
        std::fill_n(st->noiseMagnitude, kMaxBands, 0);
        std::copy(v.begin(), v.end(), st->noiseMagnitude);
    }
    // One call with the frame counter the driver would have set.
    void call(const std::vector<int16_t> &snr, int32_t frameCount = 1) {
        std::vector<int16_t> in(snr);
        in.resize(kMaxBands, 0);
        st->frameCount = frameCount;
        Tovra_ipcANR_CalcTempGain(st, in.data());
    }
    void call(int16_t snr, int32_t frameCount = 1) {
        call(std::vector<int16_t>(kMaxBands, snr), frameCount);
    }
};

// Noise loud enough that the floor sits at -maxAttenDb (noise energy about 1.2e6).
constexpr int32_t kLoudNoise = 1000;

// ---- Noise energy and floor ---------------------------------------------

// The floor seen through a band at the 0.5 ratio floor (SNR term -12):
// 0 dB up to acc >> 10 = 3338, then 789132 - dB15(noise energy), limited to
// -maxAttenDb. The last row opens the limit beyond its valid range so the
// saturated energy itself shows: dB15(2^31 - 1 - 3082) = 3057832.
TEST(GainRuleFloor, FollowsNoiseEnergy) {
    struct Case {
        const char *what;
        std::vector<int32_t> noise;
        int64_t maxAttenDb;
        int64_t noiseEnergy;
        int16_t raw;
    };
    const Case cases[] = {
        {"no noise", {}, 25, 256, 32767},
        {"acc >> 10 = 3338", {1849}, 25, 256, 32767},
        {"acc >> 10 = 3339", {1849, 19}, 25, 257, 32636},       // floor -532
        {"energy 1000", {2044, 46}, 25, 1000, 16623},           // floor -193884
        {"energy 80975", {9277, 108}, 25, 80975, 1843},         // floor -819196
        {"energy 80976", {9277, 113}, 25, 80976, 1843},         // floor -819200
        {"negative noise squares", {-9277, -113}, 25, 80976, 1843},
        {"saturated, limit opened", std::vector<int32_t>(30, INT32_MAX), 100, 2147480565, 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> noise = c.noise;
        noise.resize(kMaxBands, 0);
        ASSERT_EQ(refNoiseEnergy(noise.data(), 30), c.noiseEnergy);
        Rule rule(1, {c.maxAttenDb, 32767, 0});
        rule.noise(c.noise);
        rule.call(0);
        for (int b = 0; b < rule.n; ++b) EXPECT_EQ(rule.st->bandGain[b], c.raw) << "band " << b;
    }
}

// The dB values behind those floors and gains, from the engine's logarithm
// (the model's conversion, anchored to hand-worked values).
TEST(GainRuleFloor, DecibelValues) {
    const std::pair<int32_t, int64_t> cases[] = {
        {1, 0},        {2, 98640},     {3, 156336},    {255, 788556},   {256, 789120},
        {257, 789664}, {1000, 983016}, {32255, 1477348}, {80976, 1608332}, {2147480565, 3057832},
    };
    for (const auto &[x, db] : cases) EXPECT_EQ(refDb15(x), db) << "x = " << x;
}

// Squares and the sum that leave int64 saturate: a loud noise stays loud.
// Wrapped, each of these would come out as weak noise and leave the bands
// unattenuated. The first two rows lie inside the noise estimator's range
// (below 2^26): 46481676 in every band is the largest level whose sum fits.
TEST(GainRuleFloor, NoiseEnergyNeverWraps) {
    struct Case {
        const char *what;
        std::vector<int32_t> noise;
    };
    std::vector<int32_t> top(30, 0);
    top[29] = 1 << 27;  // (32 * 2^27)^2 = 2^64
    std::vector<int32_t> pair(30, 0);
    pair[28] = pair[29] = 94906265;  // each square fits, their sum does not
    const Case cases[] = {
        {"46481676 everywhere (fits)", std::vector<int32_t>(30, 46481676)},
        {"46481677 everywhere (sum overflows)", std::vector<int32_t>(30, 46481677)},
        {"square of 2^64", top},
        {"two squares near 2^63", pair},
        {"INT32_MAX everywhere", std::vector<int32_t>(30, INT32_MAX)},
        {"INT32_MIN everywhere", std::vector<int32_t>(30, INT32_MIN)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Rule rule(1);
        rule.noise(c.noise);
        rule.call(0);
        for (int b = 0; b < rule.n; ++b) EXPECT_EQ(rule.st->bandGain[b], 1843) << "band " << b;
    }
}

// With the limit opened, loud single bands around the points where one
// square alone reaches the int32 clamp (w |v| about 1482910, square >> 10 =
// 2^31) and 2^42 (w |v| = 2^21), of either sign and in bands of width 1, 8
// and 32, and sums of two such bands: the floor follows the exact sum.
TEST(GainRuleFloor, LoudBandsNearTheClampFollowTheWideSum) {
    struct Where {
        int band;
        int width;
    };
    const Where places[] = {{0, 1}, {16, 8}, {29, 32}};
    const int64_t products[] = {1482909, 1482910, 1482911, (1 << 21) - 1, 1 << 21, (1 << 21) + 1,
                                1 << 25, int64_t{1} << 30};
    const RuleParams params{100, 32767, 0};
    for (const Where &w : places) {
        for (const int64_t p : products) {
            for (const int sign : {1, -1}) {
                for (const bool second : {false, true}) {
                    std::vector<int32_t> noise(kMaxBands, 0);
                    const int64_t v = p / w.width;
                    if (v > INT32_MAX) continue;
                    noise[w.band] = static_cast<int32_t>(sign * v);
                    if (second) noise[w.band == 0 ? 1 : 0] = static_cast<int32_t>(sign * (1 << 20));
                    SCOPED_TRACE("band " + std::to_string(w.band) + " noise " +
                                 std::to_string(noise[w.band]) + (second ? " plus a second" : ""));
                    Rule rule(1, params);
                    rule.noise(noise);
                    rule.call(0);
                    const int64_t floor = refFloor(refNoiseEnergy(noise.data(), 30), 100);
                    for (int b = 0; b < rule.n; ++b)
                        ASSERT_EQ(rule.st->bandGain[b], refRawGain(0, b, params, floor)) << "band " << b;
                }
            }
        }
    }
}

// ---- Raw gain ------------------------------------------------------------

// Weak noise: the floor is +12, every ratio gives G >= 0, and every raw gain
// is unity at any SNR, at both rates.
TEST(GainRuleRaw, WeakNoiseLeavesEverythingAtUnity) {
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(rate == 1 ? "16 kHz" : "8 kHz");
        Rule rule(rate, {25, 16384, 0});
        rule.noise(std::vector<int32_t>{1849});  // acc >> 10 = 3338
        for (int32_t s = INT16_MIN; s <= INT16_MAX; s += 29) {
            rule.call(static_cast<int16_t>(s));
            for (int b = 0; b < rule.n; ++b)
                ASSERT_EQ(rule.st->bandGain[b], 32767) << "snr " << s << " band " << b;
        }
    }
}

// At the -25 dB floor, raw gains by SNR in the bands from 5 up (slope 0):
// up to 313 the ratio floor of 0.5 holds (G = -819212, 1843), from 2048 on the
// ratio is capped at 64 and even the cleanest band stays near -4 dB:
// G = dB15(32255) - 789132 - 819200 = -130984, raw gain 20653 (0.63).
TEST(GainRuleRaw, ByBandSnrAtTheDeepestFloor) {
    const std::pair<int16_t, int16_t> cases[] = {
        {0, 1843},     {1, 1843},     {256, 1843},   {313, 1843},   {314, 1851},
        {400, 3131},   {600, 5521},   {1000, 9820},  {2047, 20639}, {2048, 20653},
        {2049, 20653}, {32767, 20653},
    };
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        Rule rule(rate);
        rule.noise(kLoudNoise);
        for (const auto &[s, raw] : cases) {
            rule.call(s);
            for (int b = 5; b < rule.n; ++b)
                EXPECT_EQ(rule.st->bandGain[b], raw) << "rate " << int{rate} << " snr " << s << " band " << b;
        }
    }
}

// maxAttenDb 0: G never falls below -12, so over every SNR and loud noise no
// raw gain is more than 0.3 % below unity; the lowest is 32679.
TEST(GainRuleRaw, NoAttenuationLimit) {
    Rule rule(1, {0, 32767, 0});
    rule.noise(kLoudNoise);
    int16_t lowest = INT16_MAX;
    for (int32_t s = INT16_MIN; s <= INT16_MAX; s += 7) {
        rule.call(static_cast<int16_t>(s));
        for (int b = 0; b < rule.n; ++b) lowest = std::min(lowest, rule.st->bandGain[b]);
    }
    EXPECT_EQ(lowest, 32679);
}

// lowBandSnrScale 16384 quarters the power ratio in bands 0..4 only: there an
// SNR of 2s gives exactly the raw gain of s elsewhere, while the bands from 5
// up keep the gain of 2s.
TEST(GainRuleRaw, LowBandScaleActsOnBandsZeroToFour) {
    const std::array<int16_t, 7> snr = {100, 200, 400, 600, 1023, 1024, 16383};
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        Rule halved(rate, {25, 16384, 0});
        Rule plain(rate, {25, 16384, 0});
        halved.noise(kLoudNoise);
        plain.noise(kLoudNoise);
        for (const int16_t s : snr) {
            SCOPED_TRACE(s);
            halved.call(static_cast<int16_t>(2 * s));
            plain.call(s);
            for (int b = 0; b < 5; ++b) EXPECT_EQ(halved.st->bandGain[b], plain.st->bandGain[5]);
            Rule unscaled(rate);
            unscaled.noise(kLoudNoise);
            unscaled.call(static_cast<int16_t>(2 * s));
            for (int b = 5; b < halved.n; ++b)
                EXPECT_EQ(halved.st->bandGain[b], unscaled.st->bandGain[b]) << "band " << b;
        }
    }
}

// The tilt, slope * (b - 18)^2, from band 19 only, at both rates: with weak
// noise and the ratio floor (G = 0 otherwise) the raw gain of band b is that
// of -slope * (b - 18)^2. Band 29 has the factor 121: with the steepest slope
// and the -25 dB floor G is -4784019, whose 32-bit product with 1638 would
// overflow; the gain is 0.
TEST(GainRuleRaw, HighBandTilt) {
    struct Case {
        int64_t slope;
        std::array<int16_t, 11> raw;  // bands 19..29
    };
    const Case cases[] = {
        {1, {32679, 32679, 32679, 32679, 32679, 32679, 32679, 32679, 32679, 32679, 32679}},
        {100, {32679, 32636, 32594, 32509, 32424, 32297, 32149, 31980, 31792, 31604, 31376}},
        {32767, {29205, 20639, 11624, 5188, 1844, 521, 116, 20, 2, 0, 0}},
    };
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        for (const auto &c : cases) {
            SCOPED_TRACE("rate " + std::to_string(rate) + " slope " + std::to_string(c.slope));
            Rule rule(rate, {25, 32767, c.slope});
            rule.call(0);
            for (int b = 0; b < 19; ++b) EXPECT_EQ(rule.st->bandGain[b], 32767) << "band " << b;
            for (int b = 19; b < rule.n; ++b) EXPECT_EQ(rule.st->bandGain[b], c.raw[b - 19]) << "band " << b;
        }
    }
    Rule deepest(1, {25, 32767, 32767});
    deepest.noise(kLoudNoise);
    deepest.call(0);
    EXPECT_EQ(deepest.st->bandGain[29], 0);
    EXPECT_EQ(deepest.st->bandGain[23], 103);  // G = -819212 - 25 * 32767
    EXPECT_EQ(deepest.st->bandGain[18], 1843);
}

// A negative SNR squares like its magnitude in the raw gain (-32768 even
// saturates the ratio) but counts as no SNR in the smoothing factor.
TEST(GainRuleRaw, NegativeSnr) {
    const std::pair<int16_t, int16_t> cases[] = {
        {-1, 1843}, {-313, 1843}, {-1000, 9820}, {-2048, 20653}, {-32768, 20653}};
    for (const auto &[s, raw] : cases) {
        Rule rule(1);
        rule.noise(kLoudNoise);
        std::fill_n(rule.st->tempGainBandFactor, kMaxBands, int16_t{32767});
        rule.call(s);
        for (int b = 5; b < rule.n; ++b) {
            EXPECT_EQ(rule.st->bandGain[b], raw) << "snr " << s << " band " << b;
            EXPECT_EQ(rule.st->tempGainBandFactor[b], 32440) << "snr " << s << " band " << b;
        }
    }
}

// ---- Smoothing factor and output ----------------------------------------

// The target factor by SNR, read where it is taken at once (stored 32767):
// 0.99 up to sqrt(ratio) 1.26 (SNR 406), linear in sqrt(ratio), 0.01 from
// about 2.24 (SNR 1285).
TEST(GainRuleFactor, TargetCurve) {
    const std::pair<int16_t, int16_t> cases[] = {
        {-32768, 32440}, {0, 32440},  {256, 32440},  {406, 32440}, {407, 32413},
        {408, 32362},    {500, 27936}, {800, 15800}, {1000, 8965}, {1283, 357},
        {1284, 329},     {1285, 328},  {32767, 328},
    };
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        for (const auto &[s, t] : cases) {
            Rule rule(rate);
            std::fill_n(rule.st->tempGainBandFactor, kMaxBands, int16_t{32767});
            rule.call(s);
            for (int b = 0; b < rule.n; ++b)
                EXPECT_EQ(rule.st->tempGainBandFactor[b], t) << "snr " << s << " band " << b;
        }
    }
}

// The factor memory: a lower target at once, a higher one at 0.33/0.67 per
// frame with both products floored, and an equal one through the slow path,
// two units low.
TEST(GainRuleFactor, Memory) {
    struct Case {
        const char *what;
        int16_t stored;
        std::vector<int16_t> snr;  // one per frame
        std::vector<int16_t> factor;
    };
    const Case cases[] = {
        {"falls at once", 31129, {1000, 32767}, {8965, 328}},
        {"recovers slowly", 328, {0, 0, 0, 0}, {10923, 18022, 22778, 25964}},
        {"equal target", 32440, {0}, {32438}},
        {"target one above", 32439, {0}, {32437}},
        {"target one below", 32441, {0}, {32440}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Rule rule(1);
        std::fill_n(rule.st->tempGainBandFactor, kMaxBands, c.stored);
        for (size_t i = 0; i < c.snr.size(); ++i) {
            rule.call(c.snr[i], static_cast<int32_t>(i + 1));
            for (int b = 0; b < rule.n; ++b)
                EXPECT_EQ(rule.st->tempGainBandFactor[b], c.factor[i]) << "frame " << i + 1 << " band " << b;
        }
    }
}

// Frames 0 and 1 write the raw gain whatever bandGain held; frame 2 mixes with
// it through the factor just updated. From Init (factor 31129): frame 1 at
// SNR 0 gives 1843 and factor 31559; a clean frame 2 drops the factor to 328
// and gives (328 * 1843 >> 15) + (32439 * 20653 >> 15) = 20463; a second
// noisy frame instead keeps 1842 (factor 31847).
TEST(GainRuleOutput, FirstFrameRawThenSmoothed) {
    for (const int32_t first : {0, 1}) {
        SCOPED_TRACE(first);
        Rule rule(1);
        rule.noise(kLoudNoise);
        std::fill_n(rule.st->bandGain, kMaxBands, int16_t{-1234});
        rule.call(0, first);
        for (int b = 0; b < rule.n; ++b) {
            EXPECT_EQ(rule.st->bandGain[b], 1843) << "band " << b;
            EXPECT_EQ(rule.st->tempGainBandFactor[b], 31559) << "band " << b;
        }
    }
    Rule clean(1), noisy(1);
    for (Rule *r : {&clean, &noisy}) {
        r->noise(kLoudNoise);
        r->call(0, 1);
    }
    clean.call(32767, 2);
    noisy.call(0, 2);
    for (int b = 5; b < clean.n; ++b) {
        EXPECT_EQ(clean.st->bandGain[b], 20463) << "band " << b;
        EXPECT_EQ(noisy.st->bandGain[b], 1842) << "band " << b;
        EXPECT_EQ(noisy.st->tempGainBandFactor[b], 31847) << "band " << b;
    }
}

// ---- Against the model ---------------------------------------------------

int16_t randomSnr(anr_test::Rng &rng) {
    static constexpr int16_t kEdges[] = {INT16_MIN, -2048, -313, -1, 0,    1,    255,  256,
                                         313,       314,   406,  407, 767, 1284, 1285, 2047,
                                         2048,      2049,  16383, INT16_MAX};
    switch (rng.range(0, 3)) {
    case 0: return kEdges[rng.range(0, std::size(kEdges) - 1)];
    case 1: return static_cast<int16_t>(rng.range(INT16_MIN, INT16_MAX));
    default: return static_cast<int16_t>(rng.range(0, 3000));
    }
}

int32_t randomNoise(anr_test::Rng &rng, int level) {
    switch (level) {
    case 0: return static_cast<int32_t>(rng.range(0, 2000));  // around the weak-noise edge
    case 1: return static_cast<int32_t>(rng.range(0, 40000));
    case 2: return static_cast<int32_t>(rng.range(0, (int64_t{1} << 26) - 1));
    default: return static_cast<int32_t>(rng.range(INT32_MIN, INT32_MAX));
    }
}

int64_t randomParam(anr_test::Rng &rng, int64_t lo, int64_t hi) {
    switch (rng.range(0, 4)) {
    case 0: return lo;
    case 1: return hi;
    default: return rng.range(lo, hi);
    }
}

// Random SNRs, noise levels (up to the int32 limits) and parameters within
// their valid ranges, sometimes with a random owned block to start from;
// after every call the owned block matches the model and nothing else in the
// state has changed (at 8 kHz entries 24..29 stay as they were).
TEST(GainRuleModel, MatchesWideIntegerModel) {
    const uint64_t seed = 0x6A1E5EED;
    anr_test::Rng rng(seed);
    for (int trial = 0; trial < 300; ++trial) {
        const uint8_t rate = static_cast<uint8_t>(rng.range(0, 1));
        const RuleParams p{randomParam(rng, 0, 25), randomParam(rng, 16384, 32767),
                           randomParam(rng, 0, 32767)};
        Rule rule(rate, p);
        Model model{rule.n, {}, {}};
        if (rng.range(0, 3) == 0) {
            for (int b = 0; b < kMaxBands; ++b) {
                rule.st->bandGain[b] = static_cast<int16_t>(rng.range(INT16_MIN, INT16_MAX));
                rule.st->tempGainBandFactor[b] = static_cast<int16_t>(rng.range(INT16_MIN, INT16_MAX));
            }
        }
        for (int b = 0; b < rule.n; ++b) {
            model.gain[b] = rule.st->bandGain[b];
            model.factor[b] = rule.st->tempGainBandFactor[b];
        }
        int32_t frameCount = static_cast<int32_t>(rng.range(0, 1));
        const int level = static_cast<int>(rng.range(0, 3));
        for (int frame = 0; frame < 40; ++frame, ++frameCount) {
            if (frame == 0 || rng.range(0, 4) == 0)
                for (int b = 0; b < kMaxBands; ++b) rule.st->noiseMagnitude[b] = randomNoise(rng, level);
            std::array<int16_t, kMaxBands> snr{};
            for (auto &s : snr) s = randomSnr(rng);

            Tovra_ANR_State expected;
            std::memcpy(&expected, rule.st, sizeof expected);
            expected.frameCount = frameCount;
            rule.st->frameCount = frameCount;
            model.step(snr.data(), rule.st->noiseMagnitude, p, frameCount);
            for (int b = 0; b < rule.n; ++b) {
                expected.bandGain[b] = static_cast<int16_t>(model.gain[b]);
                expected.tempGainBandFactor[b] = static_cast<int16_t>(model.factor[b]);
            }
            Tovra_ipcANR_CalcTempGain(rule.st, snr.data());

            const std::string where = "seed " + std::to_string(seed) + " trial " + std::to_string(trial) +
                                      " frame " + std::to_string(frame);
            for (int b = 0; b < kMaxBands; ++b) {
                ASSERT_EQ(rule.st->bandGain[b], expected.bandGain[b]) << where << " band " << b;
                ASSERT_EQ(rule.st->tempGainBandFactor[b], expected.tempGainBandFactor[b])
                    << where << " band " << b;
            }
            ASSERT_EQ(std::memcmp(&expected, rule.st, sizeof expected), 0) << where << ": other state changed";
        }
    }
}

}  // namespace
