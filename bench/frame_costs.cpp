// SPDX-License-Identifier: BSD-3-Clause
// anr_frame_costs: runs the engine over a fixed programme of inputs, 1600
// frames of 10 ms at one rate, and calls anr_frame_mark() before every frame
// and once after the last, so that a counter outside the program (callgrind
// dumping before each call, or qemu's log of executed instructions) can cut
// the run into frames and give the cost of each one, start-up excluded.
//
// The programme (the frame counts are the same at both rates):
//   speech   600  the speech-in-noise sample, looped (at 8 kHz decimated by
//                 this program: 101-tap low-pass at 3.6 kHz, every second sample)
//   silence  100  digital zero
//   square   100  full-scale 500 Hz square wave, +32767 / -32768
//   impulse  100  +32767 every 97 samples, zero between
//   dc-max   100  +32767 held
//   dc-min   100  -32768 held
//   alternate 100 +32767, -32767, ... (a full-scale tone at half the rate)
//   tone     100  1 kHz sine at -6 dBFS, held
//   noise    100  white noise at about -11 dBFS RMS (sum of four uniforms)
//   silence2 100  digital zero after the loud noise
//   uniform  100  samples uniform over the whole 16-bit range
// One instance runs the whole programme in this order, so every input meets
// the state the previous one left, as a stream would. The noise generators
// are integer (xorshift32), the same on every ISA; the tone is the C
// library's sin, rounded.
//
// Prints the segments ("segment NAME FIRST COUNT", frames counted from 0)
// and a check sum of the output on stdout.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "denoisers.h"
#include "wav_input.h"

// The frame boundary: an empty call the counters key on. C linkage and no
// inlining, so that it has one address and one name in every build.
extern "C" __attribute__((noinline)) void anr_frame_mark(void) { __asm__ volatile("" ::: "memory"); }

namespace {

constexpr long kSpeechFrames = 600;
constexpr long kSegmentFrames = 100;

struct Segment {
    std::string name;
    long frames;
    std::vector<int16_t> samples;  // frames * frame length
};

class Xorshift32 {
public:
    uint32_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }

private:
    uint32_t s_ = 0x2545F491u;
};

int16_t clip16(long v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

std::vector<Segment> programme(const std::vector<int16_t>& speech, int rate) {
    const size_t n = static_cast<size_t>(kSegmentFrames) * static_cast<size_t>(rate / 100);
    std::vector<Segment> p;
    const auto add = [&](const std::string& name, auto sample) {
        Segment s{name, kSegmentFrames, std::vector<int16_t>(n)};
        for (size_t i = 0; i < n; ++i) s.samples[i] = sample(i);
        p.push_back(std::move(s));
    };
    Segment sp{"speech", kSpeechFrames, std::vector<int16_t>(static_cast<size_t>(kSpeechFrames * rate / 100))};
    for (size_t i = 0; i < sp.samples.size(); ++i) sp.samples[i] = speech[i % speech.size()];
    p.push_back(std::move(sp));

    const size_t halfSquare = static_cast<size_t>(rate / 1000);  // 500 Hz
    const double toneStep = 2.0 * 3.14159265358979323846 * 1000.0 / rate;
    Xorshift32 rng;
    add("silence", [](size_t) { return int16_t{0}; });
    add("square", [&](size_t i) { return (i / halfSquare) % 2 == 0 ? int16_t{32767} : int16_t{-32768}; });
    add("impulse", [](size_t i) { return i % 97 == 0 ? int16_t{32767} : int16_t{0}; });
    add("dc-max", [](size_t) { return int16_t{32767}; });
    add("dc-min", [](size_t) { return int16_t{-32768}; });
    add("alternate", [](size_t i) { return i % 2 == 0 ? int16_t{32767} : int16_t{-32767}; });
    add("tone", [&](size_t i) { return clip16(std::lround(16384.0 * std::sin(toneStep * static_cast<double>(i)))); });
    add("noise", [&](size_t) {
        // Four uniforms of ±8192 each: RMS 9459 (about −11 dBFS), nearly
        // Gaussian, never beyond the 16-bit range.
        long v = 0;
        for (int k = 0; k < 4; ++k) v += static_cast<long>(rng.next() >> 18) - 8192;
        return clip16(v);
    });
    add("silence2", [](size_t) { return int16_t{0}; });
    add("uniform", [&](size_t) { return static_cast<int16_t>(static_cast<uint16_t>(rng.next() >> 16)); });
    return p;
}

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: anr_frame_costs RATE INPUT_16K.wav\n"
                 "\n"
                 "RATE          8000 or 16000\n"
                 "INPUT_16K.wav the speech of the programme, mono 16-bit PCM at 16 kHz\n"
                 "              (decimated by 2 here for 8000)\n"
                 "Runs the engine over 1600 frames (speech, silence, square, impulse, dc-max,\n"
                 "dc-min, alternate, tone, noise, silence2, uniform) and calls anr_frame_mark()\n"
                 "before every frame and after the last.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        usage(stdout);
        return 0;
    }
    if (argc != 3) {
        usage(stderr);
        return 2;
    }
    const int rate = std::atoi(argv[1]);
    if (rate != 8000 && rate != 16000) {
        usage(stderr);
        return 2;
    }
    try {
        const anr_measure::WavData wav = anr_measure::readWav(argv[2]);
        if (wav.rate != 16000) {
            std::fprintf(stderr, "anr_frame_costs: %s is at %d Hz, not 16000\n", argv[2], wav.rate);
            return 2;
        }
        const std::vector<int16_t> speech = rate == 8000 ? anr_measure::decimateByTwo(wav.samples) : wav.samples;
        if (speech.empty()) {
            std::fprintf(stderr, "anr_frame_costs: %s has no samples\n", argv[2]);
            return 2;
        }
        const std::vector<Segment> segments = programme(speech, rate);
        const size_t frameLen = static_cast<size_t>(rate / 100);
        anr_measure::EngineDenoiser engine(rate);
        std::vector<int16_t> out(frameLen);
        int64_t check = 0;
        long first = 0;
        for (const Segment& s : segments) {
            for (long f = 0; f < s.frames; ++f) {
                anr_frame_mark();
                engine.process(&s.samples[static_cast<size_t>(f) * frameLen], out.data());
                check += out[static_cast<size_t>(f) % frameLen];  // keeps the output live
            }
        }
        anr_frame_mark();
        for (const Segment& s : segments) {
            std::printf("segment %s %ld %ld\n", s.name.c_str(), first, s.frames);
            first += s.frames;
        }
        std::printf("frames %ld check %lld\n", first, static_cast<long long>(check));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "anr_frame_costs: %s\n", e.what());
        return 1;
    }
    return 0;
}
