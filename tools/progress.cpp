// SPDX-License-Identifier: BSD-3-Clause
// Progress line of anr-denoise; see progress.h.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace anr_tool {

namespace {

constexpr double kMinimumSeconds = 60.0;
constexpr auto kInterval = std::chrono::milliseconds(200);

}  // namespace

Progress::Progress(int64_t total, int rate, bool allowed)
    : total_(total), rate_(rate),
      enabled_(allowed && total > 0 && static_cast<double>(total) > kMinimumSeconds * rate &&
               isatty(STDERR_FILENO)),
      start_(Clock::now()), last_(start_) {}

double Progress::elapsed() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

double Progress::realTimeFactor(int64_t done) const {
    const double t = elapsed();
    return t > 0.0 ? static_cast<double>(done) / rate_ / t : 0.0;
}

void Progress::show(int64_t done) {
    // In whole seconds of 64 bits: a header's length can pass what an int holds.
    const int64_t seconds = done / rate_;
    const int64_t totalSeconds = total_ / rate_;
    const int64_t percent = done >= total_ ? 100 : static_cast<int64_t>(100.0 * static_cast<double>(done) / static_cast<double>(total_));
    std::fprintf(stderr, "\ranr-denoise: %3lld%% (%lld:%02lld of %lld:%02lld), %.0fx real time ",
                 static_cast<long long>(percent), static_cast<long long>(seconds / 60),
                 static_cast<long long>(seconds % 60), static_cast<long long>(totalSeconds / 60),
                 static_cast<long long>(totalSeconds % 60), realTimeFactor(done));
    std::fflush(stderr);
    shown_ = true;
}

void Progress::update(int64_t done) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now - last_ < kInterval) return;
    last_ = now;
    show(done);
}

void Progress::finish(int64_t done) {
    if (!enabled_) return;
    show(done);
    std::fputc('\n', stderr);
}

}  // namespace anr_tool
