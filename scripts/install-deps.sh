#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the Debian packages the build, the tests and the tool need, when
# they are missing (run as root; does nothing when all are present).
#   --sample       also what scripts/make-sample.sh needs
#   --bench-peers  also the peers bench/instructions.sh counts on the ARM
#                  targets: Debian's arm64 and armhf builds through multiarch
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev googletest libbenchmark-dev
          libsndfile1-dev libsoxr-dev sox
          g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu g++-mipsel-linux-gnu
          g++-mips-linux-gnu g++-riscv64-linux-gnu g++-s390x-linux-gnu qemu-user clang-14 libclang-rt-14-dev
          libspeexdsp-dev libwebrtc-audio-processing-dev
          libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
          gstreamer1.0-plugins-base gstreamer1.0-plugins-good
          emscripten node-acorn chromium)
# The release checks (scripts/test-release.sh): dpkg-shlibdeps for the packages, file for their contents.
packages+=(dpkg-dev file)
# The cost of every frame (bench/instructions.sh --quick, run by scripts/test.sh) under callgrind.
packages+=(valgrind)
foreign=()
if [ "${1:-}" = "--sample" ]; then
  packages+=(espeak-ng)
elif [ "${1:-}" = "--bench-peers" ]; then
  packages+=(libspeexdsp-dev:arm64 libwebrtc-audio-processing-dev:arm64 libspeexdsp-dev:armhf)
  foreign=(arm64 armhf)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "error: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
for a in ${foreign[@]+"${foreign[@]}"}; do
  dpkg --print-foreign-architectures | grep -qx "$a" || dpkg --add-architecture "$a"
done
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
