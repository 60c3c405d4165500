// SPDX-License-Identifier: BSD-3-Clause
// Sample-rate conversion of anr-denoise; see resampler.h.
#include "resampler.h"

#include <string>

#include "denoise_options.h"

namespace anr_tool {

Resampler::Resampler(double inRate, double outRate) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: channels run in instances of their own, and the result
    // must not depend on the machine.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_ = soxr_create(inRate, outRate, 1, &error, &io, &quality, &runtime);
    if (error || !soxr_) {
        throw ToolError(std::string("cannot set up the resampler: ") + (error ? error : "no memory"));
    }
}

Resampler::~Resampler() {
    if (soxr_) soxr_delete(soxr_);
}

void Resampler::drain(const double* samples, size_t count, std::vector<double>& out) {
    // samples == nullptr asks for the flush at the end of the input.
    size_t offered = 0;
    for (;;) {
        const size_t room = count + 1024;
        const size_t base = out.size();
        out.resize(base + room);
        size_t used = 0;
        size_t made = 0;
        const soxr_error_t error =
            soxr_process(soxr_, samples ? samples + offered : nullptr, samples ? count - offered : 0,
                         &used, out.data() + base, room, &made);
        out.resize(base + made);
        if (error) throw ToolError(std::string("the resampler failed: ") + error);
        offered += used;
        if (samples ? offered >= count && made < room : made == 0) return;
    }
}

void Resampler::push(const double* samples, size_t count, std::vector<double>& out) {
    if (count) drain(samples, count, out);
}

void Resampler::finish(std::vector<double>& out) { drain(nullptr, 0, out); }

}  // namespace anr_tool
