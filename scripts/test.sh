#!/usr/bin/env bash
# Builds and runs the whole test suite six times: x86-64 Release, Debug
# with AddressSanitizer and UndefinedBehaviorSanitizer, x86-64 Release with
# the vector paths off, an aarch64 cross build whose tests run under qemu,
# x86-64 Release built with clang 14, and RelWithDebInfo with
# ThreadSanitizer; then builds the libFuzzer targets and runs each for a
# bounded time. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(release asan plain aarch64 clang tsan fuzz)
for preset in "${presets[@]}"; do
  echo "=== ${preset} ==="
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j "${jobs}"
  ctest --preset "${preset}" -j "${jobs}"
done
echo "All test builds passed: ${presets[*]}"
[ $# -gt 0 ] || scripts/test-release.sh
