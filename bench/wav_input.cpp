// SPDX-License-Identifier: BSD-3-Clause
// Minimal WAV reader and 2:1 decimator of the measurement programs.
#include "wav_input.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <stdexcept>

namespace anr_measure {

namespace {

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

WavData readWav(const std::string& path) {
    // One read of the whole file: under an instruction-tracing emulator a
    // byte-wise read would cost more than the frames being measured.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) throw std::runtime_error(path + ": cannot open");
    std::vector<unsigned char> bytes(static_cast<size_t>(f.tellg()));
    f.seekg(0);
    if (!f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error(path + ": cannot read");
    const auto fail = [&](const std::string& what) { return std::runtime_error(path + ": " + what); };
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE")
        throw fail("not a RIFF/WAVE file");

    WavData wav;
    bool haveFormat = false;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                             bytes.begin() + static_cast<std::ptrdiff_t>(pos) + 4);
        const size_t size = le32(&bytes[pos + 4]);
        const size_t body = pos + 8;
        const size_t avail = std::min(size, bytes.size() - body);  // a truncated data chunk is read as far as it goes
        if (id == "fmt ") {
            if (avail < 16) throw fail("short fmt chunk");
            const uint16_t format = le16(&bytes[body]);
            const uint16_t channels = le16(&bytes[body + 2]);
            const uint16_t bits = le16(&bytes[body + 14]);
            // 1 is PCM; 0xFFFE (extensible) is accepted when it says 16-bit PCM.
            const bool pcm = format == 1 || (format == 0xFFFE && avail >= 26 && le16(&bytes[body + 24]) == 1);
            if (!pcm || channels != 1 || bits != 16)
                throw fail("need mono 16-bit PCM (found format " + std::to_string(format) + ", " +
                           std::to_string(channels) + " channels, " + std::to_string(bits) +
                           " bits); convert with: sox in.wav -c 1 -b 16 out.wav");
            wav.rate = static_cast<int>(le32(&bytes[body + 4]));
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) throw fail("data chunk before the fmt chunk");
            wav.samples.resize(avail / 2);
            for (size_t i = 0; i < wav.samples.size(); ++i)
                wav.samples[i] = static_cast<int16_t>(le16(&bytes[body + 2 * i]));
            return wav;
        }
        pos = body + size + (size & 1);  // chunks are padded to even sizes
    }
    throw fail(haveFormat ? "no data chunk" : "no fmt chunk");
}

std::vector<int16_t> decimateByTwo(const std::vector<int16_t>& in) {
    constexpr int kTaps = 101;
    constexpr int kDelay = kTaps / 2;
    constexpr double kCutoff = 3600.0 / 16000.0;  // of the input rate
    std::vector<double> h(kTaps);
    double sum = 0;
    for (int k = 0; k < kTaps; ++k) {
        const double m = k - kDelay;
        const double sinc = m == 0 ? 2 * kCutoff : std::sin(2 * M_PI * kCutoff * m) / (M_PI * m);
        const double w = 0.42 - 0.5 * std::cos(2 * M_PI * k / (kTaps - 1)) + 0.08 * std::cos(4 * M_PI * k / (kTaps - 1));
        h[static_cast<size_t>(k)] = sinc * w;
        sum += sinc * w;
    }
    for (double& v : h) v /= sum;  // unity gain at DC

    const auto n = static_cast<std::ptrdiff_t>(in.size());
    std::vector<int16_t> out(in.size() / 2);
    for (size_t j = 0; j < out.size(); ++j) {
        double acc = 0;
        for (int k = 0; k < kTaps; ++k) {
            const std::ptrdiff_t i = 2 * static_cast<std::ptrdiff_t>(j) + k - kDelay;
            if (i >= 0 && i < n) acc += h[static_cast<size_t>(k)] * in[static_cast<size_t>(i)];
        }
        out[j] = static_cast<int16_t>(std::clamp(std::lround(acc), -32768L, 32767L));
    }
    return out;
}

}  // namespace anr_measure
