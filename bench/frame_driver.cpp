// SPDX-License-Identifier: BSD-3-Clause
// anr_frames: runs one noise suppressor over a given number of 10 ms frames
// of a WAV file (looping the file when it is shorter) and nothing else, for
// counting instructions under callgrind or qemu. Everything outside the
// frame loop costs the same whatever the frame count, so the difference of
// two runs with different counts, divided by the difference of the counts,
// is the cost of one frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "denoisers.h"
#include "wav_input.h"

namespace {

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: anr_frames IMPLEMENTATION RATE FRAMES INPUT.wav\n"
                 "\n"
                 "IMPLEMENTATION  engine, speex or webrtc (this build has:");
    for (const auto& n : anr_measure::denoiserNames())
        if (anr_measure::denoiserAvailable(n)) std::fprintf(to, " %s", n.c_str());
    std::fprintf(to,
                 ")\n"
                 "RATE            8000 or 16000; INPUT.wav must be mono 16-bit PCM at that rate\n"
                 "                (for 8000: sox in16k.wav -r 8000 in8k.wav)\n"
                 "FRAMES          number of 10 ms frames to run; the input is looped as needed\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        usage(stdout);
        return 0;
    }
    if (argc != 5) {
        usage(stderr);
        return 2;
    }
    const std::string name = argv[1];
    const int rate = std::atoi(argv[2]);
    const long frames = std::atol(argv[3]);
    if (!anr_measure::denoiserAvailable(name)) {
        std::fprintf(stderr, "anr_frames: '%s' is not an implementation this build has\n\n", name.c_str());
        usage(stderr);
        return 2;
    }
    if ((rate != 8000 && rate != 16000) || frames < 0) {
        usage(stderr);
        return 2;
    }
    try {
        const anr_measure::WavData wav = anr_measure::readWav(argv[4]);
        if (wav.rate != rate) {
            std::fprintf(stderr, "anr_frames: %s is at %d Hz, not %d; convert it with: sox %s -r %d out.wav\n", argv[4],
                         wav.rate, rate, argv[4], rate);
            return 2;
        }
        const size_t frameLen = static_cast<size_t>(rate / 100);
        const size_t usable = wav.samples.size() / frameLen * frameLen;
        if (usable == 0) {
            std::fprintf(stderr, "anr_frames: %s is shorter than one frame\n", argv[4]);
            return 2;
        }
        auto d = anr_measure::makeDenoiser(name, rate);
        std::vector<int16_t> out(frameLen);
        int64_t check = 0;
        size_t pos = 0;
        for (long f = 0; f < frames; ++f) {
            d->process(&wav.samples[pos], out.data());
            check += out[static_cast<size_t>(f) % frameLen];  // one sample a frame keeps the output live
            pos += frameLen;
            if (pos == usable) pos = 0;
        }
        std::printf("%s %d Hz %ld frames check %lld\n", name.c_str(), rate, frames, static_cast<long long>(check));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "anr_frames: %s\n", e.what());
        return 1;
    }
    return 0;
}
