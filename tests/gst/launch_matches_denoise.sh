#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# gst-launch-1.0 pipelines with the element against anr-denoise on the same
# samples: identical samples, identical length. Usage:
#   launch_matches_denoise.sh ANR_DENOISE WORK_DIR INPUT_WAV [RATE]
# With RATE the input is first converted with sox. The pipelines:
# - the WAV one (wavparse hands on 4096-byte buffers, whatever filesrc reads);
# - raw ones whose buffers stay the size filesrc reads: 1234 bytes (617
#   samples, not a multiple of a frame at either rate), 320 bytes (one 10 ms
#   frame at 16 kHz, two at 8 kHz) and 2 bytes (one sample);
# - a live audiotestsrc in buffers of 160 samples, and a 48 kHz one brought
#   to RATE by audioresample (whose first buffer is short, less than two
#   frames); their samples captured with tee beside the element and then
#   given to anr-denoise.
# Then prints the noise floor anr-denoise reports of the input and of the
# element's output at blocksize=320. GST_PLUGIN_PATH must reach libgstanr.so.
set -euo pipefail

denoise=$1
work=$2
input=$3
rate=${4:-}
mkdir -p "$work"
if [ -n "$rate" ]; then
  sox -D "$input" -r "$rate" -c 1 -b 16 "$work/in.wav"
  input=$work/in.wav
fi
rate=$(soxi -r "$input")
sox "$input" -t raw "$work/in.raw"
samples=$(( $(stat -c %s "$work/in.raw") / 2 ))

fail=0
same() {  # same EXPECTED ACTUAL WHAT
  if ! cmp -s "$1" "$2"; then
    echo "$3: $(( $(stat -c %s "$2") / 2 )) samples, anr-denoise: $(( $(stat -c %s "$1") / 2 )); not identical" >&2
    fail=1
  fi
}

"$denoise" "$input" "$work/tool.wav" >"$work/tool.report"
sox "$work/tool.wav" -t raw "$work/tool.raw"

gst-launch-1.0 -q filesrc location="$input" blocksize=1234 ! wavparse ! audioconvert ! \
  audioresample ! anr ! wavenc ! filesink location="$work/gst.wav"
sox "$work/gst.wav" -t raw "$work/gst.raw"
[ "$(soxi -r "$work/gst.wav")" = "$rate" ] || { echo "the WAV pipeline changed the rate" >&2; exit 1; }
same "$work/tool.raw" "$work/gst.raw" "WAV pipeline"

blocksizes="1234 320 2"
for blocksize in $blocksizes; do
  gst-launch-1.0 -q filesrc location="$work/in.raw" blocksize="$blocksize" ! queue ! \
    rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le sample-rate="$rate" num-channels=1 ! \
    anr ! filesink location="$work/gst-raw-$blocksize.raw"
  same "$work/tool.raw" "$work/gst-raw-$blocksize.raw" "raw pipeline at blocksize=$blocksize"
done

# 3 s of a live source; it draws new noise on every run, hence the capture.
gst-launch-1.0 -q audiotestsrc is-live=true samplesperbuffer=160 num-buffers=$(( rate * 3 / 160 )) \
  wave=pink-noise volume=0.1 ! audio/x-raw,format=S16LE,rate="$rate",channels=1 ! tee name=t \
  t. ! queue ! anr ! filesink location="$work/live-gst.raw" \
  t. ! queue ! filesink location="$work/live-in.raw"
"$denoise" -q --raw --rate "$rate" "$work/live-in.raw" "$work/live-tool.raw"
[ -s "$work/live-in.raw" ] || { echo "the live source gave nothing" >&2; exit 1; }
same "$work/live-tool.raw" "$work/live-gst.raw" "live pipeline"

gst-launch-1.0 -q audiotestsrc num-buffers=150 wave=pink-noise volume=0.1 ! audio/x-raw,rate=48000 ! \
  audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate="$rate",channels=1 ! tee name=t \
  t. ! queue ! anr ! filesink location="$work/resampled-gst.raw" \
  t. ! queue ! filesink location="$work/resampled-in.raw"
"$denoise" -q --raw --rate "$rate" "$work/resampled-in.raw" "$work/resampled-tool.raw"
same "$work/resampled-tool.raw" "$work/resampled-gst.raw" "resampled 48 kHz pipeline"

[ "$fail" -eq 0 ] || exit 1
echo "$rate Hz: $samples samples, the WAV pipeline and the raw ones at blocksize=${blocksizes// /, } identical" \
     "to anr-denoise; $(( $(stat -c %s "$work/live-in.raw") / 2 )) samples of a live source and" \
     "$(( $(stat -c %s "$work/resampled-in.raw") / 2 )) of a resampled 48 kHz one too"

# anr-denoise's noise floor of a file: its report's figure for its input.
floor() { "$denoise" "$@" "$work/floor.out" | sed -n 's/^  after 1.5 s: \(.*\) dBFS in.*/\1/p'; }
echo "noise floor after 1.5 s: $(sed -n 's/^  after 1.5 s: \(.*\) dBFS in.*/\1/p' "$work/tool.report") dBFS in," \
     "$(floor --raw --rate "$rate" "$work/gst-raw-320.raw") dBFS out of the element at blocksize=320"
