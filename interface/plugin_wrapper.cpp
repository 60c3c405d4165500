// SPDX-License-Identifier: BSD-3-Clause
// The host plug-in wrapper: the exported descriptor g_Audio_ANR_WorkHandle and
// its three entries. Init maps the host's sample rate and configuration onto
// the engine's parameter record and owns the instance memory (malloc), Process
// feeds a buffer of whole frames through the engine one frame at a time,
// DeInit frees what Init allocated. Every failure writes one coloured report
// to standard error, since the host has no other channel for the reason.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_plugin.h"
#include "vesk_common/vesk_common.h"

// ---- Record layouts the host relies on -------------------------------------

// The host is built from the same header for the same ABI, so the records
// follow the platform's C layout: the descriptor's entries and the frame
// record's fields move with the size of a pointer and with the alignment of
// a 64-bit integer (4 bytes on i386). On 64-bit targets these are the
// framework's published offsets.
constexpr size_t kEntry = sizeof(AnrInitFn);
constexpr size_t kPassThroughAt = (sizeof(int16_t *) + alignof(uint64_t) - 1) / alignof(uint64_t) * alignof(uint64_t);
static_assert(sizeof(AudioWorkHandle) == 32 + 3 * kEntry);
static_assert(offsetof(AudioWorkHandle, init) == 32);
static_assert(offsetof(AudioWorkHandle, process) == 32 + kEntry);
static_assert(offsetof(AudioWorkHandle, deinit) == 32 + 2 * kEntry);
static_assert(offsetof(AnrConfig, mode) == 8);
static_assert(offsetof(AnrConfig, userParams) == 16);
static_assert(offsetof(AnrUserParams, maxAttenDb) == 4);
static_assert(offsetof(AnrUserParams, tonalVadEnable) == 8);
static_assert(offsetof(AudioFrame, passThrough) == kPassThroughAt);
static_assert(offsetof(AudioFrame, byteLength) == kPassThroughAt + 24);
static_assert(sizeof(void *) != 8 || (sizeof(AudioWorkHandle) == 56 && offsetof(AudioWorkHandle, process) == 40 &&
                                      offsetof(AudioWorkHandle, deinit) == 48 &&
                                      offsetof(AudioFrame, passThrough) == 8 && offsetof(AudioFrame, byteLength) == 32));

namespace {

constexpr char kInitName[] = "KV_ANR_Init";
constexpr char kProcessName[] = "KV_ANR_Process";

// Presets selected by AnrConfig::mode when the host gives no values of its own.
constexpr uint32_t kModeLight = 1;   // shallow attenuation, tonal hold on
constexpr uint32_t kModeMedium = 2;  // medium attenuation, tonal hold off
constexpr uint16_t kLightMaxAttenDb = 8;
constexpr uint8_t kLightTonalVad = 1;
constexpr uint16_t kMediumMaxAttenDb = 15;
constexpr uint8_t kMediumTonalVad = 0;

// Room for the longest formatted text, with any 32-bit length or rate in it.
constexpr size_t kTextCapacity = 96;

void report(const char *entry, int line, const char *text) {
    std::fprintf(stderr, "\n\n\x1b[40m\x1b[31m\x1b[1m**Err In %s-%d:  %s**\x1b[0m\n\n", entry, line,
                 text);
}

// The second line of a report whose cause is a failed engine call.
void reportEngineCode(int32_t code) { std::fprintf(stderr, "ERROR ID: %d\n", static_cast<int>(code)); }

}  // namespace

// The line number in a report is that of the statement using the macro, so a
// report can be traced to its cause in this file.
#define ANR_REPORT(entry, text) report((entry), __LINE__, (text))

// As ANR_REPORT, with the text built from a printf format and its arguments.
// Invocations stay on one line so that __LINE__ names that line.
#define ANR_REPORTF(entry, ...)                                      \
    do {                                                             \
        char reportText_[kTextCapacity];                             \
        std::snprintf(reportText_, sizeof reportText_, __VA_ARGS__); \
        report((entry), __LINE__, reportText_);                      \
    } while (0)

extern "C" {

const AudioWorkHandle g_Audio_ANR_WorkHandle = {
    "ANR",
    KV_ANR_Init,
    KV_ANR_Process,
    KV_ANR_DeInit,
};

int32_t KV_ANR_Init(void **handle, int32_t sampleRate, const AnrConfig *config) {
    Tovra_ANR_Params params = g_stTovra_ANR_Params;

    if (config == nullptr) {
        ANR_REPORT(kInitName, "pstAnrConfig is NULL!");
        return -1;
    }

    auto *h = static_cast<AnrHandle *>(std::malloc(sizeof(AnrHandle)));
    if (h == nullptr) {
        ANR_REPORT(kInitName, "Malloc Fail!");
        return -1;
    }
    (void)memset_s(h, sizeof *h, 0, sizeof *h);

    if (sampleRate == 8000) {
        params.rateFlag = 0;
        h->frameLen = 80;
    } else if (sampleRate == 16000) {
        params.rateFlag = 1;
        h->frameLen = 160;
    } else if (sampleRate == 48000) {
        ANR_REPORT(kInitName, "ANR Unsupport 48k samplerate!\n");
        std::free(h);
        return -1;
    } else {
        ANR_REPORTF(kInitName, "ANR Unsupport %d samplerate!\n", static_cast<int>(sampleRate));
        std::free(h);
        return -1;
    }

    const AnrUserParams *user = config->userParams;
    if (user == nullptr) {
        ANR_REPORT(kInitName, "pstAnrConfig->userParams is NULL!");
        std::free(h);
        return -1;
    }
    // The host's own values win over the preset; the engine's Init judges them.
    if (user->useUserParams != 0) {
        params.maxAttenDb = user->maxAttenDb;
        params.tonalVadEnable = user->tonalVadEnable;
    } else if (config->mode == kModeLight) {
        params.maxAttenDb = kLightMaxAttenDb;
        params.tonalVadEnable = kLightTonalVad;
    } else if (config->mode == kModeMedium) {
        params.maxAttenDb = kMediumMaxAttenDb;
        params.tonalVadEnable = kMediumTonalVad;
    }

    uint32_t size = 0;
    (void)Tovra_ipcANR_GetSize(&size);
    void *block = std::malloc(size);
    if (block == nullptr) {
        ANR_REPORT(kInitName, "Malloc Fail!");
        std::free(h);
        return -1;
    }

    const int32_t rc = Tovra_ipcANR_Init(&h->engine, block, size, &params);
    if (rc != TOVRA_ANR_OK) {
        ANR_REPORT(kInitName, "Tovra_ipcANR_Init Fail!");
        reportEngineCode(rc);
        std::free(block);
        std::free(h);
        return rc;
    }
    h->memBlock = block;

    *handle = h;
    return 0;
}

int32_t KV_ANR_Process(void *handle, const AudioFrame *input, AudioFrame *output) {
    // A host that hands over null records gets a report instead of a crash.
    if (handle == nullptr) {
        ANR_REPORT(kProcessName, "pAnrHandle is NULL!");
        return -1;
    }
    if (input == nullptr) {
        ANR_REPORT(kProcessName, "pstInFrame is NULL!");
        return -1;
    }
    if (output == nullptr) {
        ANR_REPORT(kProcessName, "pstOutFrame is NULL!");
        return -1;
    }
    const auto *h = static_cast<const AnrHandle *>(handle);

    output->byteLength = input->byteLength;
    output->passThrough = input->passThrough;

    // The engine consumes exactly frameLen samples per call: a trailing part
    // frame would make it read and write past the host's buffers.
    const uint32_t frameLen = h->frameLen;
    const unsigned byteLength = input->byteLength;
    if (byteLength % (2u * frameLen) != 0) {
        ANR_REPORTF(kProcessName, "byteLength %u is not a whole number of frames!", byteLength);
        return -1;
    }

    const int16_t *in = input->data;
    int16_t *out = output->data;
    uint32_t remaining = byteLength / 2u;
    while (remaining > 0) {
        const int32_t rc = Tovra_ipcANR_Apply(h->engine, in, out);
        if (rc != TOVRA_ANR_OK) {
            ANR_REPORT(kProcessName, "Tovra_ANR_Apply Fail!");
            reportEngineCode(rc);
            return rc;
        }
        in += frameLen;
        out += frameLen;
        remaining -= frameLen;
    }
    return 0;
}

int32_t KV_ANR_DeInit(void *handle) {
    if (handle == nullptr) return 0;
    auto *h = static_cast<AnrHandle *>(handle);
    if (h->memBlock != nullptr) std::free(h->memBlock);
    std::free(h);
    return 0;
}

}  // extern "C"
