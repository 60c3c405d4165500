/* SPDX-License-Identifier: BSD-3-Clause */
// FNV-1a 64-bit digests of integer arrays, fed byte by byte in little-endian
// order whatever the host's byte order, so that a digest is the same on
// every architecture and compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace anr_conf {

inline constexpr uint64_t kDigestSeed = 14695981039346656037ull;

class Digest {
public:
    Digest() = default;
    explicit Digest(uint64_t start) : h_(start) {}

    void addByte(uint8_t b) { h_ = (h_ ^ b) * 1099511628211ull; }

    template <typename T>
    void add(T v) {
        static_assert(std::is_integral_v<T>);
        using U = std::make_unsigned_t<T>;
        const U u = static_cast<U>(v);
        for (size_t i = 0; i < sizeof(T); ++i) addByte(static_cast<uint8_t>(u >> (8 * i)));
    }

    template <typename T>
    void add(const T *v, size_t count) {
        for (size_t i = 0; i < count; ++i) add(v[i]);
    }

    [[nodiscard]] uint64_t value() const { return h_; }

    // One byte that depends on every bit of the digest (the low byte of
    // FNV-1a depends only on the low bytes of its input).
    [[nodiscard]] uint8_t checkByte() const {
        uint64_t z = h_ + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint8_t>((z ^ (z >> 31)) >> 56);
    }

private:
    uint64_t h_ = kDigestSeed;
};

}  // namespace anr_conf
