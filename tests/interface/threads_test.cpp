// SPDX-License-Identifier: BSD-3-Clause
// Instances on several threads at once: distinct instances share nothing
// writable, so each thread's output must equal the serial run of its input,
// sample for sample. Eight engine instances (four at 8 kHz, four at 16 kHz)
// are released together by a latch and run their whole signal side by side;
// plug-in instances are created, run and destroyed on several threads at
// once, so that their allocations and set-up overlap too. Under
// ThreadSanitizer every shared write the engine makes shows as a report.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_instance.h"
#include "test_support.h"
#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_plugin.h"

#if defined(__SANITIZE_THREAD__)
#define ANR_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ANR_UNDER_TSAN 1
#endif
#endif

namespace {

// ThreadSanitizer slows the engine down many times over; fewer frames still
// overlap every stage of every thread with every other.
#ifdef ANR_UNDER_TSAN
constexpr size_t kFrames = 2000;
#else
constexpr size_t kFrames = 20000;
#endif

constexpr int kThreads = 8;

size_t frameLenOf(uint8_t rateFlag) { return rateFlag == 0 ? 80 : 160; }

// Speech-like bursts over a seeded noise floor with a slow level change, so
// the detectors, the noise tracking and the gains all move during the run.
std::vector<int16_t> signalFor(uint8_t rateFlag, size_t frames, uint64_t seed) {
    const size_t n = frames * frameLenOf(rateFlag);
    anr_test::Rng rng(seed);
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t frame = i / frameLenOf(rateFlag);
        const bool burst = (frame / 60) % 3 == 0;
        const double tone = burst ? 5000.0 * ((i / (23 + seed % 17)) % 2 ? 1.0 : -1.0) : 0.0;
        const double floorLevel = 300.0 + 900.0 * static_cast<double>((frame / 500) % 4);
        v[i] = anr_test::toPcm(tone + floorLevel * rng.gauss());
    }
    return v;
}

uint8_t rateFlagOf(int thread) { return thread < kThreads / 2 ? 0 : 1; }

// Index of the first sample where a and b differ, or -1.
long firstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

TEST(ThreadedInstances, EightEnginesAtOnceMatchTheirSerialRuns) {
    std::vector<std::vector<int16_t>> inputs(kThreads);
    std::vector<std::vector<int16_t>> serial(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        inputs[t] = signalFor(rateFlagOf(t), kFrames, 1000 + static_cast<uint64_t>(t));
        anr_test::EngineInstance engine(anr_test::paramsFor(rateFlagOf(t)));
        serial[t] = engine.run(inputs[t]);
    }

    // Instances are made on the main thread and run on their own thread;
    // failures are collected and reported here, after the join.
    std::vector<std::unique_ptr<anr_test::EngineInstance>> engines;
    for (int t = 0; t < kThreads; ++t)
        engines.push_back(std::make_unique<anr_test::EngineInstance>(anr_test::paramsFor(rateFlagOf(t))));
    std::vector<std::vector<int16_t>> outputs(kThreads);
    std::vector<int32_t> firstError(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::vector<int16_t>& in = inputs[t];
            std::vector<int16_t> out(in.size());
            const size_t n = frameLenOf(rateFlagOf(t));
            start.arrive_and_wait();
            for (size_t i = 0; i + n <= in.size(); i += n) {
                const int32_t rc = Tovra_ipcANR_Apply(engines[t]->handle, &in[i], &out[i]);
                if (rc != 0 && firstError[t] == 0) firstError[t] = rc;
            }
            outputs[t] = std::move(out);
        });
    }
    for (std::thread& th : threads) th.join();

    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t) + " at " + (rateFlagOf(t) == 0 ? "8" : "16") + " kHz");
        EXPECT_EQ(firstError[t], 0);
        EXPECT_EQ(firstDifference(outputs[t], serial[t]), -1);
    }
}

// The plug-in wrapper through its descriptor, as a host uses it.
struct PluginRun {
    int32_t initRc = 0;
    int32_t processRc = 0;
    int32_t deinitRc = 0;
    std::vector<int16_t> out;
};

// Creates an instance, runs `in` through it in buffers of `framesPerBuffer`
// frames (in place, as hosts often do), and destroys it.
PluginRun runPlugin(int32_t sampleRate, uint32_t mode, const std::vector<int16_t>& in, size_t framesPerBuffer) {
    PluginRun r;
    AnrUserParams user{};
    AnrConfig config{};
    config.mode = mode;
    config.userParams = &user;
    void* handle = nullptr;
    r.initRc = g_Audio_ANR_WorkHandle.init(&handle, sampleRate, &config);
    if (r.initRc != 0) return r;
    r.out = in;
    const size_t bufferLen = framesPerBuffer * (sampleRate == 8000 ? 80 : 160);
    for (size_t i = 0; i + bufferLen <= r.out.size() && r.processRc == 0; i += bufferLen) {
        AudioFrame frame{};
        frame.data = &r.out[i];
        frame.byteLength = static_cast<uint32_t>(bufferLen * sizeof(int16_t));
        r.processRc = g_Audio_ANR_WorkHandle.process(handle, &frame, &frame);
    }
    r.deinitRc = g_Audio_ANR_WorkHandle.deinit(handle);
    return r;
}

TEST(ThreadedInstances, PluginInstancesMadeRunAndDestroyedAtOnce) {
    constexpr int kRounds = 3;  // each thread makes, runs and destroys this many instances
    constexpr size_t kPluginFrames = kFrames / 20;
    struct Job {
        int32_t rate;
        uint32_t mode;
        std::vector<int16_t> in;
        PluginRun serial;
    };
    std::vector<Job> jobs;
    for (int t = 0; t < kThreads; ++t) {
        Job j;
        j.rate = rateFlagOf(t) == 0 ? 8000 : 16000;
        j.mode = static_cast<uint32_t>(t % 3);  // the defaults and both presets
        j.in = signalFor(rateFlagOf(t), kPluginFrames, 2000 + static_cast<uint64_t>(t));
        j.serial = runPlugin(j.rate, j.mode, j.in, 4);
        ASSERT_EQ(j.serial.initRc, 0);
        ASSERT_EQ(j.serial.processRc, 0);
        jobs.push_back(std::move(j));
    }

    std::vector<std::vector<PluginRun>> runs(kThreads, std::vector<PluginRun>(kRounds));
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round)
                runs[t][round] = runPlugin(jobs[t].rate, jobs[t].mode, jobs[t].in, 4);
        });
    }
    for (std::thread& th : threads) th.join();

    for (int t = 0; t < kThreads; ++t) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE("thread " + std::to_string(t) + ", round " + std::to_string(round));
            const PluginRun& r = runs[t][round];
            EXPECT_EQ(r.initRc, 0);
            EXPECT_EQ(r.processRc, 0);
            EXPECT_EQ(r.deinitRc, 0);
            EXPECT_EQ(firstDifference(r.out, jobs[t].serial.out), -1);
        }
    }
}

}  // namespace
