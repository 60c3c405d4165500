/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * Plug-in interface for a host audio framework.
 *
 * The host finds the exported descriptor g_Audio_ANR_WorkHandle (name "ANR")
 * and calls its three entries: Init creates an instance for a sample rate
 * and a configuration record, Process runs a buffer of whole 10 ms frames,
 * DeInit destroys the instance. Unlike the engine, the wrapper allocates
 * (with malloc) and writes a coloured report to standard error on failure.
 * Entries return 0, -1 for the wrapper's own failures, or the engine's code.
 */
#ifndef TOVRA_ANR_PLUGIN_H
#define TOVRA_ANR_PLUGIN_H

#include <stdint.h>

#include "tovra_anr_export.h"

TOVRA_ANR_EXTERN_C_BEGIN

/* User values that override the preset (only these three fields are read). */
typedef struct AnrUserParams {
    uint32_t useUserParams; /* offset 0: non-zero takes the two values below */
    uint16_t maxAttenDb;    /* offset 4 */
    uint16_t hostReserved6; /* offset 6: the host's, never read */
    uint8_t tonalVadEnable; /* offset 8 */
    uint8_t hostReserved9[3];
} AnrUserParams;

/*
 * Configuration record filled by the host; the wrapper reads two fields.
 * userParams is required: KV_ANR_Init reports "pstAnrConfig->userParams is NULL!" and
 * returns -1 without it. A host that only wants a preset passes a zeroed
 * AnrUserParams (useUserParams 0).
 */
typedef struct AnrConfig {
    uint8_t hostReserved0[8];  /* offsets 0..7: the host's, never read */
    uint32_t mode;             /* offset 8: preset 1 or 2; other values keep the defaults */
    uint32_t hostReserved12;   /* offsets 12..15: the host's, never read */
    const AnrUserParams *userParams; /* offset 16 on 64-bit and 32-bit targets: required, never NULL; read only during KV_ANR_Init */
} AnrConfig;

/*
 * One buffer of samples as the host passes it. Offsets on 64-bit targets;
 * on 32-bit ARM and MIPS passThrough is at 8 and byteLength at 32 as well,
 * on i386 (whose 64-bit integers are 4-byte aligned) at 4 and 28.
 */
typedef struct AudioFrame {
    int16_t *data;              /* offset 0: 16-bit PCM, native byte order */
    uint64_t passThrough;       /* offset 8 (i386: 4): copied from the input to the output record */
    uint8_t hostReserved16[16]; /* offsets 16..31 (i386: 12..27): never read or written */
    uint32_t byteLength;        /* offset 32 (i386: 28): sample bytes; copied to the output record */
    uint32_t hostReserved36;
} AudioFrame;

/* The record KV_ANR_Init allocates and hands to the host as its handle. */
typedef struct AnrHandle {
    void *engine;      /* the engine handle written by Tovra_ipcANR_Init */
    uint32_t frameLen; /* samples per frame: 80 or 160 */
    void *memBlock;    /* the engine's memory block */
} AnrHandle;

typedef int32_t (*AnrInitFn)(void **handle, int32_t sampleRate, const AnrConfig *config);
typedef int32_t (*AnrProcessFn)(void *handle, const AudioFrame *input, AudioFrame *output);
typedef int32_t (*AnrDeInitFn)(void *handle);

/* The descriptor the host looks up, constant: 56 bytes on 64-bit targets, 44 on 32-bit ones. */
typedef struct AudioWorkHandle {
    char name[32];          /* "ANR", NUL padded */
    AnrInitFn init;         /* offset 32 */
    AnrProcessFn process;   /* offset 40 (32-bit: 36) */
    AnrDeInitFn deinit;     /* offset 48 (32-bit: 40) */
} AudioWorkHandle;

TOVRA_ANR_API extern const AudioWorkHandle g_Audio_ANR_WorkHandle;

/*
 * Creates an instance for sampleRate 8000 or 16000 Hz. Presets by mode:
 * 1 gives maxAttenDb 8 with the tonal hold, 2 gives 15 without it, other
 * modes keep 25 with it; useUserParams overrides the preset. config and
 * config->userParams must not be NULL (-1 and a report otherwise).
 */
TOVRA_ANR_API int32_t KV_ANR_Init(void **handle, int32_t sampleRate, const AnrConfig *config);

/*
 * Runs input->byteLength bytes, a whole number of frames, through the
 * instance into output->data (which may be input->data). byteLength and
 * passThrough are copied to the output record first.
 */
TOVRA_ANR_API int32_t KV_ANR_Process(void *handle, const AudioFrame *input, AudioFrame *output);

/* Frees the instance; a null handle is accepted. The caller's variable is not cleared. */
TOVRA_ANR_API int32_t KV_ANR_DeInit(void *handle);

TOVRA_ANR_EXTERN_C_END

#endif /* TOVRA_ANR_PLUGIN_H */
