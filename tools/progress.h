/* SPDX-License-Identifier: BSD-3-Clause */
// Progress line of anr-denoise: on a terminal, for inputs longer than about
// a minute, one line on standard error that is rewritten in place with the
// share done and the real-time factor (seconds of audio per second of run).
#pragma once

#include <chrono>
#include <cstdint>

namespace anr_tool {

class Progress {
public:
    // total frames at rate, or 0 when the length is not known (no line then).
    Progress(int64_t total, int rate, bool allowed);
    void update(int64_t done);
    // Ends the line (if one was shown).
    void finish(int64_t done);
    // Seconds since construction, and audio seconds per run second.
    [[nodiscard]] double elapsed() const;
    [[nodiscard]] double realTimeFactor(int64_t done) const;

private:
    void show(int64_t done);

    using Clock = std::chrono::steady_clock;
    int64_t total_;
    int rate_;
    bool shown_ = false;
    bool enabled_;
    Clock::time_point start_;
    Clock::time_point last_;
};

}  // namespace anr_tool
