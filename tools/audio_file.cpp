// Audio files of anr-denoise; see audio_file.h.
#include "audio_file.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "denoise_options.h"

namespace anr_tool {

namespace {

namespace fs = std::filesystem;

bool rateSupported(int rate) { return rate == 8000 || rate == 16000; }

// Quotes a path for a shell command line when it needs it.
std::string shellWord(const std::string& s) {
    const bool plain = !s.empty() && s.find_first_not_of(
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789_-+./,:@%") == std::string::npos;
    if (plain) return s;
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// A sox command that turns the input into something anr-denoise takes.
std::string soxHint(const std::string& path, int rate, bool raw) {
    const int target = (rate > 0 && rate <= 8000) ? 8000 : 16000;
    const fs::path p(path);
    const std::string suffix = target == 8000 ? "_8k" : "_16k";
    if (raw) {
        const std::string out = (p.parent_path() / (p.stem().string() + suffix + ".raw")).string();
        return "resample with sox: sox -t raw -r " + std::to_string(rate) +
               " -e signed -b 16 -c 1 " + shellWord(path) + " -t raw -r " +
               std::to_string(target) + " " + shellWord(out);
    }
    const std::string out = (p.parent_path() / (p.stem().string() + suffix + ".wav")).string();
    return "convert it with sox: sox " + shellWord(path) + " -r " + std::to_string(target) +
           " -c 1 -b 16 " + shellWord(out);
}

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
        case SF_FORMAT_PCM_24: return "24-bit PCM";
        case SF_FORMAT_PCM_32: return "32-bit PCM";
        case SF_FORMAT_FLOAT: return "32-bit float";
        case SF_FORMAT_DOUBLE: return "64-bit float";
        case SF_FORMAT_ULAW: return "8-bit u-law";
        case SF_FORMAT_ALAW: return "8-bit A-law";
        default: return formatName(subtype);
    }
}

// Existence first: libsndfile's own text for a missing file is less clear.
void requireReadableFile(const std::string& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) throw ToolError("cannot open input '" + path + "': no such file");
    if (fs::is_directory(st)) throw ToolError("input '" + path + "' is a directory");
}

}  // namespace

size_t SoundFile::read(int16_t* samples, size_t count) {
    size_t got = 0;
    while (got < count) {
        const sf_count_t n =
            sf_read_short(file_, samples + got, static_cast<sf_count_t>(count - got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < count && sf_error(file_) != SF_ERR_NO_ERROR) {
        throw ToolError("cannot read '" + path_ + "': " + sf_strerror(file_));
    }
    return got;
}

void SoundFile::write(const int16_t* samples, size_t count) {
    if (count == 0) return;
    if (sf_write_short(file_, samples, static_cast<sf_count_t>(count)) !=
        static_cast<sf_count_t>(count)) {
        throw ToolError("cannot write '" + path_ + "': " + sf_strerror(file_));
    }
}

void SoundFile::close() {
    if (!file_) return;
    SNDFILE* f = file_;
    file_ = nullptr;
    if (sf_close(f) != 0) throw ToolError("cannot finish '" + path_ + "'");
}

InputFile openInput(const std::string& path, bool raw, int rawRate) {
    requireReadableFile(path);
    SF_INFO info{};
    if (raw) {
        if (!rateSupported(rawRate)) {
            throw ToolError("raw input at " + std::to_string(rawRate) +
                            " Hz; anr-denoise needs 8000 or 16000 Hz\n" +
                            soxHint(path, rawRate, true));
        }
        std::error_code ec;
        const uintmax_t bytes = fs::file_size(path, ec);
        if (!ec && bytes % 2 != 0) {
            throw ToolError("raw input '" + path + "' has an odd number of bytes (" +
                            std::to_string(bytes) + "); it needs 16-bit samples, 2 bytes each");
        }
        info.samplerate = rawRate;
        info.channels = 1;
        info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_CPU;
    }
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        throw ToolError("cannot read input '" + path + "': " + sf_strerror(nullptr));
    }
    InputFile in{SoundFile(f, path), info.samplerate, static_cast<int64_t>(info.frames)};
    if (raw) return in;

    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
        throw ToolError("input is in the " + formatName(major) +
                        " format; anr-denoise reads WAV files (or raw PCM with --raw)\n" +
                        soxHint(path, info.samplerate, false));
    }
    std::vector<std::string> problems;
    if (info.channels != 1) {
        problems.push_back("input has " + std::to_string(info.channels) +
                           " channels; anr-denoise needs mono (1 channel)");
    }
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    if (subtype != SF_FORMAT_PCM_16) {
        problems.push_back("input is " + encodingName(subtype) +
                           "; anr-denoise needs 16-bit PCM");
    }
    if (!rateSupported(info.samplerate)) {
        problems.push_back("input sample rate is " + std::to_string(info.samplerate) +
                           " Hz; anr-denoise needs 8000 or 16000 Hz");
    }
    if (!problems.empty()) {
        std::string msg;
        for (const std::string& p : problems) msg += p + "\n";
        throw ToolError(msg + soxHint(path, info.samplerate, false));
    }
    return in;
}

SoundFile createOutput(const std::string& path, bool raw, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = raw ? (SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_CPU)
                      : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw ToolError("cannot create output '" + path + "': " + sf_strerror(nullptr));
    return SoundFile(f, path);
}

}  // namespace anr_tool
