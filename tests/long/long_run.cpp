// SPDX-License-Identifier: BSD-3-Clause
// anr_long_run: a day of audio through one engine instance at 16 kHz.
//
// The input is a fixed five-minute programme repeated exactly (its random
// generator is re-seeded at the start of every period): white noise in six
// steps from -75 to -30 dBFS, speech-like bursts over quiet and loud noise,
// digital silence, a tone alone and a tone in noise, pink noise. Every
// simulated hour the program prints the noise level in and out over the
// noise-only frames and the attenuation of the voiced frames. It fails
//   - if the output is stuck while the input is loud: ten or more frames in a
//     row that are all zero, or equal to the previous output frame while the
//     input changed;
//   - if a figure of the last period differs from the same figure of the first
//     by more than 0.5 dB (the engine settles within seconds, so a period of
//     five minutes shows any drift over the run);
//   - if the frame counter's restart changes the output: an instance whose
//     counter is moved to just below the restart point, runs through it and
//     comes back at 1000, must give exactly the frames and state of an
//     instance that ran the same input without the jump (every start-up
//     threshold is below 1000). An instance moved back to 0 instead must give
//     different frames, so the comparison can see a wrong restart value.
//
// Usage: anr_long_run [--frames N] (default 8 640 000 = 24 h)
//        [--freeze-at N | --zero-at N]  (the stuck checks' own test)
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

constexpr int kFrameLen = 160;
constexpr int64_t kFramesPerHour = 360000;
constexpr int kPeriodFrames = 30000;  // five minutes
constexpr double kTolDb = 0.5;

// xorshift64*; the same sequence on every platform.
struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ULL;
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Approximately normal, unit variance: the sum of four uniforms.
    double gauss() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508; }
};

// The voiced kinds by the noise under the speech: none, -55 dBFS, -35 dBFS.
enum class Kind { VoicedClean, VoicedQuiet, VoicedLoud, Noise, Pause, Silence, Tone };
constexpr int kVoicedKinds = 3;

struct Segment {
    int frames;
    double noiseDbfs;  // RMS of the noise; below -150: none
    bool pink;
    bool speech;
    double toneDbfs;  // below -150: none
};

constexpr double kNone = -200.0;

// Five minutes: 30 000 frames.
constexpr std::array<Segment, 13> kProgramme{{
    {2500, -75, false, false, kNone},
    {2500, -65, false, false, kNone},
    {2500, -55, false, false, kNone},
    {2500, -45, false, false, kNone},
    {2500, -35, false, false, kNone},
    {2500, -30, false, false, kNone},
    {4000, -55, false, true, kNone},
    {4000, -35, false, true, kNone},
    {1000, kNone, false, false, kNone},
    {1000, kNone, false, false, -20},
    {1000, -45, false, false, -25},
    {2000, -40, true, false, kNone},
    {2000, kNone, false, true, kNone},
}};

double dbfsAmp(double db) { return 32768.0 * std::pow(10.0, db / 20.0); }

// The programme sample by sample, with a label per frame.
class Source {
public:
    Source() { restart(); }

    Kind frame(int16_t *out) {
        if (segFrame_ == kProgramme[seg_].frames) {
            segFrame_ = 0;
            if (++seg_ == static_cast<int>(kProgramme.size())) restart();
            startSegment();
        }
        const Segment &g = kProgramme[seg_];
        ++segFrame_;
        Kind kind = g.speech ? Kind::Pause : (g.toneDbfs > -150 ? Kind::Tone : Kind::Noise);
        if (g.noiseDbfs < -150 && !g.speech && g.toneDbfs < -150) kind = Kind::Silence;
        bool voiced = g.speech;
        for (int i = 0; i < kFrameLen; ++i) {
            double x = 0;
            if (g.noiseDbfs > -150) {
                double w = rng_.gauss();
                if (g.pink) {
                    pink_ = 0.95 * pink_ + 0.3122 * w;  // unit variance
                    w = pink_;
                }
                x += noiseAmp_ * w;
            }
            if (g.toneDbfs > -150) {
                x += toneAmp_ * std::sin(tonePhase_);
                tonePhase_ += 2 * M_PI * 1010.0 / 16000.0;
                if (tonePhase_ > 2 * M_PI) tonePhase_ -= 2 * M_PI;
            }
            if (g.speech) {
                x += speechSample();
                voiced &= envelope_ > 0.5;
            }
            const double r = std::lround(x);
            out[i] = static_cast<int16_t>(r > 32767 ? 32767 : (r < -32768 ? -32768 : r));
        }
        if (g.speech && voiced)
            kind = g.noiseDbfs < -150 ? Kind::VoicedClean
                                      : (g.noiseDbfs < -45 ? Kind::VoicedQuiet : Kind::VoicedLoud);
        return kind;
    }

private:
    void restart() {
        rng_ = Rng{0x9E3779B97F4A7C15ULL};
        seg_ = 0;
        segFrame_ = 0;
        pink_ = 0;
        tonePhase_ = 0;
        startSegment();
    }
    void startSegment() {
        const Segment &g = kProgramme[seg_];
        noiseAmp_ = g.noiseDbfs > -150 ? dbfsAmp(g.noiseDbfs) : 0;
        toneAmp_ = g.toneDbfs > -150 ? dbfsAmp(g.toneDbfs) * std::sqrt(2.0) : 0;
        burstLeft_ = 0;
        envelope_ = 0;
        talking_ = false;
        r1_ = {0, 0};
        r2_ = {0, 0};
        pulse_ = 0;
    }
    // A glottal pulse train through two resonators, in bursts of 0.3-1.5 s
    // with pauses of 0.2-0.8 s; the pitch glides inside each burst.
    double speechSample() {
        if (burstLeft_ <= 0) {
            talking_ = !talking_;
            burstLeft_ = talking_ ? 4800 + static_cast<int>(rng_.uniform() * 19200)
                                  : 3200 + static_cast<int>(rng_.uniform() * 9600);
            f0_ = 100 + rng_.uniform() * 120;
            glide_ = (rng_.uniform() - 0.5) * 0.004;
            f1_ = 400 + rng_.uniform() * 500;
            f2_ = 1200 + rng_.uniform() * 1200;
        }
        --burstLeft_;
        const double target = talking_ ? 1.0 : 0.0;
        envelope_ += (target - envelope_) * 0.002;
        f0_ *= 1.0 + glide_ / 160;
        pulse_ += f0_ / 16000.0;
        double src = 0;
        if (pulse_ >= 1.0) {
            pulse_ -= 1.0;
            src = 1.0;
        }
        const double y1 = resonate(r1_, src, f1_, 0.97);
        const double y2 = resonate(r2_, y1, f2_, 0.95);
        // Scaled so that the voiced frames are at about -20 dBFS.
        return envelope_ * dbfsAmp(-20) * 64.0 * (y1 * 0.35 + y2 * 0.6);
    }
    static double resonate(std::array<double, 2> &z, double x, double f, double r) {
        const double y = x + 2 * r * std::cos(2 * M_PI * f / 16000.0) * z[0] - r * r * z[1];
        z[1] = z[0];
        z[0] = y;
        return y * (1 - r);
    }

    Rng rng_{1};
    int seg_ = 0, segFrame_ = 0, burstLeft_ = 0;
    bool talking_ = false;
    double noiseAmp_ = 0, toneAmp_ = 0, pink_ = 0, tonePhase_ = 0;
    double envelope_ = 0, f0_ = 120, glide_ = 0, f1_ = 500, f2_ = 1500, pulse_ = 0;
    std::array<double, 2> r1_{}, r2_{};
};

double power(const int16_t *x) {
    double p = 0;
    for (int i = 0; i < kFrameLen; ++i) p += static_cast<double>(x[i]) * x[i];
    return p / kFrameLen;
}

double db(double p) { return 10 * std::log10(p / (32768.0 * 32768.0) + 1e-20); }

struct Figures {
    double noiseIn = 0, noiseOut = 0;
    int64_t noiseFrames = 0;
    std::array<double, kVoicedKinds> voicedIn{}, voicedOut{};
    std::array<int64_t, kVoicedKinds> voicedFrames{};
    void add(Kind k, double pin, double pout) {
        if (k == Kind::Noise) {
            noiseIn += pin;
            noiseOut += pout;
            ++noiseFrames;
        } else if (static_cast<int>(k) < kVoicedKinds) {
            const auto c = static_cast<size_t>(k);
            voicedIn[c] += pin;
            voicedOut[c] += pout;
            ++voicedFrames[c];
        }
    }
    double nIn() const { return db(noiseIn / noiseFrames); }
    double nOut() const { return db(noiseOut / noiseFrames); }
    double vIn(size_t c) const { return db(voicedIn[c] / voicedFrames[c]); }
    double vAtt(size_t c) const { return 10 * std::log10(voicedOut[c] / voicedIn[c]); }
    // Every figure, for the drift check.
    std::array<double, 2 + kVoicedKinds> all() const {
        return {nIn(), nOut(), vAtt(0), vAtt(1), vAtt(2)};
    }
};

struct Instance {
    alignas(8) std::array<uint8_t, TOVRA_ANR_MEMORY_SIZE> block{};
    void *h = nullptr;
    Instance() {
        Tovra_ANR_Params p = g_stTovra_ANR_Params;
        p.rateFlag = 1;
        if (Tovra_ipcANR_Init(&h, block.data(), block.size(), &p) != 0) {
            std::fprintf(stderr, "Init failed\n");
            std::exit(2);
        }
    }
    Tovra_ANR_State *st() { return static_cast<Tovra_ANR_State *>(h); }
    void apply(const int16_t *in, int16_t *out) {
        if (Tovra_ipcANR_Apply(h, in, out) != 0) {
            std::fprintf(stderr, "Apply failed\n");
            std::exit(2);
        }
    }
};

// The state records of two instances, the frame counters left out.
bool sameStateButCounter(Instance &a, Instance &b) {
    Tovra_ANR_State sa = *a.st(), sb = *b.st();
    sa.frameCount = sb.frameCount = 0;
    return std::memcmp(&sa, &sb, sizeof sa) == 0;
}

// The frame counter's restart near 0x7EEEEEEE against an instance that never
// jumped. Returns the number of failures.
int checkCounterRestart() {
    Instance ref, jumped, toZero;
    Source src;
    std::array<int16_t, kFrameLen> in{}, oRef{}, oJump{}, oZero{};
    constexpr int kBefore = 2000, kAfter = 6000;
    int64_t differ = 0, zeroDiffer = 0, firstDiff = -1;
    bool sawWrap = false, sawRestart = false, stateSame = true;
    for (int n = 0; n < kBefore + kAfter; ++n) {
        if (n == kBefore) {
            jumped.st()->frameCount = 0x7EEEEEEE - 20;
            toZero.st()->frameCount = 0;
        }
        src.frame(in.data());
        ref.apply(in.data(), oRef.data());
        jumped.apply(in.data(), oJump.data());
        toZero.apply(in.data(), oZero.data());
        if (jumped.st()->frameCount == 0x7EEEEEEE) sawWrap = true;
        if (sawWrap && jumped.st()->frameCount == 1000) sawRestart = true;
        if (oRef != oJump) {
            ++differ;
            if (firstDiff < 0) firstDiff = n;
        }
        if (oRef != oZero) ++zeroDiffer;
    }
    stateSame = sameStateButCounter(ref, jumped);
    const bool zeroStateSame = sameStateButCounter(ref, toZero);
    std::printf("counter restart: %s, %s; %lld of %d frames differ from the instance that never "
                "jumped (first %lld), state %s; moved to 0 instead: %lld frames differ, "
                "state %s\n",
                sawWrap ? "reached 0x7EEEEEEE" : "never reached 0x7EEEEEEE",
                sawRestart ? "restarted at 1000" : "did not restart at 1000",
                static_cast<long long>(differ), kBefore + kAfter,
                static_cast<long long>(firstDiff), stateSame ? "identical" : "DIFFERS",
                static_cast<long long>(zeroDiffer), zeroStateSame ? "identical" : "differs");
    int fails = 0;
    if (!sawWrap || !sawRestart) ++fails;
    if (differ != 0 || !stateSame) ++fails;
    if (zeroDiffer == 0) {
        std::printf("FAIL: a counter moved back to 0 changed nothing, the comparison sees nothing\n");
        ++fails;
    }
    return fails;
}

}  // namespace

int main(int argc, char **argv) {
    int64_t frames = 24 * kFramesPerHour;
    // The checks' own test: from these frames on the output is replaced by
    // the previous frame or by zeros, as a stuck engine would leave it.
    int64_t freezeAt = -1, zeroAt = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::atoll(argv[++i]);
        } else if (std::strcmp(argv[i], "--freeze-at") == 0 && i + 1 < argc) {
            freezeAt = std::atoll(argv[++i]);
        } else if (std::strcmp(argv[i], "--zero-at") == 0 && i + 1 < argc) {
            zeroAt = std::atoll(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--frames N] [--freeze-at N] [--zero-at N]\n", argv[0]);
            return 2;
        }
    }
    int fails = checkCounterRestart();

    Instance eng;
    Source src;
    std::array<int16_t, kFrameLen> in{}, prevIn{}, out{}, prevOut{};
    Kind prevKind = Kind::Silence;
    double prevPin = 0;
    bool prevLoud = false, prevChanged = false;
    int stuckRun = 0, worstStuck = 0;
    int64_t stuckAt = -1;
    Figures hour, first, period, last;
    // FNV-1a of each period's output: once the engine has settled, every
    // period of the same input may give the same samples.
    uint64_t digest = 14695981039346656037ULL, secondDigest = 0, lastDigest = 0;
    const int64_t periods = frames / kPeriodFrames;
    std::printf("%lld frames (%.2f h) at 16 kHz, input period %d frames\n",
                static_cast<long long>(frames), static_cast<double>(frames) / kFramesPerHour,
                kPeriodFrames);
    std::printf("      noise-only frames     voiced frames, in dBFS / attenuation dB\n");
    std::printf("hour  in dBFS  out dBFS    clean          in -55 dBFS noise  in -35 dBFS noise\n");
    for (int64_t n = 0; n < frames; ++n) {
        const Kind kind = src.frame(in.data());
        eng.apply(in.data(), out.data());
        if (freezeAt >= 0 && n >= freezeAt) out = prevOut;
        if (zeroAt >= 0 && n >= zeroAt) out.fill(0);
        for (int16_t v : out) digest = (digest ^ static_cast<uint16_t>(v)) * 1099511628211ULL;
        const double pin = power(in.data());
        const double pout = power(out.data());
        // The output is the input of the frame before.
        if (n > 0) {
            hour.add(prevKind, prevPin, pout);
            period.add(prevKind, prevPin, pout);
            bool zero = true;
            for (int16_t v : out) zero &= v == 0;
            const bool frozen = out == prevOut && prevChanged;
            if (prevLoud && (zero || frozen)) {
                if (++stuckRun > worstStuck) {
                    worstStuck = stuckRun;
                    if (stuckRun == 10) stuckAt = n;
                }
            } else {
                stuckRun = 0;
            }
        }
        prevChanged = in != prevIn;
        prevLoud = db(pin) > -40;
        prevIn = in;
        prevOut = out;
        prevKind = kind;
        prevPin = pin;
        if ((n + 1) % kPeriodFrames == 0) {
            const int64_t p = (n + 1) / kPeriodFrames;
            if (p == 1) first = period;
            if (p == periods) last = period;
            if (p == 2) secondDigest = digest;
            if (p == periods) lastDigest = digest;
            period = Figures{};
            digest = 14695981039346656037ULL;
        }
        if ((n + 1) % kFramesPerHour == 0 || n + 1 == frames) {
            std::printf("%5.2f  %7.2f  %8.2f    %6.2f / %5.2f  %6.2f / %5.2f     %6.2f / %5.2f\n",
                        static_cast<double>(n + 1) / kFramesPerHour, hour.nIn(), hour.nOut(),
                        hour.vIn(0), hour.vAtt(0), hour.vIn(1), hour.vAtt(1), hour.vIn(2),
                        hour.vAtt(2));
            std::fflush(stdout);
            hour = Figures{};
        }
    }
    std::printf("longest stuck run while the input was loud: %d frames\n", worstStuck);
    if (worstStuck >= 10) {
        std::printf("FAIL: output stuck from frame %lld\n", static_cast<long long>(stuckAt - 9));
        ++fails;
    }
    if (periods >= 2) {
        const auto f = first.all(), l = last.all();
        std::printf("first period:");
        for (double x : f) std::printf(" %.2f", x);
        std::printf("; last (%lld):", static_cast<long long>(periods));
        for (double x : l) std::printf(" %.2f", x);
        std::printf(" (noise in, out dBFS; voiced attenuation clean, quiet, loud noise dB)\n");
        if (periods >= 3)
            std::printf("output of the last period %s the second's\n",
                        lastDigest == secondDigest ? "bit-identical to" : "differs from");
        for (size_t i = 0; i < f.size(); ++i) {
            if (std::fabs(l[i] - f[i]) > kTolDb) {
                std::printf("FAIL: figure %zu drifted by %.2f dB between the first and last period\n",
                            i, l[i] - f[i]);
                ++fails;
            }
        }
    } else {
        std::printf("fewer than two periods: no drift check\n");
    }
    std::printf("%s\n", fails == 0 ? "PASS" : "FAILED");
    return fails == 0 ? 0 : 1;
}
