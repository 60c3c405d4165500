#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Makes the shipped sample samples/speech_in_noise_16k.wav: about five seconds
# of synthetic English speech (espeak-ng) at 16 kHz, 16-bit mono, in steady
# pink noise at a speech-to-noise ratio of 7 dB, with half a second of noise
# alone before the speech. sox runs in repeatable mode, so the noise is the
# same on every run with the same sox version.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if ! command -v espeak-ng >/dev/null || ! command -v sox >/dev/null; then
  scripts/install-deps.sh --sample
fi

readonly text="The quick brown fox jumps over the lazy dog, while the noise fades away."
readonly snr_db=7
readonly lead_s=0.5   # noise alone before the speech
readonly tail_s=0.3   # and after it
readonly out=samples/speech_in_noise_16k.wav

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# RMS level in dBFS of a file, from sox's stats.
rms_db() { sox "$1" -n stats 2>&1 | awk '/^RMS lev dB/ { print $4 }'; }

espeak-ng -v en-us -s 165 -w "$tmp/voice.wav" "$text"
# Trim the synthesiser's silences, resample, peak at -6 dBFS; 32-bit float
# keeps the intermediate steps free of rounding.
sox -R "$tmp/voice.wav" -e floating-point -b 32 "$tmp/speech.wav" \
  silence 1 0.01 0.3% reverse silence 1 0.01 0.3% reverse rate 16000 norm -6
speech_db=$(rms_db "$tmp/speech.wav")
speech_s=$(soxi -D "$tmp/speech.wav")
total_s=$(awk -v s="$speech_s" -v a="$lead_s" -v b="$tail_s" 'BEGIN { printf "%.3f", s + a + b }')

sox -R -n -r 16000 -c 1 -e floating-point -b 32 "$tmp/noise_raw.wav" synth "$total_s" pinknoise
noise_db=$(rms_db "$tmp/noise_raw.wav")
gain_db=$(awk -v s="$speech_db" -v n="$noise_db" -v r="$snr_db" 'BEGIN { printf "%.2f", s - r - n }')
sox -R "$tmp/noise_raw.wav" "$tmp/noise.wav" gain "$gain_db"
sox -R "$tmp/speech.wav" "$tmp/speech_padded.wav" pad "$lead_s" "$tail_s"

mkdir -p samples
# -v 1 on each input: mix at the levels set above (sox would halve them).
sox -R -D -m -v 1 "$tmp/speech_padded.wav" -v 1 "$tmp/noise.wav" -e signed-integer -b 16 "$out"

echo "Wrote $out: $(soxi -D "$out") s, $(soxi -r "$out") Hz, speech-to-noise ratio ${snr_db} dB"
