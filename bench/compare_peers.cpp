// SPDX-License-Identifier: BSD-3-Clause
// anr_compare: wall-clock cost per 10 ms frame of this engine against
// SpeexDSP's preprocessor and WebRTC's noise suppressor, on the same speech
// file, at 8 and 16 kHz, in one process. The implementations take turns in
// rounds (each round runs every one over the whole input from a fresh
// instance, in an order that rotates from round to round), so that a busy
// machine or a change of clock speed hits them alike; the minimum over the
// rounds is what the ratios use, the median shows the spread.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "denoisers.h"
#include "wav_input.h"

namespace {

using anr_measure::denoiserNames;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: anr_compare [--rounds N] [INPUT_16K.wav [INPUT_8K.wav]]\n"
                 "\n"
                 "Times this engine, SpeexDSP's preprocessor (denoise at -25 dB, nothing else) and\n"
                 "WebRTC's noise suppressor (kHigh, nothing else) on the same input, 10 ms frames,\n"
                 "and prints microseconds per frame and each peer's cost relative to the engine.\n"
                 "\n"
                 "INPUT_16K.wav  mono 16-bit PCM at 16000 Hz (default: %s)\n"
                 "INPUT_8K.wav   the 8 kHz input, e.g. made with: sox INPUT_16K.wav -r 8000 out.wav\n"
                 "               (default: INPUT_16K decimated by this program with a 101-tap\n"
                 "               windowed-sinc low-pass at 3.6 kHz)\n"
                 "--rounds N     rounds per rate (default 20); each round runs every implementation\n"
                 "               over the whole input once\n"
                 "\n"
                 "A peer that was not found by pkg-config when this program was built is reported\n"
                 "as not built.\n",
                 ANR_MEASURE_DEFAULT_INPUT);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

volatile int64_t g_sink;  // keeps the outputs observable

// Microseconds per frame of one pass of `name` over the whole input.
double timeOnePass(const std::string& name, int rate, const std::vector<int16_t>& input) {
    const size_t frameLen = static_cast<size_t>(rate / 100);
    const size_t frames = input.size() / frameLen;
    std::vector<int16_t> out(frameLen);
    auto d = anr_measure::makeDenoiser(name, rate);
    int64_t sum = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t f = 0; f < frames; ++f) {
        d->process(&input[f * frameLen], out.data());
        sum += out[f % frameLen];
    }
    const auto t1 = std::chrono::steady_clock::now();
    g_sink = g_sink + sum;
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / static_cast<double>(frames);
}

struct Result {
    std::string name;
    double minUs = 0;
    double medianUs = 0;
};

std::vector<Result> measureRate(int rate, const std::vector<int16_t>& input, int rounds) {
    std::vector<std::string> names;
    for (const auto& n : denoiserNames())
        if (anr_measure::denoiserAvailable(n)) names.push_back(n);
    for (const auto& n : names) timeOnePass(n, rate, input);  // warm-up, not counted
    std::vector<std::vector<double>> times(names.size());
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < names.size(); ++k) {
            const size_t i = (k + static_cast<size_t>(r)) % names.size();
            times[i].push_back(timeOnePass(names[i], rate, input));
        }
    }
    std::vector<Result> results;
    for (size_t i = 0; i < names.size(); ++i)
        results.push_back({names[i], *std::min_element(times[i].begin(), times[i].end()), median(times[i])});
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            if (rounds < 1) {
                std::fprintf(stderr, "anr_compare: --rounds needs a positive number\n");
                return 2;
            }
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "anr_compare: unknown option %s\n\n", a.c_str());
            usage(stderr);
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() > 2) {
        usage(stderr);
        return 2;
    }
    const std::string path16 = files.empty() ? ANR_MEASURE_DEFAULT_INPUT : files[0];

    try {
        const anr_measure::WavData in16 = anr_measure::readWav(path16);
        if (in16.rate != 16000) {
            std::fprintf(stderr, "anr_compare: %s is at %d Hz; the first input must be at 16000 Hz\n",
                         path16.c_str(), in16.rate);
            return 2;
        }
        std::vector<int16_t> in8;
        std::string from8;
        if (files.size() == 2) {
            const anr_measure::WavData w = anr_measure::readWav(files[1]);
            if (w.rate != 8000) {
                std::fprintf(stderr, "anr_compare: %s is at %d Hz; the second input must be at 8000 Hz\n",
                             files[1].c_str(), w.rate);
                return 2;
            }
            in8 = w.samples;
            from8 = files[1];
        } else {
            in8 = anr_measure::decimateByTwo(in16.samples);
            from8 = "the 16 kHz input decimated by 2 (101-tap low-pass at 3.6 kHz)";
        }
        if (in16.samples.size() < 160 || in8.size() < 80) {
            std::fprintf(stderr, "anr_compare: the input is shorter than one frame\n");
            return 2;
        }

        std::printf("input: %s (%.2f s, %zu frames at 16 kHz); 8 kHz input: %s\n", path16.c_str(),
                    static_cast<double>(in16.samples.size()) / 16000.0, in16.samples.size() / 160, from8.c_str());
        std::printf("%d rounds per rate, each running every implementation over the whole input from a fresh instance\n",
                    rounds);
        for (const auto& n : denoiserNames())
            if (!anr_measure::denoiserAvailable(n))
                std::printf("%s: not built (its pkg-config module was not found at configure time)\n",
                            anr_measure::denoiserTitle(n).c_str());
        std::printf("\n| implementation | rate | min µs/frame | median µs/frame | cost vs engine (min) |\n");
        std::printf("|---|---|---:|---:|---:|\n");
        for (const int rate : {8000, 16000}) {
            const auto results = measureRate(rate, rate == 16000 ? in16.samples : in8, rounds);
            const double ours = results.front().minUs;  // the engine is always first
            for (const auto& r : results)
                std::printf("| %s | %d kHz | %.2f | %.2f | %.2f× |\n", anr_measure::denoiserTitle(r.name).c_str(),
                            rate / 1000, r.minUs, r.medianUs, r.minUs / ours);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "anr_compare: %s\n", e.what());
        return 1;
    }
    return 0;
}
