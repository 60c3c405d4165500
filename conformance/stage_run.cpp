// SPDX-License-Identifier: BSD-3-Clause
// The staged run mirrors Tovra_ipcANR_Process step for step with the
// exported stages and the driver's own gain stage and de-normalisation; the
// second instance runs the real driver through Tovra_ipcANR_Apply.
#include "stage_run.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "digest.h"
#include "pipeline/band_gain.h"
#include "pipeline/synthesis.h"
#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace anr_conf {

namespace {

constexpr std::array<int16_t, 3> kSmoothCoef = {6554, 22937, 29491};  // 0.2, 0.7, 0.9 in Q15
constexpr int kTonalFirstBin = 12;
constexpr int kTonalBins = 64;

struct Instance {
    std::vector<uint8_t> block;
    void *handle = nullptr;
    int status = 0;
    explicit Instance(const Tovra_ANR_Params &p) {
        uint32_t size = 0;
        Tovra_ipcANR_GetSize(&size);
        block.assign(size, 0);
        status = Tovra_ipcANR_Init(&handle, block.data(), size, &p);
    }
    Tovra_ANR_State *state() const { return static_cast<Tovra_ANR_State *>(handle); }
};

void addTonal(Digest &d, const Tovra_ANR_TonalState &t) {
    d.add(t.tonalHistory, 40), d.add(t.prevBinPower, 64), d.add(t.prevDeviation, 64);
    d.add(t.smoothedCorr, 64);
    d.add(t.tonalThr), d.add(t.tonalThrRef), d.add(t.tonalThrMax), d.add(t.tonalThrMin);
    d.add(t.tonalStableRun), d.add(t.tonalHangover), d.add(t.tonalLongFlag), d.add(t.historyValid);
}

}  // namespace

CaseRun runStages(const Case &c, const std::vector<int16_t> &input, FftInputs *fft) {
    CaseRun run;
    Instance staged(c.params), driven(c.params);
    run.initStatus = staged.status != 0 ? staged.status : driven.status;
    if (run.initStatus != 0) return run;

    Tovra_ANR_State *st = staged.state();
    const int32_t n = st->frameLen, fftLen = st->fftLen, bands = st->bandCount;
    const auto fftN = static_cast<int16_t>(fftLen);
    const int orderIndex = fftLen == 512 ? 1 : 0;
    run.output.assign(input.size(), 0);
    std::array<Digest, kStages> chain;
    run.digests.perFrame.resize(kFrames);

    alignas(32) static int32_t timeBuffer[2 * TOVRA_ANR_MAX_FFT];
    alignas(32) static int32_t spectrum[2 * TOVRA_ANR_MAX_FFT];
    std::vector<int16_t> drivenOut(static_cast<size_t>(n));

    for (int f = 0; f < kFrames; ++f) {
        const int16_t *in = &input[static_cast<size_t>(f) * n];
        int16_t *out = &run.output[static_cast<size_t>(f) * n];

        // As the frame driver: frameCount, then each stage in turn.
        st->frameCount = st->frameCount > 0x7EEEEEED ? 1000 : st->frameCount + 1;
        int16_t fftScale = 0;
        int32_t binPower[TOVRA_ANR_MAX_FFT / 2 + 1] = {};
        int32_t bandMagnitude[TOVRA_ANR_MAX_BANDS] = {};

        Tovra_ipcANR_PreProcess(st, in, timeBuffer);
        chain[0].add(timeBuffer, 2 * static_cast<size_t>(fftLen));
        chain[0].add(st->hpfInHist, 2), chain[0].add(st->hpfOutHist, 2);
        chain[0].add(st->analysisHistory, TOVRA_ANR_MAX_FRAME);

        const int32_t forward = Tovra_ipcANR_FFT(fftN, timeBuffer, spectrum, st->fftSpec, &fftScale);
        chain[1].add(spectrum, 2 * static_cast<size_t>(fftLen));
        chain[1].add(fftScale), chain[1].add(forward);
        const bool collect = fft != nullptr && f % 37 == 20 && segmentOf(f) != Segment::kSilence;
        if (collect) fft->forward[orderIndex].emplace_back(timeBuffer, timeBuffer + 2 * fftLen);

        Tovra_ipcANR_Calc_Pow(st, spectrum, 0, fftScale, binPower);
        chain[2].add(&binPower[usBarkId_16k[0]], static_cast<size_t>(usBarkId_16k[bands] - usBarkId_16k[0]));
        chain[2].add(st->bandShift, static_cast<size_t>(bands));

        Tovra_ipcANR_BinToBand(st, binPower, st->rateFlag, bandMagnitude);
        chain[3].add(bandMagnitude, static_cast<size_t>(bands));
        chain[3].add(&binPower[kTonalFirstBin], kTonalBins);

        const int32_t tonalFlag = Tovra_ipcANR_TonalStabDet(&st->tonal, &binPower[kTonalFirstBin]);
        chain[4].add(tonalFlag);
        addTonal(chain[4], st->tonal);

        Tovra_ipcANR_VAD3_Subband(st, bandMagnitude);
        chain[5].add(st->bandPresence, TOVRA_ANR_MAX_BANDS);
        chain[5].add(st->subbandMagnitude, TOVRA_ANR_MAX_BANDS), chain[5].add(st->bandFloor, TOVRA_ANR_MAX_BANDS);
        chain[5].add(st->subWindowMin, TOVRA_ANR_MAX_BANDS);
        for (const auto &w : st->windowMinima) chain[5].add(w, TOVRA_ANR_MAX_BANDS);
        chain[5].add(st->subWindowFrame), chain[5].add(st->windowSlot);

        // The frame detectors read bands 0..23 and the previous frame's noise.
        int32_t vadBands[TOVRA_ANR_VAD_BANDS], vadNoise[TOVRA_ANR_VAD_BANDS];
        std::copy_n(bandMagnitude, TOVRA_ANR_VAD_BANDS, vadBands);
        std::copy_n(st->noiseMagnitude, TOVRA_ANR_VAD_BANDS, vadNoise);
        const int32_t vad1 = Tovra_ipcANR_VAD1_Frame(st, vadBands, static_cast<uint32_t>(tonalFlag));
        chain[6].add(vad1), chain[6].add(st->loudNoiseFlag);
        chain[6].add(st->backgroundLogSpectrum, TOVRA_ANR_VAD_BANDS);
        chain[6].add(st->activeEnergy), chain[6].add(st->backgroundEnergy), chain[6].add(st->tonalEnergy);
        chain[6].add(st->tonalRunCount), chain[6].add(st->tonalOverrideBudget);
        chain[6].add(st->stationaryCount), chain[6].add(st->stationaryIdleCount);
        chain[6].add(st->stationaryCountPrev);

        const int32_t vad2 = Tovra_ipcANR_VAD2_Frame(st, vadBands, vadNoise);
        chain[7].add(vad2), chain[7].add(st->shapeDistanceIndex), chain[7].add(st->shapeDistanceRing, 150);
        const auto noiseFlag2 = static_cast<int16_t>(vad2 < 0 ? vad2 : 0);

        st->lowBandEnergy = bandMagnitude[0] + bandMagnitude[1] + bandMagnitude[2] + bandMagnitude[3] +
                            bandMagnitude[4] + bandMagnitude[5];
        if (tonalFlag == 0) Tovra_ipcANR_CalcNoise(st, bandMagnitude, static_cast<int16_t>(vad1), noiseFlag2);
        chain[8].add(st->lowBandEnergy), chain[8].add(static_cast<uint8_t>(tonalFlag == 0));
        chain[8].add(st->noiseMagnitude, TOVRA_ANR_MAX_BANDS), chain[8].add(st->noiseAvg, TOVRA_ANR_MAX_BANDS);
        chain[8].add(st->quietFrameCount);

        tovra::pipeline::BandGainScratch w{};
        const tovra::pipeline::BandGainFrame frame{vad1, noiseFlag2, kSmoothCoef};
        tovra::pipeline::applyBandGains(*st, frame, bandMagnitude, spectrum, w);
        chain[9].add(w.bandSnr, static_cast<size_t>(bands)), chain[9].add(w.smoothedGain, static_cast<size_t>(bands));
        chain[9].add(w.binGain, static_cast<size_t>(fftLen / 2 + 1));
        chain[9].add(st->bandGain, TOVRA_ANR_MAX_BANDS), chain[9].add(st->tempGainBandFactor, TOVRA_ANR_MAX_BANDS);
        chain[9].add(st->prevBandGain, TOVRA_ANR_MAX_BANDS);
        chain[9].add(st->smoothedBandMagnitude, TOVRA_ANR_MAX_BANDS), chain[9].add(st->lowBandLevel);
        chain[9].add(st->noiseMagnitude, TOVRA_ANR_MAX_BANDS);
        chain[9].add(spectrum, 2 * static_cast<size_t>(fftLen));

        const int32_t inverse = Tovra_ipcANR_IFFT(fftN, spectrum, timeBuffer, st->fftSpec);
        chain[10].add(timeBuffer, 2 * static_cast<size_t>(fftLen)), chain[10].add(inverse);
        if (collect) fft->inverse[orderIndex].emplace_back(spectrum, spectrum + 2 * fftLen);

        int16_t timeFrame[TOVRA_ANR_MAX_FFT], synthFrame[TOVRA_ANR_MAX_FFT];
        tovra::pipeline::denormalise(timeBuffer, static_cast<int16_t>(forward + inverse), st->winLen, timeFrame);
        Tovra_ipcANR_WindowPost(timeFrame, st->fftWindow, st->winLen, synthFrame);
        Tovra_ipcANR_FrameOverLap(st->overlapBuffer, synthFrame, n, n, out);
        chain[11].add(out, static_cast<size_t>(n));

        for (int s = 0; s < kStages; ++s) run.digests.perFrame[f][s] = chain[s].checkByte();
        run.tonalFrames += tonalFlag == 1, run.noiseOnlyFrames += vad1 == 1, run.noiseShapeFrames += vad2 == 1;

        // The real driver on the same frame.
        Tovra_ipcANR_Apply(driven.handle, in, drivenOut.data());
        if (run.driverMismatchFrame < 0) {
            if (!std::equal(drivenOut.begin(), drivenOut.end(), out)) {
                run.driverMismatchFrame = f;
                run.driverMismatch = "output frame";
            } else if (std::memcmp(driven.state(), st, sizeof(Tovra_ANR_State)) != 0) {
                run.driverMismatchFrame = f;
                run.driverMismatch = "instance state";
            }
        }
    }
    for (int s = 0; s < kStages; ++s) run.digests.total[s] = chain[s].value();
    return run;
}

}  // namespace anr_conf
