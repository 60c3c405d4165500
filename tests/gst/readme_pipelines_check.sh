#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs the gst-launch-1.0 lines of the README's "GStreamer element" section
# as written: the lines of its sh blocks in order (continuations joined), and
# every inline `gst-launch-1.0 ...` span, in WORK_DIR/run where samples/ is
# the source tree's. Usage:
#   readme_pipelines_check.sh README WORK_DIR
# Left out: the export of GST_PLUGIN_PATH (the test's environment points it
# at the build being tested) and lines with autoaudiosrc (no audio device).
# Checked besides:
# - a plain block after a line ending in "prints ...:" that follows an sh
#   block is exactly what the last line of that block prints;
# - a line with anr reading a WAV file (filesrc location=X.wav) and writing
#   one (filesink location=Y.wav) gives Y the rate of X;
# - one of the lines runs anr on a file at a rate other than 8 or 16 kHz,
#   so the round trip back to the file's rate is shown and works.
set -euo pipefail

# A sanitizer runtime preloaded for the plugin (see tests.cmake) is for the
# lines run; the tools of this script run without it.
preload=${LD_PRELOAD:-}
unset LD_PRELOAD

readme=$1
work=$2
src=$(cd "$(dirname "$readme")" && pwd)
rm -rf "$work"
mkdir -p "$work/run"
ln -s "$src/samples" "$work/run/samples"

# One record per line: "CMD<TAB>command" or "EXP<TAB>n<TAB>expected line"
# (n the number of the command, from 1, whose output it is).
awk '
  /^## GStreamer element$/ { on = 1; next }
  on && /^## / { exit }
  !on { next }
  fence == "sh" && /^```$/ { fence = ""; last_sh = ncmd; next }
  fence == "plain" && /^```$/ { fence = ""; expect = 0; next }
  fence == "sh" {
    line = $0
    sub(/^[ \t]+/, "", line)
    line = cont line
    if (line ~ /\\$/) { cont = substr(line, 1, length(line) - 1); next }
    cont = ""
    if (line == "" || line ~ /^#/) next
    if (line ~ /^export GST_PLUGIN_PATH=/ || line ~ /autoaudiosrc/) next
    ncmd++
    print "CMD\t" line
    next
  }
  fence == "plain" { if (expect) print "EXP\t" expect "\t" $0; next }
  /^```sh$/ { fence = "sh"; next }
  /^```$/ { fence = "plain"; expect = pending; pending = 0; next }
  {
    if ($0 ~ /prints[^`]*:$/ && last_sh > 0) pending = last_sh
    rest = $0
    while ((i = index(rest, "`gst-launch-1.0 ")) > 0) {
      rest = substr(rest, i + 1)
      j = index(rest, "`")
      if (j == 0) { print "BAD\tinline gst-launch-1.0 span not closed on its line: " rest; break }
      ncmd++
      print "CMD\t" substr(rest, 1, j - 1)
      rest = substr(rest, j + 1)
    }
  }
' "$readme" >"$work/lines.tsv"

fail=0
if grep -q '^BAD' "$work/lines.tsv"; then
  cut -f2- <(grep '^BAD' "$work/lines.tsv") >&2
  fail=1
fi
mapfile -t commands < <(grep '^CMD' "$work/lines.tsv" | cut -f2-)
[ ${#commands[@]} -gt 0 ] || { echo "no gst-launch-1.0 line found in the GStreamer element section" >&2; exit 1; }

other_rate=0
cd "$work/run"
for n in "${!commands[@]}"; do
  cmd=${commands[$n]}
  num=$((n + 1))
  if ! LD_PRELOAD=$preload timeout 300 bash -o pipefail -c "$cmd" >"$work/out$num.txt" 2>"$work/err$num.txt"; then
    echo "line $num failed: $cmd" >&2
    cat "$work/err$num.txt" "$work/out$num.txt" >&2
    fail=1
    continue
  fi
  grep -P "^EXP\t$num\t" "$work/lines.tsv" | cut -f3- >"$work/expected$num.txt" || true
  if [ -s "$work/expected$num.txt" ] && ! diff -u "$work/expected$num.txt" "$work/out$num.txt" >&2; then
    echo "line $num does not print what the README shows: $cmd" >&2
    fail=1
  fi
  in=$(grep -oP 'filesrc location=\K\S+\.wav' <<<"$cmd" || true)
  out=$(grep -oP 'filesink location=\K\S+\.wav' <<<"$cmd" || true)
  if [ -n "$in" ] && [ -n "$out" ] && [[ $cmd == *"! anr "* || $cmd == *"! anr" ]]; then
    rate_in=$(soxi -r "$in")
    rate_out=$(soxi -r "$out")
    if [ "$rate_in" != "$rate_out" ]; then
      echo "line $num turns $rate_in Hz ($in) into $rate_out Hz ($out): $cmd" >&2
      fail=1
    fi
    if [ "$rate_in" != 8000 ] && [ "$rate_in" != 16000 ]; then
      other_rate=1
    fi
  fi
done
if [ "$other_rate" -eq 0 ]; then
  echo "no line runs anr on a file at a rate other than 8 or 16 kHz and back" >&2
  fail=1
fi
[ "$fail" -eq 0 ] || exit 1
echo "README, GStreamer element: ${#commands[@]} gst-launch-1.0 lines run as written"
