// SPDX-License-Identifier: BSD-3-Clause
// Cut-off AIFF and Ogg files; see damaged_input.h.
#include "damaged_input.h"

#include <unistd.h>

#include <cstring>

#include "wav_header.h"

namespace anr_tool {

namespace {

uint32_t be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

std::string checkAiffLength(int fd, int64_t size, int64_t holds, const std::string& name) {
    unsigned char head[12];
    if (size < 12 || pread(fd, head, 12, 0) != 12) return {};
    if (std::memcmp(head, "FORM", 4) != 0 ||
        (std::memcmp(head + 8, "AIFF", 4) != 0 && std::memcmp(head + 8, "AIFC", 4) != 0)) {
        return {};
    }
    // The chunks up to COMM, whose sample frame count is the claim.
    int64_t pos = 12;
    while (pos + 8 <= size) {
        unsigned char chunk[16];
        if (pread(fd, chunk, 16, pos) < 14) return {};
        const uint32_t len = be32(chunk + 4);
        if (std::memcmp(chunk, "COMM", 4) == 0) {
            const int channels = chunk[8] << 8 | chunk[9];
            const int64_t claimed = be32(chunk + 10);
            if (claimed <= holds) return {};
            return "the header of '" + name + "' claims " + samplesText(claimed, channels) +
                   ", the file holds " + samplesText(holds, channels) + "; processing those";
        }
        pos += 8 + int64_t{len} + (len & 1);
    }
    return {};
}

std::string checkOggPages(int fd, int64_t size, const std::string& name) {
    // A page: "OggS", version, flags, granule position (8), serial (4),
    // sequence (4), checksum (4), segment count, segment sizes, body.
    constexpr unsigned char kEndOfStream = 0x04;
    int64_t pos = 0;
    unsigned char flags = 0;
    while (pos < size) {
        unsigned char h[27 + 255];
        const ssize_t got = pread(fd, h, sizeof h, pos);
        if (got >= 4 && std::memcmp(h, "OggS", 4) != 0) {
            return "'" + name + "' is damaged: no Ogg page at byte " + std::to_string(pos) +
                   "; processing what can be decoded";
        }
        int64_t end = pos + 27;
        if (got >= 27) {
            const int segments = h[26];
            end += segments;
            if (got >= 27 + segments) {
                for (int i = 0; i < segments; ++i) end += h[27 + i];
            }
        }
        if (got < 27 || end > size) {
            return "'" + name + "' is cut off at " + std::to_string(size) +
                   " bytes, inside an Ogg page; processing what can be decoded";
        }
        flags = h[5];
        pos = end;
    }
    if (size > 0 && !(flags & kEndOfStream)) {
        return "'" + name + "' ends without the Ogg page that ends its stream (cut off?); "
               "processing what can be decoded";
    }
    return {};
}

}  // namespace anr_tool
