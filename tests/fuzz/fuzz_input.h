/* SPDX-License-Identifier: BSD-3-Clause */
// Reads a fuzzer's bytes as a stream of small decisions; past the end every
// read gives zero, so each input is a complete run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace anr_fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
    bool flag() { return (u8() & 1) != 0; }

    // Fills n bytes from the stream (zeros past its end).
    void bytes(void* dst, size_t n) {
        auto* d = static_cast<uint8_t*>(dst);
        const size_t have = pos_ < size_ ? (size_ - pos_ < n ? size_ - pos_ : n) : 0;
        if (have > 0) std::memcpy(d, data_ + pos_, have);
        std::memset(d + have, 0, n - have);
        pos_ += have;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A report the fuzzer treats as a crash, with what was wrong.
[[noreturn]] void fail(const char* what, long long got, long long want);

#define ANR_FUZZ_EXPECT_EQ(got, want, what)                                   \
    do {                                                                      \
        const long long anr_got_ = static_cast<long long>(got);               \
        const long long anr_want_ = static_cast<long long>(want);             \
        if (anr_got_ != anr_want_) ::anr_fuzz::fail(what, anr_got_, anr_want_); \
    } while (0)

#define ANR_FUZZ_EXPECT(cond, what) \
    do {                            \
        if (!(cond)) ::anr_fuzz::fail(what, 0, 1); \
    } while (0)

}  // namespace anr_fuzz
