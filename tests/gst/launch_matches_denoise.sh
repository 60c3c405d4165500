#!/usr/bin/env bash
# gst-launch-1.0 pipelines with the element against anr-denoise on the same
# file: identical samples, identical length. Usage:
#   launch_matches_denoise.sh ANR_DENOISE WORK_DIR INPUT_WAV [RATE]
# With RATE the input is first converted with sox. Two pipelines run: the WAV
# one (wavparse hands on 4096-byte buffers, whatever filesrc reads) and a raw
# one whose buffers stay the 1234 bytes filesrc reads (617 samples, not a
# multiple of a frame at either rate). GST_PLUGIN_PATH must reach libgstanr.so.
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

"$denoise" "$input" "$work/tool.wav" >/dev/null
sox "$work/tool.wav" -t raw "$work/tool.raw"

gst-launch-1.0 -q filesrc location="$input" blocksize=1234 ! wavparse ! audioconvert ! \
  audioresample ! anr ! wavenc ! filesink location="$work/gst.wav"
sox "$work/gst.wav" -t raw "$work/gst.raw"
[ "$(soxi -r "$work/gst.wav")" = "$rate" ] || { echo "the WAV pipeline changed the rate" >&2; exit 1; }

gst-launch-1.0 -q filesrc location="$work/in.raw" blocksize=1234 ! queue ! \
  rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le sample-rate="$rate" num-channels=1 ! \
  anr ! filesink location="$work/gst-raw.raw"

samples=$(( $(stat -c %s "$work/in.raw") / 2 ))
for out in gst.raw gst-raw.raw; do
  if ! cmp "$work/tool.raw" "$work/$out"; then
    echo "$out: $(( $(stat -c %s "$work/$out") / 2 )) samples, anr-denoise: $samples; not identical" >&2
    exit 1
  fi
done
echo "$rate Hz: $samples samples, the WAV and the raw pipeline identical to anr-denoise"
