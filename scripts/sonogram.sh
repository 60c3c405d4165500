#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Draws a recording before and after the engine as one PNG: the spectrogram
# of the input on top and that of anr-denoise's output below it, on the same
# time and frequency axes and the same colour scale (sox's spectrogram
# effect). Options after OUT.png go to anr-denoise. Builds anr-denoise with
# the release preset when it is not there yet (or set ANR_DENOISE to a
# binary). Runs from any directory; the paths are taken as given.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/sonogram.sh IN OUT.png [ANR-DENOISE OPTIONS...]

Denoises IN with anr-denoise (default settings, or the options given) and
writes OUT.png: the spectrogram of IN on top, that of the output below,
0 to -90 dBFS. Of a file with several channels the first is drawn.

  scripts/sonogram.sh samples/speech_in_noise_16k.wav docs/speech_in_noise_16k.png
  scripts/sonogram.sh in.wav in.png --max-atten-db 12
EOF
}

if [ $# -ge 1 ] && { [ "$1" = "-h" ] || [ "$1" = "--help" ]; }; then
  usage
  exit 0
fi
if [ $# -lt 2 ]; then
  usage >&2
  exit 2
fi
input=$1
output=$2
shift 2

if [ ! -r "$input" ]; then
  echo "sonogram.sh: cannot read $input" >&2
  exit 1
fi

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=${ANR_DENOISE:-$repo/build/release/tools/anr-denoise}
if ! command -v sox >/dev/null; then
  "$repo/scripts/install-deps.sh"
fi
if [ -z "${ANR_DENOISE:-}" ] && [ ! -x "$tool" ]; then
  "$repo/scripts/install-deps.sh"
  (cd "$repo" && cmake --preset release >/dev/null && cmake --build build/release --target anr-denoise)
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The output keeps the input's container; its extension tells sox the type.
name=$(basename "$input")
extension=wav
case $name in *.*) extension=${name##*.} ;; esac
denoised="$tmp/denoised.$extension"
# Only the tool's warnings and errors are shown, not its summary.
quiet=()
if "$tool" --help 2>&1 | grep -q -- '--quiet'; then quiet=(--quiet); fi
"$tool" "${quiet[@]}" "$@" "$input" "$denoised" >/dev/null

channels=$(soxi -c "$input")
settings=${*:-default settings}
# -M puts the two files side by side as channels; spectrogram stacks the
# channels top to bottom. -y 193 (2^n + 1 rows per channel) keeps the
# transform fast; -q 24 colour steps keep the PNG small.
sox -M "$input" "$denoised" -n remix 1 $((channels + 1)) \
  spectrogram -x 800 -y 193 -z 90 -q 24 \
  -t "$name: input (top), anr-denoise output (bottom)" \
  -c "scripts/sonogram.sh, anr-denoise $settings" \
  -o "$output"
echo "Wrote $output"
