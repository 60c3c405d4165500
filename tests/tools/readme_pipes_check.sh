#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The anr-denoise section of the README, its pipe lines run as written: every
# line of its sh blocks in which anr-denoise reads or writes '-'. A folder
# on PATH holds anr-denoise and stand-ins for arecord and aplay (there is no
# sound device here): arecord checks its format options and plays back the
# README's sample at the asked rate as raw PCM; aplay checks its options and
# keeps what it is given. What a line hands to aplay, or writes to a file,
# must be the samples that anr-denoise gives from file to file. Usage:
#   readme_pipes_check.sh ANR_DENOISE README SAMPLE_WAV WORK_DIR
set -euo pipefail

denoise=$1
readme=$2
sample=$3
work=$4
rm -rf "$work"
mkdir -p "$work/bin"
ln -s "$(realpath "$denoise")" "$work/bin/anr-denoise"
cp "$sample" "$work/speech.wav"

# Options as alsa-utils' arecord and aplay take them; both want
# 16-bit little-endian mono and say so when asked for anything else.
cat > "$work/bin/arecord" <<'STUB'
#!/usr/bin/env bash
set -euo pipefail
args="$*"
rate=$(sed -n 's/.*-r \([0-9]*\).*/\1/p' <<<"$args")
[[ "$args" == *"-f S16_LE"* && "$args" == *"-c 1"* && "$args" == *"-t raw"* && -n "$rate" ]] ||
  { echo "arecord stand-in: unexpected options: $args" >&2; exit 1; }
sox -D "$README_PIPES_WORK/speech.wav" -t raw -e signed -b 16 -L -c 1 -r "$rate" "$README_PIPES_WORK/recorded.raw"
echo "$rate" > "$README_PIPES_WORK/recorded.rate"
cat "$README_PIPES_WORK/recorded.raw"
STUB
cat > "$work/bin/aplay" <<'STUB'
#!/usr/bin/env bash
set -euo pipefail
args="$*"
[[ "$args" == *"-f S16_LE"* && "$args" == *"-c 1"* && "$args" == *"-r $(cat "$README_PIPES_WORK/recorded.rate")"* ]] ||
  { echo "aplay stand-in: unexpected options: $args" >&2; exit 1; }
cat > "$README_PIPES_WORK/played.raw"
STUB
chmod +x "$work/bin/arecord" "$work/bin/aplay"

# The lines, from the section's fenced sh blocks.
mapfile -t lines < <(awk '
  /^## / { inside = ($0 == "## anr-denoise") }
  inside && /^ *```sh/ { code = 1; next }
  inside && /^ *```/ { code = 0; next }
  inside && code && /anr-denoise/ && / -( |$)/ { sub(/^ +/, ""); print }
' "$readme")
[ ${#lines[@]} -gt 0 ] || { echo "no pipe lines found in the anr-denoise section" >&2; exit 1; }

export README_PIPES_WORK=$work
n=0
for line in "${lines[@]}"; do
  n=$((n + 1))
  echo "line $n: $line"
  rm -f "$work"/played.raw "$work"/recorded.* "$work"/clean.*
  (cd "$work" && PATH="$work/bin:$PATH" bash -o pipefail -c "$line" 2> "$work/stderr") ||
    { cat "$work/stderr" >&2; echo "line $n failed" >&2; exit 1; }
  if [ -f "$work/played.raw" ]; then
    rate=$(cat "$work/recorded.rate")
    "$denoise" -q --raw --rate "$rate" "$work/recorded.raw" "$work/expected.raw"
    cmp "$work/expected.raw" "$work/played.raw" ||
      { echo "line $n: aplay got other samples than anr-denoise gives from file to file" >&2; exit 1; }
  fi
  for out in "$work"/clean.*; do
    [ -e "$out" ] || continue
    "$denoise" -q "$work/speech.wav" "$work/expected.wav"
    sox "$work/expected.wav" -t raw "$work/expected.raw"
    sox "$out" -t raw "$work/got.raw"
    cmp "$work/expected.raw" "$work/got.raw" ||
      { echo "line $n: $(basename "$out") holds other samples than anr-denoise gives from file to file" >&2; exit 1; }
  done
done
echo "$n pipe lines of the README's anr-denoise section ran as written"
