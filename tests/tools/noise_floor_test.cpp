// SPDX-License-Identifier: BSD-3-Clause
// Tests of anr-denoise's noise-floor meter, which keeps a histogram rather
// than every frame: its figures against the exact mean over the quietest
// tenth of the frames, sorted, on frames fed with the engine's one-frame lag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "noise_floor.h"
#include "test_support.h"

namespace anr_tool_test {
namespace {

struct Exact {
    double in, out;
    size_t frames;
};

double dbfs(double meanSq) {
    const double p = meanSq / (32768.0 * 32768.0);
    return p > 0.0 ? std::max(10.0 * std::log10(p), -120.0) : -120.0;
}

// The quietest tenth of frames [skip, end) by input power, sorted.
Exact exactFloor(const std::vector<double>& in, const std::vector<double>& out, size_t skip) {
    std::vector<size_t> order(in.size() - skip);
    std::iota(order.begin(), order.end(), skip);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return in[a] < in[b]; });
    const size_t k = std::max<size_t>(1, order.size() / 10);
    double i = 0.0, o = 0.0;
    for (size_t n = 0; n < k; ++n) {
        i += in[order[n]];
        o += out[order[n]];
    }
    return {dbfs(i / k), dbfs(o / k), k};
}

double meanSquare(const std::vector<int16_t>& f) {
    double s = 0.0;
    for (const int16_t v : f) s += static_cast<double>(v) * v;
    return s / static_cast<double>(f.size());
}

TEST(NoiseFloorMeterTest, MatchesTheExactQuietestTenth) {
    struct Case {
        const char* name;
        double quietDb, loudDb;  // levels of the input frames
        bool silent;
    };
    for (const Case c : {Case{"noise and speech", -60.0, -10.0, false},
                         Case{"a narrow range", -40.0, -39.0, false},
                         Case{"digital silence", 0.0, 0.0, true}}) {
        SCOPED_TRACE(c.name);
        anr_test::Rng rng(7);
        anr_tool::NoiseFloorMeter meter(150);
        std::vector<double> in, out;
        std::vector<int16_t> frame(160), previousOut(160);
        const size_t frames = 12345;
        for (size_t n = 0; n <= frames; ++n) {
            // Input frame n, then the output of frame n - 1 as the engine gives it.
            const double level = c.quietDb + (c.loudDb - c.quietDb) * rng.uniform();
            const double gain = std::pow(10.0, -30.0 * rng.uniform() / 20.0);
            const double amplitude = c.silent ? 0.0 : 32768.0 * std::pow(10.0, level / 20.0);
            for (int16_t& v : frame) v = anr_test::toPcm(amplitude * rng.gauss());
            if (n < frames) {
                meter.addInputFrame(frame.data(), frame.size());
                in.push_back(meanSquare(frame));
            }
            if (n > 0) {
                meter.addOutputFrame(previousOut.data(), previousOut.size());
                out.push_back(meanSquare(previousOut));
            }
            for (size_t i = 0; i < frame.size(); ++i) previousOut[i] = anr_test::toPcm(frame[i] * gain);
        }
        ASSERT_EQ(meter.frames(), frames);
        const std::pair<anr_tool::NoiseFloorMeter::Floor, Exact> pairs[] = {
            {meter.measure(), exactFloor(in, out, 0)}, {meter.measureSettled(), exactFloor(in, out, 150)}};
        for (const auto& [got, want] : pairs) {
            EXPECT_EQ(got.frames, want.frames);
            EXPECT_NEAR(got.inputDbfs, want.in, 0.01);
            EXPECT_NEAR(got.outputDbfs, want.out, 0.05);
        }
    }
}

TEST(NoiseFloorMeterTest, NoFramesReadAsSilence) {
    const anr_tool::NoiseFloorMeter meter;
    EXPECT_EQ(meter.frames(), 0u);
    EXPECT_EQ(meter.measure().frames, 0u);
    EXPECT_EQ(meter.measure().inputDbfs, -120.0);
}

}  // namespace
}  // namespace anr_tool_test
