// SPDX-License-Identifier: BSD-3-Clause
// Audio input of anr-denoise; see audio_file.h.
#include "audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "damaged_input.h"
#include "denoise_options.h"
#include "wav_header.h"

namespace anr_tool {

namespace {

namespace fs = std::filesystem;

// Existence first: libsndfile's own text for a missing file is less clear.
void requireReadableFile(const std::string& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) throw ToolError("cannot open input '" + path + "': no such file");
    if (fs::is_directory(st)) throw ToolError("input '" + path + "' is a directory");
}

// A decoder's error ends the input where it stopped, noted in error; a
// system error (the file itself cannot be read) ends the run. libsndfile
// clears the error at each call, so it is read after the call that came
// up short.
template <typename T, typename Read>
size_t readFrames(SNDFILE* file, const std::string& name, int channels, T* samples, size_t frames,
                  std::string& error, Read read) {
    if (!error.empty()) return 0;
    size_t got = 0;
    while (got < frames) {
        const auto want = static_cast<sf_count_t>(frames - got);
        const sf_count_t n = read(file, samples + got * static_cast<size_t>(channels), want);
        if (n > 0) got += static_cast<size_t>(n);
        if (n >= want) continue;
        if (const int e = sf_error(file); e != SF_ERR_NO_ERROR) {
            if (e == SF_ERR_SYSTEM) {
                throw ToolError("cannot read '" + name + "': " + sf_strerror(file));
            }
            // "Error : flac decoder lost sync." reads "flac decoder lost sync".
            std::string text = sf_strerror(file);
            if (text.rfind("Error : ", 0) == 0) text.erase(0, 8);
            if (!text.empty() && text.back() == '.') text.pop_back();
            error = text.empty() ? "decoder error" : text;
            break;
        }
        if (n <= 0) break;
    }
    return got;
}

}  // namespace

std::string formatName(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) {
        return info.name;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "format 0x%x", static_cast<unsigned>(format));
    return buf;
}

std::string encodingName(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return "8-bit PCM";
        case SF_FORMAT_PCM_16: return "16-bit PCM";
        case SF_FORMAT_PCM_24: return "24-bit PCM";
        case SF_FORMAT_PCM_32: return "32-bit PCM";
        case SF_FORMAT_FLOAT: return "32-bit float";
        case SF_FORMAT_DOUBLE: return "64-bit float";
        case SF_FORMAT_ULAW: return "8-bit u-law";
        case SF_FORMAT_ALAW: return "8-bit A-law";
        default: return formatName(subtype);
    }
}

SoundFile::~SoundFile() {
    if (file_) sf_close(file_);
    if (fd_ >= 0) close(fd_);
}

SoundFile& SoundFile::operator=(SoundFile&& other) noexcept {
    if (this != &other) {
        if (file_) sf_close(file_);
        if (fd_ >= 0) close(fd_);
        file_ = other.file_;
        fd_ = other.fd_;
        channels_ = other.channels_;
        name_ = std::move(other.name_);
        decodeError_ = std::move(other.decodeError_);
        other.file_ = nullptr;
        other.fd_ = -1;
    }
    return *this;
}

size_t SoundFile::readPcm(int16_t* samples, size_t frames) {
    return readFrames(file_, name_, channels_, samples, frames, decodeError_, sf_readf_short);
}

size_t SoundFile::readNormalised(double* samples, size_t frames) {
    return readFrames(file_, name_, channels_, samples, frames, decodeError_, sf_readf_double);
}

InputFile openInput(const std::string& path, bool raw, int rawRate,
                    void (*warn)(const std::string&)) {
    const bool stdIn = path == "-";
    const std::string name = stdIn ? "standard input" : path;
    int fd = STDIN_FILENO;
    if (!stdIn) {
        requireReadableFile(path);
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw ToolError("cannot open input '" + path + "': " + std::error_code(errno, std::generic_category()).message());
        }
    }
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);

    InputFile in;
    in.stream = !regular;
    if (raw) {
        if (regular && st.st_size % 2 != 0) {
            if (!stdIn) close(fd);
            throw ToolError("raw input '" + name + "' has an odd number of bytes (" +
                            std::to_string(st.st_size) + "); it needs 16-bit samples, 2 bytes each");
        }
        in.info.samplerate = rawRate;
        in.info.channels = 1;
        in.info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_CPU;
    }
    // What the header claims is read before libsndfile reads the file.
    std::string claimWarning;
    if (regular && !raw) claimWarning = checkWavLength(fd, static_cast<int64_t>(st.st_size), name);

    SNDFILE* f = sf_open_fd(fd, SFM_READ, &in.info, SF_FALSE);
    if (!f) {
        const std::string why = sf_strerror(nullptr);
        if (!stdIn) close(fd);
        throw ToolError("cannot read input '" + name + "': " + why);
    }
    in.file = SoundFile(f, name, in.info.channels, stdIn ? -1 : fd);
    if (in.info.channels < 1) {
        throw ToolError("input '" + name + "' has " + std::to_string(in.info.channels) +
                        " channels; it needs at least one");
    }
    if (in.info.samplerate < 1 || in.info.samplerate > kMaxRate) {
        throw ToolError("input '" + name + "' has a sample rate of " +
                        std::to_string(in.info.samplerate) + " Hz; anr-denoise takes 1 to " +
                        std::to_string(kMaxRate) + " Hz");
    }
    in.claimedFrames = in.info.frames;
    if (regular && !raw && claimWarning.empty()) {
        const int major = in.info.format & SF_FORMAT_TYPEMASK;
        const auto size = static_cast<int64_t>(st.st_size);
        if (major == SF_FORMAT_AIFF) claimWarning = checkAiffLength(fd, size, in.info.frames, name);
        if (major == SF_FORMAT_OGG) claimWarning = checkOggPages(fd, size, name);
    }
    in.damageReported = !claimWarning.empty();
    if (!claimWarning.empty() && warn) warn(claimWarning);
    return in;
}

std::string inputShortfall(const InputFile& in, int64_t framesRead) {
    if ((in.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) return {};
    const std::string& name = in.file.name();
    const bool claimKnown = in.claimedFrames > 0 && in.claimedFrames < SF_COUNT_MAX;
    const int channels = in.info.channels;
    if (!in.file.decodeError().empty()) {
        const std::string start =
            claimKnown ? "the header of '" + name + "' claims " +
                             samplesText(in.claimedFrames, channels) + "; decoding stopped after "
                       : "decoding '" + name + "' stopped after ";
        return start + samplesText(framesRead, channels) + " (" + in.file.decodeError() +
               "); processing those";
    }
    if (in.stream) return streamLengthWarning(in.claimedFrames, framesRead, in.info, name);
    if (!claimKnown || in.damageReported || framesRead >= in.claimedFrames) return {};
    return "the header of '" + name + "' claims " + samplesText(in.claimedFrames, channels) +
           ", the decoder gave " + samplesText(framesRead, channels) + "; processing those";
}

}  // namespace anr_tool
