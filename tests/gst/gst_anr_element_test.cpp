// SPDX-License-Identifier: BSD-3-Clause
// Tests of the GStreamer element "anr" through GstHarness: the element runs on
// the test's own thread, fed buffers of chosen sizes and timestamps, and its
// output is compared sample for sample with the engine run directly the way
// anr-denoise runs it (the delay compensated, the tail pushed out).
#include <gst/audio/audio.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "tovra_anr/tovra_anr.h"
#include "wav_reader.h"

#ifndef ANR_GST_PLUGIN_FILE
#error "ANR_GST_PLUGIN_FILE must name libgstanr.so"
#endif

namespace {

constexpr GstClockTime kMs = GST_MSECOND;

// The engine alone: frames of the input (the last one padded with zeros),
// one frame of zeros more, the first output dropped, cut to the input's
// length. `change` replaces the parameters before frame `changeAt`.
std::vector<int16_t> reference(const std::vector<int16_t>& in, int rate,
                               const Tovra_ANR_Params& params = g_stTovra_ANR_Params,
                               size_t changeAt = SIZE_MAX,
                               const Tovra_ANR_Params* change = nullptr) {
    Tovra_ANR_Params p = params;
    // The rate flag follows the rate argument whatever the caller's parameters hold, so the same
    // defaults serve both rates. `change` gets no such adjustment and is passed on as it stands.
    p.rateFlag = rate == 16000 ? 1 : 0;
    // The engine is set up in memory supplied here, so this vector has to stay alive and unresized
    // until the last Apply.
    std::vector<unsigned char> memory(TOVRA_ANR_MEMORY_SIZE);
    void* handle = nullptr;
    // The ASSERT_ macros return without a value and cannot be used in a function that returns one,
    // so the helpers here check with EXPECT_.
    EXPECT_EQ(Tovra_ipcANR_Init(&handle, memory.data(), TOVRA_ANR_MEMORY_SIZE, &p), 0);
    const size_t len = static_cast<size_t>(rate / 100);
    // Rounds up to whole frames and adds one. 81 samples at 8 kHz (len 80) give 2 + 1 = 3 frames;
    // an empty input gives 1, whose output is dropped.
    const size_t frames = (in.size() + len - 1) / len + 1;
    std::vector<int16_t> out;
    std::vector<int16_t> frame(len), result(len);
    for (size_t f = 0; f < frames; ++f) {
        std::fill(frame.begin(), frame.end(), 0);
        for (size_t i = 0; i < len && f * len + i < in.size(); ++i) frame[i] = in[f * len + i];
        // The engine answers one frame late, so a change before frame f first shows in the output
        // samples from (f - 1) * len on.
        if (change && f == changeAt) {
            EXPECT_EQ(Tovra_ipcANR_SetParams(handle, change), 0);
        }
        EXPECT_EQ(Tovra_ipcANR_Apply(handle, frame.data(), result.data()), 0);
        if (f > 0) out.insert(out.end(), result.begin(), result.end());
    }
    // `out` holds (frames - 1) * len samples, which is at least in.size(), so this only cuts
    // padding off: 160 down to 81 in the example above.
    out.resize(in.size());
    return out;
}

// Starts at the channel's own offset and steps by the channel count: with 3 channels, channel 1 is
// made of the samples at 1, 4, 7 and so on.
std::vector<int16_t> channelOf(const std::vector<int16_t>& interleaved, int channels, int c) {
    std::vector<int16_t> out;
    for (size_t i = static_cast<size_t>(c); i < interleaved.size(); i += static_cast<size_t>(channels)) {
        out.push_back(interleaved[i]);
    }
    return out;
}

const std::vector<int16_t>& sample16k() {
    // The static is filled on the first call and lives until the program ends, so tests may keep
    // the returned reference and iterators into it.
    static const std::vector<int16_t> s = [] {
        const auto wav =
            anr_test::readWavPcm16(anr_test::sourceDir() + "/samples/speech_in_noise_16k.wav");
        EXPECT_TRUE(wav.ok()) << wav.error;
        // Tests cut slices at fixed offsets such as 41111 here, or 20000 in the 8 kHz half (40000
        // here), so a shorter recording would put those iterators past the end.
        EXPECT_GT(wav.samples.size(), 80000u);
        return wav.samples;
    }();
    return s;
}

// Every second sample of the shipped one: speech in noise at 8 kHz (aliased,
// which does not matter for a comparison of two runs).
const std::vector<int16_t>& sample8k() {
    static const std::vector<int16_t> s = [] {
        std::vector<int16_t> out;
        const auto& in = sample16k();
        for (size_t i = 0; i < in.size(); i += 2) out.push_back(in[i]);
        return out;
    }();
    return s;
}

// Expects 8000 or 16000; anything other than 16000 gets the 8 kHz samples.
const std::vector<int16_t>& sampleAt(int rate) { return rate == 16000 ? sample16k() : sample8k(); }

// What is remembered of one output buffer once its samples are copied out and the buffer is
// released. The tests check the timeline from a list of these.
struct OutBuffer {
    GstClockTime pts;
    GstClockTime duration;
    size_t samples;  // per channel
    bool discont;
};

// The element between the harness's pads, with caps for a rate and channel
// count; pushes input with timestamps counted from `start` and collects
// what comes out. The first buffer is flagged DISCONT, as a source's first
// buffer is.
class AnrHarness {
public:
    // channels_ has to be set before setCaps, which writes it into the caps, and setCaps is also
    // what gives rate_ its first value. The element is looked up by name, so the plugin must be
    // loaded by then.
    AnrHarness(int rate, int channels = 1) : channels_(channels) {
        h_ = gst_harness_new("anr");
        setCaps(rate);
    }

    void setCaps(int rate) {
        // push computes timestamps with this rate. The start and the sample count are left alone,
        // so after a change of rate in mid-stream call restartTimeline before pushing again.
        rate_ = rate;
        // GStreamer wants a channel mask in raw audio caps with more than two channels; a mask of
        // zero declares channels without speaker positions.
        const std::string caps = "audio/x-raw, format=S16LE, layout=interleaved, rate=" +
                                 std::to_string(rate) + ", channels=" + std::to_string(channels_) +
                                 (channels_ > 2 ? ", channel-mask=(bitmask)0" : "");  // unpositioned
        gst_harness_set_src_caps_str(h_, caps.c_str());
    }
    ~AnrHarness() { gst_harness_teardown(h_); }
    // The object owns the harness and tears it down once; a copy would tear down the same harness
    // again.
    AnrHarness(const AnrHarness&) = delete;
    AnrHarness& operator=(const AnrHarness&) = delete;

    // A borrowed pointer: no reference is added, so callers must not release it or use it after
    // the harness is gone.
    GstElement* element() const { return h_->element; }
    GstHarness* harness() const { return h_; }

    // Pushes interleaved samples in buffers of `chunk` samples per channel;
    // `discontFirst` flags the first of them DISCONT. `offset`, given the
    // buffer's index in this call, moves its timestamp off the sample count.
    GstFlowReturn push(const std::vector<int16_t>& in, size_t chunk, bool discontFirst = false,
                       const std::function<GstClockTimeDiff(size_t)>& offset = {}) {
        const size_t perChannel = in.size() / static_cast<size_t>(channels_);
        for (size_t pos = 0; pos < perChannel; pos += chunk) {
            const size_t n = std::min(chunk, perChannel - pos);
            GstBuffer* buf = gst_buffer_new_memdup(in.data() + pos * channels_,
                                                   n * channels_ * sizeof(int16_t));
            const GstClockTime t0 = start_ + gst_util_uint64_scale_int(sent_, GST_SECOND, rate_);
            const GstClockTime t1 = start_ + gst_util_uint64_scale_int(sent_ + n, GST_SECOND, rate_);
            GST_BUFFER_PTS(buf) = offset ? static_cast<GstClockTime>(
                                               static_cast<GstClockTimeDiff>(t0) + offset(pos / chunk))
                                         : t0;
            GST_BUFFER_DURATION(buf) = t1 - t0;
            if ((discontFirst && pos == 0) || first_) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
            first_ = false;
            sent_ += n;
            const GstFlowReturn ret = gst_harness_push(h_, buf);
            if (ret != GST_FLOW_OK) return ret;
        }
        return GST_FLOW_OK;
    }

    // Input timestamps continue from `start` on.
    void restartTimeline(GstClockTime start) {
        start_ = start;
        // Without this the samples sent so far would be added on top of the new start.
        sent_ = 0;
    }

    // A failed assertion leaves only this helper, not the test that called it.
    void eos() { ASSERT_TRUE(gst_harness_push_event(h_, gst_event_new_eos())); }

    // Everything the element has pushed so far, samples interleaved.
    std::vector<int16_t> pull() {
        std::vector<int16_t> out;
        // try_pull returns null on an empty queue instead of waiting. The element works inside
        // push and the event calls, so what they produced is already queued, and a second pull
        // returns just what came since the first.
        while (GstBuffer* buf = gst_harness_try_pull(h_)) {
            GstMapInfo map;
            gst_buffer_map(buf, &map, GST_MAP_READ);
            const size_t n = map.size / sizeof(int16_t);
            const size_t at = out.size();
            out.resize(at + n);
            std::memcpy(out.data() + at, map.data, map.size);
            gst_buffer_unmap(buf, &map);
            // The timestamps and flags are read before the unref, which may free the buffer.
            buffers.push_back({GST_BUFFER_PTS(buf), GST_BUFFER_DURATION(buf),
                               n / static_cast<size_t>(channels_),
                               GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DISCONT)});
            gst_buffer_unref(buf);
        }
        return out;
    }

    // Filled by pull and accumulated over its calls. It stays empty until pull is called, and a
    // test interested in a later part alone has to clear it.
    std::vector<OutBuffer> buffers;

private:
    GstHarness* h_ = nullptr;
    int rate_;
    int channels_;
    GstClockTime start_ = 0;
    guint64 sent_ = 0;
    bool first_ = true;
};

std::vector<int16_t> runElement(const std::vector<int16_t>& in, int rate, size_t chunk) {
    AnrHarness h(rate);
    EXPECT_EQ(h.push(in, chunk), GST_FLOW_OK);
    // The end of stream has to come before the pull: the element holds back its last frame until
    // more input or a drain.
    h.eos();
    return h.pull();
}

guint framesProcessed(GstElement* element) {
    guint frames = 0;
    g_object_get(element, "frames-processed", &frames, nullptr);
    return frames;
}

// Begins with the engine defaults and replaces two fields; the rate flag may stay as it is because
// reference sets it.
Tovra_ANR_Params withAtten(uint16_t db, uint8_t hpf = 1) {
    Tovra_ANR_Params p = g_stTovra_ANR_Params;
    p.maxAttenDb = db;
    p.hpfEnable = hpf;
    return p;
}

// ---- framing, delay and tail ------------------------------------------------

TEST(GstAnrFraming, AnyBufferSizeGivesTheEngineOutput) {
    // Buffers of a frame or less (1 sample, 80 and 160: 10 ms at 8 and 16 kHz)
    // and of any other size run one instance per channel from the first
    // buffer (flagged DISCONT) to EOS: the engine's frame counter has counted
    // every frame by the last buffer, and the output is the engine's.
    for (const int rate : {8000, 16000}) {
        for (const int channels : {1, 2}) {
            // Channel 0 the sample, channel 1 the sample from further on, quieter.
            const auto& sample = sampleAt(rate);
            const size_t n = sample.size();
            std::vector<int16_t> in;
            std::vector<std::vector<int16_t>> expected(static_cast<size_t>(channels));
            for (int c = 0; c < channels; ++c) {
                std::vector<int16_t> mono(n);
                for (size_t i = 0; i < n; ++i) {
                    mono[i] = static_cast<int16_t>(sample[(i + 7000 * static_cast<size_t>(c)) % n] >> c);
                }
                expected[static_cast<size_t>(c)] = reference(mono, rate);
                in.resize(n * static_cast<size_t>(channels));
                for (size_t i = 0; i < n; ++i) in[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = mono[i];
            }
            const size_t frames = n / static_cast<size_t>(rate / 100);
            for (const size_t chunk : {1, 79, 80, 81, 160, 308, 320, 333, 4096}) {
                SCOPED_TRACE("rate " + std::to_string(rate) + ", " + std::to_string(channels) +
                             " channels, buffers of " + std::to_string(chunk));
                AnrHarness h(rate, channels);
                ASSERT_EQ(h.push(in, chunk), GST_FLOW_OK);
                EXPECT_EQ(framesProcessed(h.element()), frames) << "the engine was restarted";
                h.eos();
                const auto out = h.pull();
                ASSERT_EQ(out.size(), in.size());
                for (int c = 0; c < channels; ++c) {
                    EXPECT_TRUE(channelOf(out, channels, c) == expected[static_cast<size_t>(c)])
                        << "channel " << c;
                }
            }
        }
    }
}

TEST(GstAnrFraming, ShortFirstBufferCostsNoRestart) {
    // A resampler's first buffer is short: less than a frame, a frame, less
    // than two; what follows comes in large buffers.
    const auto& in = sample16k();
    for (const size_t first : {size_t{1}, size_t{159}, size_t{160}, size_t{161}, size_t{319}}) {
        SCOPED_TRACE("first buffer " + std::to_string(first) + " samples");
        AnrHarness h(16000);
        ASSERT_EQ(h.push(std::vector<int16_t>(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(first)),
                         first),
                  GST_FLOW_OK);
        h.restartTimeline(gst_util_uint64_scale_int(first, GST_SECOND, 16000));
        ASSERT_EQ(h.push(std::vector<int16_t>(in.begin() + static_cast<std::ptrdiff_t>(first), in.end()), 4096),
                  GST_FLOW_OK);
        EXPECT_EQ(framesProcessed(h.element()), in.size() / 160) << "the engine was restarted";
        h.eos();
        EXPECT_TRUE(h.pull() == reference(in, 16000));
    }
}

TEST(GstAnrFraming, EosPushesOutTheTail) {
    // Lengths around a frame: less than one, exactly one, a partial last one.
    for (const int rate : {8000, 16000}) {
        const size_t len = static_cast<size_t>(rate / 100);
        // At 16 kHz these are 1, 159, 160, 161, 320 and 1957 samples. One sample is the extreme
        // case: its frame is nearly all padding, and still exactly one sample has to come out.
        for (const size_t n : {size_t{1}, len - 1, len, len + 1, 2 * len, 12 * len + 37}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + ", " + std::to_string(n) + " samples");
            const std::vector<int16_t> in(sampleAt(rate).begin(),
                                          sampleAt(rate).begin() + static_cast<std::ptrdiff_t>(n));
            const auto out = runElement(in, rate, 333);
            ASSERT_EQ(out.size(), n);
            EXPECT_TRUE(out == reference(in, rate));
        }
    }
}

TEST(GstAnrFraming, NothingInNothingOut) {
    AnrHarness h(16000);
    h.eos();
    EXPECT_TRUE(h.pull().empty());
    // The EOS itself still reaches downstream.
    bool sawEos = false;
    // Other events, such as stream start and segment, can be queued ahead of the EOS, so the whole
    // queue is searched. A pulled event belongs to the test and is released here.
    while (GstEvent* e = gst_harness_try_pull_event(h.harness())) {
        sawEos = sawEos || GST_EVENT_TYPE(e) == GST_EVENT_EOS;
        gst_event_unref(e);
    }
    EXPECT_TRUE(sawEos);
}

TEST(GstAnrTiming, LatencyIsOneFrameOnTopOfUpstream) {
    for (const int rate : {8000, 16000}) {
        AnrHarness h(rate);
        EXPECT_EQ(gst_harness_query_latency(h.harness()), 10 * kMs);
        // The element's 10 ms must be added to what upstream reports, not replace it: 25 + 10 =
        // 35.
        gst_harness_set_upstream_latency(h.harness(), 25 * kMs);
        EXPECT_EQ(gst_harness_query_latency(h.harness()), 35 * kMs);
    }
}

TEST(GstAnrTiming, TimestampsAreContinuousFromTheFirstInput) {
    for (const int rate : {8000, 16000}) {
        for (const size_t chunk : {1, 80, 81, 160, 333, 4096}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + ", buffers of " + std::to_string(chunk));
            const std::vector<int16_t> in(sampleAt(rate).begin(), sampleAt(rate).begin() + 20000);
            const GstClockTime start = 1234567 * GST_USECOND;
            AnrHarness h(rate);
            h.restartTimeline(start);
            ASSERT_EQ(h.push(in, chunk), GST_FLOW_OK);
            h.eos();
            h.pull();
            ASSERT_FALSE(h.buffers.empty());
            EXPECT_EQ(h.buffers.front().pts, start);
            EXPECT_TRUE(h.buffers.front().discont);
            size_t samples = 0;
            for (size_t i = 0; i < h.buffers.size(); ++i) {
                const OutBuffer& b = h.buffers[i];
                EXPECT_EQ(b.pts, start + gst_util_uint64_scale_int(samples, GST_SECOND, rate)) << i;
                samples += b.samples;
                EXPECT_EQ(b.pts + b.duration,
                          start + gst_util_uint64_scale_int(samples, GST_SECOND, rate))
                    << i;
                if (i > 0) {
                    EXPECT_FALSE(b.discont) << i;
                }
            }
            EXPECT_EQ(samples, in.size());
        }
    }
}

// ---- discontinuities and flushes --------------------------------------------

TEST(GstAnrRestart, DiscontinuityDrainsAndStartsAfresh) {
    // A flagged buffer, or a timestamp jump without the flag (taken at once
    // with discont-wait 0): the first part's tail comes out, the second part
    // starts a new instance and a new timeline, whatever the buffer size.
    struct Case {
        bool flagged;
        size_t chunk;
    };
    for (const Case c : {Case{true, 1}, Case{true, 160}, Case{true, 333}, Case{false, 160},
                         Case{false, 333}}) {
        SCOPED_TRACE(std::string(c.flagged ? "DISCONT flag" : "timestamp jump") + ", buffers of " +
                     std::to_string(c.chunk));
        const auto& s = sample16k();
        const std::vector<int16_t> a(s.begin(), s.begin() + 30000);
        const std::vector<int16_t> b(s.begin() + 40000, s.end());
        AnrHarness h(16000);
        if (!c.flagged) g_object_set(h.element(), "discont-wait", guint64{0}, nullptr);
        ASSERT_EQ(h.push(a, c.chunk), GST_FLOW_OK);
        const GstClockTime jumpTo = c.flagged ? gst_util_uint64_scale_int(30000, GST_SECOND, 16000)
                                              : 10 * GST_SECOND;
        h.restartTimeline(jumpTo);
        ASSERT_EQ(h.push(b, c.chunk, c.flagged), GST_FLOW_OK);
        EXPECT_EQ(framesProcessed(h.element()), b.size() / 160) << "not one restart at the break";
        h.eos();
        const auto out = h.pull();
        auto expected = reference(a, 16000);
        const auto second = reference(b, 16000);
        expected.insert(expected.end(), second.begin(), second.end());
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_TRUE(out == expected);
        // The second timeline starts at the jump, flagged as a discontinuity.
        size_t samples = 0;
        bool found = false;
        for (const OutBuffer& buf : h.buffers) {
            if (samples == a.size()) {
                EXPECT_EQ(buf.pts, jumpTo);
                EXPECT_TRUE(buf.discont);
                found = true;
            }
            samples += buf.samples;
        }
        EXPECT_TRUE(found) << "no buffer starts where the second part does";
    }
}

TEST(GstAnrRestart, GapEventsAndNewCapsDrainFirst) {
    // What is held belongs before the event: it is out by the time the event
    // has passed, and what follows starts a fresh instance.
    for (const bool gap : {true, false}) {
        SCOPED_TRACE(gap ? "gap event" : "caps 16 kHz -> 8 kHz");
        // 77 frames and 25 samples, so a partial frame is waiting when the event arrives.
        const std::vector<int16_t> a(sample16k().begin(), sample16k().begin() + 12345);
        const std::vector<int16_t> b(sample8k().begin() + 5000, sample8k().end());
        // In the gap case the 8 kHz samples are simply played as 16 kHz audio; that is harmless
        // because the reference treats them the same way.
        const int rateB = gap ? 16000 : 8000;
        AnrHarness h(16000);
        ASSERT_EQ(h.push(a, 333), GST_FLOW_OK);
        const GstClockTime t = GST_SECOND;
        if (gap) {
            ASSERT_TRUE(gst_harness_push_event(h.harness(), gst_event_new_gap(t, 500 * kMs)));
        } else {
            h.setCaps(8000);
        }
        // Pulled without an EOS, so the tail can be here only if the event itself forced it out.
        auto out = h.pull();
        EXPECT_TRUE(out == reference(a, 16000));
        h.restartTimeline(t + 500 * kMs);
        ASSERT_EQ(h.push(b, 333), GST_FLOW_OK);
        h.eos();
        const auto rest = h.pull();
        EXPECT_TRUE(rest == reference(b, rateB));
    }
}

TEST(GstAnrRestart, TimestampDriftRestartsOnlyOnceItPersists) {
    // 20 ms buffers at 16 kHz whose timestamps are moved off the sample
    // count. Jitter below alignment-threshold (40 ms) is no discontinuity,
    // and neither is a drift beyond it that ends within discont-wait (1 s);
    // a drift that lasts restarts the engine at the first buffer discont-wait
    // after the drift began, on that buffer's timestamp.
    constexpr size_t kChunk = 320;
    constexpr GstClockTimeDiff kMsDiff = GST_MSECOND;
    constexpr GstClockTime kStart = 10 * GST_SECOND;  // room for timestamps moved back
    struct Case {
        const char* what;
        std::function<GstClockTimeDiff(size_t)> offset;
        std::optional<size_t> restartAt;  // buffer index
        guint64 threshold = 40 * GST_MSECOND;
        guint64 wait = GST_SECOND;
    };
    anr_test::Rng rng(19);
    std::vector<GstClockTimeDiff> jitter;
    for (size_t i = 0; i < 400; ++i) {
        jitter.push_back(static_cast<GstClockTimeDiff>((rng.uniform() * 2.0 - 1.0) * 6.0 * GST_MSECOND));
    }
    jitter[10] = 6 * kMsDiff;
    jitter[11] = -6 * kMsDiff;
    const std::vector<Case> cases = {
        {"jitter of up to 6 ms", [&](size_t i) { return jitter[i]; }, std::nullopt},
        {"30 ms late from buffer 100 on", [](size_t i) { return i >= 100 ? 30 * kMsDiff : 0; },
         std::nullopt},
        {"500 ms late for 0.8 s", [](size_t i) { return i >= 100 && i < 140 ? 500 * kMsDiff : 0; },
         std::nullopt},
        {"500 ms jump at buffer 100", [](size_t i) { return i >= 100 ? 500 * kMsDiff : 0; }, 150},
        {"500 ms back at buffer 100", [](size_t i) { return i >= 100 ? -500 * kMsDiff : 0; }, 150},
        {"500 ms jump, discont-wait 0", [](size_t i) { return i >= 100 ? 500 * kMsDiff : 0; }, 100,
         40 * GST_MSECOND, 0},
        {"30 ms late, alignment-threshold 20 ms, discont-wait 300 ms",
         [](size_t i) { return i >= 100 ? 30 * kMsDiff : 0; }, 115, 20 * GST_MSECOND,
         300 * GST_MSECOND},
    };
    const auto& in = sample16k();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnrHarness h(16000);
        g_object_set(h.element(), "alignment-threshold", c.threshold, "discont-wait", c.wait, nullptr);
        h.restartTimeline(kStart);
        ASSERT_EQ(h.push(in, kChunk, false, c.offset), GST_FLOW_OK);
        h.eos();
        const auto out = h.pull();
        // Expected: one run up to the restart and one from it, each timed by
        // sample count from its first input timestamp.
        const size_t cut = c.restartAt ? std::min(*c.restartAt * kChunk, in.size()) : in.size();
        const auto split = in.begin() + static_cast<std::ptrdiff_t>(cut);
        auto expected = reference(std::vector<int16_t>(in.begin(), split), 16000);
        if (cut < in.size()) {
            const auto rest = reference(std::vector<int16_t>(split, in.end()), 16000);
            expected.insert(expected.end(), rest.begin(), rest.end());
        }
        ASSERT_EQ(out.size(), in.size());
        EXPECT_TRUE(out == expected);
        const auto at = [&](size_t sample, size_t buffer) {
            return static_cast<GstClockTime>(
                static_cast<GstClockTimeDiff>(kStart + gst_util_uint64_scale_int(sample, GST_SECOND, 16000)) +
                c.offset(buffer));
        };
        const GstClockTime firstStart = at(0, 0);
        const GstClockTime secondStart = c.restartAt ? at(cut, *c.restartAt) : GST_CLOCK_TIME_NONE;
        size_t samples = 0;
        for (size_t i = 0; i < h.buffers.size(); ++i) {
            const OutBuffer& b = h.buffers[i];
            const GstClockTime want =
                samples < cut ? firstStart + gst_util_uint64_scale_int(samples, GST_SECOND, 16000)
                              : secondStart + gst_util_uint64_scale_int(samples - cut, GST_SECOND, 16000);
            EXPECT_EQ(b.pts, want) << "buffer " << i;
            EXPECT_EQ(b.discont, samples == 0 || samples == cut) << "buffer " << i;
            samples += b.samples;
        }
    }
}

TEST(GstAnrRestart, FlushSeekReinitialises) {
    const auto& s = sample16k();
    // 256 frames and 151 samples: the flush finds a partial frame held, which must be discarded
    // and not drained.
    const std::vector<int16_t> a(s.begin(), s.begin() + 41111);
    const std::vector<int16_t> b(s.begin() + 20000, s.end());
    AnrHarness h(16000);
    ASSERT_EQ(h.push(a, 333), GST_FLOW_OK);
    h.pull();
    ASSERT_TRUE(gst_harness_push_event(h.harness(), gst_event_new_flush_start()));
    ASSERT_TRUE(gst_harness_push_event(h.harness(), gst_event_new_flush_stop(TRUE)));
    GstSegment segment;
    // Flush-stop with a reset discards the old segment, so a new one has to be sent before any
    // buffer. It starts at 1.25 s, where b's timestamps begin.
    gst_segment_init(&segment, GST_FORMAT_TIME);
    segment.start = segment.time = GST_SECOND + 250 * kMs;
    ASSERT_TRUE(gst_harness_push_event(h.harness(), gst_event_new_segment(&segment)));
    // The earlier pull recorded the first part's buffers; without clearing them front() would be
    // one of those.
    h.buffers.clear();
    h.restartTimeline(segment.start);
    ASSERT_EQ(h.push(b, 333, true), GST_FLOW_OK);
    h.eos();
    // Nothing of the first part is left over: a fresh instance from b's start.
    const auto out = h.pull();
    ASSERT_EQ(out.size(), b.size());
    EXPECT_TRUE(out == reference(b, 16000));
    ASSERT_FALSE(h.buffers.empty());
    EXPECT_EQ(h.buffers.front().pts, segment.start);
    GValue frames = G_VALUE_INIT;
    g_value_init(&frames, G_TYPE_UINT);
    g_object_get_property(G_OBJECT(h.element()), "frames-processed", &frames);
    EXPECT_EQ(g_value_get_uint(&frames), 0u) << "the EOS drain restarts the instance too";
}

// ---- channels ---------------------------------------------------------------

TEST(GstAnrChannels, EachChannelIsItsOwnMonoRun) {
    const auto& s = sample16k();
    for (const int channels : {2, 3}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        // The channels are built apart and interleaved afterwards, so each can also be given to
        // the engine as a mono run.
        std::vector<std::vector<int16_t>> mono(static_cast<size_t>(channels));
        anr_test::Rng rng(77);
        const size_t n = 30001;
        for (int c = 0; c < channels; ++c) {
            for (size_t i = 0; i < n; ++i) {
                // Channel 0 the sample, the others it shifted and quieter, or noise.
                const size_t at = (i + 4000 * static_cast<size_t>(c)) % s.size();
                mono[c].push_back(c == 2 ? anr_test::toPcm(800.0 * rng.gauss())
                                         : static_cast<int16_t>(s[at] >> c));
            }
        }
        std::vector<int16_t> interleaved;
        for (size_t i = 0; i < n; ++i) {
            for (int c = 0; c < channels; ++c) interleaved.push_back(mono[c][i]);
        }
        AnrHarness h(16000, channels);
        // The chunk counts samples per channel, so with 3 channels a full buffer carries 999
        // values.
        ASSERT_EQ(h.push(interleaved, 333), GST_FLOW_OK);
        h.eos();
        const auto out = h.pull();
        ASSERT_EQ(out.size(), interleaved.size());
        for (int c = 0; c < channels; ++c) {
            EXPECT_TRUE(channelOf(out, channels, c) == reference(mono[c], 16000)) << "channel " << c;
        }
    }
}

TEST(GstAnrChannels, RefusesOtherRates) {
    AnrHarness h(48000);
    std::vector<int16_t> in(480, 100);
    // The refusal is seen in the result of the first buffer; the constructor does not check
    // whether the caps were accepted.
    EXPECT_EQ(h.push(in, 480), GST_FLOW_NOT_NEGOTIATED);
}

// ---- properties -------------------------------------------------------------

struct LogCapture {
    LogCapture() {
        id = g_log_set_handler("GLib-GObject", G_LOG_LEVEL_WARNING, &LogCapture::handler, this);
    }
    ~LogCapture() { g_log_remove_handler("GLib-GObject", id); }
    static void handler(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
        static_cast<LogCapture*>(self)->text += message;
    }
    guint id = 0;
    std::string text;
};

TEST(GstAnrProperties, DefaultsAreTheEngineDefaults) {
    AnrHarness h(16000);
    // preset, frames, bypass, post and floor begin with values other than those expected below, so
    // a property that was not written would fail its check.
    guint atten = 0, vad = 0, bias = 1, slope = 1, preset = 9, frames = 9;
    gint scale = 0, atten_slope = 1;
    gboolean hpf = FALSE, tonal = FALSE, bypass = TRUE, post = TRUE;
    gdouble floor = 0.0;
    // The arguments are name and pointer pairs ended by a null. Nothing checks the pointer types
    // at compile time, so each variable has to have exactly the property's type.
    g_object_get(h.element(), "hpf", &hpf, "max-atten-db", &atten, "low-band-snr-scale", &scale,
                 "vad-threshold-db", &vad, "subband-vad-bias", &bias, "high-band-noise-slope",
                 &slope, "high-band-atten-slope", &atten_slope, "tonal-hold", &tonal, "preset",
                 &preset, "bypass", &bypass, "post-messages", &post, "noise-floor", &floor,
                 "frames-processed", &frames, nullptr);
    const Tovra_ANR_Params& d = g_stTovra_ANR_Params;
    EXPECT_EQ(hpf, d.hpfEnable);
    EXPECT_EQ(atten, d.maxAttenDb);
    EXPECT_EQ(scale, d.lowBandSnrScale);
    EXPECT_EQ(vad, d.vadThresholdDb);
    EXPECT_EQ(bias, d.subbandVadBias);
    EXPECT_EQ(slope, d.highBandNoiseSlope);
    EXPECT_EQ(atten_slope, d.highBandAttenSlope);
    EXPECT_EQ(tonal, d.tonalVadEnable);
    EXPECT_EQ(preset, 0u);
    EXPECT_FALSE(bypass);
    EXPECT_FALSE(post);
    EXPECT_EQ(floor, -120.0);
    EXPECT_EQ(frames, 0u);
}

TEST(GstAnrProperties, ChangeTakesEffectFromTheNextFrame) {
    // Set between two buffers: the frames already complete run with the old
    // values, the rest with the new ones, whether the cut falls on a frame
    // boundary or not.
    const auto& in = sample16k();
    // Must list the same values as the g_object_set below, or the reference describes another
    // change.
    Tovra_ANR_Params changed = withAtten(6, 0);
    changed.vadThresholdDb = 12;
    changed.highBandAttenSlope = 9000;
    // 24000 and 24077 both give frame 150 as the first with new values. In the second case 77
    // samples of that frame arrive before the change, but the frame is completed, and so
    // processed, after it.
    for (const size_t cut : {size_t{160} * 150, size_t{160} * 150 + 77}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        AnrHarness h(16000);
        ASSERT_EQ(h.push(std::vector<int16_t>(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(cut)), 333),
                  GST_FLOW_OK);
        g_object_set(h.element(), "max-atten-db", 6u, "hpf", FALSE, "vad-threshold-db", 12u,
                     "high-band-atten-slope", 9000, nullptr);
        // Goes on exactly where the first part ended, so the element sees no jump and keeps its
        // instance.
        h.restartTimeline(gst_util_uint64_scale_int(cut, GST_SECOND, 16000));
        ASSERT_EQ(h.push(std::vector<int16_t>(in.begin() + static_cast<std::ptrdiff_t>(cut), in.end()), 333),
                  GST_FLOW_OK);
        h.eos();
        const auto out = h.pull();
        const auto expected = reference(in, 16000, g_stTovra_ANR_Params, cut / 160, &changed);
        EXPECT_TRUE(out == expected);
        EXPECT_FALSE(out == reference(in, 16000)) << "the change made no difference";
    }
}

TEST(GstAnrProperties, InvalidValueIsRefusedAndTheOldOneKept) {
    struct Case {
        const char* name;
        guint value;
    };
    const auto& in = sample16k();
    for (const Case c : {Case{"max-atten-db", 26}, Case{"vad-threshold-db", 31},
                         Case{"subband-vad-bias", 1025}, Case{"high-band-noise-slope", 24568},
                         Case{"preset", 3}}) {
        SCOPED_TRACE(c.name);
        AnrHarness h(16000);
        // Twelve differs from the value the default preset has (25), so falling back to the
        // default after a refusal would be noticed as well.
        g_object_set(h.element(), "max-atten-db", 12u, nullptr);
        ASSERT_EQ(h.push(std::vector<int16_t>(in.begin(), in.begin() + 24000), 333), GST_FLOW_OK);
        guint before = 0, after = 0;
        g_object_get(h.element(), c.name, &before, nullptr);
        {
            // The capture covers just the one call that should warn and ends with this block.
            LogCapture log;
            g_object_set(h.element(), c.name, c.value, nullptr);
            EXPECT_NE(log.text.find(c.name), std::string::npos) << "no warning: " << log.text;
        }
        g_object_get(h.element(), c.name, &after, nullptr);
        EXPECT_EQ(after, before);
        h.restartTimeline(gst_util_uint64_scale_int(24000, GST_SECOND, 16000));
        ASSERT_EQ(h.push(std::vector<int16_t>(in.begin() + 24000, in.end()), 333), GST_FLOW_OK);
        h.eos();
        // One reference run over the whole input: the refused value must neither alter the sound
        // nor restart the engine.
        EXPECT_TRUE(h.pull() == reference(in, 16000, withAtten(12)));
    }
}

TEST(GstAnrProperties, PresetsAreThePluginModes) {
    struct Case {
        guint preset;
        guint atten;
        gboolean tonal;
    };
    const std::vector<int16_t> in(sample8k().begin(), sample8k().begin() + 16000);
    for (const Case c : {Case{1, 8, TRUE}, Case{2, 15, FALSE}, Case{0, 25, TRUE}}) {
        SCOPED_TRACE("preset " + std::to_string(c.preset));
        AnrHarness h(8000);
        // Moves away from the defaults first, so that preset 0 has to bring back 25 and TRUE
        // actively and would not pass by doing nothing.
        g_object_set(h.element(), "preset", 2u, "hpf", FALSE, nullptr);
        g_object_set(h.element(), "preset", c.preset, nullptr);
        guint atten = 0;
        // tonal and hpf start as the opposite of what is expected, so a value that was not read
        // back fails.
        gboolean tonal = !c.tonal, hpf = TRUE;
        g_object_get(h.element(), "max-atten-db", &atten, "tonal-hold", &tonal, "hpf", &hpf, nullptr);
        EXPECT_EQ(atten, c.atten);
        EXPECT_EQ(tonal, c.tonal);
        EXPECT_FALSE(hpf) << "a preset sets only the attenuation and the tonal hold";
        ASSERT_EQ(h.push(in, 333), GST_FLOW_OK);
        h.eos();
        Tovra_ANR_Params p = withAtten(static_cast<uint16_t>(c.atten), 0);
        p.tonalVadEnable = c.tonal ? 1 : 0;
        EXPECT_TRUE(h.pull() == reference(in, 8000, p));
    }
}

TEST(GstAnrProperties, BypassIsTheInputOneFrameLateAndSwitchesBackSeamlessly) {
    const auto& in = sample16k();
    const size_t frames = 100;
    AnrHarness h(16000);
    g_object_set(h.element(), "bypass", TRUE, nullptr);
    ASSERT_EQ(h.push(std::vector<int16_t>(in.begin(), in.begin() + 160 * frames), 160), GST_FLOW_OK);
    // The first 99 frames are out, unprocessed; the 100th waits for the next
    // input like any other frame.
    auto out = h.pull();
    ASSERT_EQ(out.size(), 160 * (frames - 1));
    // The same index in both: the output is late in arrival, but its samples keep their place in
    // the stream.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
    g_object_set(h.element(), "bypass", FALSE, nullptr);
    h.restartTimeline(gst_util_uint64_scale_int(160 * frames, GST_SECOND, 16000));
    ASSERT_EQ(h.push(std::vector<int16_t>(in.begin() + 160 * frames, in.end()), 333), GST_FLOW_OK);
    h.eos();
    const auto rest = h.pull();
    out.insert(out.end(), rest.begin(), rest.end());
    // From the switch on, the output is what the engine gave all along.
    const auto expected = reference(in, 16000);
    ASSERT_EQ(out.size(), in.size());
    // From sample 15840 on, the frame held at the switch included. This can match only if the
    // engine also processed the bypassed frames, since its output depends on what it heard before.
    EXPECT_TRUE(std::equal(out.begin() + 160 * (frames - 1), out.end(),
                           expected.begin() + 160 * (frames - 1)));
    // Shows that the first part really was bypassed; if processed and plain samples were equal,
    // the checks above would prove nothing.
    EXPECT_FALSE(std::equal(out.begin(), out.begin() + 160 * (frames - 1), expected.begin()));
}

// ---- statistics ---------------------------------------------------------------

TEST(GstAnrStatistics, NoiseFloorAndFramesOfSteadyNoise) {
    // White noise with an RMS of -40 dBFS, in 10 ms buffers as a live source
    // sends them and in larger ones; the estimate leaves out the bins below
    // 94 Hz and is an average of magnitudes, so it reads a little low.
    for (const int rate : {8000, 16000}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        anr_test::Rng rng(5);
        std::vector<int16_t> in(static_cast<size_t>(rate) * 4);
        for (auto& v : in) v = anr_test::toPcm(327.68 * rng.gauss());
        for (const size_t chunk : {static_cast<size_t>(rate / 100), size_t{1000}}) {
        SCOPED_TRACE("buffers of " + std::to_string(chunk));
        AnrHarness h(rate);
        GstBus* bus = gst_bus_new();
        gst_element_set_bus(h.element(), bus);
        g_object_set(h.element(), "post-messages", TRUE, nullptr);
        ASSERT_EQ(h.push(in, chunk), GST_FLOW_OK);
        gdouble floor = 0.0;
        guint frames = 0;
        g_object_get(h.element(), "noise-floor", &floor, "frames-processed", &frames, nullptr);
        EXPECT_NEAR(floor, -40.0, 1.5);
        EXPECT_EQ(frames, 400u);
        // One message a second (every 100 frames), the last with the figures above.
        int messages = 0;
        double lastFloor = 0.0;
        guint lastFrames = 0;
        while (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT)) {
            const GstStructure* s = gst_message_get_structure(m);
            ASSERT_TRUE(gst_structure_has_name(s, "anr"));
            ASSERT_TRUE(gst_structure_get_double(s, "noise-floor", &lastFloor));
            ASSERT_TRUE(gst_structure_get_uint(s, "frames-processed", &lastFrames));
            guint64 ts = 0;
            ASSERT_TRUE(gst_structure_get_uint64(s, "timestamp", &ts));
            ++messages;
            EXPECT_EQ(ts, static_cast<guint64>(messages) * GST_SECOND);
            gst_message_unref(m);
        }
        EXPECT_EQ(messages, 4);
        EXPECT_EQ(lastFrames, 400u);
        EXPECT_DOUBLE_EQ(lastFloor, floor);
        gst_element_set_bus(h.element(), nullptr);
        gst_object_unref(bus);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Only this plugin, loaded from the build tree, and no registry file.
    g_setenv("GST_REGISTRY_DISABLE", "yes", TRUE);
    // The environment variable has to be set before this call, which reads it. The command line is
    // not passed on because it is meant for the test framework.
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    // Has to succeed before any test runs, since each harness creates the element by its name.
    GstPlugin* plugin = gst_plugin_load_file(ANR_GST_PLUGIN_FILE, &error);
    if (!plugin) {
        std::fprintf(stderr, "cannot load %s: %s\n", ANR_GST_PLUGIN_FILE,
                     error ? error->message : "?");
        return 1;
    }
    // Drops just the reference returned by the load; the registry keeps the plugin available.
    gst_object_unref(plugin);
    // The result is kept so that GStreamer can be shut down after the last test; no GStreamer call
    // may follow gst_deinit.
    const int result = RUN_ALL_TESTS();
    gst_deinit();
    return result;
}
