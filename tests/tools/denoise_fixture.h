/* SPDX-License-Identifier: BSD-3-Clause */
// Fixture of the anr-denoise tests: a temporary folder, fixtures written
// with libsndfile, and runs of the built program with its standard streams
// on files, pipes or a terminal.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifndef ANR_DENOISE_PATH
#error "ANR_DENOISE_PATH must name the anr-denoise program"
#endif

namespace anr_tool_test {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct RunSetup {
    std::string stdinPath;        // standard input from this file ("" for /dev/null)
    bool stdinPipe = false;       // ... or these bytes through a pipe
    std::string stdinBytes;
    bool stdoutPipe = false;      // standard output into a pipe (else a file)
    std::string stdoutAppendTo;   // ... or opened on this file for appending, as '>>' does
    unsigned runAsUser = 0;       // when root: run as this user id (and group id), 0 for root
    bool stderrTerminal = false;  // standard error on a pseudo-terminal (else a file)
    uint64_t fileSizeLimit = 0;   // RLIMIT_FSIZE in bytes, 0 for none
};

// Interleaved samples of a sound file, as 16-bit, 32-bit or double values.
struct Sound {
    SF_INFO info{};
    std::vector<int16_t> samples;
};

std::string slurp(const fs::path& p);
void spit(const fs::path& p, const std::string& bytes);

// Speech-like test signal: a harmonic voice with a gliding pitch, syllable
// envelope and fricative noise, loud, voiced up to its last sample.
std::vector<int16_t> speechLike(int rate, size_t count, uint64_t seed);
// The same as full-scale-1.0 doubles, a little quieter, so that no
// resampler overshoot reaches full scale.
std::vector<double> speechLikeNormalised(int rate, size_t count, uint64_t seed, double gain = 0.6);

// Normalised cross-correlation of y against x at a lag (y[n + lag] ~ x[n]).
template <typename T>
double correlation(const std::vector<T>& x, const std::vector<T>& y, long lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t n = 0; n < x.size(); ++n) {
        const long m = static_cast<long>(n) + lag;
        if (m < 0 || m >= static_cast<long>(y.size())) continue;
        const double a = static_cast<double>(x[n]);
        const double b = static_cast<double>(y[static_cast<size_t>(m)]);
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0.0;
}

// The lag of the largest correlation within +-maxLag.
template <typename T>
long bestLag(const std::vector<T>& x, const std::vector<T>& y, long maxLag) {
    long best = 0;
    double bestC = -2.0;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        const double c = correlation(x, y, lag);
        if (c > bestC) {
            bestC = c;
            best = lag;
        }
    }
    return best;
}

// Every `channels`-th sample from `which` on.
template <typename T>
std::vector<T> channel(const std::vector<T>& interleaved, int channels, int which) {
    std::vector<T> out;
    for (size_t i = static_cast<size_t>(which); i < interleaved.size(); i += static_cast<size_t>(channels)) {
        out.push_back(interleaved[i]);
    }
    return out;
}

// The engine driven frame by frame as the tool does it: the first output
// frame dropped, the tail pushed out with zeros, cut to the input's length.
std::vector<int16_t> engineReference(const std::vector<int16_t>& x, int rate, bool hpf);

class DenoiseTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string writeSound(const std::string& name, const std::vector<int16_t>& samples, int rate,
                           int channels = 1, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::string writeSound(const std::string& name, const std::vector<double>& samples, int rate,
                           int channels, int format);
    std::string writeRaw(const std::string& name, const std::vector<int16_t>& samples);

    static Sound readSound(const std::string& p);
    static std::vector<int32_t> readInts(const std::string& p);
    static std::vector<double> readDoubles(const std::string& p);
    static std::vector<int16_t> readRaw(const std::string& p);

    // Runs anr-denoise with args in the test's folder; standard output and
    // error are captured.
    RunResult run(const std::vector<std::string>& args, const RunSetup& setup = {});

    // The files in the test's folder other than those named.
    std::vector<std::string> strayFiles(const std::vector<std::string>& expected) const;

    fs::path dir_;
};

}  // namespace anr_tool_test
