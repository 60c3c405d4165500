// SPDX-License-Identifier: BSD-3-Clause
// The stable-tone detector: the reciprocal table, the log spectrum and its
// valleys, the peak shapes and their squared correlation, the smoothing and
// history, the threshold adaptation, the run / hangover / history decision,
// and the whole detector on synthetic bins and against an independent model
// frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine_instance.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

constexpr int kBins = 64;
constexpr int kHistory = 40;
constexpr int16_t kHistoryThr = 28836;
constexpr int32_t kThrRef = 1409024;
constexpr int32_t kThrMax = 1441792;
constexpr int32_t kThrMin = 1310720;

using Bins = std::array<int32_t, kBins>;
using Row = std::array<int16_t, kBins>;

// The tonal block as Init lays it out.
Tovra_ANR_TonalState initialTonal() {
    anr_test::EngineInstance inst(0, 1);
    return inst.state()->tonal;
}

Row filled(int16_t v) {
    Row r;
    r.fill(v);
    return r;
}

// Powers from a level pattern: 1000 * level.
Bins powersOf(const std::array<int, kBins> &level) {
    Bins b{};
    for (int k = 0; k < kBins; ++k) b[k] = 1000 * level[k];
    return b;
}

// Peaks every 9 bins with the valleys at 0, 9, ..., 63: every bin but the
// last lies in a segment.
Bins periodicPeaks() {
    constexpr std::array<int, 9> kPeriod = {1, 3, 6, 9, 10, 9, 6, 3, 2};
    std::array<int, kBins> level{};
    for (int k = 0; k < kBins; ++k) level[k] = 100 * kPeriod[k % 9];
    return powersOf(level);
}

// Falling to a valley at 10, a peak on 11 and 12, a valley at 13, then rising:
// one segment, bins 10..12.
Bins singleSegment() {
    std::array<int, kBins> level{};
    for (int k = 0; k <= 10; ++k) level[k] = 20 - k;
    level[11] = level[12] = 30;
    for (int k = 13; k < kBins; ++k) level[k] = 5 + (k - 13);
    return powersOf(level);
}

// ---- Independent reference model --------------------------------------
// Written from the algorithm's description with plain int64 arithmetic: the
// shifts by their doubling rule, the norm count by counting doublings, the
// quotient by integer division. Only the logarithm is the library's own
// (its tests fix it).

constexpr int64_t kI32Max = 2147483647;
constexpr int64_t kI32Min = -2147483648LL;

int64_t clamp32(int64_t v) { return v > kI32Max ? kI32Max : (v < kI32Min ? kI32Min : v); }
int64_t clamp16(int64_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }
int64_t wrapTo(int64_t v, int bits) {
    const int64_t m = int64_t{1} << bits;
    int64_t r = ((v % m) + m) % m;
    return r >= m / 2 ? r - m : r;
}
int64_t wrap16(int64_t v) { return wrapTo(v, 16); }
int64_t wrap32(int64_t v) { return wrapTo(v, 32); }
int64_t floorDiv(int64_t v, int64_t d) { return v >= 0 ? v / d : -((-v + d - 1) / d); }

int64_t refNorm(int64_t x) {
    if (x == 0) return 0;
    int64_t n = 0;
    if (x > 0) {
        for (; x < (int64_t{1} << 30); x *= 2) ++n;
    } else {
        for (; x > -(int64_t{1} << 30) - 1; x *= 2) ++n;
    }
    return n;
}

int64_t refShl(int64_t x, int64_t count) {
    const int64_t c = wrap16(count);
    if (c > 0) {
        for (int64_t i = 0; i < c; ++i) {
            if (x > (int64_t{1} << 30) - 1) return kI32Max;
            if (x < -(int64_t{1} << 30)) return kI32Min;
            x *= 2;
        }
        return x;
    }
    if (-c >= 31) return x < 0 ? -1 : 0;
    return floorDiv(x, int64_t{1} << -c);
}

int64_t refShr(int64_t x, int64_t count) {
    const int64_t c = wrap16(count);
    if (c < 0) return refShl(x, -c);
    if (c >= 31) return x < 0 ? -1 : 0;
    return floorDiv(x, int64_t{1} << c);
}

int64_t refReciprocal(int64_t k) {
    return k == 0 ? 0 : (k == 1 ? 32767 : std::lround(32768.0 / static_cast<double>(k)));
}

int64_t refRho2(int64_t sDD, int64_t sPP, int64_t sDP) {
    const int64_t e1 = refNorm(sDD), e2 = refNorm(sPP);
    const int64_t h1 = floorDiv(sDD << e1, 65536), h2 = floorDiv(sPP << e2, 65536);
    const int64_t P = 2 * h1 * h2;
    const int64_t sh = e1 + e2 - 33;
    const int64_t half = refShr(sh, 1);
    const int64_t u1 = refShl(sDP, half), u2 = refShl(sDP, sh - half);
    const int64_t e3 = refNorm(P);
    const int64_t hP = floorDiv(refShl(P, e3), 65536);
    int64_t q = (int64_t{1} << 29) / hP;
    if (q > 32767) q = 32767;
    const int64_t num = clamp32(2 * wrap16(u1) * wrap16(u2));
    const int64_t e4 = refNorm(num);
    return refShr(floorDiv(refShl(num, e4), 65536) * q, 13 - e3 + e4);
}

void refShape(const int16_t *prevDev, const int16_t *logQ10, const int16_t *valleys, int count,
              int16_t *corr, int16_t *dev) {
    for (int k = 0; k < kBins; ++k) corr[k] = dev[k] = 0;
    for (int i = 0; i + 1 < count; ++i) {
        const int64_t a = valleys[i], b = valleys[i + 1];
        if (b <= a) continue;
        const int64_t len = b - a < 63 ? b - a : 63;
        const int64_t La = logQ10[a];
        const int64_t g = 2 * wrap16(logQ10[b] - La) * refReciprocal(len);
        int64_t sDD = 1, sPP = 1, sDP = 0;
        for (int64_t j = 0; j < b - a; ++j) {
            const int64_t x = wrap16(logQ10[a + j] - La) - floorDiv(wrap32(g * j), 65536);
            const int64_t d = floorDiv(x, 8);
            const int64_t p = prevDev[a + j];
            dev[a + j] = static_cast<int16_t>(wrap16(d));
            sDD = clamp32(sDD + d * d);
            sDP = clamp32(sDP + d * p);
            sPP = clamp32(sPP + p * p);
        }
        const auto rho2 = static_cast<int16_t>(clamp16(refRho2(sDD, sPP, sDP)));
        for (int64_t k = a; k < b; ++k) corr[k] = rho2;
    }
}

struct RefTonal {
    std::array<int, kHistory> history{};
    std::array<int64_t, kBins> prevBin{};
    Row prevDev{};
    Row smoothed{};
    int64_t thr = 0, ref = 0, max = 0, min = 0;
    int64_t run = 0, hangover = 0, longFlag = 0, valid = 0;
};

RefTonal refFrom(const Tovra_ANR_TonalState &t) {
    RefTonal r;
    for (int i = 0; i < kHistory; ++i) r.history[i] = t.tonalHistory[i];
    for (int k = 0; k < kBins; ++k) {
        r.prevBin[k] = t.prevBinPower[k];
        r.prevDev[k] = t.prevDeviation[k];
        r.smoothed[k] = t.smoothedCorr[k];
    }
    r.thr = t.tonalThr;
    r.ref = t.tonalThrRef;
    r.max = t.tonalThrMax;
    r.min = t.tonalThrMin;
    r.run = t.tonalStableRun;
    r.hangover = t.tonalHangover;
    r.longFlag = t.tonalLongFlag;
    r.valid = t.historyValid;
    return r;
}

int refJudge(RefTonal &s, int64_t decision) {
    if (decision == 1) {
        s.run = s.run + 1 > 32767 ? 32767 : s.run + 1;
        if (s.run >= 16) {
            if (s.longFlag != 1) s.hangover = 5;
            if (s.run >= 61) {
                s.longFlag = 1;
                s.hangover = 20;
            }
            return 1;
        }
    } else {
        s.run = 0;
    }
    if (s.hangover >= 1) {
        --s.hangover;
        return 1;
    }
    int votes = 0;
    for (int v : s.history) votes += v;
    s.longFlag = 0;
    return votes > 37 ? 1 : 0;
}

int refFrame(RefTonal &s, const Bins &bins) {
    Row logQ10{}, valleys{}, corr{}, dev{};
    for (int k = 0; k < kBins; ++k) {
        int16_t e = 0, f = 0;
        Tovra_ipcANR_Log2(static_cast<int32_t>(clamp32(s.prevBin[k] + bins[k])), &e, &f);
        logQ10[k] = static_cast<int16_t>(wrap16(e * 1024 + f / 32));
        s.prevBin[k] = bins[k];
    }
    int count = 0;
    for (int i = 0; i < kBins; ++i) {
        const bool belowLeft = i == 0 || logQ10[i] < logQ10[i - 1];
        const bool belowRight = i == kBins - 1 || logQ10[i] < logQ10[i + 1];
        if (belowLeft && belowRight) valleys[count++] = static_cast<int16_t>(i);
    }
    refShape(s.prevDev.data(), logQ10.data(), valleys.data(), count, corr.data(), dev.data());

    int64_t sum = 0;
    bool peak = false;
    if (s.valid == 1) {
        int64_t largest = 0;
        for (int k = 0; k < kBins; ++k) {
            const int64_t mix = clamp32(corr[k] * 3276 + s.smoothed[k] * 29491);
            const int64_t v = wrap16(floorDiv(mix, 32768));
            s.smoothed[k] = static_cast<int16_t>(v);
            sum += v;
            if (v > largest) largest = v;
        }
        peak = largest >= 31131;
        for (int i = 0; i + 1 < kHistory; ++i) s.history[i] = s.history[i + 1];
        s.history[kHistory - 1] = largest > kHistoryThr ? 1 : 0;
    }

    s.thr = wrap32(s.thr + (sum > s.ref ? -3277 : 3277));
    if (s.thr > s.max) s.thr = s.max;
    if (s.thr < s.min) s.thr = s.min;
    const int result = refJudge(s, (sum > s.thr || peak) ? 1 : 0);
    s.prevDev = dev;
    s.valid = 1;
    return result;
}

// Field-by-field comparison; an empty string when equal.
std::string differences(const Tovra_ANR_TonalState &t, const RefTonal &r) {
    std::string out;
    auto check = [&](const std::string &name, int64_t got, int64_t want) {
        if (got != want)
            out += name + ": " + std::to_string(got) + " != " + std::to_string(want) + "\n";
    };
    for (int i = 0; i < kHistory; ++i)
        check("tonalHistory[" + std::to_string(i) + "]", t.tonalHistory[i], r.history[i]);
    for (int k = 0; k < kBins; ++k) {
        check("prevBinPower[" + std::to_string(k) + "]", t.prevBinPower[k], r.prevBin[k]);
        check("prevDeviation[" + std::to_string(k) + "]", t.prevDeviation[k], r.prevDev[k]);
        check("smoothedCorr[" + std::to_string(k) + "]", t.smoothedCorr[k], r.smoothed[k]);
    }
    check("tonalThr", t.tonalThr, r.thr);
    check("tonalThrRef", t.tonalThrRef, r.ref);
    check("tonalThrMax", t.tonalThrMax, r.max);
    check("tonalThrMin", t.tonalThrMin, r.min);
    check("tonalStableRun", t.tonalStableRun, r.run);
    check("tonalHangover", t.tonalHangover, r.hangover);
    check("tonalLongFlag", t.tonalLongFlag, r.longFlag);
    check("historyValid", t.historyValid, r.valid);
    return out;
}

// ---- The reciprocal table -----------------------------------------------

TEST(MinDisTab, ReciprocalsRoundedToNearest) {
    EXPECT_EQ(g_sAnrMinDisTab[0], 0);
    EXPECT_EQ(g_sAnrMinDisTab[1], 32767);
    for (int k = 2; k < kBins; ++k)
        EXPECT_EQ(g_sAnrMinDisTab[k], std::lround(32768.0 / k)) << "k = " << k;
}

// ---- Log spectrum and valleys ------------------------------------------

struct LogCase {
    const char *name;
    int32_t previous;
    int32_t current;
    int16_t expected;  // Q10 log2 of the saturated sum
};

const LogCase kLogCases[] = {
    {"power 1", 0, 1, 0},
    {"power 2", 0, 2, 1024},
    {"1 + 2", 1, 2, 1622},  // log2(3): exponent 1, fraction 19167 >> 5 = 598
    {"500 + 500", 500, 500, 10204},
    {"2^30", 0, 1 << 30, 30720},
    {"sum saturates", INT32_MAX, INT32_MAX, 31743},
    {"silence", 0, 0, 0},
    {"negative sum", 0, -5, 0},
    {"negative sum saturates", INT32_MIN, -1, 0},
};

TEST(MiniFreqEnerg, LogOfTwoFrameSum) {
    for (const LogCase &c : kLogCases) {
        SCOPED_TRACE(c.name);
        Tovra_ANR_TonalState t = initialTonal();
        for (int32_t &p : t.prevBinPower) p = c.previous;
        Bins bins;
        bins.fill(c.current);
        Row logQ10 = filled(-7), valleys = filled(-7);
        const int32_t count =
            Tovra_ipcANR_TonalDet_MiniFreqEnerg(&t, bins.data(), logQ10.data(), valleys.data());
        EXPECT_EQ(count, 0);  // flat
        EXPECT_EQ(logQ10, filled(c.expected));
        EXPECT_EQ(valleys, filled(0));
        for (int k = 0; k < kBins; ++k) EXPECT_EQ(t.prevBinPower[k], c.current) << "bin " << k;
    }
}

struct ValleyCase {
    const char *name;
    int32_t (*power)(int k);
    std::vector<int16_t> valleys;
};

std::vector<int16_t> everyOther(int16_t first) {
    std::vector<int16_t> v;
    for (int16_t k = first; k < kBins; k = static_cast<int16_t>(k + 2)) v.push_back(k);
    return v;
}

const ValleyCase kValleyCases[] = {
    {"rising", [](int k) { return 1000 * (k + 1); }, {0}},
    {"falling", [](int k) { return 1000 * (kBins - k); }, {63}},
    {"flat", [](int) { return 5000; }, {}},
    {"V at bin 20", [](int k) { return 1000 * (std::abs(k - 20) + 1); }, {20}},
    {"plateau at the bottom", [](int k) { return 1000 * (k <= 20 ? 22 - k : k - 19); }, {}},
    {"plateau at bin 0", [](int k) { return 1000 * (k == 0 ? 1 : k); }, {}},
    {"plateau at bin 63", [](int k) { return 1000 * (k == 63 ? 2 : kBins - k); }, {}},
    {"odd bins low", [](int k) { return k % 2 ? 1024 : 4096; }, everyOther(1)},
    {"even bins low", [](int k) { return k % 2 ? 4096 : 1024; }, everyOther(0)},
    {"two valleys",
     [](int k) { return 1000 * (std::abs(k - (k < 40 ? 10 : 50)) + 1); },
     {10, 50}},
};

TEST(MiniFreqEnerg, ValleysAscendingWithStrictComparisons) {
    for (const ValleyCase &c : kValleyCases) {
        SCOPED_TRACE(c.name);
        Tovra_ANR_TonalState t = initialTonal();
        Bins bins{};
        for (int k = 0; k < kBins; ++k) bins[k] = c.power(k);
        Row logQ10{}, valleys = filled(77);
        const int32_t count =
            Tovra_ipcANR_TonalDet_MiniFreqEnerg(&t, bins.data(), logQ10.data(), valleys.data());
        ASSERT_EQ(count, static_cast<int32_t>(c.valleys.size()));
        for (int i = 0; i < kBins; ++i) {
            const int16_t want = i < count ? c.valleys[i] : 0;
            EXPECT_EQ(valleys[i], want) << "entry " << i;
        }
    }
}

// The valleys are those of the two-frame sum: a dip in this frame's powers
// that the previous frame fills in is no valley.
TEST(MiniFreqEnerg, ValleysOfTheTwoFrameSum) {
    Tovra_ANR_TonalState t = initialTonal();
    Bins bins;
    bins.fill(4000);
    bins[30] = 1000;
    for (int32_t &p : t.prevBinPower) p = 1000;
    t.prevBinPower[30] = 10000;
    Row logQ10{}, valleys{};
    auto valleysNow = [&] {
        return Tovra_ipcANR_TonalDet_MiniFreqEnerg(&t, bins.data(), logQ10.data(), valleys.data());
    };
    // Sums 5000, with 11000 at bin 30: a peak, and no valley.
    ASSERT_EQ(valleysNow(), 0);
    EXPECT_GT(logQ10[30], logQ10[29]);
    // Now 8000, with 2000 at bin 30.
    ASSERT_EQ(valleysNow(), 1);
    EXPECT_EQ(valleys[0], 30);
}

// ---- Peak shape and squared correlation ---------------------------------

struct Rho2Case {
    int16_t middleLog;  // log of the bin between two valleys at 0 (Q10)
    int16_t previous;   // the bin's previous shape p
    int16_t d;          // its shape: middleLog >> 3
    int16_t rho2;
};

const Rho2Case kRho2Cases[] = {
    {800, 100, 100, 32761},  // 32768 * 10000^2 / 10001^2, truncated
    {807, 100, 100, 32761},  // d floors
    {800, -100, 100, 32761}, // opposite shapes correlate just as well
    {8, 1, 1, 8191},         // the start values of 1 keep small shapes low
    {8, -1, 1, 8191},
    {-1, 1, -1, 8191},       // x = -1 floors to d = -1
    {800, 0, 100, 0},        // no previous shape
    {0, 100, 0, 0},          // no shape now
};

TEST(EnergDevRelation, ValleysTwoBinsApart) {
    constexpr int a = 10;
    for (const Rho2Case &c : kRho2Cases) {
        SCOPED_TRACE("log " + std::to_string(c.middleLog) + ", p " + std::to_string(c.previous));
        Tovra_ANR_TonalState t = initialTonal();
        t.prevDeviation[a + 1] = c.previous;
        Row logQ10{};
        logQ10[a + 1] = c.middleLog;
        Row valleys{};
        valleys[0] = a;
        valleys[1] = a + 2;
        Row corr = filled(-5), dev = filled(-5);
        Tovra_ipcANR_TonalDet_EnergDev_Relation(&t, logQ10.data(), valleys.data(), 2, corr.data(),
                                                dev.data());
        Row wantCorr{}, wantDev{};
        wantCorr[a] = wantCorr[a + 1] = c.rho2;
        wantDev[a + 1] = c.d;
        EXPECT_EQ(corr, wantCorr);
        EXPECT_EQ(dev, wantDev);
    }
}

struct ChordCase {
    const char *name;
    std::vector<int16_t> logQ10;  // bins 0..b; valleys at 0 and b
    std::vector<int16_t> dev;     // bins 0..b-1
};

const ChordCase kChordCases[] = {
    // dL = 400 over 4 bins: g = 2 * 400 * 8192, the chord rises 100 per bin.
    {"exact rising chord", {0, 900, 1000, 1100, 400}, {0, 100, 100, 100}},
    // dL = 300 over 3 bins: g = 6553800, the chord at 100.003 and 200.006 floors.
    {"rising chord floors", {0, 900, 1000, 300}, {0, 100, 100}},
    // dL = -300: the chord at -100.003 and -200.006 floors to -101 and -201.
    {"falling chord floors", {300, 300, 300, 0}, {0, 12, 25}},
    // Below the chord the shape is negative.
    {"dip below the chord", {1000, 200, 1000}, {0, -100}},
};

TEST(EnergDevRelation, ShapeAboveTheChord) {
    for (const ChordCase &c : kChordCases) {
        SCOPED_TRACE(c.name);
        const Tovra_ANR_TonalState t = initialTonal();
        Row logQ10{};
        for (size_t k = 0; k < c.logQ10.size(); ++k) logQ10[k] = c.logQ10[k];
        Row valleys{};
        valleys[1] = static_cast<int16_t>(c.logQ10.size() - 1);
        Row corr{}, dev = filled(9);
        Tovra_ipcANR_TonalDet_EnergDev_Relation(&t, logQ10.data(), valleys.data(), 2, corr.data(),
                                                dev.data());
        Row want{};
        for (size_t k = 0; k < c.dev.size(); ++k) want[k] = c.dev[k];
        EXPECT_EQ(dev, want);
    }
}

TEST(EnergDevRelation, WritesOnlyInsideSegments) {
    Tovra_ANR_TonalState t = initialTonal();
    for (int16_t &p : t.prevDeviation) p = 50;
    Row logQ10 = filled(0);
    for (int k = 0; k < kBins; ++k) logQ10[k] = static_cast<int16_t>(k % 7 == 3 ? 900 : 0);

    struct Case {
        const char *name;
        std::vector<int16_t> valleys;
        int first, end;  // the bins written
    };
    const Case cases[] = {
        {"no valley", {}, 0, 0},
        {"one valley", {20}, 0, 0},
        {"segments 14..21 and 21..35", {14, 21, 35}, 14, 35},
        {"descending pair skipped", {30, 14, 21}, 14, 21},
        {"equal pair skipped", {14, 14, 21}, 14, 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Row valleys{};
        for (size_t i = 0; i < c.valleys.size(); ++i) valleys[i] = c.valleys[i];
        Row corr = filled(-3), dev = filled(-3);
        Tovra_ipcANR_TonalDet_EnergDev_Relation(&t, logQ10.data(), valleys.data(),
                                                static_cast<int16_t>(c.valleys.size()), corr.data(),
                                                dev.data());
        for (int k = 0; k < kBins; ++k) {
            if (k >= c.first && k < c.end) {
                EXPECT_GT(corr[k], 0) << "bin " << k;
                EXPECT_EQ(dev[k], k % 7 == 3 ? 112 : 0) << "bin " << k;
            } else {
                EXPECT_EQ(corr[k], 0) << "bin " << k;
                EXPECT_EQ(dev[k], 0) << "bin " << k;
            }
        }
    }
}

// Seeded random shapes against the model: realistic log spectra with their
// own valleys (where rho^2 must also be close to its real value); full int16
// ranges with arbitrary ascending valleys, neighbours included, which reach
// the wrapping differences; and large previous shapes aligned with the new
// ones, which saturate sPP so that the scaled cross terms leave 16 bits.
TEST(EnergDevRelation, MatchesModelOnRandomShapes) {
    const uint64_t seed = 0x70A1C0DEull;
    SCOPED_TRACE("seed " + std::to_string(seed));
    anr_test::Rng rng(seed);
    double worst = 0.0;
    for (int trial = 0; trial < 6000; ++trial) {
        const int regime = trial % 3;  // 0 realistic, 1 full range, 2 aligned extremes
        Tovra_ANR_TonalState t = initialTonal();
        Row logQ10{}, valleys{};
        int count = 0;
        if (regime == 0) {
            const int64_t spread = rng.range(1, 12000);
            for (int k = 0; k < kBins; ++k) {
                logQ10[k] = static_cast<int16_t>(16000 + rng.range(-spread, spread));
                t.prevDeviation[k] = static_cast<int16_t>(rng.range(-spread / 8, spread / 8));
            }
            for (int i = 0; i < kBins; ++i) {
                if ((i == 0 || logQ10[i] < logQ10[i - 1]) &&
                    (i == kBins - 1 || logQ10[i] < logQ10[i + 1]))
                    valleys[count++] = static_cast<int16_t>(i);
            }
        } else {
            for (int k = 0; k < kBins; ++k) {
                logQ10[k] = static_cast<int16_t>(rng.range(-32768, 32767));
                t.prevDeviation[k] = static_cast<int16_t>(rng.range(-32768, 32767));
                if (rng.range(0, 3) == 0) valleys[count++] = static_cast<int16_t>(k);
            }
        }
        if (regime == 2) {
            Row corr{}, dev{};
            const Row none{};
            refShape(none.data(), logQ10.data(), valleys.data(), count, corr.data(), dev.data());
            const int64_t gain = rng.range(2, 16) * (rng.range(0, 1) ? 1 : -1);
            for (int k = 0; k < kBins; ++k) {
                const int64_t p = dev[k] * gain + rng.range(-50, 50);
                t.prevDeviation[k] = static_cast<int16_t>(clamp16(p));
            }
        }
        Row corr{}, dev{}, wantCorr{}, wantDev{};
        Tovra_ipcANR_TonalDet_EnergDev_Relation(&t, logQ10.data(), valleys.data(),
                                                static_cast<int16_t>(count), corr.data(),
                                                dev.data());
        refShape(t.prevDeviation, logQ10.data(), valleys.data(), count, wantCorr.data(),
                 wantDev.data());
        ASSERT_EQ(corr, wantCorr) << "trial " << trial;
        ASSERT_EQ(dev, wantDev) << "trial " << trial;

        if (regime == 0) {
            // rho^2 = 32768 sDP^2 / (sDD sPP) in doubles, per segment.
            for (int i = 0; i + 1 < count; ++i) {
                double sDD = 1, sPP = 1, sDP = 0;
                for (int k = valleys[i]; k < valleys[i + 1]; ++k) {
                    sDD += double(dev[k]) * dev[k];
                    sPP += double(t.prevDeviation[k]) * t.prevDeviation[k];
                    sDP += double(dev[k]) * t.prevDeviation[k];
                }
                const double exact = 32768.0 * sDP * sDP / (sDD * sPP);
                const double err = std::fabs(corr[valleys[i]] - std::min(exact, 32767.0));
                worst = std::max(worst, err);
            }
        }
    }
    // Truncated mantissas, quotient and cross terms cost a few units (about 8 seen).
    EXPECT_LT(worst, 12.0);
}

// One segment over the whole range with a tall peak (d = 4000) against
// previous shapes of full-scale values: the energies pass 2^31 and the cross
// sum saturates part way, where its step-by-step value differs from the
// clamped exact sum. Each pattern gives the sign of prevDeviation per bin.
TEST(EnergDevRelation, SaturatingSumsOnALongSegment) {
    struct Case {
        const char *name;
        int16_t (*prev)(int k);
    };
    const Case cases[] = {
        {"up then down", [](int k) -> int16_t { return k < 40 ? 32767 : -32768; }},
        {"down then up", [](int k) -> int16_t { return k < 40 ? -32768 : 32767; }},
        {"alternating", [](int k) -> int16_t { return k % 2 ? 32767 : -32768; }},
        {"all up", [](int) -> int16_t { return 32767; }},
        {"small", [](int k) -> int16_t { return static_cast<int16_t>(k % 7 - 3); }},
    };
    for (const Case &c : cases) {
        Tovra_ANR_TonalState t = initialTonal();
        Row logQ10{}, valleys{};
        for (int k = 0; k < kBins; ++k) {
            logQ10[k] = 16000;
            t.prevDeviation[k] = c.prev(k);
        }
        logQ10[0] = logQ10[kBins - 1] = -16000;
        valleys[0] = 0;
        valleys[1] = kBins - 1;
        Row corr{}, dev{}, wantCorr{}, wantDev{};
        Tovra_ipcANR_TonalDet_EnergDev_Relation(&t, logQ10.data(), valleys.data(), 2, corr.data(),
                                                dev.data());
        refShape(t.prevDeviation, logQ10.data(), valleys.data(), 2, wantCorr.data(),
                 wantDev.data());
        EXPECT_EQ(corr, wantCorr) << c.name;
        EXPECT_EQ(dev, wantDev) << c.name;
    }
}

// ---- Smoothing and history ----------------------------------------------

TEST(EngerDevSmooth, NothingBeforeTheFirstFrame) {
    for (const uint8_t valid : {uint8_t{0}, uint8_t{2}}) {
        Tovra_ANR_TonalState t = initialTonal();
        t.historyValid = valid;
        for (int k = 0; k < kBins; ++k) t.smoothedCorr[k] = static_cast<int16_t>(500 * k);
        for (int i = 0; i < kHistory; ++i) t.tonalHistory[i] = static_cast<int8_t>(i % 2);
        const Tovra_ANR_TonalState before = t;
        const Row corr = filled(32767);
        int16_t peak = 0;
        EXPECT_EQ(Tovra_ipcANR_EngerDev_Smooth(&t, corr.data(), kHistoryThr, &peak), 0);
        EXPECT_EQ(peak, 0);
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << "historyValid " << int{valid};
    }
}

struct SmoothCase {
    int16_t corr, old, expected;
};

const SmoothCase kSmoothCases[] = {
    {0, 0, 0},
    {32767, 0, 3275},          // 32767 * 3276 >> 15
    {0, 32767, 29490},         // 32767 * 29491 >> 15
    {32767, 32767, 32766},     // the weights add up to 32767
    {-32768, -32768, -32767},  // exact: -32768 * 32767 / 32768
    {-1, 0, -1},               // floors
    {1, 0, 0},
    {0, -1, -1},
    {-32768, 32767, 26214},
    {10000, 20000, 18999},
};

TEST(EngerDevSmooth, SmoothingFormulaAndSum) {
    Tovra_ANR_TonalState t = initialTonal();
    t.historyValid = 1;
    Row corr{};
    int32_t wantSum = 0;
    for (size_t i = 0; i < std::size(kSmoothCases); ++i) {
        corr[i] = kSmoothCases[i].corr;
        t.smoothedCorr[i] = kSmoothCases[i].old;
        wantSum += kSmoothCases[i].expected;
    }
    int16_t peak = 0;
    EXPECT_EQ(Tovra_ipcANR_EngerDev_Smooth(&t, corr.data(), kHistoryThr, &peak), wantSum);
    for (int i = 0; i < kBins; ++i) {
        const int16_t want =
            i < static_cast<int>(std::size(kSmoothCases)) ? kSmoothCases[i].expected : 0;
        EXPECT_EQ(t.smoothedCorr[i], want) << "bin " << i;
    }
}

TEST(EngerDevSmooth, PeakFlagAtPointNinetyFive) {
    struct Case {
        int16_t old;      // with corr 32767 at bin 7
        int16_t preset;   // peak flag before the call
        int16_t expected; // peak flag after it
    };
    const Case cases[] = {
        {30950, 0, 0},  // largest 31130
        {30951, 0, 1},  // largest 31131
        {30950, 5, 5},  // written only with 1
        {30951, 5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("old " + std::to_string(c.old) + ", preset " + std::to_string(c.preset));
        Tovra_ANR_TonalState t = initialTonal();
        t.historyValid = 1;
        t.smoothedCorr[7] = c.old;
        Row corr{};
        corr[7] = 32767;
        int16_t peak = c.preset;
        EXPECT_EQ(Tovra_ipcANR_EngerDev_Smooth(&t, corr.data(), kHistoryThr, &peak),
                  c.old == 30950 ? 31130 : 31131);
        EXPECT_EQ(peak, c.expected);
    }
}

TEST(EngerDevSmooth, HistoryShiftsAndAppendsStrictlyAbove) {
    struct Case {
        const char *name;
        int16_t corr, old;  // every bin
        int16_t threshold;
        int8_t appended;
    };
    const Case cases[] = {
        {"largest 31131 above 31130", 32767, 30951, 31130, 1},
        {"largest 31131 at 31131", 32767, 30951, 31131, 0},
        {"largest 31131 below 31132", 32767, 30951, 31132, 0},
        {"all negative: largest starts at 0, above -1", -32768, -32768, -1, 1},
        {"all negative: largest starts at 0, at 0", -32768, -32768, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tovra_ANR_TonalState t = initialTonal();
        t.historyValid = 1;
        for (int i = 0; i < kHistory; ++i) t.tonalHistory[i] = static_cast<int8_t>(i % 3 - 1);
        for (int16_t &s : t.smoothedCorr) s = c.old;
        const Row corr = filled(c.corr);
        int16_t peak = 0;
        (void)Tovra_ipcANR_EngerDev_Smooth(&t, corr.data(), c.threshold, &peak);
        for (int i = 0; i + 1 < kHistory; ++i)
            EXPECT_EQ(t.tonalHistory[i], (i + 1) % 3 - 1) << "entry " << i;
        EXPECT_EQ(t.tonalHistory[kHistory - 1], c.appended);
    }
}

// ---- Threshold adaptation -----------------------------------------------

TEST(TonalStabDet, ThresholdAdaptation) {
    struct Case {
        const char *name;
        uint8_t valid;
        int16_t smoothed;  // every bin; a flat spectrum adds 0, so the sum is 64 * smoothed * 0.9
        int32_t before;
        int32_t min, max;
        int32_t expected;
    };
    // 24463 smooths to 22016 (sum 1409024, the reference); 24464 to 22017.
    const Case cases[] = {
        {"first frame from 0", 0, 0, 0, kThrMin, kThrMax, kThrMin},
        {"first frame from above", 0, 0, 5000000, kThrMin, kThrMax, kThrMax},
        {"sum at the reference rises", 1, 24463, 1400000, kThrMin, kThrMax, 1403277},
        {"sum above the reference falls", 1, 24464, 1400000, kThrMin, kThrMax, 1396723},
        {"falls to the lower bound", 1, 24464, 1312000, kThrMin, kThrMax, kThrMin},
        {"rises to the upper bound", 1, 0, 1440000, kThrMin, kThrMax, kThrMax},
        {"the step wraps, then the lower bound", 1, 0, INT32_MAX, kThrMin, kThrMax, kThrMin},
        {"upper bound first, then lower", 1, 0, 1450000, 1500000, 1400000, 1500000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tovra_ANR_TonalState t = initialTonal();
        EXPECT_EQ(t.tonalThrRef, kThrRef);
        EXPECT_EQ(t.tonalThrMax, kThrMax);
        EXPECT_EQ(t.tonalThrMin, kThrMin);
        t.historyValid = c.valid;
        for (int16_t &s : t.smoothedCorr) s = c.smoothed;
        for (int32_t &p : t.prevBinPower) p = 7000;
        t.tonalThr = c.before;
        t.tonalThrMin = c.min;
        t.tonalThrMax = c.max;
        Bins bins;
        bins.fill(7000);
        (void)Tovra_ipcANR_TonalStabDet(&t, bins.data());
        EXPECT_EQ(t.tonalThr, c.expected);
    }
}

// The sum must exceed the adapted threshold. A flat spectrum adds nothing,
// so the sum is 64 times the smoothed value: 24463 gives 1409024, which is
// not above the reference (the threshold rises), 24464 gives 1409088 (it falls).
TEST(TonalStabDet, SumStrictlyAboveThreshold) {
    struct Case {
        const char *name;
        int16_t smoothed;
        int32_t before;  // the threshold before this frame's step
        int16_t run;     // after the frame, from 15
    };
    const Case cases[] = {
        {"sum at the threshold", 24463, 1409024 - 3277, 0},
        {"sum one above the threshold", 24464, 1409087 + 3277, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tovra_ANR_TonalState t = initialTonal();
        t.historyValid = 1;
        for (int16_t &s : t.smoothedCorr) s = c.smoothed;
        for (int32_t &p : t.prevBinPower) p = 7000;
        t.tonalThr = c.before;
        t.tonalStableRun = 15;
        Bins bins;
        bins.fill(7000);
        EXPECT_EQ(Tovra_ipcANR_TonalStabDet(&t, bins.data()), c.run == 16 ? 1 : 0);
        EXPECT_EQ(t.tonalStableRun, c.run);
    }
}

// ---- Run, hangover and history: the decision ------------------------------

struct Phase {
    int16_t decision;
    int frames;
    int32_t expected;  // on every frame of the phase
};

struct JudgeScenario {
    const char *name;
    std::vector<Phase> phases;
    uint8_t longFlag;  // at the end
};

const JudgeScenario kJudgeScenarios[] = {
    {"15 tonal frames, then a non-tonal one", {{1, 15, 0}, {0, 1, 0}}, 0},
    {"16 tonal frames: 5 of hangover", {{1, 15, 0}, {1, 1, 1}, {0, 5, 1}, {0, 2, 0}}, 0},
    {"the hangover is renewed while the run lasts",
     {{1, 15, 0}, {1, 30, 1}, {0, 5, 1}, {0, 1, 0}},
     0},
    {"61 tonal frames: 20 of hangover", {{1, 15, 0}, {1, 46, 1}, {0, 20, 1}, {0, 2, 0}}, 0},
    {"long flag kept through the hangover", {{1, 15, 0}, {1, 46, 1}, {0, 20, 1}}, 1},
    {"a broken run starts over", {{1, 10, 0}, {0, 1, 0}, {1, 15, 0}, {1, 1, 1}}, 0},
    {"decisions other than 1 are not tonal", {{1, 15, 0}, {2, 1, 0}, {1, 15, 0}, {-1, 1, 0}}, 0},
    // A new run inside a long hangover uses the hangover up, and at 16 frames
    // the long flag (not yet cleared) keeps the 5-frame hangover from being set.
    {"new run inside a long hangover",
     {{1, 15, 0}, {1, 46, 1}, {0, 5, 1}, {1, 15, 1}, {1, 1, 1}, {0, 1, 0}},
     0},
};

TEST(LongVoiceJudge, RunsAndHangovers) {
    for (const JudgeScenario &s : kJudgeScenarios) {
        SCOPED_TRACE(s.name);
        Tovra_ANR_TonalState t = initialTonal();
        int frame = 0;
        for (const Phase &p : s.phases) {
            for (int i = 0; i < p.frames; ++i, ++frame) {
                ASSERT_EQ(Tovra_ipcANR_LongVoiceJudge(&t, p.decision), p.expected)
                    << "frame " << frame;
            }
        }
        EXPECT_EQ(t.tonalLongFlag, s.longFlag);
    }
}

TEST(LongVoiceJudge, HistoryRule) {
    struct Case {
        const char *name;
        int ones, minusOnes;  // entries of tonalHistory, the rest 0
        int32_t expected;
    };
    const Case cases[] = {
        {"37 of 40", 37, 0, 0},
        {"38 of 40", 38, 0, 1},
        {"40 of 40", 40, 0, 1},
        {"39 and a -1 sum to 38", 39, 1, 1},
        {"38 and two -1 sum to 36", 38, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tovra_ANR_TonalState t = initialTonal();
        for (int i = 0; i < kHistory; ++i) {
            const int vote = i < c.ones ? 1 : (i < c.ones + c.minusOnes ? -1 : 0);
            t.tonalHistory[i] = static_cast<int8_t>(vote);
        }
        t.tonalLongFlag = 1;
        t.tonalStableRun = 9;
        EXPECT_EQ(Tovra_ipcANR_LongVoiceJudge(&t, 0), c.expected);
        EXPECT_EQ(t.tonalStableRun, 0);
        EXPECT_EQ(t.tonalLongFlag, 0);  // no hangover left clears it, whatever the history says
        // The history is only read.
        EXPECT_EQ(t.tonalHistory[0], c.ones > 0 ? 1 : 0);
    }
}

// The votes are summed as signed int8 values whatever they hold: all at
// either end of the range, and random entries against their sum.
TEST(LongVoiceJudge, HistoryRuleOnAnyEntries) {
    anr_test::Rng rng(0x40707e5u);
    for (int rep = 0; rep < 300; ++rep) {
        Tovra_ANR_TonalState t = initialTonal();
        int sum = 0;
        for (int i = 0; i < kHistory; ++i) {
            const int v = rep == 0 ? 127 : rep == 1 ? -128 : rep == 2 ? (i < 20 ? 127 : -126)
                                                                       : static_cast<int>(rng.range(-128, 127)) / (rep % 3 == 0 ? 1 : 40);
            t.tonalHistory[i] = static_cast<int8_t>(v);
            sum += v;
        }
        EXPECT_EQ(Tovra_ipcANR_LongVoiceJudge(&t, 0), sum > 37 ? 1 : 0) << "rep " << rep << " sum " << sum;
    }
}

TEST(LongVoiceJudge, HangoverBeforeHistory) {
    Tovra_ANR_TonalState t = initialTonal();
    t.tonalHangover = 3;
    t.tonalLongFlag = 1;
    EXPECT_EQ(Tovra_ipcANR_LongVoiceJudge(&t, 0), 1);
    EXPECT_EQ(t.tonalHangover, 2);
    EXPECT_EQ(t.tonalLongFlag, 1);
}

TEST(LongVoiceJudge, DecisionOtherThanOneResetsTheRun) {
    for (const int16_t decision : {int16_t{0}, int16_t{2}, int16_t{-1}, int16_t{32767}}) {
        Tovra_ANR_TonalState t = initialTonal();
        t.tonalStableRun = 100;
        (void)Tovra_ipcANR_LongVoiceJudge(&t, decision);
        EXPECT_EQ(t.tonalStableRun, 0) << "decision " << decision;
    }
}

TEST(LongVoiceJudge, RunSaturates) {
    Tovra_ANR_TonalState t = initialTonal();
    t.tonalStableRun = 32767;
    EXPECT_EQ(Tovra_ipcANR_LongVoiceJudge(&t, 1), 1);
    EXPECT_EQ(t.tonalStableRun, 32767);
    EXPECT_EQ(t.tonalLongFlag, 1);
    EXPECT_EQ(t.tonalHangover, 20);
}

// ---- The whole detector on synthetic bins -------------------------------

TEST(TonalStabDet, FirstCallOnlySeeds) {
    const Bins bins = periodicPeaks();
    Tovra_ANR_TonalState t = initialTonal();

    // This frame's shape, from the helpers on a copy of the block.
    Tovra_ANR_TonalState copy = t;
    Row logQ10{}, valleys{}, corr{}, dev{};
    const int32_t count =
        Tovra_ipcANR_TonalDet_MiniFreqEnerg(&copy, bins.data(), logQ10.data(), valleys.data());
    ASSERT_EQ(count, 8);
    Tovra_ipcANR_TonalDet_EnergDev_Relation(&copy, logQ10.data(), valleys.data(),
                                            static_cast<int16_t>(count), corr.data(), dev.data());
    ASSERT_NE(dev, filled(0));

    EXPECT_EQ(Tovra_ipcANR_TonalStabDet(&t, bins.data()), 0);
    for (int k = 0; k < kBins; ++k) {
        EXPECT_EQ(t.prevBinPower[k], bins[k]) << "bin " << k;
        EXPECT_EQ(t.prevDeviation[k], dev[k]) << "bin " << k;
        EXPECT_EQ(t.smoothedCorr[k], 0) << "bin " << k;
    }
    for (int i = 0; i < kHistory; ++i) EXPECT_EQ(t.tonalHistory[i], 0);
    EXPECT_EQ(t.tonalThr, kThrMin);
    EXPECT_EQ(t.tonalStableRun, 0);
    EXPECT_EQ(t.tonalHangover, 0);
    EXPECT_EQ(t.historyValid, 1);
}

// The same peaks every frame: rho^2 near 32767 on 63 of the 64 bins. The
// threshold rises from its lower bound by 3277 a frame while the smoothed sum
// grows as 1 - 0.9^n; the sum passes it on frame 11 (1343979 against
// 1343490), the run reaches 16 on frame 26, and the flag holds while the tone
// lasts. When the tone stops, the first silent frame still carries its shape
// in the two-frame sum, the decaying sum stays above the threshold for four
// more, and the 20-frame hangover of a long tone follows: 25 frames of 1.
// The history cannot hold the flag after that, as only the first two
// decaying frames voted.
TEST(TonalStabDet, StationaryPeaksRaiseAndHoldTheFlag) {
    const Bins tone = periodicPeaks();
    Tovra_ANR_TonalState t = initialTonal();
    std::array<int16_t, kBins> lastSmoothed{};
    constexpr int kFirstTonal = 26;
    for (int frame = 1; frame <= 200; ++frame) {
        const int32_t flag = Tovra_ipcANR_TonalStabDet(&t, tone.data());
        ASSERT_EQ(flag, frame >= kFirstTonal ? 1 : 0) << "frame " << frame;
        if (frame == kFirstTonal) {
            EXPECT_EQ(t.tonalStableRun, 16);
        }
        if (frame >= 2 && frame <= 30) {
            for (int k = 0; k < kBins - 1; ++k)
                EXPECT_GT(t.smoothedCorr[k], lastSmoothed[k]) << "frame " << frame << ", bin " << k;
        }
        EXPECT_EQ(t.smoothedCorr[kBins - 1], 0);
        std::copy(std::begin(t.smoothedCorr), std::end(t.smoothedCorr), lastSmoothed.begin());
    }
    EXPECT_EQ(t.tonalThr, kThrMin);
    EXPECT_EQ(t.tonalLongFlag, 1);

    Bins flat;
    flat.fill(300000);
    for (int frame = 1; frame <= 30; ++frame) {
        ASSERT_EQ(Tovra_ipcANR_TonalStabDet(&t, flat.data()), frame <= 25 ? 1 : 0)
            << "frame " << frame;
    }
    EXPECT_EQ(t.tonalLongFlag, 0);
}

// One segment of three bins: its smoothed rho^2 reaches 0.95 while the sum,
// about 98000, is far below the threshold. The peak alone makes the frame tonal.
TEST(TonalStabDet, PeakFlagAloneMakesTheFrameTonal) {
    const Bins bins = singleSegment();
    for (const int16_t preset : {int16_t{32767}, int16_t{0}}) {
        SCOPED_TRACE("smoothed preset " + std::to_string(preset));
        Tovra_ANR_TonalState t = initialTonal();
        EXPECT_EQ(Tovra_ipcANR_TonalStabDet(&t, bins.data()), 0);
        for (int k = 10; k <= 12; ++k) t.smoothedCorr[k] = preset;
        t.tonalStableRun = 15;
        const int32_t flag = Tovra_ipcANR_TonalStabDet(&t, bins.data());
        int32_t sum = 0;
        for (int16_t s : t.smoothedCorr) sum += s;
        EXPECT_LT(sum, t.tonalThr);
        if (preset != 0) {
            EXPECT_GE(t.smoothedCorr[11], 31131);
            EXPECT_EQ(flag, 1);
            EXPECT_EQ(t.tonalStableRun, 16);
        } else {
            EXPECT_EQ(flag, 0);
            EXPECT_EQ(t.tonalStableRun, 0);
        }
    }
}

// Shapes that change every frame: a few broad peaks at random places and
// random heights, over a random floor. They never keep their shape long
// enough to raise the flag.
TEST(TonalStabDet, ChangingShapesDoNotRaiseTheFlag) {
    const uint64_t seed = 0x5EED70E5ull;
    SCOPED_TRACE("seed " + std::to_string(seed));
    anr_test::Rng rng(seed);
    Tovra_ANR_TonalState t = initialTonal();
    for (int frame = 1; frame <= 1000; ++frame) {
        std::array<double, kBins> level{};
        for (double &l : level) l = 1.0 + 0.3 * rng.uniform();
        const int peaks = static_cast<int>(rng.range(2, 6));
        for (int i = 0; i < peaks; ++i) {
            const double centre = rng.uniform() * kBins, width = 1.5 + 4.0 * rng.uniform();
            const double height = 20.0 * rng.uniform();
            for (int k = 0; k < kBins; ++k)
                level[k] += height * std::exp(-0.5 * std::pow((k - centre) / width, 2));
        }
        Bins bins{};
        for (int k = 0; k < kBins; ++k) bins[k] = static_cast<int32_t>(100000.0 * level[k]);
        ASSERT_EQ(Tovra_ipcANR_TonalStabDet(&t, bins.data()), 0) << "frame " << frame;
    }
}

// ---- The whole detector against the model ------------------------------

// Scenes of random length: a tone (peaks over a floor, or one or two peaks
// on a slope) with a jitter of its own size, steady or drifting; random
// powers; silence; monotonic spectra; extreme values (saturating sums,
// negative inputs).
class SceneSource {
public:
    explicit SceneSource(uint64_t seed) : rng_(seed) {}

    Bins next() {
        if (left_ == 0) newScene();
        --left_;
        Bins b{};
        switch (kind_) {
            case Kind::Tone:
                for (int k = 0; k < kBins; ++k) {
                    const double jitter = 1.0 + jitter_ * (rng_.uniform() - 0.5);
                    b[k] = static_cast<int32_t>(base_[k] * jitter);
                    if (drifting_) base_[k] *= 1.0 + 0.05 * (rng_.uniform() - 0.5);
                }
                break;
            case Kind::Random:
                for (int32_t &v : b)
                    v = static_cast<int32_t>(rng_.range(0, (int64_t{1} << rng_.range(1, 30)) - 1));
                break;
            case Kind::Silence:
                break;
            case Kind::Monotonic:
                for (int k = 0; k < kBins; ++k) b[k] = 1000 * (rising_ ? k + 1 : kBins - k);
                break;
            case Kind::Extreme:
                for (int32_t &v : b) {
                    const int64_t pick = rng_.range(0, 2);
                    v = pick == 0   ? INT32_MAX - static_cast<int32_t>(rng_.range(0, 1000))
                        : pick == 1 ? static_cast<int32_t>(rng_.range(INT32_MIN, -1))
                                    : static_cast<int32_t>(rng_.range(0, INT32_MAX));
                }
                break;
        }
        return b;
    }

private:
    enum class Kind { Tone, Random, Silence, Monotonic, Extreme };

    void newScene() {
        const int64_t r = rng_.range(0, 15);
        kind_ = r < 10 ? Kind::Tone
                : r < 12 ? Kind::Random
                : r < 13 ? Kind::Silence
                : r < 14 ? Kind::Monotonic
                         : Kind::Extreme;
        left_ = static_cast<int>(kind_ == Kind::Tone ? rng_.range(5, 120) : rng_.range(1, 40));
        rising_ = rng_.range(0, 1) == 1;
        drifting_ = rng_.range(0, 3) == 0;
        jitter_ = 0.002 * std::exp(5.0 * rng_.uniform());  // 0.2 % .. 30 %
        const bool onSlope = rng_.range(0, 2) == 0;
        const int peaks = static_cast<int>(onSlope ? rng_.range(1, 2) : rng_.range(1, 12));
        for (int k = 0; k < kBins; ++k) {
            base_[k] = onSlope ? 1000.0 * (rising_ ? k + 1 : kBins - k)
                               : 1000.0 + 2000.0 * rng_.uniform();
        }
        for (int i = 0; i < peaks; ++i) {
            const double centre = rng_.uniform() * kBins, width = 0.7 + 3.0 * rng_.uniform();
            const double height = std::exp(12.0 * rng_.uniform()) * 1000.0;
            for (int k = 0; k < kBins; ++k)
                base_[k] += height * std::exp(-0.5 * std::pow((k - centre) / width, 2));
        }
    }

    anr_test::Rng rng_;
    Kind kind_ = Kind::Tone;
    int left_ = 0;
    bool rising_ = false;
    bool drifting_ = false;
    double jitter_ = 0.0;
    std::array<double, kBins> base_{};
};

TEST(TonalStabDet, MatchesModelFrameByFrame) {
    int tonalFrames = 0, longFrames = 0, peakOnlyFrames = 0, historyHeldFrames = 0;
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SceneSource source(seed * 0x9E3779B97F4A7C15ull);
        Tovra_ANR_TonalState t = initialTonal();
        RefTonal ref = refFrom(t);
        for (int frame = 1; frame <= 800; ++frame) {
            const Bins bins = source.next();
            const RefTonal before = ref;
            const int32_t got = Tovra_ipcANR_TonalStabDet(&t, bins.data());
            const int want = refFrame(ref, bins);
            ASSERT_EQ(got, want) << "frame " << frame;
            const std::string diff = differences(t, ref);
            ASSERT_TRUE(diff.empty()) << "frame " << frame << "\n" << diff;

            // Which paths the sequences reach.
            int64_t sum = 0;
            for (int16_t s : t.smoothedCorr) sum += s;
            tonalFrames += got;
            longFrames += t.tonalLongFlag;
            if (t.tonalStableRun > before.run && sum <= t.tonalThr) ++peakOnlyFrames;
            if (got == 1 && t.tonalStableRun < 16 && before.hangover == 0) ++historyHeldFrames;
        }
    }
    EXPECT_GT(tonalFrames, 1000);
    EXPECT_GT(longFrames, 500);
    EXPECT_GT(peakOnlyFrames, 0);
    EXPECT_GT(historyHeldFrames, 0);
}

}  // namespace
