/* SPDX-License-Identifier: BSD-3-Clause */
// Audio input of anr-denoise, read with libsndfile: any file it reads (WAV,
// FLAC, AIFF, OGG, ...; integer or float samples; any channel count and
// rate), standard input for "-", or headerless 16-bit native-endian mono PCM
// at a given rate with --raw. A damaged file is read as far as it goes, with
// a warning: a WAV or AIFF header that claims more data than the file holds,
// an Ogg file that ends inside or without its last page, a decoder that
// stops early or reports an error (a failing read of the file itself is an
// error, not a warning).
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace anr_tool {

// An open SNDFILE, closed when it goes.
class SoundFile {
public:
    SoundFile() = default;
    // fd, when not -1, is closed after the file.
    SoundFile(SNDFILE* file, const std::string& name, int channels, int fd = -1)
        : file_(file), fd_(fd), channels_(channels), name_(name) {}
    ~SoundFile();
    SoundFile(SoundFile&& other) noexcept
        : file_(other.file_), fd_(other.fd_), channels_(other.channels_),
          name_(std::move(other.name_)), decodeError_(std::move(other.decodeError_)) {
        other.file_ = nullptr;
        other.fd_ = -1;
    }
    SoundFile& operator=(SoundFile&& other) noexcept;
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // Read up to `frames` frames of interleaved samples, fewer only at the
    // end of the input (a pipe is read until the frames are there) or where
    // the decoder stopped on an error (decodeError says which).
    size_t readPcm(int16_t* samples, size_t frames);
    size_t readNormalised(double* samples, size_t frames);  // full scale 1.0
    [[nodiscard]] const std::string& decodeError() const { return decodeError_; }

    SNDFILE* get() const { return file_; }
    const std::string& name() const { return name_; }

private:
    SNDFILE* file_ = nullptr;
    int fd_ = -1;
    int channels_ = 1;
    std::string name_;  // for messages
    std::string decodeError_;
};

struct InputFile {
    SoundFile file;
    SF_INFO info{};
    bool stream = false;  // a pipe or terminal: its length is not known ahead
    // The length as the header gives it (SF_COUNT_MAX or less than 1 when
    // it does not), checked after the last read.
    int64_t claimedFrames = 0;
    bool damageReported = false;  // a check of the file itself already warned
};

// "-" is standard input. Opens INPUT as whatever libsndfile reads, or as raw
// PCM at rawRate when raw is set. Throws ToolError when it is missing,
// unreadable, has no channels or a rate outside 1..kMaxRate. Warnings (a
// header claiming more than the file holds) go to warn unless it is null.
InputFile openInput(const std::string& path, bool raw, int rawRate, void (*warn)(const std::string&));

// After the last read: a header's claim that the input did not fill, or the
// decoder's error, as a warning text (empty when there is nothing to say).
std::string inputShortfall(const InputFile& in, int64_t framesRead);

// "WAV (Microsoft)", "FLAC (Free Lossless Audio Codec)", ...
std::string formatName(int format);
// "16-bit PCM", "32-bit float", ...
std::string encodingName(int subtype);

}  // namespace anr_tool
