#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Time of one conformance kit run (its three checks) per built preset, under
# the preset's qemu for the cross builds, and as the emulated x86 processor
# models of the release build. Run after scripts/test.sh (or after building
# the presets named as arguments); one run at a time, so the figures are
# those of a single core.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] ||
  presets=(release aarch64 armhf-neon armhf i686 i686-nosse mipsel mips riscv64 s390x)
for preset in "${presets[@]}"; do
  dir=build/${preset}
  if [ ! -x "${dir}/conformance/anr-conformance" ]; then
    echo "${preset}: not built" >&2
    continue
  fi
  filter='^conformance_kit$'
  [ "${preset}" = release ] && filter='^(conformance_kit|x86_.*_conformance_kit)$'
  ctest --test-dir "${dir}" -R "${filter}" -j 1 |
    sed -n "s/^.*Test *#[0-9]*: \([a-zA-Z0-9_]*\) .*Passed *\([0-9.]*\) sec$/${preset} \1 \2 s/p"
done
