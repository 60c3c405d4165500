/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * engine_stream: denoises raw 16-bit mono PCM (native byte order) from
 * standard input to standard output through the engine API.
 *
 *   engine_stream RATE [MAX_ATTEN_DB] < noisy.raw > denoised.raw
 *
 * RATE is 8000 or 16000. The output has the input's length and is lined up
 * with it sample for sample, as anr-denoise writes it.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tovra_anr/tovra_anr.h>

int main(int argc, char **argv) {
    const long rate = argc >= 2 ? strtol(argv[1], NULL, 10) : 0;
    if ((rate != 8000 && rate != 16000) || argc > 3) {
        fprintf(stderr, "usage: %s 8000|16000 [MAX_ATTEN_DB] < in.raw > out.raw\n", argv[0]);
        return 2;
    }
    const size_t frameLen = (size_t)rate / 100; /* 10 ms: 80 or 160 samples */

    /* The instance lives in memory the caller owns, of the size GetSize
       gives (any alignment; static storage or a pool works as well). */
    uint32_t size = 0;
    Tovra_ipcANR_GetSize(&size);
    void *block = malloc(size);
    if (block == NULL) return 1;

    /* Init lays the instance into the block and returns its handle. The
       rate is fixed for the life of the instance. */
    Tovra_ANR_Params params = g_stTovra_ANR_Params; /* the defaults */
    params.rateFlag = rate == 16000 ? 1 : 0;
    void *anr = NULL;
    int32_t status = Tovra_ipcANR_Init(&anr, block, size, &params);
    if (status != 0) {
        fprintf(stderr, "Tovra_ipcANR_Init: %d\n", (int)status);
        return 1;
    }

    /* Parameters can be read and changed between any two frames; a change
       takes effect from the next frame. */
    if (argc == 3) {
        Tovra_ipcANR_GetParams(anr, &params);
        params.maxAttenDb = (uint16_t)strtol(argv[2], NULL, 10);
        status = Tovra_ipcANR_SetParams(anr, &params);
        if (status != 0) {
            fprintf(stderr, "Tovra_ipcANR_SetParams: %d (maxAttenDb is 0..25)\n", (int)status);
            return 1;
        }
    }

    /* One Apply per 10 ms frame. Each call returns the frame before the one
       it was given: the first output frame is the engine's start (dropped
       here), and one frame of silence after the input pushes the last one
       out. A short last frame is padded with silence. */
    int16_t in[160], out[160];
    size_t held = 0; /* input samples of the frame the engine holds */
    int atEnd = 0;
    while (!atEnd || held > 0) {
        const size_t n = atEnd ? 0 : fread(in, sizeof in[0], frameLen, stdin);
        if (n < frameLen) {
            atEnd = 1;
            memset(in + n, 0, (frameLen - n) * sizeof in[0]);
        }
        status = Tovra_ipcANR_Apply(anr, in, out); /* in and out may be one buffer */
        if (status != 0) {
            fprintf(stderr, "Tovra_ipcANR_Apply: %d\n", (int)status);
            return 1;
        }
        if (fwrite(out, sizeof out[0], held, stdout) != held) return 1;
        held = n;
    }

    free(block); /* there is no release call: the block is all there is */
    return fflush(stdout) == 0 ? 0 : 1;
}
