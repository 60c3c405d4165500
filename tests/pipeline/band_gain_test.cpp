// SPDX-License-Identifier: BSD-3-Clause
// The driver's gain stage on its own (white box, statically linked): band
// SNR with its floors and the raised high-band noise, the noise-only
// override, gain smoothing, expansion to bins, the low-band level and the
// weighting of the spectrum, checked against a plain reference written from
// the algorithm and by tables of the cases that matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine_instance.h"
#include "pipeline/band_gain.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

using anr_test::EngineInstance;
using tovra::pipeline::BandGainFrame;
using tovra::pipeline::BandGainScratch;

constexpr std::array<int16_t, 3> kCoef = {6554, 22937, 29491};

int64_t clamp32(int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }
int64_t clamp16(int64_t v) { return std::clamp<int64_t>(v, INT16_MIN, INT16_MAX); }
int64_t floorShift(int64_t v, int s) { return v >= 0 ? v >> s : -((-v + (int64_t{1} << s) - 1) >> s); }
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

struct RefOut {
    std::array<int32_t, 30> bandMagnitude{};
    std::array<int16_t, 30> bandSnr{};
    std::array<int16_t, 30> smoothedGain{};
    std::array<int16_t, 257> binGain{};
};

// The stage written out plainly in int64. The gain rule itself is the
// exported function, tested on its own.
RefOut reference(Tovra_ANR_State &st, int32_t vad1Flag, int16_t noiseFlag2, const int32_t *mag,
                 int32_t *spectrum) {
    RefOut r;
    const int n = st.bandCount;
    std::copy_n(mag, n, r.bandMagnitude.begin());
    auto &m = r.bandMagnitude;
    // Across bands, from the unsmoothed neighbours.
    std::array<int32_t, 30> c = m;
    for (int i = 1; i + 1 < n; ++i) {
        const int64_t c0 = m[i];
        const int64_t t = clamp32(c0 + floorShift(clamp32(int64_t{m[i - 1]} - c0) * 6554, 15));
        c[i] = static_cast<int32_t>(clamp32(t + floorShift(clamp32(int64_t{m[i + 1]} - c0) * 6554, 15)));
    }
    m = c;
    // Over time.
    for (int i = 0; i < n; ++i) {
        if (st.frameCount != 1) {
            const int64_t s = st.smoothedBandMagnitude[i];
            m[i] = wrap32(s + floorShift(clamp32(m[i] - s) * 22937, 15));
        }
        st.smoothedBandMagnitude[i] = m[i];
    }
    // SNR.
    const int64_t slope = static_cast<int16_t>(Tovra_ipcANR_L_divide_Q(st.highBandNoiseSlope, n - 18, 0));
    for (int i = 0; i < n; ++i) {
        if (m[i] <= 0) m[i] = 2;
        if (st.noiseMagnitude[i] <= 0) st.noiseMagnitude[i] = 2;
        int64_t v = st.noiseMagnitude[i];
        if (i >= 19) {
            const int64_t f = static_cast<int16_t>(slope * (i - 18));
            const int64_t d = wrap32(floorShift(v * f, 15));
            v = clamp32(v + clamp32(d * 16));
        }
        r.bandSnr[i] = static_cast<int16_t>(
            clamp16(Tovra_ipcANR_L_divide_Q(m[i], static_cast<int32_t>(v), 8)));
    }
    int low = 0, high = 0;
    for (int i = 0; i < n; ++i)
        if (r.bandSnr[i] > 512) (i < 8 ? low : high)++;
    if (high <= 2 && low + high <= 5) std::fill_n(r.bandSnr.begin(), n, int16_t{256});
    Tovra_ipcANR_CalcTempGain(&st, r.bandSnr.data());
    for (int i = 0; i < n; ++i) {
        int64_t g = st.bandGain[i];
        if (st.frameCount > 1) g += floorShift(st.prevBandGain[i] - g, 4);
        r.smoothedGain[i] = static_cast<int16_t>(g);
        st.prevBandGain[i] = r.smoothedGain[i];
    }
    const int nb = st.rateFlag == 0 ? 24 : 30;
    for (int j = 0; j < nb; ++j)
        for (int k = usBarkId_16k[j]; k < usBarkId_16k[j + 1]; ++k) r.binGain[k] = r.smoothedGain[j];
    r.binGain[usBarkId_16k[nb]] = r.smoothedGain[nb - 1];
    const int64_t g = r.binGain[0] + r.binGain[1] + r.binGain[2] + r.binGain[3] + r.binGain[4] + r.binGain[5];
    if (vad1Flag == 1 || noiseFlag2 == 1 || g <= 19660) {
        const int64_t e = st.lowBandEnergy;
        st.lowBandLevel = wrap32(e + floorShift(clamp32(st.lowBandLevel - e) * 29491, 15));
    }
    const int N = st.fftLen;
    auto weigh = [&](int bin, int16_t gain) {
        for (int part = 0; part < 2; ++part)
            spectrum[2 * bin + part] = wrap32(floorShift(int64_t{spectrum[2 * bin + part]} * gain, 15));
    };
    weigh(0, r.binGain[0]);
    for (int k = 1; k < N / 2; ++k) {
        weigh(k, r.binGain[k]);
        weigh(N - k, r.binGain[k]);
    }
    weigh(N / 2, r.binGain[N / 2]);
    return r;
}

struct Stage {
    EngineInstance inst;
    BandGainScratch w{};
    std::vector<int32_t> spectrum;
    explicit Stage(uint8_t rate) : inst(anr_test::paramsFor(rate)), spectrum(2 * inst.state()->fftLen, 0) {}
    Tovra_ANR_State &st() { return *inst.state(); }
    void run(int32_t *mag, int32_t vad1Flag = 0, int16_t noiseFlag2 = 0) {
        const BandGainFrame frame{vad1Flag, noiseFlag2, kCoef};
        tovra::pipeline::applyBandGains(st(), frame, mag, spectrum.data(), w);
    }
};

int32_t randomMagnitude(anr_test::Rng &rng) {
    switch (rng.range(0, 9)) {
        case 0: return static_cast<int32_t>(rng.range(INT32_MIN, 0));
        case 1: return static_cast<int32_t>(rng.range(INT32_MAX - 1000, INT32_MAX));
        case 2: return static_cast<int32_t>(rng.range(0, 3));
        default: return static_cast<int32_t>(rng.range(1, int64_t{1} << rng.range(4, 26)));
    }
}

// Many frames of random magnitudes, noise estimates, parameters and flags,
// including non-positive and near-limit values: the stage equals the
// reference in every output and in the whole state after every frame.
TEST(BandGainStage, MatchesReferenceOnRandomFrames) {
    for (const uint8_t rate : {0, 1}) {
        SCOPED_TRACE(int(rate));
        anr_test::Rng rng(0xBA9D + rate);
        Stage a(rate);
        EngineInstance refInst(anr_test::paramsFor(rate));
        Tovra_ANR_State &ref = *refInst.state();
        std::vector<int32_t> refSpectrum(a.spectrum.size());
        int overridden = 0, lowLevelMoves = 0;
        for (int f = 1; f <= 600; ++f) {
            const int n = a.st().bandCount;
            if (f % 50 == 1) {  // new parameters now and then, in both instances
                const auto slope = static_cast<uint16_t>(rng.range(0, 3) ? rng.range(0, 24567) : 0);
                a.st().highBandNoiseSlope = ref.highBandNoiseSlope = slope;
                a.st().maxAttenDb = ref.maxAttenDb = static_cast<uint16_t>(rng.range(0, 25));
            }
            a.st().frameCount = ref.frameCount = f;
            const int32_t energy = static_cast<int32_t>(rng.range(0, int64_t{1} << 28));
            a.st().lowBandEnergy = ref.lowBandEnergy = energy;
            std::array<int32_t, 30> mag{};
            const int64_t level = int64_t{1} << rng.range(2, 24);
            // Runs of frames near an even noise estimate reach the override's side.
            const bool noiseLike = (f / 10) % 3 == 0;
            if (noiseLike && f % 30 == 0) {
                const int64_t floor = int64_t{1} << rng.range(3, 24);
                for (int b = 0; b < n; ++b)
                    a.st().noiseMagnitude[b] = ref.noiseMagnitude[b] =
                        static_cast<int32_t>(floor * rng.range(8, 12) / 10);
            }
            for (int b = 0; b < n; ++b) {
                const int64_t v = a.st().noiseMagnitude[b];
                if (noiseLike && v > 0 && v < (int64_t{1} << 28) && rng.range(0, 15))
                    mag[b] = static_cast<int32_t>(v * rng.range(5, 21) / 10);
                else
                    mag[b] = rng.range(0, 7) ? static_cast<int32_t>(rng.range(1, level)) : randomMagnitude(rng);
                if (!noiseLike && rng.range(0, 3) == 0) {
                    const int32_t nv = rng.range(0, 5) ? static_cast<int32_t>(rng.range(1, level)) : randomMagnitude(rng);
                    a.st().noiseMagnitude[b] = ref.noiseMagnitude[b] = nv;
                }
            }
            for (auto &x : a.spectrum)
                x = rng.range(0, 20) ? static_cast<int32_t>(rng.range(-(1 << 24), 1 << 24))
                                     : static_cast<int32_t>(rng.range(INT32_MIN, INT32_MAX));
            refSpectrum = a.spectrum;
            const auto vad1 = static_cast<int32_t>(rng.range(0, 3) == 0);
            const auto flag2 = static_cast<int16_t>(rng.range(0, 4) == 0 ? 1 : rng.range(-1, 0));
            const int32_t before = a.st().lowBandLevel;
            std::array<int32_t, 30> magOut = mag;
            a.run(magOut.data(), vad1, flag2);
            const RefOut r = reference(ref, vad1, flag2, mag.data(), refSpectrum.data());
            lowLevelMoves += a.st().lowBandLevel != before;
            overridden += std::all_of(a.w.bandSnr, a.w.bandSnr + n, [](int16_t v) { return v == 256; });
            for (int b = 0; b < n; ++b) {
                ASSERT_EQ(magOut[b], r.bandMagnitude[b]) << "frame " << f << " band " << b;
                ASSERT_EQ(a.w.bandSnr[b], r.bandSnr[b]) << "frame " << f << " band " << b;
                ASSERT_EQ(a.w.smoothedGain[b], r.smoothedGain[b]) << "frame " << f << " band " << b;
            }
            for (int k = 0; k <= a.st().fftLen / 2; ++k) ASSERT_EQ(a.w.binGain[k], r.binGain[k]) << k;
            ASSERT_EQ(a.spectrum, refSpectrum) << "frame " << f;
            ASSERT_EQ(std::memcmp(&a.st(), &ref, sizeof ref), 0) << "frame " << f;
        }
        // Both sides of the override and of the low-band rule were taken.
        EXPECT_GT(overridden, 10);
        EXPECT_LT(overridden, 590);
        EXPECT_GT(lowLevelMoves, 10);
    }
}

// The listed bands are at 3.0 times the noise, every other band at 1.0.
struct SnrCase {
    const char *name;
    std::vector<int> strongBands;
    bool overridden;
};

// A frame with at most two strong bands above band 7 and at most five in all
// is rated as noise everywhere. Magnitudes are spread so that the smoothing
// across bands cannot make a neighbour strong (a strong band is 3.0, its
// neighbours stay at 1.0 + 0.2 * 2.0 = 1.4, or 1.8 between two strong
// bands, while a strong band keeps at least 2.2).
TEST(BandGainStage, NoiseOnlyOverride) {
    const SnrCase cases[] = {
        {"five strong low bands", {0, 2, 4, 6, 7}, true},
        {"six strong low bands", {0, 2, 3, 4, 6, 7}, false},
        {"two high plus three low", {0, 2, 4, 10, 20}, true},
        {"three strong high bands", {10, 14, 20}, false},
        {"two high plus four low", {0, 2, 4, 6, 10, 20}, false},
        {"none", {}, true},
    };
    for (const uint8_t rate : {0, 1})
        for (const SnrCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " rate " + std::to_string(rate));
            Stage s(rate);
            s.st().frameCount = 1;
            std::array<int32_t, 30> mag{};
            mag.fill(1000);
            for (int b = 0; b < 30; ++b) s.st().noiseMagnitude[b] = 1000;
            for (int b : c.strongBands) mag[b] = 3000;
            s.run(mag.data());
            const int n = s.st().bandCount;
            int strong = 0;
            for (int b = 0; b < n; ++b) strong += s.w.bandSnr[b] > 512;
            if (c.overridden) {
                for (int b = 0; b < n; ++b) EXPECT_EQ(s.w.bandSnr[b], 256) << b;
            } else {
                EXPECT_EQ(strong, static_cast<int>(c.strongBands.size()));
            }
        }
}

// Band SNR: a zero band over zero noise is 2 / 2 and the noise entry becomes
// 2 in the state; a ratio of 128 or more saturates; bands 0..18 never see
// the high-band slope, bands 19 and up see it growing with the band.
TEST(BandGainStage, BandSnrFloorsSaturationAndHighBandSlope) {
    for (const uint8_t rate : {0, 1}) {
        SCOPED_TRACE(int(rate));
        Stage s(rate);
        const int n = s.st().bandCount;
        s.st().frameCount = 1;
        std::array<int32_t, 30> mag{};
        mag.fill(4000);  // every band strong against noise 1000: no override
        for (int b = 0; b < n; ++b) s.st().noiseMagnitude[b] = 1000;
        mag[9] = mag[10] = mag[11] = 0;
        s.st().noiseMagnitude[10] = 0;
        s.st().noiseMagnitude[12] = -5;
        mag[3] = 1000 * 400;  // band 3 at 400 x its noise, after smoothing still >= 128
        s.st().highBandNoiseSlope = 24567;
        s.run(mag.data());
        EXPECT_EQ(s.st().noiseMagnitude[10], 2);
        EXPECT_EQ(s.st().noiseMagnitude[12], 2);
        EXPECT_EQ(s.w.bandSnr[10], Tovra_ipcANR_L_divide_Q(2, 2, 8));
        EXPECT_NEAR(s.w.bandSnr[10], 256, 1);
        EXPECT_EQ(s.w.bandSnr[3], 32767);
        EXPECT_EQ(s.w.bandSnr[15], Tovra_ipcANR_L_divide_Q(4000, 1000, 8)) << "band 15 unraised";
        EXPECT_EQ(s.w.bandSnr[18], Tovra_ipcANR_L_divide_Q(4000, 1000, 8)) << "band 18 unraised";
        // Band b >= 19 divides by 1000 + 16 * floor(1000 f / 32768), f = slope (b - 18).
        const int32_t slope = 24567 / (n - 18);
        for (int b = 19; b < n - 1; ++b) {
            const int32_t v = 1000 + 16 * ((1000 * slope * (b - 18)) >> 15);
            EXPECT_EQ(s.w.bandSnr[b], Tovra_ipcANR_L_divide_Q(4000, v, 8)) << b;
            EXPECT_LT(s.w.bandSnr[b], s.w.bandSnr[b - 1]) << b;
        }
        // The raised noise is for the ratio only.
        for (int b = 19; b < n; ++b) EXPECT_EQ(s.st().noiseMagnitude[b], 1000) << b;
    }
}

// Expansion to bins and weighting at both rates: bins 0..2 and their mirrors
// are removed, the half-rate bin takes the last band's gain, and every bin
// k < N/2 and its mirror N - k carry the gain of the band holding k.
TEST(BandGainStage, BinsCarryTheirBandsGainAndLowestBinsAreRemoved) {
    for (const uint8_t rate : {0, 1}) {
        SCOPED_TRACE(int(rate));
        Stage s(rate);
        const int n = s.st().bandCount;
        const int N = s.st().fftLen;
        s.st().frameCount = 1;
        s.st().maxAttenDb = 25;
        std::array<int32_t, 30> mag{};
        for (int b = 0; b < n; ++b) {
            s.st().noiseMagnitude[b] = 200000;  // loud noise: a deep floor
            mag[b] = 200000 * (1 + b % 4);      // a mix of gains
        }
        std::fill(s.spectrum.begin(), s.spectrum.end(), 1 << 20);
        s.run(mag.data());
        EXPECT_EQ(s.w.binGain[0], 0);
        EXPECT_EQ(s.w.binGain[1], 0);
        EXPECT_EQ(s.w.binGain[2], 0);
        EXPECT_EQ(s.w.binGain[N / 2], s.w.smoothedGain[n - 1]);
        for (int b = 0; b < n; ++b)
            for (int k = usBarkId_16k[b]; k < usBarkId_16k[b + 1]; ++k) ASSERT_EQ(s.w.binGain[k], s.w.smoothedGain[b]);
        for (int k : {0, 1, 2, N - 2, N - 1}) {
            EXPECT_EQ(s.spectrum[2 * k], 0) << k;
            EXPECT_EQ(s.spectrum[2 * k + 1], 0) << k;
        }
        for (int k = 3; k < N / 2; ++k) {
            const int32_t want = static_cast<int32_t>((int64_t{1 << 20} * s.w.binGain[k]) >> 15);
            ASSERT_EQ(s.spectrum[2 * k], want) << k;
            ASSERT_EQ(s.spectrum[2 * (N - k) + 1], want) << k;
        }
        // The gains differ between bands, so a shifted expansion would show.
        EXPECT_NE(s.w.smoothedGain[4], s.w.smoothedGain[5]);
    }
}

// Frame 1 seeds both recursions: the magnitudes are only smoothed across
// bands, the smoothed gain is the gain rule's output and becomes the memory.
// Frame 2 moves each gain a sixteenth back towards frame 1's.
TEST(BandGainStage, FirstFrameSeedsSecondFrameSmooths) {
    Stage s(1);
    const int n = s.st().bandCount;
    std::array<int32_t, 30> mag{};
    for (int b = 0; b < n; ++b) {
        s.st().noiseMagnitude[b] = 50000;
        mag[b] = 50000 + 20000 * (b % 3);
    }
    s.st().frameCount = 1;
    std::array<int32_t, 30> m1 = mag;
    s.run(m1.data());
    for (int b = 0; b < n; ++b) {
        EXPECT_EQ(s.w.smoothedGain[b], s.st().bandGain[b]) << b;
        EXPECT_EQ(s.st().prevBandGain[b], s.st().bandGain[b]) << b;
        EXPECT_EQ(s.st().smoothedBandMagnitude[b], m1[b]) << b;
    }
    const std::array<int16_t, 30> prev = std::to_array(s.st().prevBandGain);
    s.st().frameCount = 2;
    for (int b = 0; b < n; ++b) mag[b] = 400000;  // a step up: gains rise
    std::array<int32_t, 30> m2 = mag;
    s.run(m2.data());
    int moved = 0;
    for (int b = 0; b < n; ++b) {
        const int16_t g = s.st().bandGain[b];
        const auto want = static_cast<int16_t>(g + (static_cast<int16_t>(prev[b] - g) >> 4));
        EXPECT_EQ(s.w.smoothedGain[b], want) << b;
        moved += want != g;
        // Over time: 0.3 of the previous magnitude is kept.
        EXPECT_LT(m2[b], 400000) << b;
    }
    EXPECT_GT(moved, n / 2);
}

// The low-band level follows lowBandEnergy by 0.1 in noise-only frames and in
// frames whose lowest three bands are strongly attenuated, and stays put
// otherwise; noiseFlag2 counts only when it is 1.
TEST(BandGainStage, LowBandLevelRule) {
    struct Case {
        const char *name;
        int32_t noise;  // noise of every band: weak keeps unity gains, loud gives deep ones
        int32_t vad1;
        int16_t flag2;
        bool moves;
    };
    const Case cases[] = {
        {"unity gains, speech frame", 10, 0, 0, false},
        {"unity gains, noise-only frame", 10, 1, 0, true},
        {"unity gains, second flag 1", 10, 0, 1, true},
        {"unity gains, second flag -1", 10, 0, -1, false},
        {"unity gains, first flag 2", 10, 2, 0, false},
        {"deep gains, speech frame", 300000, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stage s(0);
        const int n = s.st().bandCount;
        s.st().frameCount = 1;
        std::array<int32_t, 30> mag{};
        for (int b = 0; b < n; ++b) {
            s.st().noiseMagnitude[b] = c.noise;
            mag[b] = c.noise;
        }
        s.st().lowBandLevel = 100000;
        s.st().lowBandEnergy = 0;
        s.run(mag.data(), c.vad1, c.flag2);
        const int32_t g = s.w.binGain[3] + s.w.binGain[4] + s.w.binGain[5];
        EXPECT_EQ(g > 19660, c.noise == 10) << g;
        EXPECT_EQ(s.st().lowBandLevel, c.moves ? static_cast<int32_t>((int64_t{100000} * 29491) >> 15) : 100000);
    }
}

// The low-band rule's boundary: gains of bands 0..2 summing to 19660 move
// the level, 19661 does not. The magnitudes of bands 0..2 are searched for
// the two sums; bands 3 and up are strong so that no override flattens them.
TEST(BandGainStage, LowBandLevelAtTheGainSumBoundary) {
    auto lowGainSum = [](int32_t m0, int32_t m12, int32_t &level) {
        Stage s(0);
        s.st().frameCount = 1;
        std::array<int32_t, 30> mag{};
        for (int b = 0; b < s.st().bandCount; ++b) {
            s.st().noiseMagnitude[b] = 300000;  // loud noise: the floor at -25 dB
            mag[b] = b == 0 ? m0 : (b < 3 ? m12 : 1200000);
        }
        s.st().lowBandLevel = 100000;
        s.st().lowBandEnergy = 0;
        s.run(mag.data());
        level = s.st().lowBandLevel;
        return s.w.binGain[3] + s.w.binGain[4] + s.w.binGain[5];
    };
    struct Case {
        int32_t m0, m12;  // magnitudes of band 0 and of bands 1, 2
        int32_t gainSum;
        int32_t level;
    };
    // Found by searching the magnitudes for the two sums.
    const Case cases[] = {{786347, 783000, 19660, 89999}, {795738, 776000, 19661, 100000}};
    for (const Case &c : cases) {
        int32_t level = 0;
        EXPECT_EQ(lowGainSum(c.m0, c.m12, level), c.gainSum);
        EXPECT_EQ(level, c.level) << "gain sum " << c.gainSum;
    }
}

}  // namespace
