// SPDX-License-Identifier: BSD-3-Clause
// anr_stack_depth: the deepest stack of Tovra_ipcANR_Apply and of
// KV_ANR_Process, measured on a painted stack. Each call sequence runs on a
// thread whose stack is an area of our own, filled with a pattern before the
// thread starts; afterwards the lowest word that no longer holds the pattern
// marks the high-water point. The depth printed is from the stack pointer of
// the function that makes the calls (its own few words included) down to
// that point. The instances are created on the main thread; the frames are
// varied (noise steps, full-scale squares, silence, clipping tones) so that
// start-up, saturating and steady paths all run.
//
// Built and run by scripts/stack-usage.sh.
#include <pthread.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tovra_anr/tovra_anr.h"
#include "tovra_anr/tovra_anr_plugin.h"

namespace {

constexpr size_t kArea = 1 << 20;
constexpr uint64_t kPattern = 0xA5C3A5C35A3C5A3CULL;
constexpr int kFrames = 3000;

alignas(4096) uint64_t g_area[kArea / 8];

void fillFrame(int n, int16_t *x, int len) {
    static uint32_t s = 1;
    const int kind = (n / 200) % 5;
    for (int i = 0; i < len; ++i) {
        s = s * 1664525u + 1013904223u;
        const int32_t r = static_cast<int32_t>(s >> 16) - 32768;
        int32_t v = 0;
        switch (kind) {
            case 0: v = r >> (n % 12); break;                          // noise steps
            case 1: v = ((i / 20) & 1) ? 32767 : -32768; break;        // full-scale square
            case 2: v = 0; break;                                      // silence
            case 3: v = ((i * 37) % 64 - 32) * 2000 + (r >> 8); break; // clipping saw
            default: v = r; break;                                     // full-scale noise
        }
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        x[i] = static_cast<int16_t>(v);
    }
}

struct Job {
    void *engine = nullptr;  // an engine handle or a plug-in handle
    bool plugin = false;
    int frameLen = 0;
    uintptr_t top = 0;
};

__attribute__((noinline)) void runFrames(Job *job) {
    job->top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    static std::array<int16_t, 4 * 160> in, out;
    for (int n = 0; n < kFrames; ++n) {
        if (job->plugin) {
            // Four frames per buffer, as a host passes them.
            for (int k = 0; k < 4; ++k) fillFrame(n, in.data() + k * job->frameLen, job->frameLen);
            AudioFrame fi{}, fo{};
            fi.data = in.data();
            fi.byteLength = static_cast<uint32_t>(4 * job->frameLen * 2);
            fo.data = out.data();
            KV_ANR_Process(job->engine, &fi, &fo);
        } else {
            fillFrame(n, in.data(), job->frameLen);
            Tovra_ipcANR_Apply(job->engine, in.data(), out.data());
        }
    }
}

void *threadMain(void *p) {
    runFrames(static_cast<Job *>(p));
    return nullptr;
}

long measure(Job &job) {
    for (auto &w : g_area) w = kPattern;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, g_area, kArea);
    pthread_t t;
    if (pthread_create(&t, &attr, threadMain, &job) != 0) return -1;
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    size_t i = 0;
    while (i < kArea / 8 && g_area[i] == kPattern) ++i;
    const uintptr_t low = reinterpret_cast<uintptr_t>(&g_area[i]);
    return static_cast<long>(job.top - low);
}

}  // namespace

int main() {
    int fails = 0;
    for (uint8_t rate = 0; rate < 2; ++rate) {
        alignas(8) static std::array<uint8_t, TOVRA_ANR_MEMORY_SIZE> block;
        Tovra_ANR_Params p = g_stTovra_ANR_Params;
        p.rateFlag = rate;
        Job job;
        job.frameLen = rate ? 160 : 80;
        if (Tovra_ipcANR_Init(&job.engine, block.data(), block.size(), &p) != 0) return 2;
        const long d = measure(job);
        std::printf("Tovra_ipcANR_Apply %2d kHz: %6ld bytes\n", rate ? 16 : 8, d);
        fails += d <= 0;
    }
    for (int rate : {8000, 16000}) {
        Job job;
        job.plugin = true;
        job.frameLen = rate / 100;
        static AnrUserParams user{};  // no override: the defaults
        AnrConfig config{};
        config.userParams = &user;
        if (KV_ANR_Init(&job.engine, rate, &config) != 0) return 2;
        const long d = measure(job);
        std::printf("KV_ANR_Process     %2d kHz: %6ld bytes\n", rate / 1000, d);
        KV_ANR_DeInit(job.engine);
        fails += d <= 0;
    }
    return fails ? 1 : 0;
}
