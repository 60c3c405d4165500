// SPDX-License-Identifier: BSD-3-Clause
// Integer-only signal generators and the kit's cases.
#include "signals.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace anr_conf {

namespace {

// SplitMix64: the same sequence everywhere.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Roughly Gaussian, standard deviation about 0.58 * amplitude: the sum
    // of four uniform 16-bit values scaled by amplitude / 65536.
    int32_t noise(int32_t amplitude) {
        const uint64_t r = next();
        int64_t sum = 0;
        for (int i = 0; i < 4; ++i) sum += static_cast<int16_t>(r >> (16 * i));
        return static_cast<int32_t>((sum * amplitude) >> 16);
    }

private:
    uint64_t s_;
};

// sin(2 pi phase / 2^32) in Q15 from an odd polynomial on the quarter wave,
// within about 2e-4 of the true sine.
int32_t isin(uint32_t phase) {
    const uint32_t quadrant = phase >> 30;
    int64_t t = (phase >> 14) & 0xFFFF;  // Q16 position in the quarter
    if (quadrant & 1u) t = 65536 - t;
    const int64_t t2 = (t * t) >> 16;
    // sin(pi t / 2) ~ t (1.5707963 - t^2 (0.6459640 - 0.0796926 t^2)), Q16 coefficients.
    const int64_t poly = 102944 - ((t2 * (42334 - ((5223 * t2) >> 16))) >> 16);
    const auto s = static_cast<int32_t>((t * poly) >> 17);  // Q15
    const int32_t v = s > 32767 ? 32767 : s;
    return quadrant >= 2 ? -v : v;
}

uint32_t phaseStep(int64_t milliHz, int sampleRate) {
    return static_cast<uint32_t>((milliHz << 32) / (1000 * static_cast<int64_t>(sampleRate)));
}

int16_t sat16(int64_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }

// Pink-ish noise: the Voss-McCartney sum of eight random rows, row r
// renewed every 2^r samples, plus a white row.
class PinkNoise {
public:
    explicit PinkNoise(uint64_t seed) : rng_(seed) {
        for (int32_t &r : rows_) r = rng_.noise(8192);
    }
    int32_t next(int32_t amplitude) {
        ++count_;
        for (int r = 0; r < 8; ++r)
            if ((count_ & ((1u << r) - 1u)) == 0) rows_[r] = rng_.noise(8192);
        int64_t sum = rng_.noise(8192);
        for (int32_t v : rows_) sum += v;
        return static_cast<int32_t>((sum * amplitude) >> 15);  // about 0.6 * amplitude RMS
    }

private:
    Rng rng_;
    std::array<int32_t, 8> rows_{};
    uint32_t count_ = 0;
};

// A voiced sound: ten harmonics of a fundamental that glides between about
// 120 and 220 Hz, in syllables of 250 ms with 100 ms pauses, each syllable
// faded in and out over 40 ms. amplitude is the peak of the fundamental.
class Voice {
public:
    explicit Voice(int sampleRate) : rate_(sampleRate) {}
    int32_t next(int32_t amplitude) {
        const int64_t syllable = rate_ * 35 / 100, voiced = rate_ / 4, fade = rate_ / 25;
        const int64_t pos = n_ % syllable;
        ++n_;
        lfo_ += phaseStep(1700, rate_);  // 1.7 Hz glide
        const int64_t f0 = 170000 + 50 * static_cast<int64_t>(isin(lfo_)) * 1000 / 32768;
        phase_ += phaseStep(f0, rate_);
        if (pos >= voiced) return 0;
        int64_t env = 32768;
        if (pos < fade) env = pos * 32768 / fade;
        if (voiced - pos < fade) env = (voiced - pos) * 32768 / fade;
        int64_t sum = 0;
        for (uint32_t h = 1; h <= 10; ++h) {
            // Harmonics above 3 kHz are weaker still; a formant near 500 Hz.
            const int64_t fh = f0 * h / 1000;
            int64_t weight = 32768 / h;
            if (fh > 400 && fh < 700) weight *= 2;
            if (fh > 3000) weight /= 4;
            if (2 * fh >= rate_) continue;
            sum += weight * isin(phase_ * h) / 32768;
        }
        return static_cast<int32_t>(((sum * amplitude) >> 15) * env >> 15);
    }

private:
    int rate_;
    int64_t n_ = 0;
    uint32_t lfo_ = 0, phase_ = 0;
};

// Segment boundaries, in frames.
struct SegmentSpan {
    int first;
    int end;
    Segment kind;
};
constexpr SegmentSpan kSpans[] = {
    {0, 30, Segment::kSilence},         {30, 130, Segment::kWhiteNoise},
    {130, 230, Segment::kSpeechInNoise}, {230, 290, Segment::kPinkNoise},
    {290, 350, Segment::kTone},          {350, 380, Segment::kFullScale},
    {380, 400, Segment::kSilence},      {400, kFrames, Segment::kSpeechInNoise},
};

Tovra_ANR_Params withRate(Tovra_ANR_Params p, uint8_t rate) {
    p.rateFlag = rate;
    return p;
}

std::string describe(const Tovra_ANR_Params &p) {
    return std::string(p.rateFlag ? "16 kHz" : "8 kHz") + ", hpfEnable " + std::to_string(p.hpfEnable) +
           ", maxAttenDb " + std::to_string(p.maxAttenDb) + ", lowBandSnrScale " +
           std::to_string(p.lowBandSnrScale) + ", vadThresholdDb " + std::to_string(p.vadThresholdDb) +
           ", subbandVadBias " + std::to_string(p.subbandVadBias) + ", highBandNoiseSlope " +
           std::to_string(p.highBandNoiseSlope) + ", highBandAttenSlope " +
           std::to_string(p.highBandAttenSlope) + ", tonalVadEnable " + std::to_string(p.tonalVadEnable);
}

}  // namespace

const char *segmentName(Segment s) {
    switch (s) {
        case Segment::kSilence: return "silence";
        case Segment::kWhiteNoise: return "white noise";
        case Segment::kSpeechInNoise: return "speech in noise";
        case Segment::kPinkNoise: return "pink noise";
        case Segment::kTone: return "tone";
        case Segment::kFullScale: return "full scale";
    }
    return "?";
}

Segment segmentOf(int frame) {
    for (const SegmentSpan &s : kSpans)
        if (frame >= s.first && frame < s.end) return s.kind;
    return Segment::kSilence;
}

const std::vector<Case> &cases() {
    static const std::vector<Case> all = [] {
        Tovra_ANR_Params light = g_stTovra_ANR_Params;  // plug-in mode 1
        light.maxAttenDb = 8;
        light.tonalVadEnable = 1;
        Tovra_ANR_Params medium = g_stTovra_ANR_Params;  // plug-in mode 2
        medium.maxAttenDb = 15;
        medium.tonalVadEnable = 0;
        Tovra_ANR_Params low = g_stTovra_ANR_Params, high = g_stTovra_ANR_Params;
        low.hpfEnable = 0, low.maxAttenDb = 0, low.lowBandSnrScale = 16384, low.vadThresholdDb = 10;
        low.subbandVadBias = 0, low.highBandNoiseSlope = 0, low.highBandAttenSlope = 0, low.tonalVadEnable = 0;
        high.hpfEnable = 1, high.maxAttenDb = 25, high.lowBandSnrScale = 32767, high.vadThresholdDb = 30;
        high.subbandVadBias = 1024, high.highBandNoiseSlope = 24567, high.highBandAttenSlope = 32767;
        high.tonalVadEnable = 1;
        const std::pair<const char *, Tovra_ANR_Params> sets[] = {
            {"defaults", g_stTovra_ANR_Params}, {"preset-1", light}, {"preset-2", medium},
            {"lower-limits", low}, {"upper-limits", high}};
        std::vector<Case> v;
        for (uint8_t rate : {uint8_t{0}, uint8_t{1}})
            for (const auto &[name, p] : sets) {
                const Tovra_ANR_Params q = withRate(p, rate);
                v.push_back({std::string(rate ? "16k-" : "8k-") + name, q, describe(q)});
            }
        return v;
    }();
    return all;
}

std::vector<int16_t> programme(int sampleRate) {
    const int frameLen = sampleRate / 100;
    std::vector<int16_t> x(static_cast<size_t>(kFrames) * frameLen);
    Rng white(0xC0F0A11u), full(0xF0115CA1Eu);
    PinkNoise pink(0x9151u);
    Voice voice(sampleRate);
    uint32_t tone = 0, square = 0;
    for (int f = 0; f < kFrames; ++f) {
        for (int i = 0; i < frameLen; ++i) {
            const size_t n = static_cast<size_t>(f) * frameLen + i;
            int64_t v = 0;
            switch (segmentOf(f)) {
                case Segment::kSilence: break;
                case Segment::kWhiteNoise: v = white.noise(600); break;  // about -40 dBFS
                case Segment::kPinkNoise: v = pink.next(3000); break;    // about -25 dBFS
                case Segment::kSpeechInNoise:
                    v = voice.next(6000) + (f < 400 ? white.noise(600) : pink.next(1500));
                    break;
                case Segment::kTone:  // 1 kHz at about -9 dBFS over weak noise
                    tone += phaseStep(1000000, sampleRate);
                    v = isin(tone) * 12000 / 32768 + white.noise(60);
                    break;
                case Segment::kFullScale:
                    square += phaseStep(437000, sampleRate);
                    switch ((f / 5) % 6) {
                        case 0: v = (square >> 31) ? 32767 : -32768; break;  // full-scale square
                        case 1: v = -32768; break;                           // DC at the limit
                        case 2: v = (i % 2) ? 32767 : -32768; break;        // half the rate
                        case 3: v = static_cast<int16_t>(full.next()); break;
                        case 4: v = 8 * voice.next(6000); break;            // clipped speech
                        default: v = i == 0 ? -32768 : 0; break;            // impulses
                    }
                    break;
            }
            x[n] = sat16(v);
        }
    }
    return x;
}

}  // namespace anr_conf
