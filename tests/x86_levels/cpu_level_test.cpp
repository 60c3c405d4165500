// SPDX-License-Identifier: BSD-3-Clause
// The versions the load-time choice takes on this processor: the engine's
// kernels (AVX2 or SSE2: every engine resolver decides by
// tovra::cpu::hasAvx2()) and the FFT's passes (AVX2, SSE4.1 or plain, by
// the processor's features as the FFT's resolver reads them). With
// ANR_EXPECT_X86_LEVEL set, e.g. "engine sse2, fft sse4.1", the processor
// must reach exactly those: the end-to-end runs under emulated processor
// models (tests.cmake) use it to show which versions each model ran.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixedpoint/cpu_features.h"

namespace {

#if defined(ANR_SIMD_X86)

std::string engineLevel() { return tovra::cpu::hasAvx2() ? "avx2" : "sse2"; }

std::string fftLevel() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return "avx2";
    if (__builtin_cpu_supports("sse4.1")) return "sse4.1";
#endif
    return "plain";
}

TEST(CpuLevel, ReportsTheVersionsTheResolversTake) {
    const std::string level = "engine " + engineLevel() + ", fft " + fftLevel();
    std::printf("versions taken on this processor: %s\n", level.c_str());
    RecordProperty("x86_level", level);
    if (const char *expected = std::getenv("ANR_EXPECT_X86_LEVEL")) {
        EXPECT_EQ(level, expected);
    }
}

#else

TEST(CpuLevel, ReportsTheVersionsTheResolversTake) { GTEST_SKIP() << "no x86 vector paths in this build"; }

#endif

}  // namespace
