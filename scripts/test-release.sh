#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The release checks, after the test builds (scripts/test.sh runs this):
#   1. every source file carries the licence identifier (scripts/add-spdx.sh --check);
#   2. the release preset with the static library (-DANR_STATIC=ON): the
#      archives' visible names, the examples linked against them, the install
#      test with static pkg-config and CMake consumers;
#   3. a build with ANR_FFT_STANDIN=OFF against a separately built FFT library
#      (the kit's textbook FFT test library) in a staging sysroot: installs,
#      names that library in its CMake package and .pc file, and CMake and
#      pkg-config consumers of the install build and run; the installed kit
#      passes on it with its accuracy note;
#   4. the amd64 Debian packages: built, installed with dpkg -i, the installed
#      anr-denoise, gst-inspect-1.0 anr, anr-conformance and the examples run,
#      then removed, leaving none of their files (needs root);
#   5. the arm64 Debian packages, cross-built: their architecture, their
#      contents (aarch64 ELF files only) and the packaged kit under qemu.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
work=$root/build/release-checks
rm -rf "$work"
mkdir -p "$work"
sample=$root/samples/speech_in_noise_16k.wav

echo "=== licence identifiers ==="
scripts/add-spdx.sh --check

echo "=== static library (release preset, ANR_STATIC=ON) ==="
cmake --preset release -B build/static -DANR_STATIC=ON -DANR_BUILD_BENCH=OFF >/dev/null
cmake --build build/static -j "$jobs"
ctest --test-dir build/static -j "$jobs" --output-on-failure -R '^(host_|conformance_kit$)'

echo "=== ANR_FFT_STANDIN=OFF against a separately built libvesk_common ==="
sysroot=$work/sysroot
mkdir -p "$sysroot/lib" "$sysroot/include/vesk_common"
# The platform's library, built on its own: the textbook FFT and memset_s,
# with the platform's header and SONAME.
c++ -std=c++20 -O2 -fPIC -shared -fvisibility=hidden -DVESK_COMMON_BUILDING \
    -I platform/include conformance/test/textbook_fft.cpp platform/src/memset_s.cpp \
    -Wl,-soname,libvesk_common.so.1 -o "$sysroot/lib/libvesk_common.so.1.0.0"
ln -sf libvesk_common.so.1.0.0 "$sysroot/lib/libvesk_common.so.1"
ln -sf libvesk_common.so.1 "$sysroot/lib/libvesk_common.so"
cp platform/include/vesk_common/vesk_common.h "$sysroot/include/vesk_common/"
cmake -S . -B build/platform-fft -G Ninja -DCMAKE_BUILD_TYPE=Release -DANR_WERROR="${CI:-}" \
      -DANR_FFT_STANDIN=OFF -DANR_STATIC=ON -DANR_BUILD_TESTS=OFF -DANR_BUILD_TOOLS=OFF \
      -DCMAKE_PREFIX_PATH="$sysroot" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
cmake --build build/platform-fft -j "$jobs"
cmake --install build/platform-fft --prefix "$sysroot" >/dev/null
for f in lib/libtovra_anr.so.1 lib/libtovra_anr.a lib/pkgconfig/tovra_anr.pc lib/cmake/TovraANR/TovraANRConfig.cmake; do
  [ -e "$sysroot/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
if [ "$(readlink -f "$sysroot/lib/libvesk_common.so.1")" != "$sysroot/lib/libvesk_common.so.1.0.0" ] ||
   [ -e "$sysroot/lib/libvesk_common.a" ] || grep -q 'vesk_common' "$sysroot"/lib/cmake/TovraANR/TovraANRTargets*.cmake; then
  echo "the install brought a libvesk_common of its own, or its CMake targets name one" >&2; exit 1
fi
grep -q '^fft_library=platform$' "$sysroot/lib/pkgconfig/tovra_anr.pc"
# CMake consumer: the examples, shared and static.
cmake -S examples -B "$work/examples-platform" -G Ninja -DCMAKE_PREFIX_PATH="$sysroot" >/dev/null
cmake --build "$work/examples-platform"
# pkg-config consumer, shared and static.
export PKG_CONFIG_PATH=$sysroot/lib/pkgconfig
cc -std=c99 -Wall -Werror examples/engine_stream.c $(pkg-config --cflags --libs tovra_anr) \
   -Wl,-rpath-link,"$sysroot/lib" -Wl,-rpath,"$sysroot/lib" -o "$work/engine_stream_pc"
# The engine's archive, the platform's shared library.
cc -std=c99 -Wall -Werror examples/engine_stream.c $(pkg-config --cflags tovra_anr) \
   $(pkg-config --static --libs tovra_anr | sed 's/-ltovra_anr/-l:libtovra_anr.a/') \
   -Wl,-rpath,"$sysroot/lib" -o "$work/engine_stream_pc_static"
unset PKG_CONFIG_PATH
# Each finds the platform's library, and all compute the same.
ldd "$work/examples-platform/engine_stream" | grep "libvesk_common.so.1 => $sysroot/lib/libvesk_common.so.1" >/dev/null
if readelf -d "$work/engine_stream_pc_static" | grep 'libtovra_anr' >/dev/null; then
  echo "engine_stream_pc_static is not linked statically" >&2; exit 1
fi
for p in examples-platform/engine_stream examples-platform/engine_stream_static engine_stream_pc engine_stream_pc_static; do
  env -u LD_LIBRARY_PATH "$work/$p" 16000 < "$sample" > "$work/out_$(basename "$p").raw"
done
for p in engine_stream_static engine_stream_pc engine_stream_pc_static; do
  cmp "$work/out_engine_stream.raw" "$work/out_$p.raw"
done
"$work/examples-platform/plugin_host" "$sysroot/lib/libtovra_anr.so.1" 16000 < "$sample" > "$work/out_plugin_host.raw"
cmp "$work/out_engine_stream.raw" "$work/out_plugin_host.raw"
# The installed kit on the platform's FFT: a pass with the accuracy note.
env -u LD_LIBRARY_PATH "$sysroot/bin/anr-conformance" > "$work/conformance-platform.txt"
grep -q "FFT:    $sysroot/lib/libvesk_common.so.1 " "$work/conformance-platform.txt"
grep -q "^note: the FFT is less accurate than our stand-in" "$work/conformance-platform.txt"
grep -q "^anr-conformance: PASS" "$work/conformance-platform.txt"

echo "=== amd64 packages ==="
packages=(libtovra-anr1 libvesk-common1 libtovra-anr-dev libvesk-common-dev tovra-anr-tools gstreamer1.0-anr
          tovra-anr-conformance)
cmake --preset deb-amd64 >/dev/null
cmake --build --preset deb-amd64 -j "$jobs"
rm -f build/deb-amd64/*.deb
(cd build/deb-amd64 && cpack -G DEB >/dev/null)
for p in "${packages[@]}"; do
  [ -f build/deb-amd64/${p}_*_amd64.deb ] || { echo "package $p not built" >&2; exit 1; }
done
if [ "$(id -u)" -ne 0 ]; then
  echo "the packages' install test needs root (dpkg -i); not run" >&2
  exit 1
fi
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep "ok installed" >/dev/null; then
    echo "$p is installed already; the install test needs a machine without it" >&2
    exit 1
  fi
done
remove_packages() { dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true; }
trap remove_packages EXIT
dpkg -i build/deb-amd64/*.deb
mapfile -t installed < <(dpkg -L "${packages[@]}" | sort -u)
/usr/bin/anr-denoise --quiet "$sample" "$work/denoised.wav"
/usr/bin/anr-conformance > "$work/conformance-installed.txt"
grep -q "engine: /usr/lib/[^ ]*/libtovra_anr.so.1 (libtovra_anr.so.1.0.0), release 1.0.0" "$work/conformance-installed.txt"
if grep -q WARNING "$work/conformance-installed.txt"; then
  echo "the installed kit warns:" >&2; cat "$work/conformance-installed.txt" >&2; exit 1
fi
GST_REGISTRY=$work/gst-registry.bin gst-inspect-1.0 anr | grep "Factory Details" >/dev/null
[ "$(pkg-config --modversion tovra_anr)" = "1.0.0" ]
[ "$(dpkg-query -W -f='${Version}' libtovra-anr1)" = "1.0.0-1" ]
# The examples against the installed system packages, both ways.
cmake -S examples -B "$work/examples-system" -G Ninja >/dev/null
cmake --build "$work/examples-system"
cc -std=c99 -Wall -Werror examples/engine_stream.c $(pkg-config --cflags --libs tovra_anr) -o "$work/engine_stream_system"
"$work/engine_stream_system" 16000 < "$sample" > "$work/out_system.raw"
"$work/examples-system/engine_stream_static" 16000 < "$sample" > "$work/out_system_static.raw"
/usr/bin/anr-denoise --quiet --raw --rate 16000 "$sample" "$work/out_system_denoise.raw"
cmp "$work/out_system.raw" "$work/out_system_denoise.raw"
cmp "$work/out_system.raw" "$work/out_system_static.raw"
"$work/examples-system/plugin_host" libtovra_anr.so.1 16000 < "$sample" > "$work/out_system_plugin.raw"
cmp "$work/out_system.raw" "$work/out_system_plugin.raw"
trap - EXIT
dpkg --purge "${packages[@]}"
for f in "${installed[@]}"; do
  # Folders the packages share with the system stay.
  if [ -e "$f" ] && [ ! -d "$f" ]; then
    echo "left after removing the packages: $f" >&2
    exit 1
  fi
done
if ldconfig -p | grep libtovra_anr >/dev/null; then
  echo "libtovra_anr still in the loader cache" >&2
  exit 1
fi

echo "=== arm64 packages ==="
cmake --preset deb-arm64 >/dev/null
cmake --build --preset deb-arm64 -j "$jobs"
rm -f build/deb-arm64/*.deb
(cd build/deb-arm64 && cpack -G DEB >/dev/null)
extract=$work/arm64-root
mkdir -p "$extract"
for p in libtovra-anr1 libvesk-common1 libtovra-anr-dev libvesk-common-dev tovra-anr-conformance; do
  deb=$(ls build/deb-arm64/${p}_*_arm64.deb)
  [ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || { echo "$deb: not arm64" >&2; exit 1; }
  echo "$deb:"
  dpkg-deb -c "$deb" | awk '{print "  " $6 ($7 ? " " $7 " " $8 : "")}'
  dpkg-deb -x "$deb" "$extract"
done
elves=0
while IFS= read -r -d '' f; do
  kind=$(file -b "$f")
  case "$kind" in
    *"current ar archive"*)
      members=$work/members
      rm -rf "$members" && mkdir -p "$members" && (cd "$members" && ar x "$f")
      for m in "$members"/*; do
        mk=$(file -b "$m")
        [[ "$mk" == ELF*"ARM aarch64"* ]] || { echo "$f: member $(basename "$m") is $mk" >&2; exit 1; }
        elves=$((elves + 1))
      done ;;
    ELF*)
      [[ "$kind" == *"ARM aarch64"* ]] || { echo "$f is $kind" >&2; exit 1; }
      elves=$((elves + 1)) ;;
  esac
done < <(find "$extract" -type f -print0)
echo "arm64 packages: $elves ELF files, all aarch64"
[ -f "$extract/usr/lib/aarch64-linux-gnu/libtovra_anr.so.1.0.0" ] && [ -f "$extract/usr/bin/anr-conformance" ]
# The packaged kit finds the packaged libraries by its run path.
(cd "$extract" && env -u LD_LIBRARY_PATH qemu-aarch64 -L /usr/aarch64-linux-gnu usr/bin/anr-conformance) \
  > "$work/conformance-arm64.txt"
grep -q "^anr-conformance: PASS" "$work/conformance-arm64.txt"
grep -q "engine: $extract/usr/lib/aarch64-linux-gnu/libtovra_anr.so.1 " "$work/conformance-arm64.txt"

echo "Release checks passed"
