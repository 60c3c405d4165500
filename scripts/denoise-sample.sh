#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Quick start: installs the missing build packages, builds anr-denoise with
# the release preset and denoises the shipped sample into
# build/speech_denoised_16k.wav. Runs from any directory.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh
cmake --preset release
cmake --build build/release --target anr-denoise

input=samples/speech_in_noise_16k.wav
output=build/speech_denoised_16k.wav
build/release/tools/anr-denoise "$input" "$output"
echo
echo "Denoised sample: $(pwd)/$output (input: $(pwd)/$input)"
