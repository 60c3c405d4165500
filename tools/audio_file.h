// Audio files of anr-denoise, read and written with libsndfile: a WAV input
// is checked for what the engine takes (mono, 16-bit PCM, 8000 or 16000 Hz)
// and refused with a message that says what it is and how to convert it;
// raw input is headerless 16-bit native-endian mono PCM at a given rate.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace anr_tool {

class SoundFile {
public:
    SoundFile() = default;
    SoundFile(SNDFILE* file, const std::string& path) : file_(file), path_(path) {}
    ~SoundFile() {
        if (file_) sf_close(file_);
    }
    SoundFile(SoundFile&& other) noexcept : file_(other.file_), path_(std::move(other.path_)) {
        other.file_ = nullptr;
    }
    SoundFile& operator=(SoundFile&&) = delete;
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // Reads up to count samples, fewer only at the end of the file.
    size_t read(int16_t* samples, size_t count);
    void write(const int16_t* samples, size_t count);
    // Closes the file; for an output, reports a failure to finish it.
    void close();

private:
    SNDFILE* file_ = nullptr;
    std::string path_;
};

struct InputFile {
    SoundFile file;
    int rate = 0;
    int64_t samples = 0;  // length in samples
};

// Opens INPUT as WAV, or as raw PCM at rawRate when raw is set. Throws
// ToolError when it is missing, unreadable or not in a format the engine takes.
InputFile openInput(const std::string& path, bool raw, int rawRate);

// Creates OUTPUT (16-bit PCM mono WAV, or raw when raw is set) at rate.
SoundFile createOutput(const std::string& path, bool raw, int rate);

}  // namespace anr_tool
