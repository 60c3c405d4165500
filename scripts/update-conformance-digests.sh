#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Regenerates the conformance kit's stored digests from the reference build
# (x86-64 Release, our FFT) after a deliberate change of the engine's
# output, then rebuilds the kit and runs it. Commit the new
# conformance/reference_digests.bin with the change.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target anr-conformance
build/release/conformance/anr-conformance --write-reference conformance/reference_digests.bin
cmake --preset release >/dev/null  # compiles the new digests in
cmake --build --preset release -j "$(nproc)" --target anr-conformance
build/release/conformance/anr-conformance
