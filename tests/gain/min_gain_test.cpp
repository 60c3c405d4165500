// SPDX-License-Identifier: BSD-3-Clause
// The alternative gain path: the GAIN_MIN table; CalcGain on hand cases for
// each step (the Q8 ratio with its shifts and saturations, the power ratio,
// the a-priori SNR and its floor, the Wiener gain), the floor taken from
// maxAttenDb, the carried SNR, the loud-noise override, the entries written
// at each rate, a comparison with a plain wide-integer model over many calls,
// and a live instance after the engine has run; GainMultMag's bin layout,
// its rounding at the extremes and a comparison with a plain reference.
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

constexpr int kMaxBands = 30;
constexpr int16_t kMarker16 = -12345;

// The quoted minimum gains, Q15, one per dB of maxAttenDb.
constexpr int16_t kQuotedGainMin[26] = {32767, 29204, 26028, 23198, 20675, 18427, 16423,
                                        14637, 13045, 11626, 10362, 9235,  8231,  7336,
                                        6538,  5827,  5193,  4629,  4125,  3677,  3277,
                                        2920,  2603,  2320,  2067,  1843};

int bandCountOf(uint8_t rateFlag) { return rateFlag == 1 ? 30 : 24; }

int64_t clampTo(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }
int64_t clamp16(int64_t v) { return clampTo(v, INT16_MIN, INT16_MAX); }
int64_t clamp32(int64_t v) { return clampTo(v, INT32_MIN, INT32_MAX); }

// Inner band of a flat gain g after the [1/4, 1/2, 1/4] smoothing.
int64_t flatInner(int64_t g) { return (g >> 1) + 2 * (g >> 2); }

// ---- Plain model of CalcGain ------------------------------------------------

struct Inputs {
    std::array<int32_t, kMaxBands> noise{};
    std::array<int32_t, kMaxBands> mag{};
    int maxAttenDb = 25;
    int16_t scale = 32767;
    uint16_t loud = 0;
};

// Every step in int64, straight from the algorithm; the division is the
// library's primitive.
struct Model {
    int n;
    std::array<int64_t, kMaxBands> prev{};
    explicit Model(int bands) : n(bands) { prev.fill(512); }

    std::array<int64_t, kMaxBands> step(const Inputs &in) {
        const int64_t gmin = kQuotedGainMin[in.maxAttenDb];
        std::array<int64_t, kMaxBands> w{}, out{};
        for (int b = 0; b < n; ++b) {
            const int64_t noise = in.noise[b];
            int64_t k = 0;
            if (noise > 0)
                while ((noise << k) < (int64_t{1} << 30)) ++k;
            const int64_t q =
                Tovra_ipcANR_L_divide_Q(in.mag[b], static_cast<int32_t>(noise << k), 31);
            const int64_t s = 23 - k;
            const int64_t r = s >= 0 ? (q >> s) : clamp32(q * (int64_t{1} << -s));
            const int64_t ratio = clamp16(r);
            const int64_t p = std::min<int64_t>(2 * ratio * ratio, INT32_MAX) >> 8;
            const int64_t gamma = clamp16((p * in.scale) >> 15);
            const int64_t excess = std::max<int64_t>(gamma - 512, 0);
            const int64_t d = clamp16(prev[b] - excess);
            int64_t xi = excess + ((d * 31129) >> 15);
            xi = ((xi + 32768) & 0xFFFF) - 32768;  // low 16 bits
            xi = std::max<int64_t>(xi, 2);
            const int64_t q31 = Tovra_ipcANR_L_divide_Q(static_cast<int32_t>(xi),
                                                        static_cast<int32_t>(xi + 512), 31);
            const int64_t g = (q31 < 0 ? q31 + (int64_t{1} << 32) : q31) >> 16;  // logical
            prev[b] = clamp16((((g * g) >> 15) * gamma) >> 15);
            w[b] = std::max(g, gmin);
        }
        out[0] = w[0];
        out[n - 1] = w[n - 1];
        for (int b = 1; b < n - 1; ++b) out[b] = (w[b] >> 1) + (w[b - 1] >> 2) + (w[b + 1] >> 2);
        if (in.loud == 1) out[0] = out[1] = gmin;
        return out;
    }
};

// An instance at one rate with CalcGain's inputs set in its state.
struct Stage {
    anr_test::EngineInstance inst;
    Tovra_ANR_State *st;
    int n;

    explicit Stage(uint8_t rateFlag)
        : inst(rateFlag, 1), st(inst.state()), n(bandCountOf(rateFlag)) {}

    // Calls CalcGain with a band-magnitude buffer of exactly n entries;
    // gainOut entries from n on keep the marker.
    std::array<int16_t, kMaxBands> run(const Inputs &in) {
        std::copy(in.noise.begin(), in.noise.end(), st->noiseMagnitude);
        st->maxAttenDb = static_cast<uint16_t>(in.maxAttenDb);
        st->lowBandSnrScale = in.scale;
        st->loudNoiseFlag = in.loud;
        auto mag = std::make_unique<int32_t[]>(static_cast<size_t>(n));
        std::copy_n(in.mag.begin(), n, mag.get());
        std::array<int16_t, kMaxBands> out;
        out.fill(kMarker16);
        Tovra_ipcANR_CalcGain(st, mag.get(), out.data());
        for (int b = 0; b < n; ++b) EXPECT_EQ(mag[b], in.mag[b]) << "input changed, band " << b;
        return out;
    }
};

Inputs flatInputs(int32_t noise, int32_t mag) {
    Inputs in;
    in.noise.fill(noise);
    in.mag.fill(mag);
    return in;
}

// ---- GAIN_MIN ---------------------------------------------------------------

// The quoted values are the contract; each lies within one unit of
// 32768 * 10^(-k/20) (entry 0 is 1.0 clamped to 32767).
TEST(GainMinTable, HoldsTheQuotedValuesNearTheDecibelCurve) {
    for (int k = 0; k < 26; ++k) {
        EXPECT_EQ(GAIN_MIN[k], kQuotedGainMin[k]) << "entry " << k;
        EXPECT_NEAR(GAIN_MIN[k], 32768.0 * std::pow(10.0, -k / 20.0), 1.0) << "entry " << k;
    }
}

// ---- CalcGain: hand cases -------------------------------------------------

// Every band gets the same input, so every band has the same Wiener gain W:
// the end bands show max(W, Gmin) (Gmin = 1843 at 25 dB), the inner ones its
// smoothing, and every band carries the same SNR.
TEST(CalcGain, HandCasesThroughEveryStep) {
    const struct {
        const char *name;
        int32_t noise, mag;
        int16_t prev;   // minGainPrevSnr before the call
        int16_t scale;  // lowBandSnrScale
        int16_t ends, inner, carried;
    } cases[] = {
        // ratio 0, excess 0: xi = 0 is raised to 2, W = 127 < Gmin.
        {"xi at its floor", 1 << 20, 1, 0, 32767, 1843, 1841, 0},
        // xi = -31129 before the floor; unfloored, xi / (xi + 512) would saturate to 32767.
        {"negative xi floored", 1 << 20, 1, INT16_MIN, 32767, 1843, 1841, 0},
        // excess 0, xi = (539 * 31129) >> 15 = 512: W = 16383 (the quotient a unit low).
        {"xi = 1.0", 1 << 20, 1, 539, 32767, 16383, 16381, 0},
        // ratio 2.001 -> 512, p = 2048, the scale halves it: gamma 1024, excess 512,
        // xi = 512, carried (8191 * 1024) >> 15.
        {"scale 0.5", 1000, 2001, 512, 16384, 16383, 16381, 255},
        // ratio and gamma saturate; xi = 32255 + ((512 * 31129) >> 15) = 32741, the
        // largest reachable, W = 32263; carried (31765 * 32767) >> 15.
        {"largest xi", 1000, 200000, INT16_MAX, 32767, 32263, 32261, 31764},
        // The division by 0 saturates: ratio 255, p 508, gamma 507, xi 486, W 15957.
        {"noise 0", 0, 12345, 512, 32767, 15957, 15956, 120},
        // 0 / 0 is 0: ratio 0, the same xi, nothing carried.
        {"noise and magnitude 0", 0, 0, 512, 32767, 15957, 15956, 0},
        // noise 1 (k = 30): 2^26 shifted left by 7 saturates (a wrap would give -128);
        // gamma 32767, xi = 32255 + ((-31743 * 31129) >> 15) = 2099, W 26342.
        {"left shift saturates", 1, 1 << 25, 512, 32767, 26342, 26341, 21175},
        // ratio -32768: 2 r^2 saturates to 2^31 - 1 (a wrap would make gamma negative).
        {"power saturates", 1, INT32_MIN, 512, 32767, 26342, 26341, 21175},
        // noise 100 (k = 24, shift -1): 3.01 -> ratio 770, p 4632, gamma 4631,
        // excess 4119, xi 692, W 18833.
        {"shift 23 - k = -1", 100, 301, 512, 32767, 18833, 18832, 1529},
    };
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (rate ? ", 16 kHz" : ", 8 kHz"));
            Stage s(rate);
            std::fill(std::begin(s.st->minGainPrevSnr), std::end(s.st->minGainPrevSnr), c.prev);
            Inputs in = flatInputs(c.noise, c.mag);
            in.scale = c.scale;
            const auto out = s.run(in);
            for (int b = 0; b < s.n; ++b) {
                const bool end = b == 0 || b == s.n - 1;
                EXPECT_EQ(out[b], end ? c.ends : c.inner) << "band " << b;
                EXPECT_EQ(s.st->minGainPrevSnr[b], c.carried) << "band " << b;
            }
        }
    }
}

// Below the floor every band takes GAIN_MIN[maxAttenDb]; at 0 dB the floor
// is 32767, which the smoothing makes 32765 inside.
TEST(CalcGain, FloorIsTheMinimumGainOfMaxAttenDb) {
    for (int k = 0; k <= 25; ++k) {
        SCOPED_TRACE("maxAttenDb " + std::to_string(k));
        Stage s(1);
        Inputs in = flatInputs(1 << 20, 1);  // excess 0
        in.maxAttenDb = k;
        // prev 0: xi is raised to 2, W = 127
        std::fill(std::begin(s.st->minGainPrevSnr), std::end(s.st->minGainPrevSnr), 0);
        const auto out = s.run(in);
        const int64_t gmin = kQuotedGainMin[k];
        if (k == 0) {
            EXPECT_EQ(out[0], 32767);
            EXPECT_EQ(out[1], 32765);
        }
        for (int b = 0; b < s.n; ++b)
            EXPECT_EQ(out[b], (b == 0 || b == s.n - 1) ? gmin : flatInner(gmin)) << "band " << b;
    }
}

// The carried SNR is W^2 gamma with W before the floor: at 0 dB the floor
// lifts W = 16383 to 32767, yet 255 is carried (the floored gain would carry
// 1023), and the next call starts its xi from it.
TEST(CalcGain, CarriesTheGainBeforeTheFloorToTheNextCall) {
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(rate ? "16 kHz" : "8 kHz");
        Stage s(rate);
        Inputs in = flatInputs(1000, 2001);  // gamma 1024 with the scale 0.5
        in.scale = 16384;
        in.maxAttenDb = 0;
        auto out = s.run(in);  // prev 512 from Init: xi 512
        for (int b = 0; b < s.n; ++b) {
            EXPECT_EQ(s.st->minGainPrevSnr[b], 255) << "band " << b;
            EXPECT_EQ(out[b], (b == 0 || b == s.n - 1) ? 32767 : 32765) << "band " << b;
        }
        // Excess 0 now: xi = (255 * 31129) >> 15 = 242, W = 32768 * 242 / 754 = 10517.
        in = flatInputs(1 << 20, 1);
        out = s.run(in);
        EXPECT_EQ(out[0], 10517);
        EXPECT_EQ(out[s.n - 1], 10517);
        for (int b = 0; b < s.n; ++b) EXPECT_EQ(s.st->minGainPrevSnr[b], 0) << "band " << b;
    }
}

// loudNoiseFlag = 1 sets bands 0 and 1 of the output to Gmin after the
// smoothing: band 2 still sees band 1's Wiener gain. Other flag values and
// the carried SNR change nothing.
TEST(CalcGain, LoudNoiseFlagForcesTheTwoLowestBandsAfterSmoothing) {
    Stage ref(0);
    Inputs in = flatInputs(1 << 20, 1);  // W = 15957 from prev 512
    for (int b = 0; b < 2; ++b) in.mag[b] = 1 << 27;  // strong: gamma saturates, W 26342
    const auto plain = ref.run(in);
    ASSERT_EQ(plain[0], 26342);
    ASSERT_EQ(plain[1], (26342 >> 1) + (26342 >> 2) + (15957 >> 2));
    for (const uint16_t flag : {uint16_t{1}, uint16_t{2}}) {
        SCOPED_TRACE("loudNoiseFlag " + std::to_string(flag));
        Stage s(0);
        in.loud = flag;
        const auto out = s.run(in);
        for (int b = 0; b < s.n; ++b) {
            EXPECT_EQ(out[b], flag == 1 && b < 2 ? 1843 : plain[b]) << "band " << b;
            EXPECT_EQ(s.st->minGainPrevSnr[b], ref.st->minGainPrevSnr[b]) << "band " << b;
        }
        EXPECT_EQ(out[2], (15957 >> 1) + (26342 >> 2) + (15957 >> 2));
    }
}

// 24 bands at 8 kHz, 30 at 16 kHz: entries from bandCount on, in gainOut and
// in minGainPrevSnr, are untouched, the input is read within its bandCount
// entries (an exact heap buffer), and the last band is copied, not smoothed.
TEST(CalcGain, WritesBandCountEntriesAtEachRate) {
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(rate ? "16 kHz" : "8 kHz");
        Stage s(rate);
        std::fill(std::begin(s.st->minGainPrevSnr), std::end(s.st->minGainPrevSnr), kMarker16);
        std::fill_n(s.st->minGainPrevSnr, s.n, int16_t{512});
        Inputs in = flatInputs(1 << 20, 1);
        in.mag[s.n - 1] = 1 << 27;  // the last used band strong, its neighbour quiet
        const auto out = s.run(in);
        EXPECT_EQ(out[s.n - 1], 26342);
        EXPECT_EQ(out[s.n - 2], (15957 >> 1) + (15957 >> 2) + (26342 >> 2));
        for (int b = 0; b < kMaxBands; ++b) {
            const bool used = b < s.n;
            EXPECT_EQ(out[b] == kMarker16, !used) << "band " << b;
            EXPECT_EQ(s.st->minGainPrevSnr[b] == kMarker16, !used) << "band " << b;
        }
    }
}

// ---- CalcGain against the model ---------------------------------------------

// Random runs of many calls at both rates: noise and magnitudes over the
// whole int32 range (0, 1, the limits, negative magnitudes), every
// maxAttenDb, scales over the whole int16 range in some runs, the loud flag
// and hand-set carried values now and then. Outputs and the carried SNR of
// every band are compared after every call.
TEST(CalcGain, MatchesWideIntegerModel) {
    const uint64_t seed = 0x6A1D;
    anr_test::Rng rng(seed);
    auto randomNoise = [&]() -> int32_t {
        switch (rng.range(0, 19)) {
            case 0: return 0;
            case 1: return 1;
            case 2: return INT32_MAX;
            default: {
                const int64_t bits = rng.range(1, 31);
                return static_cast<int32_t>(rng.range(0, (int64_t{1} << bits) - 1));
            }
        }
    };
    for (int run = 0; run < 16; ++run) {
        const uint8_t rate = static_cast<uint8_t>(run % 2);
        Stage s(rate);
        Model model(s.n);
        const bool wildScale = run % 4 == 3;
        for (int call = 0; call < 300; ++call) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " run " + std::to_string(run) +
                         " call " + std::to_string(call));
            Inputs in;
            in.maxAttenDb = static_cast<int>(rng.range(0, 25));
            in.scale = static_cast<int16_t>(wildScale ? rng.range(INT16_MIN, INT16_MAX)
                                                      : rng.range(16384, 32767));
            in.loud = static_cast<uint16_t>(rng.range(0, 9) == 0 ? 2 : rng.range(0, 1));
            for (int b = 0; b < s.n; ++b) {
                in.noise[b] = randomNoise();
                const double rel = std::exp2(rng.gauss() * 4.0);
                const double v = std::max<double>(in.noise[b], 1.0) * rel;
                in.mag[b] = static_cast<int32_t>(std::clamp(v, 1.0, 2147483647.0));
                switch (rng.range(0, 39)) {
                    case 0: in.mag[b] = INT32_MAX; break;
                    case 1: in.mag[b] = INT32_MIN; break;
                    case 2: in.mag[b] = static_cast<int32_t>(rng.range(INT32_MIN, 0)); break;
                    case 3: in.mag[b] = 0; break;
                    default: break;
                }
            }
            if (rng.range(0, 29) == 0) {
                for (int b = 0; b < s.n; ++b) {
                    const auto v = static_cast<int16_t>(rng.range(INT16_MIN, INT16_MAX));
                    s.st->minGainPrevSnr[b] = v;
                    model.prev[b] = v;
                }
            }
            const auto expected = model.step(in);
            const auto out = s.run(in);
            for (int b = 0; b < s.n; ++b) {
                ASSERT_EQ(out[b], expected[b]) << "band " << b;
                ASSERT_EQ(s.st->minGainPrevSnr[b], model.prev[b]) << "band " << b;
            }
        }
    }
}

// ---- CalcGain on a live instance --------------------------------------------

// After the engine has run over noise (which leaves the carried SNR at its
// initial 512), CalcGain with the noise estimate itself in the quiet bands
// and 64 times it in a block of strong bands settles within a few calls to
// about Gmin and about 1.0. It changes nothing of the state but the carried
// SNR.
TEST(CalcGain, LiveInstanceAfterNoise) {
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(rate ? "16 kHz" : "8 kHz");
        anr_test::EngineInstance inst(rate, 1);
        Tovra_ANR_State *st = inst.state();
        const int n = bandCountOf(rate);
        anr_test::Rng rng(0xA0153 + rate);
        std::vector<int16_t> noise(static_cast<size_t>(inst.frameLen()) * 300);
        for (auto &x : noise) x = anr_test::toPcm(1500.0 * rng.gauss());
        inst.run(noise);
        for (int b = 0; b < kMaxBands; ++b) ASSERT_EQ(st->minGainPrevSnr[b], 512) << "band " << b;

        std::vector<int32_t> mag(static_cast<size_t>(n));
        for (int b = 0; b < n; ++b) {
            ASSERT_GE(st->noiseMagnitude[b], 1) << "band " << b;
            const bool strong = b >= 8 && b <= 15;
            const int64_t v = int64_t{st->noiseMagnitude[b]} * (strong ? 64 : 1);
            mag[b] = static_cast<int32_t>(clamp32(v));
        }
        std::vector<unsigned char> before(sizeof(Tovra_ANR_State));
        std::memcpy(before.data(), st, before.size());
        std::array<int16_t, kMaxBands> out{};
        for (int call = 0; call < 20; ++call) Tovra_ipcANR_CalcGain(st, mag.data(), out.data());

        const int16_t gmin = GAIN_MIN[st->maxAttenDb];
        for (int b = 0; b < n; ++b) {
            if (b <= 6 || b >= 17) {
                EXPECT_NEAR(out[b], gmin, 2) << "quiet band " << b;
            } else if (b >= 9 && b <= 14) {
                EXPECT_GE(out[b], 32000) << "strong band " << b;
            }
        }
        const auto *after = reinterpret_cast<const unsigned char *>(st);
        const size_t own = offsetof(Tovra_ANR_State, minGainPrevSnr);
        const size_t ownEnd = own + sizeof(st->minGainPrevSnr);
        EXPECT_EQ(std::memcmp(after, before.data(), own), 0);
        EXPECT_EQ(std::memcmp(after + ownEnd, before.data() + ownEnd, before.size() - ownEnd), 0);
    }
}

// ---- GainMultMag ----------------------------------------------------------

// Every bin k <= N/2 and its mirror N - k take binGain[k]; bins 0 and N/2
// are weighted once. Components 32768 and -65536 turn into g and -2g, so
// each output names the gain it received (a second weighting would give
// g * g >> 15). Exact heap buffers catch reads and writes past the ends.
TEST(GainMultMag, WeightsEachBinAndItsMirrorOnce) {
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        anr_test::EngineInstance inst(rate, 1);
        const int N = inst.state()->fftLen;
        const int h = N / 2;
        SCOPED_TRACE("N = " + std::to_string(N));
        ASSERT_EQ(N, rate ? 512 : 256);
        auto gain = std::make_unique<int16_t[]>(static_cast<size_t>(h + 1));
        for (int k = 0; k <= h; ++k) gain[k] = static_cast<int16_t>(1000 + 100 * k);
        auto bins = std::make_unique<int32_t[]>(static_cast<size_t>(2 * N));
        for (int j = 0; j < N; ++j) {
            bins[2 * j] = 32768;
            bins[2 * j + 1] = -65536;
        }
        Tovra_ipcANR_GainMultMag(inst.state(), gain.get(), bins.get());
        for (int j = 0; j < N; ++j) {
            const int32_t g = gain[j <= h ? j : N - j];
            ASSERT_EQ(bins[2 * j], g) << "bin " << j;
            ASSERT_EQ(bins[2 * j + 1], -2 * g) << "bin " << j;
        }
    }
}

// floor(x * g / 32768) kept to 32 bits, at the extremes of both operands.
TEST(GainMultMag, ComponentCases) {
    const struct {
        int32_t x;
        int16_t g;
        int32_t expected;
    } cases[] = {
        {1, 32767, 0},
        {-1, 32767, -1},
        {INT32_MAX, 32767, 2147418111},
        {INT32_MIN, 32767, -2147418112},
        {INT32_MAX, 0, 0},
        {INT32_MIN, 0, 0},
        {12345, 0, 0},
        {INT32_MIN, INT16_MIN, INT32_MIN},  // 2^31 does not fit: it wraps to itself
        {INT32_MAX, INT16_MIN, -INT32_MAX},
        {1, INT16_MIN, -1},
        {-1, INT16_MIN, 1},
        {3, 16384, 1},
        {-3, 16384, -2},
        {100000, 1, 3},
        {-100000, 1, -4},
    };
    for (const uint8_t rate : {uint8_t{0}, uint8_t{1}}) {
        anr_test::EngineInstance inst(rate, 1);
        const int N = inst.state()->fftLen;
        for (const auto &c : cases) {
            SCOPED_TRACE("N " + std::to_string(N) + " x " + std::to_string(c.x) + " g " +
                         std::to_string(c.g));
            std::vector<int16_t> gain(static_cast<size_t>(N / 2 + 1), c.g);
            std::vector<int32_t> bins(static_cast<size_t>(2 * N), c.x);
            Tovra_ipcANR_GainMultMag(inst.state(), gain.data(), bins.data());
            for (int i = 0; i < 2 * N; ++i) ASSERT_EQ(bins[i], c.expected) << "component " << i;
        }
    }
}

// Random spectra and gains over the whole ranges against a plain loop over
// all N bins.
TEST(GainMultMag, MatchesPlainReference) {
    const uint64_t seed = 0x3A6;
    anr_test::Rng rng(seed);
    for (int round = 0; round < 40; ++round) {
        const uint8_t rate = static_cast<uint8_t>(round % 2);
        anr_test::EngineInstance inst(rate, 1);
        const int N = inst.state()->fftLen;
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        std::vector<int16_t> gain(static_cast<size_t>(N / 2 + 1));
        for (auto &g : gain) {
            const int64_t pick = rng.range(0, 9);
            g = static_cast<int16_t>(pick == 0 ? INT16_MIN : pick == 1 ? INT16_MAX : pick == 2 ? 0
                                     : rng.range(INT16_MIN, INT16_MAX));
        }
        std::vector<int32_t> bins(static_cast<size_t>(2 * N));
        for (auto &x : bins) {
            const int64_t pick = rng.range(0, 9);
            x = static_cast<int32_t>(pick == 0 ? INT32_MIN : pick == 1 ? INT32_MAX
                                     : rng.range(INT32_MIN, INT32_MAX) >> rng.range(0, 30));
        }
        std::vector<int32_t> expected(bins.size());
        for (int j = 0; j < N; ++j) {
            const int64_t g = gain[static_cast<size_t>(j <= N / 2 ? j : N - j)];
            for (int part = 0; part < 2; ++part) {
                int64_t v = (int64_t{bins[2 * j + part]} * g) >> 15;
                if (v > INT32_MAX) v -= int64_t{1} << 32;  // only -2^31 * -32768
                expected[2 * j + part] = static_cast<int32_t>(v);
            }
        }
        Tovra_ipcANR_GainMultMag(inst.state(), gain.data(), bins.data());
        for (size_t i = 0; i < bins.size(); ++i)
            ASSERT_EQ(bins[i], expected[i]) << "component " << i;
    }
}

}  // namespace
