#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds and runs the test suite of every preset: x86-64 Release (which also
# runs the conformance kit and the digest tests under qemu-x86_64 as older
# x86 processors), Debug with AddressSanitizer and UndefinedBehaviorSanitizer,
# x86-64 Release with the vector paths off, the cross builds under qemu-user
# (aarch64 and armhf-neon run the whole suite; armhf, i686 with and without
# SSE2, mipsel, mips, riscv64 and s390x run the conformance kit with its
# fault and spoiled-FFT variants and the end-to-end digest tests: their test
# presets filter), x86-64 Release built with clang 14, and RelWithDebInfo
# with ThreadSanitizer; then builds the libFuzzer targets and runs each for a
# bounded time. After the Release tests, bench/instructions.sh --quick checks
# that no frame of its programme costs more than 1.15 times the median
# (x86-64, callgrind). Installs missing Debian packages first. Presets given as
# arguments run alone; each preset's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
presets=("$@")
[ ${#presets[@]} -gt 0 ] ||
  presets=(release asan plain aarch64 armhf-neon armhf i686 i686-nosse mipsel mips riscv64 s390x clang tsan fuzz)
times=()
for preset in "${presets[@]}"; do
  echo "=== ${preset} ==="
  start=${SECONDS}
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j "${jobs}"
  ctest --preset "${preset}" -j "${jobs}"
  if [ "${preset}" = release ]; then
    # The costliest frame within 1.15x the median on x86-64 (callgrind over
    # the release build's anr_frame_costs, a few seconds).
    ANR_INSTR_X86_DIR=build/release bench/instructions.sh --quick
  fi
  times+=("${preset} $((SECONDS - start)) s")
done
start=${SECONDS}
scripts/test-web.sh  # the WebAssembly builds and the npm package's tests
times+=("web $((SECONDS - start)) s")
printf '%s\n' "${times[@]}"
echo "All test builds passed: ${presets[*]}"
[ $# -gt 0 ] || scripts/test-release.sh
