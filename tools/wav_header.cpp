// SPDX-License-Identifier: BSD-3-Clause
// WAV headers in anr-denoise; see wav_header.h.
#include "wav_header.h"

#include <unistd.h>

#include <cstring>

namespace anr_tool {

namespace {

constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

int bytesPerSample(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_U8: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

}  // namespace

std::string samplesText(int64_t frames, int channels) {
    return std::to_string(frames) + (frames == 1 ? " sample" : " samples") +
           (channels > 1 ? " per channel" : "");
}

std::string checkWavLength(int fd, int64_t size, const std::string& name) {
    unsigned char head[12];
    if (size < 12 || pread(fd, head, 12, 0) != 12) return {};
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return {};
    const uint32_t riff = le32(head + 4);
    const std::string riffText = riff == kUnknownSize
                                     ? std::string()
                                     : "; the RIFF header claims " + std::to_string(uint64_t{riff} + 8) +
                                           " bytes";
    int channels = 1;
    uint32_t blockAlign = 0;
    int64_t pos = 12;
    while (pos < size) {
        unsigned char chunk[8];
        const int64_t got = pread(fd, chunk, 8, pos);
        if (got < 8) {
            // The header ends inside a chunk's id or size.
            const bool inData = got >= 4 && std::memcmp(chunk, "data", 4) == 0;
            return "the header of '" + name + "' is cut off at " + std::to_string(size) +
                   " bytes, inside the " + (inData ? "data chunk's size field" : "chunk list") +
                   riffText + "; the file holds 0 samples";
        }
        const uint32_t len = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && len >= 14) {
            unsigned char fmt[14];
            if (pread(fd, fmt, 14, pos + 8) == 14) {
                channels = fmt[2] | fmt[3] << 8;
                blockAlign = fmt[12] | uint32_t(fmt[13]) << 8;
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            const int64_t found = size - (pos + 8);
            if (len == kUnknownSize || len <= found || blockAlign == 0) return {};
            return "the header of '" + name + "' claims " +
                   samplesText(len / blockAlign, channels) + ", the file holds " +
                   samplesText(found / blockAlign, channels) + "; processing those";
        }
        pos += 8 + int64_t{len} + (len & 1);
    }
    return {};
}

std::string streamLengthWarning(int64_t claimed, int64_t found, const SF_INFO& info,
                                const std::string& name) {
    const int bytes = bytesPerSample(info.format & SF_FORMAT_SUBMASK);
    // In floating point: a 64-bit header's claim times the channels and
    // bytes can pass what an int64_t holds.
    const double claimedBytes = static_cast<double>(claimed) * info.channels * (bytes ? bytes : 2);
    if (claimed <= found || claimedBytes >= double{0x7FFF0000}) return {};
    return "the header of '" + name + "' claims " + samplesText(claimed, info.channels) +
           ", the stream held " + samplesText(found, info.channels);
}

bool streamableWav(int subtype) { return bytesPerSample(subtype) != 0; }

std::string streamWavHeader(int subtype, int channels, int rate) {
    const uint32_t bytes = static_cast<uint32_t>(bytesPerSample(subtype));
    // The byte rate has 32 bits and the block size 16.
    const uint64_t block = uint64_t{bytes} * static_cast<uint64_t>(channels);
    if (channels < 1 || rate < 1 || block > 0xFFFF || block * static_cast<uint64_t>(rate) > 0xFFFFFFFFu) {
        return {};
    }
    const bool isFloat = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    std::string h = "RIFF";
    put32(h, kUnknownSize);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, isFloat ? 3 : 1);  // WAVE_FORMAT_IEEE_FLOAT or WAVE_FORMAT_PCM
    put16(h, static_cast<uint32_t>(channels));
    put32(h, static_cast<uint32_t>(rate));
    put32(h, static_cast<uint32_t>(block * static_cast<uint64_t>(rate)));
    put16(h, static_cast<uint32_t>(block));
    put16(h, bytes * 8);
    h += "data";
    put32(h, kUnknownSize);
    return h;
}

}  // namespace anr_tool
