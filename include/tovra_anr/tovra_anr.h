/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * Engine interface of the fixed-point speech noise-reduction library.
 *
 * One instance lives in a memory block that the caller owns:
 *
 *     uint32_t size;            Tovra_ipcANR_GetSize(&size);
 *     void *block = ...;        (size bytes, any alignment)
 *     void *anr;                Tovra_ipcANR_Init(&anr, block, size, &params);
 *     for each 10 ms frame:     Tovra_ipcANR_Apply(anr, in, out);
 *
 * A frame is 80 samples at 8 kHz (rateFlag 0) or 160 samples at 16 kHz
 * (rateFlag 1) of 16-bit linear PCM in native byte order; each output frame
 * is the input delayed by exactly one frame. The engine never allocates,
 * prints nothing and reports only through its status codes. One instance
 * must not be used by two threads at once; distinct instances may run in
 * parallel.
 */
#ifndef TOVRA_ANR_H
#define TOVRA_ANR_H

#include <stdint.h>

#include "tovra_anr_export.h"

TOVRA_ANR_EXTERN_C_BEGIN

/* Status codes returned by every engine function (0 is success). */
enum Tovra_ANR_Status {
    TOVRA_ANR_OK = 0,
    TOVRA_ANR_ERR_NULL_SIZE = -1,       /* GetSize: null size pointer */
    TOVRA_ANR_ERR_NULL_HANDLE = -2,     /* null handle (or handle pointer in Init) */
    TOVRA_ANR_ERR_NULL_MEMORY = -3,     /* Init: null memory block */
    TOVRA_ANR_ERR_NULL_PARAMS = -4,     /* null parameter record */
    TOVRA_ANR_ERR_MEMORY_SIZE = -5,     /* Init: block smaller than GetSize reports */
    TOVRA_ANR_ERR_RATE_FLAG = -6,       /* rateFlag greater than 1 */
    TOVRA_ANR_ERR_MAX_ATTEN = -7,       /* maxAttenDb greater than 25 */
    TOVRA_ANR_ERR_HPF_ENABLE = -8,      /* hpfEnable greater than 1 */
    TOVRA_ANR_ERR_LOW_BAND_SCALE = -9,  /* lowBandSnrScale below 16384 */
    TOVRA_ANR_ERR_VAD_THRESHOLD = -10,  /* vadThresholdDb outside 10..30 */
    TOVRA_ANR_ERR_SUBBAND_BIAS = -11,   /* subbandVadBias greater than 1024 */
    TOVRA_ANR_ERR_TONAL_ENABLE = -12,   /* tonalVadEnable greater than 1 */
    TOVRA_ANR_ERR_NULL_INPUT = -13,     /* Apply: null input samples */
    TOVRA_ANR_ERR_NULL_OUTPUT = -14,    /* Apply: null output samples */
    /* -15 is not assigned */
    TOVRA_ANR_ERR_BAD_HANDLE = -16,     /* handle does not carry the instance tag */
    TOVRA_ANR_ERR_NULL_VERSION = -17,   /* GetVersion: null pointer */
    TOVRA_ANR_ERR_HIGH_BAND_SLOPE = -18,/* highBandNoiseSlope > 24567 or highBandAttenSlope < 0 */
    TOVRA_ANR_ERR_FFT_INIT = -19        /* the FFT set-up failed */
};

/* Size of the instance memory block that Tovra_ipcANR_GetSize reports. */
#define TOVRA_ANR_MEMORY_SIZE 11536u

/*
 * Tuning parameters: 20 bytes, 4-byte aligned, each field in the native byte
 * order of the processor (a C struct that callers fill field by field);
 * bytes 15..19 are reserved and never read or written by the engine.
 */
typedef struct Tovra_ANR_Params {
    uint8_t rateFlag;            /* 0: 8 kHz, 80-sample frames; 1: 16 kHz, 160. Default 0 */
    uint8_t hpfEnable;           /* 1: high-pass pre-filter on. Default 1 */
    uint16_t maxAttenDb;         /* deepest attenuation per band, 0..25 dB. Default 25 */
    int16_t lowBandSnrScale;     /* Q15 weight of the SNR of bands 0..4, 16384..32767. Default 32767 */
    uint16_t vadThresholdDb;     /* frame detector level threshold, 10..30 dB. Default 25 */
    uint16_t subbandVadBias;     /* drift added to the sub-band floors, 0..1024. Default 0 */
    uint16_t highBandNoiseSlope; /* noise over-estimate of bands 19 and up, 0..24567. Default 0 */
    int16_t highBandAttenSlope;  /* extra attenuation of bands 19 and up, >= 0. Default 0 */
    uint8_t tonalVadEnable;      /* 1: tonal hold of the frame detector on. Default 1 */
    uint8_t reserved15;          /* reserved, never touched */
    uint32_t reserved16;         /* reserved, never touched */
} Tovra_ANR_Params;

/* Version record: three NUL-padded ASCII texts of 64 bytes each. */
typedef struct Tovra_ANR_Version {
    char buildTool[64];
    char versionText[64];
    char buildTime[64];
} Tovra_ANR_Version;

/*
 * The default parameters: the bytes 00 01 19 00 FF 7F 19 00 00 .. 01 00 ..
 * on a little-endian processor; a big-endian one holds each 16-bit field
 * the other way round (00 01 00 19 7F FF 00 19 ..).
 */
TOVRA_ANR_API extern const Tovra_ANR_Params g_stTovra_ANR_Params;

/* Writes the instance memory size (11536) to *size. -1 for a null pointer. */
TOVRA_ANR_API int32_t Tovra_ipcANR_GetSize(uint32_t *size);

/*
 * Creates an instance in memBlock (any alignment, at least 11536 bytes) and
 * writes its handle to *handle on success only. The handle is the first
 * 8-byte-aligned address in the block, not necessarily memBlock itself.
 */
TOVRA_ANR_API int32_t Tovra_ipcANR_Init(void **handle, void *memBlock, uint32_t memSize,
                                        const Tovra_ANR_Params *params);

/*
 * Validates a parameter record without touching any instance. rateFlag is
 * validated only when checkRate is exactly 1. A null record gives -4.
 */
TOVRA_ANR_API int32_t Tovra_ipcANR_Check(const Tovra_ANR_Params *params, uint8_t checkRate);

/*
 * Replaces every field but rateFlag in a live instance, from the next frame
 * on; on any invalid field nothing is changed. The record's rateFlag is
 * neither tested nor used.
 */
TOVRA_ANR_API int32_t Tovra_ipcANR_SetParams(void *handle, const Tovra_ANR_Params *params);

/* Fills bytes 0..14 of *params from a live instance; bytes 15..19 are left alone. */
TOVRA_ANR_API int32_t Tovra_ipcANR_GetParams(void *handle, Tovra_ANR_Params *params);

/* Stores the address of the read-only version record in *version. */
TOVRA_ANR_API int32_t Tovra_ipcANR_GetVersion(const Tovra_ANR_Version **version);

/*
 * Processes one frame of frameLen samples. output may be the same buffer as
 * input. The output lags the input by one frame.
 */
TOVRA_ANR_API int32_t Tovra_ipcANR_Apply(void *handle, const int16_t *input, int16_t *output);

TOVRA_ANR_EXTERN_C_END

#endif /* TOVRA_ANR_H */
