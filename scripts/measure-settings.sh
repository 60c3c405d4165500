#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Prints the table of what each engine setting does to speech in noise
# (noise attenuation, speech level, segmental SNR and STOI, and how far the
# settings above 21 dB are the output at 21 scaled), with SpeexDSP's
# preprocessor and WebRTC's noise suppressor beside it when they are
# installed. Makes its own evaluation set first: synthetic speech
# (espeak-ng, four voices, eight sentences with pauses of digital silence)
# and four noises made with sox and espeak-ng (white, pink, brown, and
# babble of six talkers), at 8 and 16 kHz; build/release/bench/
# anr_measure_settings mixes them at 0, 5, 10 and 20 dB SNR and measures.
# sox runs in repeatable mode, so the set is the same on every run with the
# same sox and espeak-ng. Not part of the tests; about 25 s after the build.
#
#   scripts/measure-settings.sh        # the set in a temporary folder
#   scripts/measure-settings.sh DIR    # the set kept in DIR
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  exit 0
fi

scripts/install-deps.sh --sample   # the build's packages, sox and espeak-ng, when missing
cmake --preset release >/dev/null
cmake --build build/release --target anr_measure_settings >/dev/null

if [ $# -ge 1 ]; then
  set_dir=$1
  mkdir -p "$set_dir"
else
  set_dir=$(mktemp -d)
  trap 'rm -rf "$set_dir"' EXIT
fi
work="$set_dir/work"
mkdir -p "$work"

readonly lead_s=2.5   # silence (noise alone) before the speech: the settling time and a pause
readonly gap_s=0.8    # between sentences
readonly tail_s=1.0
# Sentences of the clean speech and the voices that read them in turn.
readonly sentences=(
  "The birch canoe slid on the smooth planks."
  "Glue the sheet to the dark blue background."
  "It is easy to tell the depth of a well."
  "These days a chicken leg is a rare dish."
  "Rice is often served in round bowls."
  "The juice of lemons makes fine punch."
  "The box was thrown beside the parked truck."
  "Four hours of steady work faced us."
)
readonly voices=(en-us en-us+f3 en-gb+m3 en-us+f2)
# The babble: six talkers reading these, each from a different sentence on.
readonly babble_text=(
  "A large size in stockings is hard to sell."
  "The boy was there when the sun rose."
  "A rod is used to catch pink salmon."
  "The source of the huge river is the clear spring."
  "Kick the ball straight and follow through."
  "Help the woman get back to her feet."
  "A pot of tea helps to pass the evening."
  "Smoky fires lack flame and heat."
  "The soft cushion broke the man's fall."
  "The salt breeze came across from the sea."
)
readonly babble_voices=(en-gb en-us+m4 en-gb-scotland+f4 en-029+m2 en-us+f5 en-gb-x-rp+m6)

# One utterance, its leading and trailing silences trimmed, in 32-bit float
# at the synthesiser's rate.
say() {  # VOICE SPEED OUT TEXT
  espeak-ng -v "$1" -s "$2" -w "$work/raw.wav" "$4"
  sox -R "$work/raw.wav" -e floating-point -b 32 "$3" \
    silence 1 0.01 0.3% reverse silence 1 0.01 0.3% reverse
}

# Clean speech: each sentence peaking at -10 dBFS, separated by silence.
parts=()
for i in "${!sentences[@]}"; do
  say "${voices[i % ${#voices[@]}]}" 160 "$work/s$i.wav" "${sentences[i]}"
  sox -R "$work/s$i.wav" "$work/n$i.wav" norm -10
  if [ "$i" -eq 0 ]; then pad_before=$lead_s; else pad_before=$gap_s; fi
  sox -R "$work/n$i.wav" "$work/p$i.wav" pad "$pad_before" 0
  parts+=("$work/p$i.wav")
done
sox -R "${parts[@]}" "$work/speech.wav" pad 0 "$tail_s"
speech_s=$(soxi -D "$work/speech.wav")
noise_s=$(awk -v s="$speech_s" 'BEGIN { printf "%.3f", s + 0.5 }')

# Babble: six talkers, each reading the text from its own starting sentence,
# repeated to the length needed, summed.
talkers=()
for t in "${!babble_voices[@]}"; do
  text=""
  for k in "${!babble_text[@]}"; do
    text+="${babble_text[(k + 2 * t) % ${#babble_text[@]}]} "
  done
  say "${babble_voices[t]}" $((150 + 6 * t)) "$work/t$t.wav" "$text"
  sox -R "$work/t$t.wav" "$work/tn$t.wav" norm -10 repeat 3 trim 0 "$noise_s"
  talkers+=(-v 1 "$work/tn$t.wav")
done
sox -R -m "${talkers[@]}" "$work/babble.wav" norm -6

# 16-bit files at both rates; no dither, so that the pauses stay digital
# silence. The sox noises are made at each rate directly.
for rate in 8000 16000; do
  k=$((rate / 1000))k
  sox -R -D "$work/speech.wav" -e signed-integer -b 16 "$set_dir/speech_$k.wav" rate -v "$rate"
  sox -R -D "$work/babble.wav" -e signed-integer -b 16 "$set_dir/babble_$k.wav" rate -v "$rate"
  for colour in white pink brown; do
    sox -R -D -n -r "$rate" -c 1 -e signed-integer -b 16 "$set_dir/${colour}_$k.wav" \
      synth "$noise_s" "${colour}noise" norm -6
  done
done
rm -rf "$work"

build/release/bench/anr_measure_settings "$set_dir"
