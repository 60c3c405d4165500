/* SPDX-License-Identifier: BSD-3-Clause */
// Expands a constexpr std::array into a brace initialiser, so that an
// exported C array can be defined from a table generated at compile time
// (the generator and its static_asserts stay the single definition).
//
//   extern "C" const int16_t t[160] = {TOVRA_EXPAND_160(kGenerated)};
#pragma once

#define TOVRA_EXPAND_8(a, b) \
    a[(b) + 0], a[(b) + 1], a[(b) + 2], a[(b) + 3], a[(b) + 4], a[(b) + 5], a[(b) + 6], a[(b) + 7]
#define TOVRA_EXPAND_16(a, b) TOVRA_EXPAND_8(a, b), TOVRA_EXPAND_8(a, (b) + 8)
#define TOVRA_EXPAND_32(a, b) TOVRA_EXPAND_16(a, b), TOVRA_EXPAND_16(a, (b) + 16)
#define TOVRA_EXPAND_64(a, b) TOVRA_EXPAND_32(a, b), TOVRA_EXPAND_32(a, (b) + 32)
#define TOVRA_EXPAND_128(a, b) TOVRA_EXPAND_64(a, b), TOVRA_EXPAND_64(a, (b) + 64)
#define TOVRA_EXPAND_256(a, b) TOVRA_EXPAND_128(a, b), TOVRA_EXPAND_128(a, (b) + 128)

#define TOVRA_EXPAND_160(a) TOVRA_EXPAND_128(a, 0), TOVRA_EXPAND_32(a, 128)
#define TOVRA_EXPAND_320(a) TOVRA_EXPAND_256(a, 0), TOVRA_EXPAND_64(a, 256)
