/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * plugin_host: a host that loads the engine as an audio plug-in. It opens
 * the library with dlopen, finds the descriptor g_Audio_ANR_WorkHandle and
 * runs raw 16-bit mono PCM (native byte order) from standard input to
 * standard output through its three entries.
 *
 *   plugin_host LIBRARY RATE [MODE] < noisy.raw > denoised.raw
 *
 * LIBRARY is libtovra_anr.so.1 (found by the dynamic linker) or a path;
 * RATE is 8000 or 16000; MODE 1 or 2 picks a preset (as anr-denoise
 * --preset), anything else the defaults. Nothing of the engine is linked:
 * the program needs only the header and libdl.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tovra_anr/tovra_anr_plugin.h>

int main(int argc, char **argv) {
    const long rate = argc >= 3 ? strtol(argv[2], NULL, 10) : 0;
    if ((rate != 8000 && rate != 16000) || argc > 4) {
        fprintf(stderr, "usage: %s LIBRARY 8000|16000 [MODE] < in.raw > out.raw\n", argv[0]);
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    const AudioWorkHandle *anr = (const AudioWorkHandle *)dlsym(lib, "g_Audio_ANR_WorkHandle");
    if (anr == NULL || strcmp(anr->name, "ANR") != 0) {
        fprintf(stderr, "%s has no ANR descriptor\n", argv[1]);
        return 1;
    }

    /* userParams is required: Init refuses a configuration without it. With
       useUserParams 0 the preset of `mode` applies; non-zero takes the
       block's maxAttenDb and tonalVadEnable instead. */
    AnrUserParams user;
    memset(&user, 0, sizeof user);
    AnrConfig config;
    memset(&config, 0, sizeof config);
    config.mode = argc == 4 ? (uint32_t)strtoul(argv[3], NULL, 10) : 0;
    config.userParams = &user;

    void *handle = NULL;
    if (anr->init(&handle, (int32_t)rate, &config) != 0) return 1; /* Init reported why on stderr */

    /* Process takes whole 10 ms frames (one here; a buffer may hold several)
       and, like the engine, returns each frame one frame later: the first
       frame out is dropped and a frame of silence flushes the last. */
    const size_t frameLen = (size_t)rate / 100;
    int16_t samples[160];
    size_t held = 0; /* input samples of the frame the plug-in holds */
    int atEnd = 0;
    int status = 0;
    while (status == 0 && (!atEnd || held > 0)) {
        const size_t n = atEnd ? 0 : fread(samples, sizeof samples[0], frameLen, stdin);
        if (n < frameLen) {
            atEnd = 1;
            memset(samples + n, 0, (frameLen - n) * sizeof samples[0]);
        }
        AudioFrame frame;
        memset(&frame, 0, sizeof frame);
        frame.data = samples;
        frame.byteLength = (uint32_t)(frameLen * sizeof samples[0]);
        status = anr->process(handle, &frame, &frame); /* in place */
        if (status == 0 && fwrite(samples, sizeof samples[0], held, stdout) != held) status = 1;
        held = n;
    }
    anr->deinit(handle);
    dlclose(lib);
    return status == 0 && fflush(stdout) == 0 ? 0 : 1;
}
