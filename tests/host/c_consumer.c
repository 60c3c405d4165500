/* SPDX-License-Identifier: BSD-3-Clause */
/* A C program using the public headers: sizes, creates and runs an instance
 * through the engine functions and once more through the plug-in
 * descriptor. Exits non-zero on the first failure. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tovra_anr/tovra_anr.h>
#include <tovra_anr/tovra_anr_plugin.h>
#include <tovra_anr/tovra_anr_stages.h>

#define CHECK(cond)                                              \
    do {                                                         \
        if (!(cond)) {                                           \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                            \
        }                                                        \
    } while (0)

/* The offset of a state after one byte is its alignment. */
typedef struct StateAlignment {
    char before;
    Tovra_ANR_State state;
} StateAlignment;

int main(void) {
    uint32_t size = 0;
    void *block;
    void *anr = NULL;
    int16_t frame[160];
    Tovra_ANR_Params params = g_stTovra_ANR_Params;
    const Tovra_ANR_Version *version = NULL;
    AnrUserParams user;
    AnrConfig config;
    AudioFrame in, out;
    void *plugin = NULL;
    int i;

    CHECK(sizeof(Tovra_ANR_Params) == 20);
    CHECK(sizeof(Tovra_ANR_Version) == 192);
    /* The descriptor and the state as a C compiler lays them out: three
     * entry addresses after the name (56 bytes on 64-bit targets, 44 on
     * 32-bit ones), and a state aligned to 8 bytes on every ABI. */
    CHECK(sizeof(AudioWorkHandle) == 32 + 3 * sizeof(AnrInitFn));
    CHECK(offsetof(AudioWorkHandle, deinit) == 32 + 2 * sizeof(AnrInitFn));
    CHECK(sizeof(void *) != 8 || sizeof(AudioWorkHandle) == 56);
    CHECK(offsetof(StateAlignment, state) == 8);
    CHECK(sizeof(Tovra_ANR_State) <= TOVRA_ANR_MEMORY_SIZE - 7);

    CHECK(Tovra_ipcANR_GetSize(&size) == TOVRA_ANR_OK && size == TOVRA_ANR_MEMORY_SIZE);
    block = malloc(size);
    CHECK(block != NULL);
    params.rateFlag = 1;
    CHECK(Tovra_ipcANR_Init(&anr, block, size, &params) == TOVRA_ANR_OK);
    for (i = 0; i < 160; ++i) frame[i] = (int16_t)(i * 100 - 8000);
    CHECK(Tovra_ipcANR_Apply(anr, frame, frame) == TOVRA_ANR_OK);
    CHECK(Tovra_ipcANR_GetVersion(&version) == TOVRA_ANR_OK);
    CHECK(strcmp(version->versionText, "Tovra Audio V100R006C00 ARM ANR") == 0);
    free(block);

    memset(&user, 0, sizeof user);
    memset(&config, 0, sizeof config);
    config.mode = 1;
    config.userParams = &user;
    CHECK(strcmp(g_Audio_ANR_WorkHandle.name, "ANR") == 0);
    CHECK(g_Audio_ANR_WorkHandle.init(&plugin, 8000, &config) == 0);
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    in.data = frame;
    in.byteLength = 2 * 160;
    out.data = frame;
    CHECK(g_Audio_ANR_WorkHandle.process(plugin, &in, &out) == 0);
    CHECK(out.byteLength == 320);
    CHECK(g_Audio_ANR_WorkHandle.deinit(plugin) == 0);
    printf("C consumer: ok\n");
    return 0;
}
