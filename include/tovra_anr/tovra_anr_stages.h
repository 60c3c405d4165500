/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * Exported stage functions, the instance-state record and the constant tables.
 *
 * Every stage of the engine is exported so that it can be tested or reused
 * on its own. Stage functions have no failure paths and check no pointers:
 * the caller passes a state laid out by Tovra_ipcANR_Init and buffers of
 * the sizes given here.
 *
 * Fixed-point notation: Qn is a signed value with n fractional bits.
 */
#ifndef TOVRA_ANR_STAGES_H
#define TOVRA_ANR_STAGES_H

#include <stdint.h>

#include "tovra_anr.h"

TOVRA_ANR_EXTERN_C_BEGIN

#define TOVRA_ANR_MAX_BANDS 30
#define TOVRA_ANR_VAD_BANDS 24
#define TOVRA_ANR_MAX_FRAME 160
#define TOVRA_ANR_MAX_FFT 512
#define TOVRA_ANR_FFT_SPEC_BYTES 7296
#define TOVRA_ANR_TAG 0x414E5254u /* a native word: the bytes "TRNA" on a little-endian processor, "ANRT" on a big-endian one */

/* Block of the stable-tone detector. */
typedef struct Tovra_ANR_TonalState {
    int8_t tonalHistory[40];   /* one flag per frame, oldest first */
    int32_t prevBinPower[64];  /* the previous frame's powers of bins 12..75 */
    int16_t prevDeviation[64]; /* the previous frame's peak shape */
    int16_t smoothedCorr[64];  /* Q15 squared correlation per bin, smoothed */
    int32_t tonalThr;          /* adaptive threshold of the correlation sum */
    int32_t tonalThrRef;       /* reference sum choosing the adaptation direction */
    int32_t tonalThrMax;       /* upper bound of tonalThr */
    int32_t tonalThrMin;       /* lower bound of tonalThr */
    int16_t tonalStableRun;    /* consecutive tonal frames */
    int16_t tonalHangover;     /* remaining hangover frames */
    uint8_t tonalLongFlag;     /* 1 after a long run */
    uint8_t historyValid;      /* 1 once the first frame has been seen */
} Tovra_ANR_TonalState;

/* Alignment of the instance state on every ABI (its pointers alone give 4 on 32-bit targets). */
#if defined(__cplusplus)
#define TOVRA_ANR_ALIGN8 alignas(8)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TOVRA_ANR_ALIGN8 _Alignas(8)
#else
#define TOVRA_ANR_ALIGN8 __attribute__((aligned(8)))
#endif

/*
 * Instance state, laid by Tovra_ipcANR_Init at the first 8-byte boundary of
 * the caller's block; the handle points here. Arrays of 30 entries use 24
 * of them at 8 kHz. Everything Init does not set starts at zero.
 */
typedef struct Tovra_ANR_State {
    /* Header: the tag, written last by Init, then a copy of the parameters. */
    TOVRA_ANR_ALIGN8 uint32_t tag;
    uint8_t rateFlag;
    uint8_t hpfEnable;
    uint16_t maxAttenDb;
    int16_t lowBandSnrScale;
    uint16_t vadThresholdDb;
    uint16_t subbandVadBias;
    uint16_t highBandNoiseSlope;
    int16_t highBandAttenSlope;
    uint8_t tonalVadEnable;

    /* High-pass pre-filter: histories newest first, coefficient tables (Q12). */
    int16_t hpfInHist[2];
    int32_t hpfOutHist[2];
    const int16_t *hpfCoefA;
    const int16_t *hpfCoefB;

    Tovra_ANR_TonalState tonal;

    /* Frame configuration, set by Init, and the frame counter (1 on the first frame). */
    int32_t fftLen;
    int32_t winLen;
    int32_t frameLen;
    int32_t bandCount;
    int32_t frameCount;

    /* Analysis-synthesis memories, the window table and the FFT's own area. */
    int16_t analysisHistory[TOVRA_ANR_MAX_FRAME];
    int16_t overlapBuffer[TOVRA_ANR_MAX_FRAME];
    const int16_t *fftWindow;
    uint8_t fftSpec[TOVRA_ANR_FFT_SPEC_BYTES];

    /* First frame voice-activity detector. */
    int32_t backgroundLogSpectrum[TOVRA_ANR_VAD_BANDS];
    int32_t activeEnergy;
    int32_t backgroundEnergy;
    int32_t tonalEnergy;
    int16_t tonalRunCount;
    int16_t tonalOverrideBudget;
    int16_t stationaryCount;
    int16_t stationaryIdleCount;
    int16_t stationaryCountPrev;

    /* Second frame voice-activity detector. */
    int16_t shapeDistanceIndex;
    int32_t shapeDistanceRing[150];

    /* Sub-band voice-activity detector, scalar fields. */
    int16_t subWindowFrame;
    int16_t windowSlot;

    int32_t lowBandLevel;
    int32_t lowBandEnergy;

    /* Sub-band voice-activity detector, arrays. */
    int32_t subbandMagnitude[TOVRA_ANR_MAX_BANDS];
    int32_t bandFloor[TOVRA_ANR_MAX_BANDS];
    int32_t subWindowMin[TOVRA_ANR_MAX_BANDS];
    int32_t windowMinima[8][TOVRA_ANR_MAX_BANDS];
    int16_t bandPresence[TOVRA_ANR_MAX_BANDS]; /* Q15 speech presence per band */

    /* Noise estimate. */
    int32_t noiseMagnitude[TOVRA_ANR_MAX_BANDS];
    int32_t noiseAvg[TOVRA_ANR_MAX_BANDS];

    int16_t minGainPrevSnr[TOVRA_ANR_MAX_BANDS]; /* Q9, 512 after Init */
    int32_t smoothedBandMagnitude[TOVRA_ANR_MAX_BANDS];
    int32_t quietFrameCount;
    int16_t bandShift[TOVRA_ANR_MAX_BANDS];
    int16_t bandGain[TOVRA_ANR_MAX_BANDS];           /* Q15 */
    int16_t tempGainBandFactor[TOVRA_ANR_MAX_BANDS]; /* Q15, 31129 after Init */
    int16_t prevBandGain[TOVRA_ANR_MAX_BANDS];       /* Q15 */
    uint16_t loudNoiseFlag;
} Tovra_ANR_State;

/* ---- Saturating shifts, copies, fills, minimum ------------------------- */

/* x * 2^n clamped to int32 for n > 0; floor(x / 2^-n) for n <= 0 (0 or -1 from 31 on). */
TOVRA_ANR_API int32_t ipcanr_L_shl(int32_t x, int16_t n);
/* floor(x / 2^n) for n >= 0 (0 or -1 from 31 on); a saturating left shift for n < 0. */
TOVRA_ANR_API int32_t ipcanr_L_shr(int32_t x, int16_t n);
TOVRA_ANR_API void Tovra_ipcANR_Vec_Copy_Int16(int16_t *dst, const int16_t *src, int32_t count);
TOVRA_ANR_API void Tovra_ipcANR_Vec_Copy_Int32(int32_t *dst, const int32_t *src, int32_t count);
TOVRA_ANR_API void Tovra_ipcANR_Vec_Set_Int16(int16_t *dst, int32_t count, int16_t value);
TOVRA_ANR_API void Tovra_ipcANR_Vec_Set_Int32(int32_t *dst, int32_t count, int32_t value);
/* Minimum of x[0..count-1]; element 0 is always read, also for count <= 0. */
TOVRA_ANR_API void Tovra_ipcANR_vecMinInt32(const int32_t *x, int32_t count, int32_t *minOut);

/* ---- Division, square root, logarithm, power of ten -------------------- */

/* num / den in Qq, truncated (often one unit low at exact quotients), saturating. */
TOVRA_ANR_API int32_t Tovra_ipcANR_L_divide_Q(int32_t num, int32_t den, int16_t q);
/* About 65536 * sqrt(x), truncated; 0 for x <= 0, 2147483647 from x = 2^30 on. */
TOVRA_ANR_API int32_t Tovra_ipcANR_sqrt_lut(int32_t x);
/* out[i] = ipcanr_L_shr(Tovra_ipcANR_sqrt_lut(in[i]), shift); in may equal out. */
TOVRA_ANR_API void Tovra_ipcANR_vec_sqrt32(const int32_t *input, int16_t shift, int32_t count,
                                           int32_t *output);
/* log2(x) ~ *exponent + *fraction / 32768 (fraction Q15); (0, 0) for x <= 0. */
TOVRA_ANR_API void Tovra_ipcANR_Log2(int32_t x, int16_t *exponent, int16_t *fraction);
/* 10^(x / 2^26) in Q31 for a negative Q26 exponent x; 2147483647 for x >= 0. */
TOVRA_ANR_API int32_t Tovra_ipcANR_fnExp10(int32_t x);

/* Reciprocal seeds, Q31: floor(2^39 / (257 + 2i)). */
TOVRA_ANR_API extern const int32_t tovra_ipcanr_tab_invQ30[128];
/* About 16384 * sqrt(1 + k/8); the last entry, 32768, needs the unsigned type. */
TOVRA_ANR_API extern const uint16_t tovra_ipcanr_sqrt_table[25];
/* Entry i: L[i] = round(32767 * log2(1 + i/32)) in the high half, L[i] - L[i+1] in the low half. */
TOVRA_ANR_API extern const int32_t g_iAnrLog2Tab[32];
/* Q15 coefficients of 2^v ~ c0 v^2 + c1 v + c2 on [-1, 0): 5615, 21871, 32701. */
TOVRA_ANR_API extern const int16_t tovra_ipcanr_exp2Coef[3];

/* ---- Recursive smoothing ----------------------------------------------- */
/* Weights are Q15; every step is floored. Recursive forms: y <- w*y + (1-w)*x. */

/* y[i] = x[i] + ((w[i] * sat32(y[i] - x[i])) >> 15), the addition wrapping. */
TOVRA_ANR_API void Tovra_ipcANR_vecSmoothByFrm(int32_t *y, const int32_t *x, const int16_t *w,
                                               int32_t count);
/* The same in int16: y[i] = x[i] + (sat32(2 * sat16(y[i] - x[i]) * w[i]) >> 16). */
TOVRA_ANR_API void Tovra_ipcANR_vecInt16SmoothByFrm(int16_t *y, const int16_t *x, const int16_t *w,
                                                    int32_t count);
/* dst[i] = sat32(b[i] + ((w * sat32(a[i] - b[i])) >> 15)); dst may be a or b. */
TOVRA_ANR_API void Tovra_ipcANR_SmoothByFrm2Dst(int32_t *dst, const int32_t *a, const int32_t *b,
                                                int16_t w, int16_t count);
/* Identical to Tovra_ipcANR_SmoothByFrm2Dst. */
TOVRA_ANR_API void Tovra_ipcANR_SmoothByFrmINT32(int32_t *dst, const int32_t *a, const int32_t *b,
                                                 int16_t w, int16_t count);
/* y pulled toward a with weight wa and toward b with wb, both against the old y, saturating. */
TOVRA_ANR_API void Tovra_ipcANR_vecSmoothByFrmThree(int32_t *y, const int32_t *a, const int32_t *b,
                                                    const int16_t *wa, const int16_t *wb,
                                                    int32_t count);
/* Three-tap [1/4, 1/2, 1/4] across elements, end elements copied; count >= 1, no overlap. */
TOVRA_ANR_API void Tovra_ipcANR_SmoothMagSpec(const int32_t *input, int32_t count, int32_t *output);
TOVRA_ANR_API void Tovra_ipcANR_SmoothMagSpecNormal(const int16_t *input, int32_t count,
                                                    int16_t *output);

/* ---- Power spectrum and band mapping ----------------------------------- */

/*
 * Per-band block-normalised bin powers of bands 0..bandCount-1: each band is
 * shifted so that its largest component takes 15 bits, then squared.
 * Writes bandShift; bins outside the bands keep their values. `reserved` is
 * not read.
 */
TOVRA_ANR_API void Tovra_ipcANR_Calc_Pow(Tovra_ANR_State *state, const int32_t *spectrum,
                                         int32_t reserved, int16_t fftScale, int32_t *binPower);
/*
 * Band magnitudes (RMS of |X| x 2^(3 - fftScale) at 8 kHz, x 2^(2 - fftScale)
 * at 16 kHz, at least 1) from the powers and bandShift; rescales bins 12..75
 * of binPower to |X|^2 x 2^(6 - 2 fftScale). rateFlag 1 is 16 kHz, any other 8 kHz.
 */
TOVRA_ANR_API void Tovra_ipcANR_BinToBand(const Tovra_ANR_State *state, int32_t *binPower,
                                          uint8_t rateFlag, int32_t *bandMagnitude);
/* One value per band to every bin of the band; bins 0..2 get 0, the half-rate bin the last band's. */
TOVRA_ANR_API void Tovra_ipcANR_BandToBin(const int16_t *bandValues, uint8_t rateFlag,
                                          int16_t *binValues);

/* Band edges in bins (band b covers [edge b, edge b+1)) and log2 of each band's width. */
TOVRA_ANR_API extern const uint16_t usBarkId_16k[31];
TOVRA_ANR_API extern const int16_t usBarkCoef_16k[30];

/* ---- Detectors ---------------------------------------------------------- */

/*
 * Sub-band speech presence: compares each band (smoothed over frequency and
 * time) with a floor tracked as the minimum over 8 sub-windows of 15 frames
 * plus a drift of subbandVadBias. Writes bandPresence[0..bandCount-1], Q15:
 * 0 at or below the floor, 32767 clearly above it.
 */
TOVRA_ANR_API void Tovra_ipcANR_VAD3_Subband(Tovra_ANR_State *state, const int32_t *bandMagnitude);

/*
 * Stable-tone detector over 64 bin powers (bins 12..75 of binPower, already
 * on a common scale): peak shapes between spectral valleys correlated with
 * the previous frame's, smoothed over time. Returns 1 while a sustained tone
 * is present, else 0.
 */
TOVRA_ANR_API int32_t Tovra_ipcANR_TonalStabDet(Tovra_ANR_TonalState *tonal, const int32_t *bins);
/* Log spectrum of the two-frame power sum (Q10) and its valleys, ascending;
 * stores bins as the previous powers. Returns the number of valleys. */
TOVRA_ANR_API int32_t Tovra_ipcANR_TonalDet_MiniFreqEnerg(Tovra_ANR_TonalState *tonal,
                                                          const int32_t *bins, int16_t *logSpectrum,
                                                          int16_t *valleys);
/* Per-segment peak shape (dev) and its Q15 squared correlation with the
 * previous frame's shape (corr); both zeroed first, 64 entries each. */
TOVRA_ANR_API void Tovra_ipcANR_TonalDet_EnergDev_Relation(const Tovra_ANR_TonalState *tonal,
                                                           const int16_t *logSpectrum,
                                                           const int16_t *valleys,
                                                           int16_t valleyCount, int16_t *corr,
                                                           int16_t *dev);
/* Smooths corr into smoothedCorr and records the frame in tonalHistory
 * (nothing before the first frame has been seen). Sets *peakFlag to 1 when a
 * smoothed value reaches 0.95. Returns the sum of the smoothed values. */
TOVRA_ANR_API int32_t Tovra_ipcANR_EngerDev_Smooth(Tovra_ANR_TonalState *tonal, const int16_t *corr,
                                                   int16_t historyThreshold, int16_t *peakFlag);
/* Run counter, hangover and history rule on one frame's tonal decision (1 = tonal). */
TOVRA_ANR_API int32_t Tovra_ipcANR_LongVoiceJudge(Tovra_ANR_TonalState *tonal, int16_t decision);
/* Entry k: 32768 / k rounded for k = 2..63; entry 1 is 32767, entry 0 is 0. */
TOVRA_ANR_API extern const int16_t g_sAnrMinDisTab[64];

/*
 * First frame detector: background log spectrum, long-term levels and a
 * count of stationary frames. Returns 1 for a noise-only frame, else 0;
 * rewrites loudNoiseFlag. Reads bands 0..23 only.
 */
TOVRA_ANR_API int32_t Tovra_ipcANR_VAD1_Frame(Tovra_ANR_State *state,
                                              const int32_t *vadBandMagnitude, uint32_t tonalFlag);
/*
 * Second frame detector: distance between the normalised shapes of the band
 * spectrum and of the noise estimate, against the smallest of the last 150
 * frames. Returns 1 when the frame has the shape of the noise, else 0 (always
 * 0 before frame 150 and when most of bands 8..23 show full presence).
 */
TOVRA_ANR_API int32_t Tovra_ipcANR_VAD2_Frame(Tovra_ANR_State *state,
                                              const int32_t *vadBandMagnitude,
                                              const int32_t *vadNoiseMagnitude);
/* Q15 band weights of the second frame detector; the last two are 0. */
TOVRA_ANR_API extern const int16_t tovra_ipcanr_smoothCoef[24];

/* ---- Noise estimate and gains ------------------------------------------ */

/*
 * Noise estimate per band: a recursive average of bandMagnitude (bandCount
 * entries) whose Q15 forgetting factor is 0.97 in noise-only frames
 * (vad1Flag or noiseFlag2 equal to 1) and rises towards 1 with the band's
 * speech presence otherwise. Nearly silent frames update only once every
 * 100 calls. Writes noiseAvg and noiseMagnitude (smoothed across bands, >= 1).
 */
TOVRA_ANR_API void Tovra_ipcANR_CalcNoise(Tovra_ANR_State *state, const int32_t *bandMagnitude,
                                          int16_t vad1Flag, int16_t noiseFlag2);
/*
 * Gain rule: Q15 band gains from the band SNR (Q8, 256 = 1.0, bandCount
 * entries) in the dB domain, with a floor set by the noise energy and
 * limited to maxAttenDb, smoothed over time per band. Writes bandGain and
 * tempGainBandFactor.
 */
TOVRA_ANR_API void Tovra_ipcANR_CalcTempGain(Tovra_ANR_State *state, const int16_t *bandSnr);
/*
 * Alternative gain rule, not used by Tovra_ipcANR_Process: a decision-directed
 * Wiener gain per band (Q15, bandCount entries) floored at GAIN_MIN[maxAttenDb]
 * and smoothed across bands. Updates minGainPrevSnr.
 */
TOVRA_ANR_API void Tovra_ipcANR_CalcGain(Tovra_ANR_State *state, const int32_t *bandMagnitude,
                                         int16_t *gainOut);
/*
 * Multiplies both parts of every bin of a conjugate-symmetric spectrum
 * (fftLen interleaved complex bins) by its Q15 gain: bins 0..fftLen/2 by
 * binGain[k], bin fftLen - k by binGain[k].
 */
TOVRA_ANR_API void Tovra_ipcANR_GainMultMag(const Tovra_ANR_State *state, const int16_t *binGain,
                                            int32_t *spectrum);
/* Q15 minimum gains, about 32768 * 10^(-k/20) for k = 0..25 dB (entry 0 is 32767). */
TOVRA_ANR_API extern const int16_t GAIN_MIN[26];

/* ---- Frame driver and analysis-synthesis path -------------------------- */

/* Runs one frame through the engine: frameLen samples in, frameLen out (may alias). */
TOVRA_ANR_API void Tovra_ipcANR_Process(Tovra_ANR_State *state, const int16_t *input,
                                        int16_t *output);

/*
 * High-pass filter (when enabled), framing with the previous frame, analysis
 * window: writes timeBuffer[0 .. 2*fftLen-1] as complex values whose real
 * parts are the windowed samples in Q16 relative to int16.
 */
TOVRA_ANR_API void Tovra_ipcANR_PreProcess(Tovra_ANR_State *state, const int16_t *input,
                                           int32_t *timeBuffer);

/* out[2k] = sat32(2 * samples[k] * window[k]), out[2k+1] = 0 for k < n; zeros up to total. */
TOVRA_ANR_API void Tovra_ipcANR_CalcWin(const int16_t *samples, const int16_t *window, int32_t n,
                                        int32_t total, int32_t *out);

/*
 * Block-scaled forward FFT of n complex values (real parts rescaled in place
 * to `order` bits of headroom). Writes fftScale = shift + 16 and returns
 * shift + 16 + order.
 */
TOVRA_ANR_API int32_t Tovra_ipcANR_FFT(int16_t n, int32_t *input, int32_t *output,
                                       void *fftSpec, int16_t *fftScale);

/* Block-scaled inverse FFT (all parts rescaled in place); returns shift - order. */
TOVRA_ANR_API int32_t Tovra_ipcANR_IFFT(int16_t n, int32_t *input, int32_t *output,
                                        void *fftSpec);

/* out[k] = (in[k] * window[k]) >> 15 for k < n (Q15 window). */
TOVRA_ANR_API void Tovra_ipcANR_WindowPost(const int16_t *input, const int16_t *window, int32_t n,
                                           int16_t *output);

/* out[k] = sat16(frame[k] + overlap[k]), then overlap[k] = frame[offset + k], for k < n. */
TOVRA_ANR_API void Tovra_ipcANR_FrameOverLap(int16_t *overlap, const int16_t *frame,
                                             int32_t offset, int32_t n, int16_t *output);

/* High-pass coefficient tables, Q12: A holds the feedback taps ([0] unused), B half the feed-forward taps. */
TOVRA_ANR_API extern const int16_t tovra_ipcanr_hpFilterCoefA_8k[3];
TOVRA_ANR_API extern const int16_t tovra_ipcanr_hpFilterCoefB_8k[3];
TOVRA_ANR_API extern const int16_t tovra_ipcanr_hpFilterCoefA_16k[3];
TOVRA_ANR_API extern const int16_t tovra_ipcanr_hpFilterCoefB_16k[3];

/* Sine windows, Q15, about 32768 * sin(pi * (k + 1) / L). */
TOVRA_ANR_API extern const int16_t tovra_ipcanr_fftWinCoef_8k[160];
TOVRA_ANR_API extern const int16_t tovra_ipcanr_fftWinCoef_16k[320];

TOVRA_ANR_EXTERN_C_END

#endif /* TOVRA_ANR_STAGES_H */
