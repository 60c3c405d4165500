// SPDX-License-Identifier: BSD-3-Clause
// The per-frame driver: runs one 10 ms frame through every stage in a fixed
// order. It owns the frame scratch (on the stack, nothing survives the call)
// and does the signal work around the transforms itself.
//
// Stage order:
//   1  smoothing coefficients; configuration read
//   2  frameCount advanced (restarts at 1000 after 0x7EEEEEEE)
//   3  transform buffers placed on 32-byte boundaries
//   4  pre-processing: high-pass filter, framing, analysis window, and the
//      peak of the windowed frame for the block exponent
//   5  forward transform with block exponent
//   6  power spectrum per band                      (spectrum stage)
//   7  band magnitudes                              (spectrum stage)
//   8  stable-tone detector                         (detect stage)
//   9  sub-band voice-activity detector             (detect stage)
//   10 bands 0..23 and the noise estimate handed to the frame detectors
//   11 first frame voice-activity detector          (detect stage)
//   12 second frame voice-activity detector         (detect stage)
//   13 lowBandEnergy
//   14 noise estimate, skipped in tonal frames      (gain stage)
//   15 band SNR, gain rule, gain smoothing, weighting of the spectrum
//   16 inverse transform with block exponent
//   17 de-normalisation
//   18 synthesis window
//   19 overlap-add into the output frame
//      (17 to 19 in one pass where the window is two frames long, as in
//      every configuration)
#include <cstdint>

#include "pipeline/analysis.h"
#include "pipeline/band_gain.h"
#include "pipeline/frame_kernels.h"
#include "pipeline/synthesis.h"
#include "spectrum/band_layout.h"
#include "tovra_anr/tovra_anr_stages.h"

namespace {

constexpr int32_t kFrameCountWrap = 0x7EEEEEED;  // above this, restart at 1000
constexpr int32_t kFrameCountRestart = 1000;     // above every start-up threshold

// Per-call working arrays, about 8.3 KB. The two transform buffers are the
// only large arrays that must coexist (each is a transform's source while the
// other is its destination); every other array lives in whichever of them is
// idle during its lifetime:
//   timeBuffer  forward input (4, 5) and inverse output (16..19); between the
//               transforms (6..15) it holds the band stage's arrays.
//   spectrum    forward output through inverse input (5..16); before it, the
//               window products (4, read by the layout into timeBuffer);
//               after it, the two frame buffers of 17..19.
// The transform buffers are 32-byte aligned for the FFT and for vector loads.
struct FrameScratch {
    struct BandArrays {
        // Per-band normalised; bins 12..75 rescaled. Only the bins of the
        // bands (3 up to the last band's end) are written and only those
        // are read.
        int32_t binPower[TOVRA_ANR_MAX_FFT / 2 + 1];
        int32_t bandMagnitude[TOVRA_ANR_MAX_BANDS];  // RMS magnitude per band, >= 1
        tovra::pipeline::BandGainScratch gains;
    };
    struct FrameBuffers {
        int16_t timeFrame[TOVRA_ANR_MAX_FFT];  // 17 to 19 in turn only
        int16_t synthFrame[TOVRA_ANR_MAX_FFT];
    };
    union {
        alignas(32) int32_t timeBuffer[2 * TOVRA_ANR_MAX_FFT];
        BandArrays bands;
    };
    union {
        alignas(32) int32_t spectrum[2 * TOVRA_ANR_MAX_FFT];  // interleaved, bin k at pair k
        alignas(16) int32_t windowed[2 * TOVRA_ANR_MAX_FRAME];  // window products, Q16
        FrameBuffers frames;
    };
    int16_t smoothCoef[3];  // 0.2, 0.7, 0.9 in Q15
    int16_t fftScale;
    int32_t tonalFlag;   // 1 while a stable tone is present
    int32_t vad1Flag;    // 1 for a noise-only frame
    int32_t vad2Flag;    // 1 when the band spectrum has the shape of the noise estimate
    int16_t noiseFlag2;  // second noise flag for the noise estimate, compared with 1
};
static_assert(sizeof(FrameScratch::bands) <= sizeof(FrameScratch::timeBuffer));
static_assert(sizeof(FrameScratch::frames) <= sizeof(FrameScratch::spectrum));

}  // namespace

extern "C" void Tovra_ipcANR_Process(Tovra_ANR_State *st, const int16_t *input, int16_t *output) {
    FrameScratch s;  // no initialiser: every element is written before it is read

    // 1
    s.smoothCoef[0] = 6554;
    s.smoothCoef[1] = 22937;
    s.smoothCoef[2] = 29491;
    const auto fftLen = static_cast<int16_t>(st->fftLen);
    const int32_t winLen = st->winLen;
    const int32_t frameLen = st->frameLen;

    // 2
    st->frameCount = st->frameCount > kFrameCountWrap ? kFrameCountRestart : st->frameCount + 1;

    // 3: binPower needs no clearing. The power spectrum writes every bin of
    // bands 0..bandCount-1, and band mapping and the stable-tone detector
    // (bins 12..75, inside bands 7..20 at either rate) read no other bin.

    // 4, 5: as Tovra_ipcANR_PreProcess and Tovra_ipcANR_FFT. The peak of the
    // real parts is found while the window writes them, and they are
    // rescaled while they are laid out as complex values.
    const int32_t peakWidth = tovra::pipeline::windowedFrame(st, input, s.windowed);
    const int32_t fftExponent = tovra::pipeline::forwardFromProducts(
        fftLen, s.windowed, winLen, peakWidth, s.timeBuffer, s.spectrum, st->fftSpec, &s.fftScale);

    // 6, 7: the argument after the spectrum is reserved and not read.
    Tovra_ipcANR_Calc_Pow(st, s.spectrum, 0, s.fftScale, s.bands.binPower);
    Tovra_ipcANR_BinToBand(st, s.bands.binPower, st->rateFlag, s.bands.bandMagnitude);

    // 8: the tonal detector reads the 64 rescaled bins 12..75.
    s.tonalFlag = Tovra_ipcANR_TonalStabDet(&st->tonal, &s.bands.binPower[tovra::bands::kTonalFirstBin]);

    // 9
    Tovra_ipcANR_VAD3_Subband(st, s.bands.bandMagnitude);

    // 10: 24 bands at either rate; the noise is the estimate left by the
    // previous frame. Both are read in place, not copied: the frame
    // detectors take them through const pointers and write neither
    // bandMagnitude nor noiseMagnitude, and the noise estimate (14) that
    // updates noiseMagnitude runs after them.
    const int32_t *vadBandMagnitude = s.bands.bandMagnitude;
    const int32_t *vadNoiseMagnitude = st->noiseMagnitude;

    // 11, 12. noiseFlag2 = min(vad2Flag, 0) is always 0, so the shape
    // detector informs nothing downstream; the tuning of the noise estimate
    // rests on that.
    s.vad1Flag = Tovra_ipcANR_VAD1_Frame(st, vadBandMagnitude, static_cast<uint32_t>(s.tonalFlag));
    s.vad2Flag = Tovra_ipcANR_VAD2_Frame(st, vadBandMagnitude, vadNoiseMagnitude);
    s.noiseFlag2 = static_cast<int16_t>(s.vad2Flag < 0 ? s.vad2Flag : 0);

    // 13: fftScale >= 16 - order keeps every band's shift count at 5 or more,
    // so each magnitude is below 2^26 and the plain sum of six cannot overflow.
    int32_t lowBandEnergy = 0;
    for (int b = 0; b < 6; ++b) lowBandEnergy += s.bands.bandMagnitude[b];
    st->lowBandEnergy = lowBandEnergy;

    // 14: a stable tone would be learnt as noise; its frames keep the estimate.
    if (s.tonalFlag == 0)
        Tovra_ipcANR_CalcNoise(st, s.bands.bandMagnitude, static_cast<int16_t>(s.vad1Flag), s.noiseFlag2);

    // 15
    const tovra::pipeline::BandGainFrame frame{s.vad1Flag, s.noiseFlag2, s.smoothCoef};
    tovra::pipeline::applyBandGains(*st, frame, s.bands.bandMagnitude, s.spectrum, s.bands.gains);

    // 16, 17
    const int32_t ifftExponent = Tovra_ipcANR_IFFT(fftLen, s.spectrum, s.timeBuffer, st->fftSpec);
    const auto e = static_cast<int16_t>(fftExponent + ifftExponent);
    if (winLen == 2 * frameLen) {
        // 17, 18, 19 in one pass, each sample de-normalised and windowed
        // where overlap-add takes it, without the two frame buffers.
        tovra::pipeline::synthesise(s.timeBuffer, e, st->fftWindow, frameLen, st->overlapBuffer,
                                    output);
        return;
    }
    tovra::pipeline::denormalise(s.timeBuffer, e, winLen, s.frames.timeFrame);

    // 18, 19: the kernels of Tovra_ipcANR_WindowPost and Tovra_ipcANR_FrameOverLap.
    tovra::pipeline::windowPost(s.frames.timeFrame, st->fftWindow, winLen, s.frames.synthFrame);
    tovra::pipeline::overlapAdd(st->overlapBuffer, s.frames.synthFrame, frameLen, frameLen, output);
}
