// SPDX-License-Identifier: BSD-3-Clause
// The engine allocates nothing: malloc, calloc, realloc and free are
// interposed by this executable (the shared library's calls bind to them
// too) and counted while a flag is set, across every engine call and 1000
// frames at each rate.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tovra_anr/tovra_anr.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_calls{0};
void note() {
    if (g_counting.load(std::memory_order_relaxed)) g_calls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void *malloc(size_t n) {
    note();
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t m) {
    note();
    return __libc_calloc(n, m);
}
void *realloc(void *p, size_t n) {
    note();
    return __libc_realloc(p, n);
}
void free(void *p) {
    note();
    __libc_free(p);
}
}

namespace {

class NoAlloc : public ::testing::TestWithParam<uint8_t> {};

TEST_P(NoAlloc, NoEngineCallAllocatesOrFrees) {
    alignas(8) static std::array<uint8_t, TOVRA_ANR_MEMORY_SIZE + 8> block{};
    std::array<int16_t, 160> in{}, out{};
    std::array<int32_t, 8> rc{};
    Tovra_ANR_Params p = g_stTovra_ANR_Params;
    p.rateFlag = GetParam();
    Tovra_ANR_Params got{};
    const Tovra_ANR_Version *version = nullptr;
    uint32_t size = 0;
    void *h = nullptr;
    uint32_t x = 12345;
    int32_t applyFailures = 0;

    // The check that the interposition works: a call outside the engine counts.
    g_calls = 0;
    g_counting = true;
    // Through a volatile pointer, so that no compiler may drop the pair.
    static void *volatile probe;
    probe = malloc(16);
    free(probe);
    g_counting = false;
    ASSERT_EQ(g_calls.load(), 2);

    g_calls = 0;
    g_counting = true;
    rc[0] = Tovra_ipcANR_GetSize(&size);
    rc[1] = Tovra_ipcANR_Init(&h, block.data() + 1, static_cast<uint32_t>(block.size() - 1), &p);
    rc[2] = Tovra_ipcANR_Check(&p, 1);
    p.maxAttenDb = 12;
    rc[3] = Tovra_ipcANR_SetParams(h, &p);
    rc[4] = Tovra_ipcANR_GetParams(h, &got);
    rc[5] = Tovra_ipcANR_GetVersion(&version);
    rc[6] = Tovra_ipcANR_Check(nullptr, 0);  // an error path too
    for (int n = 0; n < 1000; ++n) {
        for (auto &v : in) {
            x = x * 1103515245u + 12345u;
            v = static_cast<int16_t>((static_cast<int32_t>(x >> 16) - 32768) >> (n % 7));
        }
        applyFailures += Tovra_ipcANR_Apply(h, in.data(), out.data()) != 0;
    }
    g_counting = false;

    EXPECT_EQ(g_calls.load(), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rc[i], 0) << "call " << i;
    EXPECT_LT(rc[6], 0);
    EXPECT_EQ(applyFailures, 0);
    EXPECT_EQ(size, TOVRA_ANR_MEMORY_SIZE);
}

INSTANTIATE_TEST_SUITE_P(Rates, NoAlloc, ::testing::Values(uint8_t{0}, uint8_t{1}),
                         [](const ::testing::TestParamInfo<uint8_t> &i) { return i.param ? "16k" : "8k"; });

}  // namespace
