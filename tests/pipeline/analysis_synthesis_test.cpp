// SPDX-License-Identifier: BSD-3-Clause
// The stages around the transform: window tables, high-pass filter, framing
// and analysis window, the block-scaled transform wrappers, the synthesis
// window and overlap-add.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine_instance.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

// The stage functions take the state itself.
struct Instance : anr_test::EngineInstance {
    Tovra_ANR_State *st;
    explicit Instance(uint8_t rateFlag, uint8_t hpf = 1)
        : EngineInstance(rateFlag, hpf), st(state()) {}
};

TEST(WindowTables, ValuesAndSymmetry) {
    const int16_t *w16 = tovra_ipcanr_fftWinCoef_16k;
    const int16_t *w8 = tovra_ipcanr_fftWinCoef_8k;
    const struct {
        int k;
        int16_t v;
    } quoted[] = {{0, 321}, {1, 642}, {2, 963}, {3, 1288}, {79, 23170}, {100, 27424},
                  {157, 32761}, {158, 32767}, {159, 32767}};
    for (const auto &q : quoted) EXPECT_EQ(w16[q.k], q.v) << "k " << q.k;
    for (int k = 160; k <= 318; ++k) EXPECT_EQ(w16[k], w16[318 - k]) << "k " << k;
    EXPECT_EQ(w16[319], 0);
    for (int k = 0; k < 160; ++k) EXPECT_EQ(w8[k], w16[2 * k + 1]) << "k " << k;
    EXPECT_EQ(w8[0], 642);
    EXPECT_EQ(w8[79], 32767);
    EXPECT_EQ(w8[159], 0);
    // Close to the sine they sample, capped at 32767.
    for (int k = 0; k < 320; ++k) {
        const double ideal = std::min(32767.0, 32768.0 * std::sin(M_PI * (k + 1) / 320.0));
        EXPECT_LE(std::fabs(w16[k] - ideal), 2.5) << "k " << k;
    }
}

// Analysis and synthesis windows applied once each, overlapped by half:
// the squared window sums to one within 0.02 %.
TEST(WindowTables, SquaredWindowOverlapsToUnity) {
    const struct {
        const int16_t *w;
        int len;
    } tables[] = {{tovra_ipcanr_fftWinCoef_8k, 160}, {tovra_ipcanr_fftWinCoef_16k, 320}};
    for (const auto &t : tables) {
        const int half = t.len / 2;
        for (int k = 0; k < half; ++k) {
            const double a = t.w[k] / 32768.0, b = t.w[k + half] / 32768.0;
            EXPECT_NEAR(a * a + b * b, 1.0, 2e-4) << "length " << t.len << " k " << k;
        }
    }
}

TEST(FilterTables, Coefficients) {
    const int16_t a8[] = {-4096, 7919, -3831}, b8[] = {1980, -3962, 1980};
    const int16_t a16[] = {-4096, 8055, -3962}, b16[] = {2014, -4028, 2014};
    EXPECT_EQ(std::memcmp(tovra_ipcanr_hpFilterCoefA_8k, a8, sizeof a8), 0);
    EXPECT_EQ(std::memcmp(tovra_ipcanr_hpFilterCoefB_8k, b8, sizeof b8), 0);
    EXPECT_EQ(std::memcmp(tovra_ipcanr_hpFilterCoefA_16k, a16, sizeof a16), 0);
    EXPECT_EQ(std::memcmp(tovra_ipcanr_hpFilterCoefB_16k, b16, sizeof b16), 0);
}

TEST(CalcWin, ProductsAndZeroFill) {
    const int16_t samples[4] = {-32768, -32768, 32767, 1};
    const int16_t window[4] = {32767, -32768, 32767, 1};
    std::array<int32_t, 12> out;
    out.fill(-99);
    Tovra_ipcANR_CalcWin(samples, window, 4, 10, out.data());
    // 2 * -32768 * 32767 is exact in 32 bits; only -32768 * -32768 saturates.
    const int32_t expected[12] = {-2147418112, 0, INT32_MAX, 0, 2147352578, 0, 2, 0, 0, 0, -99, -99};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], expected[i]) << "element " << i;
}

// The pre-processed frame of each call is kept in analysisHistory, which
// shows the filter's output directly.
TEST(HighPassFilter, ConstantInputSettles) {
    struct Case {
        uint8_t rateFlag;
        int16_t level;
        double expectedRatio;  // settled output / input
    };
    const Case cases[] = {{1, 10000, 0.0}, {1, -20000, 0.0}, {0, 10000, -0.5}, {0, -12000, -0.5}};
    for (const Case &c : cases) {
        Instance inst(c.rateFlag);
        const int32_t n = inst.st->frameLen;
        std::vector<int16_t> frame(n, c.level);
        std::array<int32_t, 2 * TOVRA_ANR_MAX_FFT> tb;
        for (int f = 0; f < 300; ++f) Tovra_ipcANR_PreProcess(inst.st, frame.data(), tb.data());
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_NEAR(inst.st->analysisHistory[i], c.level * c.expectedRatio, 1.0)
                << "rate " << int(c.rateFlag) << " level " << c.level << " i " << i;
        }
    }
}

// A fixed filter response, step by step, so that any change to the rounding,
// the doubling or the histories shows: a unit step of 1000 at 16 kHz.
TEST(HighPassFilter, StepResponseAndHistories) {
    Instance inst(1);
    std::vector<int16_t> frame(160, 1000);
    std::array<int32_t, 2 * TOVRA_ANR_MAX_FFT> tb;
    Tovra_ipcANR_PreProcess(inst.st, frame.data(), tb.data());
    const int16_t *y = inst.st->analysisHistory;
    // First output: round(2 * 2014 * 1000 / 4096) = 983.
    EXPECT_EQ(y[0], 983);
    EXPECT_GT(y[0], y[10]);
    EXPECT_GT(y[10], y[100]);
    EXPECT_EQ(inst.st->hpfInHist[0], 1000);
    EXPECT_EQ(inst.st->hpfInHist[1], 1000);
    // The output is the newest accumulator doubled and rounded to 16 bits.
    EXPECT_EQ(y[159], static_cast<int16_t>((2 * int64_t{inst.st->hpfOutHist[0]} + 32768) >> 16));

    // Turned off, the input passes unchanged and the histories stay.
    const int32_t h0 = inst.st->hpfOutHist[0], h1 = inst.st->hpfOutHist[1];
    inst.st->hpfEnable = 0;
    std::vector<int16_t> other(160, -321);
    Tovra_ipcANR_PreProcess(inst.st, other.data(), tb.data());
    for (int i = 0; i < 160; ++i) EXPECT_EQ(inst.st->analysisHistory[i], -321);
    EXPECT_EQ(inst.st->hpfOutHist[0], h0);
    EXPECT_EQ(inst.st->hpfOutHist[1], h1);
    EXPECT_EQ(inst.st->hpfInHist[0], 1000);
}

// A full-scale square wave drives the doubled accumulator into saturation;
// the output clamps rather than wraps.
TEST(HighPassFilter, SaturatesAtFullScale) {
    Instance inst(0);
    std::vector<int16_t> frame(80);
    std::array<int32_t, 2 * TOVRA_ANR_MAX_FFT> tb;
    int16_t lo = 0, hi = 0;
    for (int f = 0; f < 20; ++f) {
        for (int i = 0; i < 80; ++i) frame[i] = (i / 4) % 2 ? INT16_MIN : INT16_MAX;
        Tovra_ipcANR_PreProcess(inst.st, frame.data(), tb.data());
        for (int i = 0; i < 80; ++i) {
            lo = std::min(lo, inst.st->analysisHistory[i]);
            hi = std::max(hi, inst.st->analysisHistory[i]);
        }
    }
    EXPECT_EQ(hi, INT16_MAX);
    EXPECT_EQ(lo, INT16_MIN);
}

TEST(PreProcess, FramesWithThePreviousFrameAndWindows) {
    for (const uint8_t rate : {0, 1}) {
        Instance inst(rate, 0);
        const int32_t n = inst.st->frameLen, fftLen = inst.st->fftLen;
        std::vector<int16_t> f1(n), f2(n);
        for (int32_t i = 0; i < n; ++i) {
            f1[i] = static_cast<int16_t>(i * 97 - 5000);
            f2[i] = static_cast<int16_t>(-i * 131 + 7000);
        }
        f2[3] = INT16_MIN;
        std::vector<int32_t> tb(2 * fftLen);
        Tovra_ipcANR_PreProcess(inst.st, f1.data(), tb.data());
        std::fill(tb.begin(), tb.end(), 0x7777);  // the buffer is dirty before each call
        Tovra_ipcANR_PreProcess(inst.st, f2.data(), tb.data());
        const int16_t *w = inst.st->fftWindow;
        for (int32_t k = 0; k < 2 * n; ++k) {
            const int16_t s = k < n ? f1[k] : f2[k - n];
            ASSERT_EQ(tb[2 * k], 2 * s * w[k]) << "rate " << int(rate) << " k " << k;
            ASSERT_EQ(tb[2 * k + 1], 0);
        }
        for (int32_t i = 4 * n; i < 2 * fftLen; ++i) ASSERT_EQ(tb[i], 0) << "element " << i;
    }
}

// The filter, framing and window written out the direct way: a 64-bit
// accumulator per sample, the doubled and rounded output with both 32-bit
// clamps, the frame buffer of both halves, then the window products.
struct ReferencePreProcess {
    int32_t x1, x2, y1, y2;
    std::vector<int16_t> history;

    explicit ReferencePreProcess(const Tovra_ANR_State *st)
        : x1(st->hpfInHist[0]), x2(st->hpfInHist[1]), y1(st->hpfOutHist[0]), y2(st->hpfOutHist[1]),
          history(st->analysisHistory, st->analysisHistory + st->frameLen) {}

    std::vector<int32_t> run(const Tovra_ANR_State *st, const int16_t *in) {
        const int32_t n = st->frameLen;
        std::vector<int16_t> frame(history);
        for (int32_t i = 0; i < n; ++i) {
            int16_t out = in[i];
            if (st->hpfEnable == 1) {
                const int64_t acc = int64_t{st->hpfCoefA[1]} * y1 + int64_t{st->hpfCoefA[2]} * y2 +
                                    (int64_t{st->hpfCoefB[0]} * in[i] + int64_t{st->hpfCoefB[1]} * x1 +
                                     int64_t{st->hpfCoefB[2]} * x2) * 65536;
                const auto y0 = static_cast<int32_t>(static_cast<uint32_t>((acc + 2048) >> 12));
                const int64_t doubled = std::clamp<int64_t>(2 * int64_t{y0}, INT32_MIN, INT32_MAX);
                out = static_cast<int16_t>(std::clamp<int64_t>(doubled + 32768, INT32_MIN, INT32_MAX) >> 16);
                x2 = x1;
                x1 = in[i];
                y2 = y1;
                y1 = y0;
            }
            frame.push_back(out);
        }
        history.assign(frame.begin() + n, frame.end());
        std::vector<int32_t> tb(2 * static_cast<size_t>(st->fftLen), 0);
        for (int32_t k = 0; k < st->winLen; ++k)
            tb[2 * k] = static_cast<int32_t>(
                std::clamp<int64_t>(2 * int64_t{frame[k]} * st->fftWindow[k], INT32_MIN, INT32_MAX));
        return tb;
    }
};

// Pre-processing against the direct way, on full-scale, random and quiet
// frames, at the engine's frame lengths and at short odd ones that end the
// filter and the window in their tails: the frame written, the pre-processed
// history and the filter memories.
TEST(PreProcess, MatchesTheDirectFormFilterAndWindow) {
    const uint64_t seed = 0x9E1;
    anr_test::Rng rng(seed);
    for (const uint8_t rate : {0, 1})
        for (const uint8_t hpf : {0, 1})
            for (const int32_t len : {0, 1, 2, 3, 7, 9, 17}) {
                Instance inst(rate, hpf);
                Tovra_ANR_State *st = inst.st;
                if (len > 0) {
                    st->frameLen = len;
                    st->winLen = 2 * len;
                }
                const int32_t n = st->frameLen;
                ReferencePreProcess ref(st);
                std::vector<int16_t> frame(n);
                std::vector<int32_t> tb(2 * static_cast<size_t>(st->fftLen));
                for (int f = 0; f < 40; ++f) {
                    for (int32_t i = 0; i < n; ++i) {
                        switch (f % 4) {
                            case 0: frame[i] = static_cast<int16_t>(rng.next32()); break;
                            case 1: frame[i] = (i / 3) % 2 ? INT16_MAX : INT16_MIN; break;
                            case 2: frame[i] = static_cast<int16_t>(rng.range(-300, 300)); break;
                            default: frame[i] = INT16_MIN; break;
                        }
                    }
                    std::fill(tb.begin(), tb.end(), 0x7777);
                    Tovra_ipcANR_PreProcess(st, frame.data(), tb.data());
                    const std::vector<int32_t> want = ref.run(st, frame.data());
                    SCOPED_TRACE(testing::Message() << "rate " << int(rate) << " hpf " << int(hpf)
                                                    << " frame length " << n << " frame " << f
                                                    << " seed " << seed);
                    ASSERT_EQ(tb, want);
                    ASSERT_EQ(std::vector<int16_t>(st->analysisHistory, st->analysisHistory + n),
                              ref.history);
                    if (hpf) {
                        ASSERT_EQ(st->hpfInHist[0], ref.x1);
                        ASSERT_EQ(st->hpfInHist[1], ref.x2);
                        ASSERT_EQ(st->hpfOutHist[0], ref.y1);
                        ASSERT_EQ(st->hpfOutHist[1], ref.y2);
                    }
                }
            }
}

// Feedback taps that are not the engine's own table (the filter then takes
// them from the state rather than as constants): a copy of each table, which
// must filter exactly like the table itself, the other rate's taps, and an
// unstable pair whose accumulator wraps modulo 2^32 within a few frames.
TEST(HighPassFilter, TapsOutsideTheTablesFollowTheDirectForm) {
    const uint64_t seed = 0x7A95;
    anr_test::Rng rng(seed);
    struct TapCase {
        const char *name;
        std::array<int16_t, 3> a;
    };
    const TapCase cases[] = {
        {"8 kHz taps", {-4096, 7919, -3831}},
        {"16 kHz taps", {-4096, 8055, -3962}},
        {"unstable", {-4096, 32767, -32768}},
        {"alternating", {-4096, -32768, 32767}},
    };
    for (const uint8_t rate : {0, 1})
        for (const TapCase &c : cases)
            for (const int32_t len : {0, 5, 6}) {
                Instance inst(rate, 1);
                Tovra_ANR_State *st = inst.st;
                st->hpfCoefA = c.a.data();
                if (len > 0) {
                    st->frameLen = len;
                    st->winLen = 2 * len;
                }
                const int32_t n = st->frameLen;
                ReferencePreProcess ref(st);
                std::vector<int16_t> frame(n);
                std::vector<int32_t> tb(2 * static_cast<size_t>(st->fftLen));
                for (int f = 0; f < 12; ++f) {
                    for (int32_t i = 0; i < n; ++i)
                        frame[i] = f % 3 == 2 ? INT16_MIN : static_cast<int16_t>(rng.next32());
                    Tovra_ipcANR_PreProcess(st, frame.data(), tb.data());
                    const std::vector<int32_t> want = ref.run(st, frame.data());
                    SCOPED_TRACE(testing::Message() << "rate " << int(rate) << " " << c.name
                                                    << " frame length " << n << " frame " << f
                                                    << " seed " << seed);
                    ASSERT_EQ(tb, want);
                    ASSERT_EQ(st->hpfOutHist[0], ref.y1);
                    ASSERT_EQ(st->hpfOutHist[1], ref.y2);
                }
            }
}

TEST(ForwardWrapper, ZeroFrame) {
    for (const uint8_t rate : {0, 1}) {
        Instance inst(rate);
        const int16_t n = static_cast<int16_t>(inst.st->fftLen);
        alignas(32) static int32_t in[1024], out[1024];
        std::fill(in, in + 2 * n, 0);
        int16_t scale = 0;
        EXPECT_EQ(Tovra_ipcANR_FFT(n, in, out, inst.st->fftSpec, &scale), 16);
        EXPECT_EQ(scale, rate ? 7 : 8);
        for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(in[i], 0);
        for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(out[i], 0);
    }
}

// The peak real part ends with exactly `order` bits of headroom; the other
// values scale by the same power of two.
TEST(ForwardWrapper, ScalesToOrderBitsOfHeadroom) {
    struct Case {
        int32_t peak;
        int32_t shift;  // for order 9
    };
    const Case cases[] = {{1, 21}, {1000, 12}, {1 << 21, 0}, {-(1 << 21), 0},
                          {(1 << 22) + 5, -1}, {INT32_MIN, -9}, {INT32_MAX, -9}};
    Instance inst(1);
    for (const Case &c : cases) {
        alignas(32) static int32_t in[1024], out[1024];
        std::fill(in, in + 1024, 0);
        in[0] = c.peak;
        in[10] = c.peak / 2;  // a smaller real part scales with it
        in[11] = 77;  // imaginary parts are neither examined nor changed
        int16_t scale = 0;
        const int32_t e = Tovra_ipcANR_FFT(512, in, out, inst.st->fftSpec, &scale);
        EXPECT_EQ(scale, c.shift + 16) << "peak " << c.peak;
        EXPECT_EQ(e, c.shift + 16 + 9) << "peak " << c.peak;
        const int64_t scaledPeak = c.shift >= 0 ? int64_t{c.peak} << c.shift : c.peak >> -c.shift;
        EXPECT_EQ(in[0], scaledPeak);
        const int32_t half = c.peak / 2;
        EXPECT_EQ(in[10], c.shift >= 0 ? half * (1 << c.shift) : half >> -c.shift);
        EXPECT_EQ(in[11], 77);
    }
}

TEST(InverseWrapper, ScalesAllPartsAndReportsShiftMinusOrder) {
    Instance inst(0);
    alignas(32) static int32_t in[512], out[512];
    std::fill(in, in + 512, 0);
    EXPECT_EQ(Tovra_ipcANR_IFFT(256, in, out, inst.st->fftSpec), -8 - 8);
    in[5] = -1000;  // an imaginary part sets the peak
    in[8] = 1;
    // norm(1000) = 21, so shift 13 and the result 13 - 8.
    EXPECT_EQ(Tovra_ipcANR_IFFT(256, in, out, inst.st->fftSpec), 5);
    EXPECT_EQ(in[5], -1000 * 8192);
    EXPECT_EQ(in[8], 8192);
}

// Forward then inverse through both wrappers, de-normalised with the two
// exponents, gives the windowed frame back.
TEST(Wrappers, RoundTripThroughBothExponents) {
    anr_test::Rng rng(77);
    for (const uint8_t rate : {0, 1}) {
        Instance inst(rate, 0);
        const int32_t n = inst.st->frameLen, fftLen = inst.st->fftLen;
        std::vector<int16_t> frame(n);
        alignas(32) static int32_t tb[1024], sp[1024];
        int32_t maxErr = 0;
        for (int f = 0; f < 20; ++f) {
            for (auto &s : frame) s = static_cast<int16_t>(rng.range(-20000, 20000) >> (f % 8));
            Tovra_ipcANR_PreProcess(inst.st, frame.data(), tb);
            std::vector<int32_t> windowed(tb, tb + 2 * fftLen);
            int16_t scale;
            const int32_t fe = Tovra_ipcANR_FFT(static_cast<int16_t>(fftLen), tb, sp,
                                                inst.st->fftSpec, &scale);
            const int32_t ie = Tovra_ipcANR_IFFT(static_cast<int16_t>(fftLen), sp, tb,
                                                 inst.st->fftSpec);
            const int32_t e = fe + ie;
            for (int32_t k = 0; k < 2 * n; ++k) {
                const int32_t back = e >= 0 ? tb[2 * k] >> e : tb[2 * k] << -e;
                const int32_t want = windowed[2 * k] >> 16;
                maxErr = std::max(maxErr, std::abs(back - want));
            }
        }
        EXPECT_LE(maxErr, 1) << "rate " << int(rate);
    }
}

TEST(WindowPost, TruncatingProduct) {
    const int16_t in[4] = {32767, -32768, -1, 100};
    const int16_t w[4] = {32767, 32767, 16384, 0};
    int16_t out[4];
    Tovra_ipcANR_WindowPost(in, w, 4, out);
    EXPECT_EQ(out[0], 32766);
    EXPECT_EQ(out[1], -32767);
    EXPECT_EQ(out[2], -1);  // floor(-0.5)
    EXPECT_EQ(out[3], 0);
}

TEST(FrameOverLap, AddsSaturatingAndKeepsTheSecondHalf) {
    int16_t overlap[4] = {1, 32767, -32768, 0};
    const int16_t frame[8] = {5, 1, -1, -7, 10, 20, 30, 40};
    int16_t out[4];
    Tovra_ipcANR_FrameOverLap(overlap, frame, 4, 4, out);
    const int16_t wantOut[4] = {6, 32767, -32768, -7};
    const int16_t wantOverlap[4] = {10, 20, 30, 40};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(out[k], wantOut[k]) << k;
        EXPECT_EQ(overlap[k], wantOverlap[k]) << k;
    }
}

}  // namespace
