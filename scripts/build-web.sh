#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the WebAssembly modules with Debian's emscripten, twice: scalar
# (build/wasm, the plain loops) and with SIMD128 (build/wasm-simd128, the
# whole module built with -msimd128 and the engine's SIMD128 versions).
# Each gives the npm package's module (copied to web/anr.wasm and
# web/anr-simd128.wasm), and as WASI programs the conformance kit
# (anr-conformance.wasm) and the engine's frame-driver tests with the
# end-to-end output digests (engine/tests/pipeline_frame_driver_test.wasm);
# the SIMD128 build also the kernel tests (engine/tests/*_kernels_test.wasm
# and the rest of ANR_WASM_KERNEL_TESTS in web/wasm/CMakeLists.txt), which
# compare every SIMD128 version with the plain loop. Both come from the same
# sources and CMake lists as the native library.
#   scripts/build-web.sh [BUILD_TYPE]   (default Release)
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian's emcc runs its JavaScript optimiser with the system's acorn.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:${NODE_PATH}}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
targets="anr anr-conformance-wasm pipeline_frame_driver_test"
for variant in scalar simd128; do
  if [ "${variant}" = scalar ]; then dir=build/wasm simd=OFF extra=""
  else dir=build/wasm-simd128 simd=ON extra=anr-kernel-tests; fi
  emcmake cmake -S web/wasm -B "${dir}" -G Ninja -Wno-dev \
    -DCMAKE_BUILD_TYPE="${1:-Release}" -DANR_WERROR="${werror}" -DANR_SIMD="${simd}" >/dev/null
  cmake --build "${dir}" -j "${ANR_JOBS:-6}" --target ${targets} ${extra}
done
cp build/wasm/anr.wasm web/anr.wasm
cp build/wasm-simd128/anr.wasm web/anr-simd128.wasm
for f in web/anr.wasm web/anr-simd128.wasm; do
  echo "${f}: $(stat -c %s "${f}") bytes, $(gzip -9c "${f}" | wc -c) gzipped"
done
