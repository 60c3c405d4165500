/* SPDX-License-Identifier: BSD-3-Clause */
// Shared helpers of the test suite: a deterministic random generator (the
// same sequence on every C library and architecture), capture of standard
// error, a frame digest, edge and spread operands, and signal generators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace anr_test {

// SplitMix64: small, fast, identical everywhere. Print the seed on failure.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next64();
    uint32_t next32() { return static_cast<uint32_t>(next64() >> 32); }
    // Uniform in [lo, hi], both inclusive.
    int64_t range(int64_t lo, int64_t hi);
    // Uniform double in [0, 1).
    double uniform();
    // Standard normal (Box-Muller).
    double gauss();

private:
    uint64_t state_;
};

// Redirects file descriptor 2 into a temporary file while alive; text()
// returns everything written so far.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text();

private:
    int savedFd_ = -1;
    int fileFd_ = -1;
};

// FNV-1a 64-bit digest of int16 samples as little-endian bytes.
uint64_t digest(const int16_t* samples, size_t count, uint64_t seed = 14695981039346656037ull);

// A random int32 whose magnitude has a random bit length (0..31), either sign:
// small and large operands alike, as fixed-point code sees them.
int32_t spread32(Rng& rng);

// 0, +-1, +-3, the int32 extremes and their neighbours, and +-2^k,
// +-(2^k - 1), +-(2^k + 1) for k = 1..30: where shifts, normalisations and
// saturations change behaviour.
std::vector<int32_t> edgeValues32();

// Saturating conversion of a double sample to int16.
int16_t toPcm(double v);

// Source tree root (from the ANR_SOURCE_DIR environment variable that CTest
// sets), or an empty string.
std::string sourceDir();

}  // namespace anr_test
