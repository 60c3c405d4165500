// SPDX-License-Identifier: BSD-3-Clause
// Tests of the platform's bounds-checked fill: which bytes it writes, with
// which value, and what it returns, over a table of sizes and counts.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "vesk_common/vesk_common.h"

namespace {

struct FillCase {
    const char* what;
    size_t destSize;
    size_t count;
    int value;
    int wantByte;   // the byte the filled part must hold
    bool wantOk;    // return value 0
    size_t filled;  // bytes from the start that must hold wantByte
};

constexpr FillCase kCases[] = {
    {"part of the destination", 32, 17, 0x3C, 0x3C, true, 17},
    {"all of the destination", 32, 32, 0x00, 0x00, true, 32},
    {"nothing", 32, 0, 0x11, 0x11, true, 0},
    {"empty destination, nothing", 0, 0, 0x11, 0x11, true, 0},
    {"one byte", 1, 1, 0x7F, 0x7F, true, 1},
    {"value above a byte keeps its low byte", 16, 16, 0x1FE, 0xFE, true, 16},
    {"negative value", 16, 9, -1, 0xFF, true, 9},
    {"count one past the destination", 32, 33, 0x42, 0x42, false, 32},
    {"count far past the destination", 8, SIZE_MAX, 0x42, 0x42, false, 8},
    {"empty destination, count 1", 0, 1, 0x42, 0x42, false, 0},
};

TEST(MemsetS, FillsWithinDestinationAndReportsOverlongCount) {
    constexpr unsigned char kMarker = 0xA5;
    constexpr size_t kGuard = 16;
    for (const FillCase& c : kCases) {
        // The destination sits between guard bytes that must stay intact.
        std::array<unsigned char, kGuard + 64 + kGuard> buf{};
        buf.fill(kMarker);
        unsigned char* dest = buf.data() + kGuard;
        const int rc = memset_s(dest, c.destSize, c.value, c.count);
        EXPECT_EQ(rc == 0, c.wantOk) << c.what << ": returned " << rc;
        for (size_t i = 0; i < buf.size(); ++i) {
            const bool inFill = i >= kGuard && i < kGuard + c.filled;
            const int want = inFill ? c.wantByte : kMarker;
            ASSERT_EQ(buf[i], want)
                << c.what << ": byte " << static_cast<long>(i) - static_cast<long>(kGuard);
        }
    }
}

TEST(MemsetS, NullDestinationIsRefused) {
    EXPECT_NE(memset_s(nullptr, 16, 0, 16), 0);
    EXPECT_NE(memset_s(nullptr, 0, 0, 0), 0);
}

}  // namespace
