// SPDX-License-Identifier: BSD-3-Clause
// Check 3: the engine's shared library through its public API, with
// whatever FFT it is linked against, over every case. Its output must be
// bit-identical to the stored output digests when the FFT is bit-identical
// to ours; with another FFT, the difference from the reference output is
// reported as an SNR per case and kind of signal and must stay above the
// threshold.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "checks.h"
#include "digest.h"

namespace anr_conf {

bool checkEndToEnd(const LoadedEngine &lib, const std::vector<CaseRun> &runs, const Reference *reference,
                   bool fftIdenticalToOurs, double thresholdDb, double *worstSnrDb) {
    std::printf("\n== 3. end to end: %s with the FFT of %s ==\n", lib.path.c_str(), lib.fftPath.c_str());
    const Tovra_ANR_Version *version = nullptr;
    if (lib.engine.getVersion(&version) == 0 && version != nullptr)
        std::printf("  engine version: %.64s, built with %.64s\n", version->versionText, version->buildTool);
    std::printf("  SNR of the output against the reference output, dB, per kind of signal "
                "('=' bit-identical)\n  %-17s", "case");
    for (int k = 0; k < kSegmentKinds; ++k) std::printf(" %15s", segmentName(static_cast<Segment>(k)));
    std::printf("  stored digest\n");

    bool pass = true, allIdentical = true;
    double worst = INFINITY;
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case &c = cases()[i];
        uint32_t size = 0;
        lib.engine.getSize(&size);
        std::vector<uint8_t> block(size);
        void *h = nullptr;
        const int32_t status = lib.engine.init(&h, block.data(), size, &c.params);
        if (status != 0) {
            std::printf("  %-17s FAIL: Tovra_ipcANR_Init returned %d\n", c.name.c_str(), status);
            pass = false;
            continue;
        }
        const int n = c.params.rateFlag ? 160 : 80;
        const std::vector<int16_t> input = programme(c.params.rateFlag ? 16000 : 8000);
        std::vector<int16_t> out(input.size());
        Digest d;
        double refSq[kSegmentKinds] = {}, diffSq[kSegmentKinds] = {};
        for (int f = 0; f < kFrames; ++f) {
            const size_t at = static_cast<size_t>(f) * n;
            lib.engine.apply(h, &input[at], &out[at]);
            d.add(&out[at], static_cast<size_t>(n));
            const int k = static_cast<int>(segmentOf(f));
            for (int j = 0; j < n; ++j) {
                const double r = runs[i].output[at + j], e = r - out[at + j];
                refSq[k] += r * r, diffSq[k] += e * e;
            }
        }
        const bool matchesStored = reference != nullptr && d.value() == reference->cases[i].total[kOutputStage];
        std::printf("  %-17s", c.name.c_str());
        for (int k = 0; k < kSegmentKinds; ++k) {
            if (diffSq[k] == 0) {
                std::printf(" %15s", "=");
                continue;
            }
            allIdentical = false;
            const double snr = refSq[k] > 0 ? 10 * std::log10(refSq[k] / diffSq[k]) : -INFINITY;
            worst = std::min(worst, snr);
            std::printf(" %15.1f", snr);
            if (!(snr >= thresholdDb)) pass = false;
        }
        std::printf("  %s\n", matchesStored ? "equal" : "differs");
        if (fftIdenticalToOurs && !matchesStored) pass = false;
    }
    if (fftIdenticalToOurs)
        std::printf("  the FFT is bit-identical to our stand-in: the output must equal the stored digests\n");
    else
        std::printf("  the FFT differs from our stand-in: every SNR must be at least %.1f dB (worst %.1f dB)\n",
                    thresholdDb, allIdentical ? INFINITY : worst);
    if (worstSnrDb != nullptr) *worstSnrDb = allIdentical ? INFINITY : worst;
    std::printf("end to end: %s\n", pass ? "PASS" : "FAIL");
    return pass;
}

}  // namespace anr_conf
