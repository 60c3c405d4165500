#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Code size against speed on aarch64, for a firmware image that must choose
# an optimisation level: builds the engine and the FFT stand-in at -O3 (the
# Release default), -O2 and -Os, each in its own folder
# build/size-aarch64-<level>, and prints the text size (`size`, Berkeley
# format: code and read-only data, the FFT's twiddle tables included) of
# libtovra_anr.so and libvesk_common.so with the instructions per frame of
# that build: median and maximum over bench/frame_costs.cpp's programme,
# counted under qemu-aarch64 (Cortex-A53 model) as bench/instructions.sh
# counts them. Prints a Markdown table; takes about three minutes (the six
# traced programmes run at once).
#
#   bench/code-size.sh [INPUT_16K.wav]
# Environment: ANR_SIZE_LEVELS (default "O3 O2 Os"), ANR_SIZE_JOBS (build
# jobs and parallel runs, default 6).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/frame-costs.sh
. "$root/bench/frame-costs.sh"

read -r -a levels <<<"${ANR_SIZE_LEVELS:-O3 O2 Os}"
jobs_max=${ANR_SIZE_JOBS:-6}
input16=${1:-$root/samples/speech_in_noise_16k.wav}
[ -f "$input16" ] || { echo "error: input $input16 not found" >&2; exit 2; }
die() { echo "error: $*" >&2; exit 1; }
note() { echo "== $*" >&2; }

"$root/scripts/install-deps.sh" || die "scripts/install-deps.sh failed (the build needs its packages)"

mkdir -p "$root/build"
for level in "${levels[@]}"; do
  case $level in O3 | O2 | Os | O1 | Oz) ;; *) die "ANR_SIZE_LEVELS: unknown level $level" ;; esac
  dir=$root/build/size-aarch64-$level
  note "building $dir (-$level)"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DANR_BUILD_BENCH=ON -DANR_BUILD_TESTS=OFF \
    -DANR_BUILD_TOOLS=OFF -DANR_BUILD_CONFORMANCE=OFF -DANR_BUILD_EXAMPLES=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
    -DCMAKE_CXX_FLAGS_RELEASE="-$level -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-$level -DNDEBUG" \
    >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log" >&2; die "configuring $dir failed"; }
  cmake --build "$dir" -j "$jobs_max" --target tovra_anr vesk_common anr_frame_costs_static >"$dir.build.log" 2>&1 ||
    { tail -40 "$dir.build.log" >&2; die "building $dir failed"; }
done

qemu_one=-singlestep
qemu-aarch64 -h 2>&1 | grep -q -- '-one-insn-per-tb' && qemu_one=-one-insn-per-tb
qemu_a64=(qemu-aarch64 -L /usr/aarch64-linux-gnu -cpu cortex-a53 "$qemu_one" -d exec,nochain -D /dev/fd/3)

work=$root/build/code-size
rm -rf "$work"
mkdir -p "$work"
note "counting every frame of the programme (${levels[*]}, 8 and 16 kHz)"
pids=()
for level in "${levels[@]}"; do
  for rate in 16000 8000; do
    frame_costs_qemu aarch64-linux-gnu-nm "$root/build/size-aarch64-$level/bench/anr_frame_costs_static" "$rate" \
      "$input16" "$work/$level.$rate" "${qemu_a64[@]}" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$jobs_max" ]; then
      wait "${pids[0]}" || die "a traced run failed"
      pids=("${pids[@]:1}")
    fi
  done
done
for p in "${pids[@]}"; do wait "$p" || die "a traced run failed"; done

text_of() { aarch64-linux-gnu-size -B "$1" | awk 'NR == 2 { print $1 }'; }
kb() { awk -v b="$1" 'BEGIN { printf "%.1f KB", b / 1024 }'; }
group() { echo "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\| \)/\1 \2\3/' -e 'ta'; }
rev=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD -- 2>/dev/null || rev="$rev + local changes"

echo "aarch64 ($(aarch64-linux-gnu-gcc -dumpfullversion 2>/dev/null || echo gcc), tree $rev): text of each library"
echo "(aarch64-linux-gnu-size), instructions per frame over bench/frame_costs.cpp's programme under qemu-aarch64"
echo
echo "| level | libtovra_anr.so text | libvesk_common.so (FFT) text | 8 kHz median / maximum (ratio) | 16 kHz median / maximum (ratio) |"
echo "|---|---:|---:|---:|---:|"
for level in "${levels[@]}"; do
  dir=$root/build/size-aarch64-$level
  engine=$(text_of "$dir/libtovra_anr.so")
  fft=$(text_of "$dir/platform/libvesk_common.so")
  cells=""
  for rate in 8000 16000; do
    read -r median _ max ratio _ <<<"$(frame_costs_stats "$work/$level.$rate")"
    cells+=" $(group "$median") / $(group "$max") ($ratio) |"
  done
  echo "| -$level | $(group "$engine") B ($(kb "$engine")) | $(group "$fft") B ($(kb "$fft")) |$cells"
done
