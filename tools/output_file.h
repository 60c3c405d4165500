/* SPDX-License-Identifier: BSD-3-Clause */
// Audio output of anr-denoise, written with libsndfile so that no file is
// ever lost: a named OUTPUT is written to a temporary file beside it and
// renamed into place only by commit(), so a run that fails leaves an
// existing OUTPUT as it was. "-" is standard output; WAV goes to a pipe with
// a "length unknown" header (as sox writes it), headerless PCM as it is,
// and formats whose header is finished at the end are refused there before
// anything is written. An OUTPUT that exists and is not a regular file (a
// FIFO, /dev/null) is written to directly.
//
// As with a shell's '>': a symbolic link is written through (its target is
// made or replaced, the link stays), an OUTPUT that the user may not write
// is refused, and the new file keeps the old one's mode, group and (for
// root) owner. Being a new file, it is not seen through other hard links
// to the old one.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace anr_tool {

struct StreamSink;

// The libsndfile format of OUTPUT: the input's, or --output-format's
// CONTAINER[:ENCODING] (wav, flac, aiff, ...; s8, u8, s16, s24, s32, f32,
// f64), the input's encoding kept where the container takes it and 16-bit
// PCM (Vorbis for Ogg) where it does not. Throws ToolError for a pair
// libsndfile cannot write with these channels at this rate.
int outputFormat(const std::string& choice, int inputFormat, int channels, int rate);

// Checks --output-format on its own, before any file is opened: throws
// UsageError for a name it does not know, or a container and encoding that
// libsndfile cannot write together at all.
void checkOutputFormatChoice(const std::string& choice);

class OutputFile {
public:
    // Opens OUTPUT (path, or "-") for frames of `channels` at `rate` in
    // libsndfile's `format`.
    OutputFile(const std::string& path, int format, int channels, int rate);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Interleaved frames: 16-bit, or full scale 1.0 (quantised to the
    // output's integer encoding with rounding; samples past full scale
    // are clipped and counted).
    void writePcm(const int16_t* samples, size_t frames);
    void writeNormalised(const double* samples, size_t frames);

    // Finishes the file and moves it into place.
    void commit();

    [[nodiscard]] int64_t clippedSamples() const { return clipped_; }
    [[nodiscard]] bool toStandardOutput() const { return stdOut_; }

private:
    void open(const std::string& path, int format, int channels, int rate);
    void openTemporary(const std::string& path);
    void release() noexcept;  // closes and removes whatever is open
    void fail(const std::string& what);
    void writeDoubles(const double* samples, size_t frames);

    SNDFILE* file_ = nullptr;
    std::unique_ptr<StreamSink> sink_;  // a stream's virtual I/O
    int fd_ = -1;
    bool stdOut_ = false;
    std::string name_;      // for messages
    std::string target_;    // where the file ends up
    std::string temp_;      // the temporary file beside it, while there is one
    int channels_;
    int intBits_ = 0;       // bits of an integer encoding, 0 for float ones
    int64_t clipped_ = 0;
    std::vector<int32_t> ints_;
    std::vector<double> doubles_;   // 16-bit output on its way to a non-16-bit encoding
    std::vector<double> clippedTo1_;  // float output within full scale
};

}  // namespace anr_tool
