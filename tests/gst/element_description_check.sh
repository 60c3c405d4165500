#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks what gst-inspect-1.0 says of the element: its plugin and library,
# both pads with their caps, and every property with its flags, type, range
# and default. GST_PLUGIN_PATH must reach the built libgstanr.so.
set -euo pipefail

raw=$(gst-inspect-1.0 anr)
out=$(tr -s ' ' <<<"$raw" | sed 's/ *$//')
fail=0
expect() {  # expect TEXT [WHERE]: TEXT must be a line (blanks squeezed) of WHERE
  if ! grep -qxF -- "$1" <<<"${2:-$out}"; then
    echo "missing: '$1'" >&2
    fail=1
  fi
}

expect " Long-name Speech noise reduction"
expect " Klass Filter/Effect/Audio"
expect " Name anr"
grep -q "^ Filename .*/libgstanr\.so$" <<<"$out" || { echo "missing: the file name libgstanr.so" >&2; fail=1; }
for pad in SINK SRC; do
  lower=$(tr 'A-Z' 'a-z' <<<"$pad")
  template=$(awk -v p=" $pad template: '$lower'" '$0 == p {on = 1; next} on && /template:|^Element|^Pads/ {exit} on' <<<"$out")
  expect " Availability: Always" "$template"
  expect " audio/x-raw" "$template"
  expect " format: S16LE" "$template"
  expect " layout: interleaved" "$template"
  expect " rate: { (int)8000, (int)16000 }" "$template"
  expect " channels: [ 1, 64 ]" "$template"
  expect " $pad: '$lower'" "$(awk '/^Pads:/ {on = 1} on' <<<"$out")"
done

settings="flags: readable, writable, changeable in NULL, READY, PAUSED or PLAYING state"
while IFS='|' read -r name flags type; do
  # A property's lines: its name two blanks in, then the indented ones below.
  block=$(awk -v n="$name" '/^  [a-z]/ {on = ($1 == n || $1 == n ":")} on' <<<"$raw" |
          tr -s ' ' | sed 's/ *$//')
  if [ -z "$block" ]; then
    echo "missing: property $name" >&2
    fail=1
    continue
  fi
  [ "$flags" = settings ] && flags=$settings
  expect " $flags" "$block"
  expect " $type" "$block"
done <<'TABLE'
hpf|settings|Boolean. Default: true
max-atten-db|settings|Unsigned Integer. Range: 0 - 25 Default: 25
low-band-snr-scale|settings|Integer. Range: 16384 - 32767 Default: 32767
vad-threshold-db|settings|Unsigned Integer. Range: 10 - 30 Default: 25
subband-vad-bias|settings|Unsigned Integer. Range: 0 - 1024 Default: 0
high-band-noise-slope|settings|Unsigned Integer. Range: 0 - 24567 Default: 0
high-band-atten-slope|settings|Integer. Range: 0 - 32767 Default: 0
tonal-hold|settings|Boolean. Default: true
preset|settings|Unsigned Integer. Range: 0 - 2 Default: 0
bypass|settings|Boolean. Default: false
post-messages|settings|Boolean. Default: false
alignment-threshold|settings|Unsigned Integer64. Range: 1 - 18446744073709551614 Default: 40000000
discont-wait|settings|Unsigned Integer64. Range: 0 - 18446744073709551614 Default: 1000000000
noise-floor|flags: readable|Double. Range: -120 - 20 Default: -120
frames-processed|flags: readable|Unsigned Integer. Range: 0 - 4294967295 Default: 0
TABLE

if [ "$fail" -ne 0 ]; then
  echo "gst-inspect-1.0 anr said:" >&2
  gst-inspect-1.0 anr >&2
  exit 1
fi
echo "gst-inspect-1.0 anr: element, pads, caps and 15 properties as expected"
