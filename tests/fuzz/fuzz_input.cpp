// SPDX-License-Identifier: BSD-3-Clause
#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>

namespace anr_fuzz {

void fail(const char* what, long long got, long long want) {
    std::fprintf(stderr, "fuzz check failed: %s (got %lld, want %lld)\n", what, got, want);
    std::abort();
}

}  // namespace anr_fuzz
