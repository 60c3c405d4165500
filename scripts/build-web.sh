#!/usr/bin/env bash
# Builds the WebAssembly modules with Debian's emscripten: the npm package's
# module (copied to web/anr.wasm), and as WASI programs the conformance kit
# (build/wasm/anr-conformance.wasm) and the engine's frame-driver tests with
# the end-to-end output digests (build/wasm/engine/tests/
# pipeline_frame_driver_test.wasm). The engine is compiled with its vector
# paths off, from the same sources and CMake lists as the native library.
#   scripts/build-web.sh [BUILD_TYPE]   (default Release)
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian's emcc runs its JavaScript optimiser with the system's acorn.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:${NODE_PATH}}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
emcmake cmake -S web/wasm -B build/wasm -G Ninja -Wno-dev \
  -DCMAKE_BUILD_TYPE="${1:-Release}" -DANR_WERROR="${werror}" >/dev/null
cmake --build build/wasm -j "${ANR_JOBS:-6}" --target anr anr-conformance-wasm pipeline_frame_driver_test
cp build/wasm/anr.wasm web/anr.wasm
echo "web/anr.wasm: $(stat -c %s web/anr.wasm) bytes, $(gzip -9c web/anr.wasm | wc -c) gzipped"
