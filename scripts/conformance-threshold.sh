#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The measurement behind anr-conformance's SNR threshold: the engine library
# run with our FFT's results moved by -1, 0 or +1 times N LSB per component
# (a different FFT's rounding; conformance/test/spoiled_fft.cpp), for several
# N and seeds, printing the worst SNR per kind of signal and case that the
# end-to-end check reports, over all seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target anr-conformance >/dev/null
kit=build/release/conformance/anr-conformance
echo "moved by   worst SNR over 10 seeds (dB)"
for lsb in 1 2 4 8 16 64; do
  worst=()
  for seed in 1 2 3 4 5 6 7 8 9 10; do
    worst+=("$(ANR_SPOILED_FFT_LSB=$lsb ANR_SPOILED_FFT_SEED=$seed \
      LD_LIBRARY_PATH=build/release/conformance/spoiled-rounding \
      "$kit" --checks e2e --threshold 0 | sed -n 's/.*(worst \([-0-9.inf]*\) dB).*/\1/p')")
  done
  printf '%3d LSB    min %6s  max %6s\n' "$lsb" \
    "$(printf '%s\n' "${worst[@]}" | sort -g | head -1)" "$(printf '%s\n' "${worst[@]}" | sort -g | tail -1)"
done
