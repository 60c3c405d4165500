// SPDX-License-Identifier: BSD-3-Clause
// The evaluation signals and the per-file figures of speech_metrics.h.
#include "speech_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace anr_measure {
namespace {

size_t frameLength(int rate) { return static_cast<size_t>(rate / 100); }

double db(double ratio) { return 10.0 * std::log10(ratio); }

bool frameSilent(const std::vector<int16_t>& clean, size_t begin, size_t end) {
    return std::all_of(clean.begin() + static_cast<std::ptrdiff_t>(begin),
                       clean.begin() + static_cast<std::ptrdiff_t>(end), [](int16_t v) { return v == 0; });
}

// Sample at n of the output lined up with the clean speech (0 past its end).
double aligned(const std::vector<int16_t>& output, size_t delay, size_t n) {
    return n + delay < output.size() ? output[n + delay] : 0.0;
}

}  // namespace

double activeSpeechPower(const std::vector<int16_t>& clean, int rate) {
    const size_t frameLen = frameLength(rate);
    double energy = 0;
    size_t samples = 0;
    for (size_t b = 0; b + frameLen <= clean.size(); b += frameLen) {
        if (frameSilent(clean, b, b + frameLen)) continue;
        for (size_t n = b; n < b + frameLen; ++n) energy += static_cast<double>(clean[n]) * clean[n];
        samples += frameLen;
    }
    if (samples == 0) throw std::runtime_error("the clean speech is silent");
    return energy / static_cast<double>(samples);
}

Mixture mixAtSnr(const std::vector<int16_t>& clean, const std::vector<int16_t>& noise, int rate, double snrDb) {
    if (noise.size() < clean.size()) throw std::runtime_error("the noise is shorter than the speech");
    double noiseEnergy = 0;
    for (size_t n = 0; n < clean.size(); ++n) noiseEnergy += static_cast<double>(noise[n]) * noise[n];
    const double noisePower = noiseEnergy / static_cast<double>(clean.size());
    if (noisePower <= 0) throw std::runtime_error("the noise is silent");
    const double k = std::sqrt(activeSpeechPower(clean, rate) / (noisePower * std::pow(10.0, snrDb / 10.0)));
    Mixture m;
    m.samples.resize(clean.size());
    for (size_t n = 0; n < clean.size(); ++n) {
        const double v = std::round(clean[n] + k * noise[n]);
        if (v > 32767 || v < -32768) ++m.clipped;
        m.samples[n] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return m;
}

size_t findDelay(const std::vector<int16_t>& clean, const std::vector<int16_t>& output, size_t maxLag, size_t from) {
    size_t best = 0;
    double bestCorr = -std::numeric_limits<double>::infinity();
    for (size_t lag = 0; lag <= maxLag; ++lag) {
        double corr = 0;
        for (size_t n = from; n < clean.size(); ++n) corr += clean[n] * aligned(output, lag, n);
        if (corr > bestCorr) {
            bestCorr = corr;
            best = lag;
        }
    }
    return best;
}

FileFigures measureFile(const std::vector<int16_t>& clean, const std::vector<int16_t>& noisy,
                        const std::vector<int16_t>& output, size_t delay, int rate, size_t from,
                        const std::vector<int16_t>& reference) {
    if (noisy.size() != clean.size() || reference.size() != clean.size())
        throw std::runtime_error("the input, the reference and the clean speech differ in length");
    FileFigures f;

    // Level: the least-squares gain g of the output on the clean speech,
    // sum(y s) / sum(s s). Noise left in the output is uncorrelated with the
    // speech and does not move it.
    double cross = 0, speechEnergy = 0;
    for (size_t n = from; n < clean.size(); ++n) {
        cross += clean[n] * aligned(output, delay, n);
        speechEnergy += static_cast<double>(clean[n]) * clean[n];
    }
    if (speechEnergy <= 0) throw std::runtime_error("no speech after the settling time");
    const double gain = cross / speechEnergy;
    f.speechLevelDb = gain > 0 ? 20.0 * std::log10(gain) : -std::numeric_limits<double>::infinity();

    // Pauses: silent 10 ms frames with silent neighbours within the guard.
    const size_t frameLen = frameLength(rate);
    const size_t frames = clean.size() / frameLen;
    const size_t guard = static_cast<size_t>(std::ceil(kPauseGuardSeconds * rate / static_cast<double>(frameLen)));
    std::vector<bool> silent(frames);
    for (size_t i = 0; i < frames; ++i) silent[i] = frameSilent(clean, i * frameLen, (i + 1) * frameLen);
    double pauseIn = 0, pauseOut = 0;
    for (size_t i = (from + frameLen - 1) / frameLen; i < frames; ++i) {
        bool pause = true;
        for (size_t j = i >= guard ? i - guard : 0; pause && j <= std::min(frames - 1, i + guard); ++j)
            pause = silent[j];
        if (!pause) continue;
        for (size_t n = i * frameLen; n < (i + 1) * frameLen; ++n) {
            pauseIn += static_cast<double>(noisy[n]) * noisy[n];
            const double y = aligned(output, delay, n);
            pauseOut += y * y;
        }
        f.pauseSamples += frameLen;
    }
    f.pauseAttenuationDb = f.pauseSamples ? db(std::max(pauseIn, 1e-9) / std::max(pauseOut, 1e-9)) : 0.0;

    // Segmental SNR over the speech-active segments; the output is scaled
    // by the least-squares gain of the reference on it first, so that a
    // change of level alone is not counted as error (the level is its own
    // figure).
    double refCross = 0, refEnergy = 0;
    for (size_t n = from; n < clean.size(); ++n) {
        refCross += reference[n] * aligned(output, delay, n);
        refEnergy += static_cast<double>(reference[n]) * reference[n];
    }
    const double unscale = refCross > 0 ? refEnergy / refCross : 1.0;
    const size_t segLen = static_cast<size_t>(std::lround(kSegmentSeconds * rate));
    std::vector<double> segEnergy;
    for (size_t b = from; b + segLen <= clean.size(); b += segLen) {
        double e = 0;
        for (size_t n = b; n < b + segLen; ++n) e += static_cast<double>(clean[n]) * clean[n];
        segEnergy.push_back(e);
    }
    const double loudest = segEnergy.empty() ? 0.0 : *std::max_element(segEnergy.begin(), segEnergy.end());
    const double threshold = loudest * std::pow(10.0, -kSegActiveRangeDb / 10.0);
    auto clampDb = [](double signal, double error) {
        const double v = error > 0 ? db(std::max(signal, 1e-9) / error) : kSegSnrCeilingDb;
        return std::clamp(v, kSegSnrFloorDb, kSegSnrCeilingDb);
    };
    double sumIn = 0, sumOut = 0;
    for (size_t k = 0; k < segEnergy.size(); ++k) {
        if (segEnergy[k] <= 0 || segEnergy[k] < threshold) continue;
        const size_t b = from + k * segLen;
        double errIn = 0, refSeg = 0, errOut = 0;
        for (size_t n = b; n < b + segLen; ++n) {
            const double dIn = static_cast<double>(noisy[n]) - clean[n];
            const double dOut = aligned(output, delay, n) * unscale - reference[n];
            errIn += dIn * dIn;
            refSeg += static_cast<double>(reference[n]) * reference[n];
            errOut += dOut * dOut;
        }
        sumIn += clampDb(segEnergy[k], errIn);
        sumOut += clampDb(refSeg, errOut);
        ++f.segments;
    }
    if (f.segments) {
        f.segSnrInDb = sumIn / static_cast<double>(f.segments);
        f.segSnrOutDb = sumOut / static_cast<double>(f.segments);
    }
    return f;
}

GainFit fitGain(const std::vector<int16_t>& y, const std::vector<int16_t>& x, size_t begin, size_t end) {
    if (end > y.size() || end > x.size() || begin > end) throw std::runtime_error("fitGain: span outside the signals");
    double xy = 0, xx = 0, yy = 0;
    for (size_t n = begin; n < end; ++n) {
        xy += static_cast<double>(x[n]) * y[n];
        xx += static_cast<double>(x[n]) * x[n];
        yy += static_cast<double>(y[n]) * y[n];
    }
    if (xx <= 0 || xy <= 0 || yy <= 0) return {};
    const double g = xy / xx;
    // sum((y - g x)^2) = yy - 2 g xy + g^2 xx = yy - xy^2 / xx, summed
    // directly: the closed form cancels to rounding noise at -100 dB.
    double left = 0;
    for (size_t n = begin; n < end; ++n) {
        const double d = y[n] - g * x[n];
        left += d * d;
    }
    return {20.0 * std::log10(g), left > 0 ? db(left / yy) : -std::numeric_limits<double>::infinity()};
}

}  // namespace anr_measure
