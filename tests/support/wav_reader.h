/* SPDX-License-Identifier: BSD-3-Clause */
// Minimal reader of 16-bit PCM WAV files for tests that run on real audio:
// walks the RIFF chunks (any order, odd sizes padded, unknown chunks
// skipped) instead of assuming a fixed header, and accepts format tag 1 or
// WAVE_FORMAT_EXTENSIBLE with the PCM sub-format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace anr_test {

struct WavPcm16 {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> samples;  // interleaved when channels > 1
    std::string error;             // empty on success
    [[nodiscard]] bool ok() const { return error.empty(); }
};

namespace wav_detail {

inline uint32_t le16(const uint8_t *p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t *p) { return le16(p) | (le16(p + 2) << 16); }

}  // namespace wav_detail

inline WavPcm16 readWavPcm16(const std::string &path) {
    using wav_detail::le16;
    using wav_detail::le32;
    WavPcm16 wav;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        wav.error = "cannot open " + path;
        return wav;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE") {
        wav.error = path + " is not a RIFF/WAVE file";
        return wav;
    }

    bool haveFormat = false;
    const uint8_t *data = nullptr;
    size_t dataBytes = 0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                             bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4));
        const size_t len = le32(&bytes[pos + 4]);
        const size_t body = pos + 8;
        if (len > bytes.size() - body) {
            wav.error = "chunk '" + id + "' runs past the end of " + path;
            return wav;
        }
        const uint8_t *p = &bytes[body];
        if (id == "fmt ") {
            if (len < 16) {
                wav.error = "short fmt chunk in " + path;
                return wav;
            }
            uint32_t tag = le16(p);
            if (tag == 0xFFFE && len >= 40) tag = le16(p + 24);  // sub-format GUID
            wav.channels = static_cast<uint16_t>(le16(p + 2));
            wav.sampleRate = le32(p + 4);
            const uint32_t blockAlign = le16(p + 12), bits = le16(p + 14);
            if (tag != 1 || bits != 16 || wav.channels == 0 || blockAlign != 2u * wav.channels) {
                wav.error = path + " is not 16-bit linear PCM";
                return wav;
            }
            haveFormat = true;
        } else if (id == "data") {
            data = p;
            dataBytes = len;
        }
        pos = body + len + (len & 1u);
    }
    if (!haveFormat || data == nullptr) {
        wav.error = path + " has no fmt or no data chunk";
        return wav;
    }
    wav.samples.resize(dataBytes / 2);
    for (size_t i = 0; i < wav.samples.size(); ++i)
        wav.samples[i] = static_cast<int16_t>(static_cast<uint16_t>(le16(data + 2 * i)));
    return wav;
}

}  // namespace anr_test
