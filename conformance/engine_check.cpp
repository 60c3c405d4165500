// SPDX-License-Identifier: BSD-3-Clause
// Check 1: every stage's output of every frame against the stored digests.
// On a mismatch it names the first frame where any stage differs and the
// first stage (in the order the engine computes them) that differs there.
#include <cstdio>

#include "checks.h"

namespace anr_conf {

bool checkEngine(const std::vector<CaseRun> &runs, const Reference *reference,
                 const std::string &referenceError) {
    std::printf("\n== 1. engine arithmetic: the engine built into the kit, with our FFT ==\n");
    if (reference == nullptr) {
        std::printf("FAIL: the stored digests cannot be read: %s\n", referenceError.c_str());
        return false;
    }
    bool pass = true;
    int failedCases = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case &c = cases()[i];
        const CaseRun &run = runs[i];
        const CaseDigests &want = reference->cases[i];
        if (run.initStatus != 0) {
            std::printf("  %-17s FAIL: Tovra_ipcANR_Init returned %d\n", c.name.c_str(), run.initStatus);
            pass = false, ++failedCases;
            continue;
        }
        int frame = -1, stage = -1;
        for (int f = 0; f < kFrames && frame < 0; ++f)
            for (int s = 0; s < kStages; ++s)
                if (run.digests.perFrame[f][s] != want.perFrame[f][s]) {
                    frame = f, stage = s;
                    break;
                }
        if (frame < 0)  // every check byte matched by chance: the totals still tell the stage
            for (int s = 0; s < kStages && stage < 0; ++s)
                if (run.digests.total[s] != want.total[s]) stage = s;
        if (stage >= 0) {
            pass = false, ++failedCases;
            std::printf("  %-17s FAIL: ", c.name.c_str());
            if (frame >= 0)
                std::printf("frame %d (%s), ", frame, segmentName(segmentOf(frame)));
            else
                std::printf("a frame the check bytes do not locate, ");
            std::printf("stage '%s' differs first\n", kStageInfo[stage].name);
            std::printf("                    stage: %s\n", kStageInfo[stage].computedBy);
            std::printf("                    parameters: %s\n", c.description.c_str());
        } else if (run.driverMismatchFrame >= 0) {
            pass = false, ++failedCases;
            std::printf("  %-17s FAIL: frame %d, stage 'frame driver': Tovra_ipcANR_Apply's %s differs from "
                        "its stages run one by one\n                    parameters: %s\n",
                        c.name.c_str(), run.driverMismatchFrame, run.driverMismatch.c_str(),
                        c.description.c_str());
        } else {
            std::printf("  %-17s %d frames x %d stages equal the reference (flagged: tonal %d, noise-only %d, "
                        "noise shape %d frames)\n",
                        c.name.c_str(), kFrames, kStages, run.tonalFrames, run.noiseOnlyFrames,
                        run.noiseShapeFrames);
        }
        if (stage >= 0 && run.driverMismatchFrame >= 0)
            std::printf("                    (Apply also differs from the stages, from frame %d)\n",
                        run.driverMismatchFrame);
    }
    if (pass)
        std::printf("engine arithmetic: PASS (%zu cases x %d frames x %d stage digests, Apply equal to the "
                    "stages in every frame and state)\n",
                    runs.size(), kFrames, kStages);
    else
        std::printf("engine arithmetic: FAIL (%d of %zu cases)\n", failedCases, runs.size());
    return pass;
}

}  // namespace anr_conf
