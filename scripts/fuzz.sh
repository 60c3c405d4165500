#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the libFuzzer targets (fuzz preset) and runs each for SECONDS
# (default 300), all three at once, on its committed corpus plus what earlier
# runs kept in build/fuzz/tests/fuzz/corpus. Prints the executions of each;
# a finding leaves its input (crash-*, leak-*, timeout-*) in build/fuzz/tests/fuzz
# and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

dir=build/fuzz/tests/fuzz
status=0
pids=()
targets=(engine_api_fuzz plugin_fuzz fft_fuzz)
for t in "${targets[@]}"; do
  mkdir -p "${dir}/corpus/${t}"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "${dir}/${t}" -max_total_time="${seconds}" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="${dir}/" "${dir}/corpus/${t}" "tests/fuzz/corpus/${t}" >"${dir}/${t}.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  execs=$(sed -n 's/^stat::number_of_executed_units: //p' "${dir}/${t}.log")
  echo "${t}: ${result}, ${execs:-?} executions in ${seconds} s (log: ${dir}/${t}.log)"
done
exit "${status}"
