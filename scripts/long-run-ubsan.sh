#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds anr_long_run with UndefinedBehaviorSanitizer at -O2 (build/ubsan)
# and runs it over a whole simulated day, or over the frames given:
#   scripts/long-run-ubsan.sh [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-8640000}
cmake -S . -B build/ubsan -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="-O2 -g -fsanitize=undefined -fno-sanitize-recover=all" \
  -DCMAKE_C_FLAGS="-O2 -g -fsanitize=undefined -fno-sanitize-recover=all" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=undefined -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=undefined \
  -DANR_BUILD_TOOLS=OFF -DANR_BUILD_BENCH=OFF >/dev/null
cmake --build build/ubsan -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target anr_long_run
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 build/ubsan/tests/anr_long_run --frames "${frames}"
