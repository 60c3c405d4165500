#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The browser side: builds the WebAssembly modules (scripts/build-web.sh),
# then runs the npm package's tests with Node's test runner: the
# conformance kit under Node, the package against anr-denoise, the packed
# tarball in a fresh folder, the demo page in headless Chromium (its
# screenshots go to build/web/). anr-denoise comes from the release
# preset's build, built here when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
scripts/install-deps.sh
scripts/build-web.sh
if [ -z "${ANR_DENOISE:-}" ]; then
  [ -f build/release/build.ninja ] || cmake --preset release >/dev/null
  cmake --build --preset release -j "${ANR_JOBS:-6}" --target anr-denoise >/dev/null
  export ANR_DENOISE="${PWD}/build/release/tools/anr-denoise"
fi
(cd web && npm ci --no-audit --no-fund --loglevel=error)
(cd web && node --test test/*.test.mjs)
echo "Web tests passed in $(( $(date +%s) - start )) s (screenshots in build/web/)"
