// SPDX-License-Identifier: BSD-3-Clause
// Shared test helpers; see test_support.h.
#include "test_support.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace anr_test {

uint64_t Rng::next64() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int64_t Rng::range(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1u;
    if (span == 0) return static_cast<int64_t>(next64());  // the full 64-bit range
    return lo + static_cast<int64_t>(next64() % span);
}

double Rng::uniform() { return static_cast<double>(next64() >> 11) * (1.0 / 9007199254740992.0); }

double Rng::gauss() {
    double u1 = uniform();
    if (u1 < 1e-300) u1 = 1e-300;
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    char path[] = "/tmp/anr_stderr_XXXXXX";
    fileFd_ = mkstemp(path);
    if (fileFd_ < 0) return;
    unlink(path);
    savedFd_ = dup(2);
    dup2(fileFd_, 2);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    if (savedFd_ >= 0) {
        dup2(savedFd_, 2);
        close(savedFd_);
    }
    if (fileFd_ >= 0) close(fileFd_);
}

std::string StderrCapture::text() {
    std::fflush(stderr);
    std::string out;
    if (fileFd_ < 0) return out;
    const off_t end = lseek(fileFd_, 0, SEEK_END);
    out.resize(static_cast<size_t>(end));
    if (end > 0 && pread(fileFd_, out.data(), out.size(), 0) != end) out.clear();
    return out;
}

uint64_t digest(const int16_t* samples, size_t count, uint64_t seed) {
    uint64_t h = seed;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(samples[i]);
        h = (h ^ (v & 0xFFu)) * 1099511628211ull;
        h = (h ^ (v >> 8)) * 1099511628211ull;
    }
    return h;
}

int16_t toPcm(double v) {
    const double r = std::nearbyint(v);
    if (r > 32767.0) return 32767;
    if (r < -32768.0) return -32768;
    return static_cast<int16_t>(r);
}

int32_t spread32(Rng& rng) {
    const int bits = static_cast<int>(rng.range(0, 31));
    int64_t v = bits == 0 ? 0 : rng.range(int64_t{1} << (bits - 1), (int64_t{1} << bits) - 1);
    if (rng.next32() & 1) v = -v - (bits == 31 ? 1 : 0);
    return static_cast<int32_t>(v);
}

std::vector<int32_t> edgeValues32() {
    std::vector<int32_t> v = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1, 3, -3};
    for (int k = 1; k < 31; ++k) {
        const int32_t p = int32_t{1} << k;
        for (const int32_t x : {p, p - 1, p + 1}) {
            v.push_back(x);
            v.push_back(-x);
        }
    }
    return v;
}

std::string sourceDir() {
    const char* dir = std::getenv("ANR_SOURCE_DIR");
    return dir ? std::string(dir) : std::string();
}

}  // namespace anr_test
