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
    const double seconds = static_cast<double>(done) / rate_;
    const double totalSeconds = static_cast<double>(total_) / rate_;
    std::fprintf(stderr, "\ranr-denoise: %3d%% (%d:%02d of %d:%02d), %.0fx real time ",
                 static_cast<int>(100 * done / total_), static_cast<int>(seconds) / 60,
                 static_cast<int>(seconds) % 60, static_cast<int>(totalSeconds) / 60,
                 static_cast<int>(totalSeconds) % 60, realTimeFactor(done));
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
