#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Instructions per 10 ms frame of the engine and of two open peers (SpeexDSP's
# preprocessor, WebRTC's noise suppressor) at 8 and 16 kHz:
#   x86-64   counted by valgrind's callgrind;
#   aarch64  counted under qemu-aarch64 (Cortex-A53 model, one instruction per
#            translation block, every executed block logged), the engine both
#            at the build's -O3 and at -O2, as device builds often use;
#   armhf    32-bit ARM with NEON (the armhf-neon preset's flags), counted the
#            same way under qemu-arm (Cortex-A7 model), beside SpeexDSP's
#            Debian armhf build.
# Every implementation runs the same speech file through anr_frames twice, for
# two frame counts; the difference divided by the difference of the counts is
# the cost of one frame, start-up and file reading cancelled out. Also gives
# a per-function breakdown of the engine at 16 kHz on both ISAs (for aarch64
# the traced addresses are mapped to the symbols of a statically linked
# driver).
#
# The cost of every frame: the engine alone over a fixed programme of 1600
# frames per rate (bench/frame_costs.cpp: speech in pink noise, silence,
# full-scale square, impulses, DC at both limits, alternating full scale, a
# held tone, loud white noise, silence after it, uniform random samples),
# counted frame by frame at markers between frames (bench/frame-costs.sh),
# gives the median, 99th percentile and maximum per rate and ISA. The script
# fails (exit 1, after printing everything) when a maximum is more than
# ANR_INSTR_WORST_LIMIT (default 1.15) times its median.
#
# Prints Markdown tables ready for the README. Builds what it needs under
# build/instr-*; installs missing packages with apt-get (run as root). Not a
# test: takes a few minutes on a machine with a few free cores (the traced
# programmes under qemu are the longest runs, about two minutes each).
#
#   bench/instructions.sh [INPUT_16K.wav]          everything
#   bench/instructions.sh --worst [INPUT_16K.wav]  only the cost of every frame,
#                                                  x86-64, aarch64 and 32-bit ARM
#   bench/instructions.sh --quick [INPUT_16K.wav]  only that on x86-64 (seconds;
#                                                  for CI)
# Environment: ANR_INSTR_FRAMES="A B" (default "50 150"), ANR_INSTR_JOBS
# (parallel runs, default 6), ANR_INSTR_TOP (breakdown rows, default 20),
# ANR_INSTR_WORST_LIMIT (default 1.15), ANR_INSTR_X86_DIR (with --quick: an
# existing host Release build with the benchmarks, e.g. build/release, in
# place of configuring build/instr-x86-64).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=bench/frame-costs.sh
. "$root/bench/frame-costs.sh"

mode=all
case ${1:-} in
  --worst) mode=worst; shift ;;
  --quick) mode=quick; shift ;;
  -*) echo "usage: bench/instructions.sh [--worst | --quick] [INPUT_16K.wav]" >&2; exit 2 ;;
esac
worst_limit=${ANR_INSTR_WORST_LIMIT:-1.15}
read -r frames_a frames_b <<<"${ANR_INSTR_FRAMES:-50 150}"
jobs_max=${ANR_INSTR_JOBS:-6}
top=${ANR_INSTR_TOP:-20}
input16=${1:-$root/samples/speech_in_noise_16k.wav}
if ! [[ $frames_a =~ ^[0-9]+$ && $frames_b =~ ^[0-9]+$ ]] || [ "$frames_b" -le "$frames_a" ]; then
  echo "error: ANR_INSTR_FRAMES must be two frame counts, the second larger (got '${ANR_INSTR_FRAMES:-}')" >&2
  exit 2
fi
if [ ! -f "$input16" ]; then
  echo "error: input $input16 not found" >&2
  exit 2
fi
dframes=$((frames_b - frames_a))

note() { echo "== $*" >&2; }
die() { echo "error: $*" >&2; exit 1; }

# --- packages ------------------------------------------------------------------
"$root/scripts/install-deps.sh" || die "scripts/install-deps.sh failed (the build needs its packages)"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
if ! installed valgrind; then
  [ "$(id -u)" -eq 0 ] || die "valgrind is missing and installing it needs root"
  note "installing valgrind"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends valgrind >/dev/null ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends valgrind >/dev/null; } ||
    die "could not install valgrind"
fi

# The peers for aarch64 and 32-bit ARM come from Debian's arm64 and armhf
# packages through multiarch (scripts/install-deps.sh --bench-peers).
cross_peers=(libspeexdsp-dev:arm64 libwebrtc-audio-processing-dev:arm64 libspeexdsp-dev:armhf)
cross_missing=()
if [ "$mode" = all ]; then
  for p in "${cross_peers[@]}"; do installed "$p" || cross_missing+=("$p"); done
fi
if [ ${#cross_missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    note "not root: cannot install ${cross_missing[*]}; the cross counts leave those peers out"
  else
    note "installing ${cross_missing[*]} (multiarch)"
    "$root/scripts/install-deps.sh" --bench-peers ||
      note "installing the cross peers failed; the cross counts leave them out"
  fi
fi

# --- builds --------------------------------------------------------------------
# Each driver is built from the tree this script is in, whatever the engine's
# sources are today.
configure_build() {  # DIR [cmake args...]
  local dir=$1
  shift
  note "building $dir"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DANR_BUILD_BENCH=ON \
    -DANR_BUILD_TESTS=OFF -DANR_BUILD_TOOLS=OFF "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log" >&2; die "configuring $dir failed"; }
}
build_targets() {  # DIR TARGET...
  local dir=$1
  shift
  cmake --build "$dir" -j "$jobs_max" --target "$@" >"$dir.build.log" 2>&1 ||
    { tail -40 "$dir.build.log" >&2; die "building $* in $dir failed"; }
}

mkdir -p "$root/build"
x86_dir=$root/build/instr-x86-64
a64_dir=$root/build/instr-aarch64
a64o2_dir=$root/build/instr-aarch64-O2
arm_dir=$root/build/instr-armhf-neon
toolchain=$root/cmake/aarch64-linux-gnu.cmake
# The armhf-neon preset's target: Cortex-A7 with NEON, hard float.
arm_flags="-mcpu=cortex-a7 -mfpu=neon-vfpv4 -mfloat-abi=hard"

if [ "$mode" = quick ] && [ -n "${ANR_INSTR_X86_DIR:-}" ]; then
  x86_dir=$(cd "$ANR_INSTR_X86_DIR" && pwd)
  grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$x86_dir/CMakeCache.txt" 2>/dev/null ||
    die "$x86_dir is not a configured Release build"
  build_targets "$x86_dir" anr_frame_costs
else
  configure_build "$x86_dir"
  build_targets "$x86_dir" anr_frames anr_frame_costs
fi
if [ "$mode" != quick ]; then
  configure_build "$a64_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  build_targets "$a64_dir" anr_frames anr_frames_static anr_frame_costs_static
  configure_build "$arm_dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabihf.cmake" \
    -DCMAKE_C_FLAGS="$arm_flags" -DCMAKE_CXX_FLAGS="$arm_flags"
  build_targets "$arm_dir" anr_frames anr_frames_static anr_frame_costs_static
fi
if [ "$mode" = all ]; then
  configure_build "$a64o2_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
  build_targets "$a64o2_dir" anr_frames_static
fi

# --- inputs and tools ----------------------------------------------------------
work=$root/build/instructions
[ "$mode" = all ] || work=$root/build/instructions-$mode
rm -rf "$work"
mkdir -p "$work"
input8=$work/input_8k.wav
sox "$input16" -r 8000 "$input8" || die "sox could not make the 8 kHz input from $input16"
input_for() { if [ "$1" = 8000 ]; then echo "$input8"; else echo "$input16"; fi; }

# qemu 8.1 renamed -singlestep; take whichever this qemu has.
qemu_one=-singlestep
qemu-aarch64 -h 2>&1 | grep -q -- '-one-insn-per-tb' && qemu_one=-one-insn-per-tb
# Every executed block is logged as one "Trace N: HOST [CS_BASE/PC/FLAGS/CFLAGS] SYMBOL"
# line; the log goes to fd 3 so that the driver's own output cannot split a line.
qemu_a64=(qemu-aarch64 -L /usr/aarch64-linux-gnu -cpu cortex-a53 "$qemu_one" -d exec,nochain -D /dev/fd/3)
qemu_arm=(qemu-arm -L /usr/arm-linux-gnueabihf -cpu cortex-a7 "$qemu_one" -d exec,nochain -D /dev/fd/3)

# Implementations a driver was built with (its usage line lists them).
has_impl() {  # DRIVER-COMMAND... -- NAME
  local name=${*: -1}
  "${@:1:$#-2}" --help 2>/dev/null | grep -q "this build has:.* $name[ )]"
}
x86_impls=() a64_peers=() arm_peers=()
if [ "$mode" = all ]; then
  for i in engine speex webrtc; do
    has_impl "$x86_dir/bench/anr_frames" -- "$i" && x86_impls+=("$i")
  done
  for i in speex webrtc; do
    has_impl qemu-aarch64 -L /usr/aarch64-linux-gnu "$a64_dir/bench/anr_frames" -- "$i" && a64_peers+=("$i")
  done
  [ ${#x86_impls[@]} -eq 3 ] || note "x86-64 driver has only: ${x86_impls[*]} (peers missing at configure time)"
  [ ${#a64_peers[@]} -eq 2 ] ||
    note "aarch64 driver has peers: ${a64_peers[*]:-none} (see $a64_dir.configure.log); the others are not counted"
  for i in speex webrtc; do
    has_impl qemu-arm -L /usr/arm-linux-gnueabihf "$arm_dir/bench/anr_frames" -- "$i" && arm_peers+=("$i")
  done
  has_impl qemu-arm -L /usr/arm-linux-gnueabihf "$arm_dir/bench/anr_frames" -- speex ||
    note "armhf driver has no SpeexDSP (see $arm_dir.configure.log); it is not counted"
fi

# --- runs ----------------------------------------------------------------------
# Each run writes one file in $work: callgrind's profile, or for qemu the
# count of executed instructions per address ("pc count" lines).
running=0
failed=0
spawn() {  # NAME COMMAND...
  local name=$1
  shift
  if [ "$running" -ge "$jobs_max" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  ("$@" 2>"$work/$name.err" || { echo "error: run $name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }) &
  running=$((running + 1))
}

callgrind_run() {  # IMPL RATE FRAMES
  valgrind --tool=callgrind --callgrind-out-file="$work/x86.$1.$2.$3.cg" \
    "$x86_dir/bench/anr_frames" "$1" "$2" "$3" "$(input_for "$2")" >/dev/null
}
qemu_run() {  # ISA TAG DRIVER IMPL RATE FRAMES (ISA a64 or arm)
  local -n emulator=qemu_$1
  "${emulator[@]}" "$3" "$4" "$5" "$6" "$(input_for "$5")" 3>&1 >/dev/null |
    awk -F/ '/^Trace/ { n[$2]++ } END { for (pc in n) print pc, n[pc] }' >"$work/$1.$2.$5.$6.pcs"
}

worst_run() {  # ISA RATE
  local out=$work/worst.$1.$2
  case $1 in
    x86) frame_costs_callgrind "$x86_dir/bench/anr_frame_costs" "$2" "$input16" "$out" ;;
    a64) frame_costs_qemu aarch64-linux-gnu-nm "$a64_dir/bench/anr_frame_costs_static" "$2" "$input16" "$out" \
      "${qemu_a64[@]}" ;;
    arm) frame_costs_qemu arm-linux-gnueabihf-nm "$arm_dir/bench/anr_frame_costs_static" "$2" "$input16" "$out" \
      "${qemu_arm[@]}" ;;
  esac
}
worst_isas=(x86)
[ "$mode" = quick ] || worst_isas+=(a64 arm)

# The traced programmes are the longest runs: they start first.
note "counting every frame of the programme (${worst_isas[*]})"
for isa in "${worst_isas[@]}"; do
  for rate in 16000 8000; do spawn "worst.$isa.$rate" worst_run "$isa" "$rate"; done
done
if [ "$mode" = all ]; then
  note "counting (${frames_a} and ${frames_b} frames per run, up to $jobs_max runs at once)"
  for rate in 8000 16000; do
    for n in "$frames_a" "$frames_b"; do
      for i in "${x86_impls[@]}"; do spawn "x86.$i.$rate.$n" callgrind_run "$i" "$rate" "$n"; done
      spawn "a64.engine.$rate.$n" qemu_run a64 engine "$a64_dir/bench/anr_frames_static" engine "$rate" "$n"
      spawn "a64.engineO2.$rate.$n" qemu_run a64 engineO2 "$a64o2_dir/bench/anr_frames_static" engine "$rate" "$n"
      for i in "${a64_peers[@]}"; do spawn "a64.$i.$rate.$n" qemu_run a64 "$i" "$a64_dir/bench/anr_frames" "$i" "$rate" "$n"; done
      spawn "arm.engine.$rate.$n" qemu_run arm engine "$arm_dir/bench/anr_frames_static" engine "$rate" "$n"
      for i in "${arm_peers[@]}"; do spawn "arm.$i.$rate.$n" qemu_run arm "$i" "$arm_dir/bench/anr_frames" "$i" "$rate" "$n"; done
    done
  done
fi
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ "$failed" -eq 0 ] || die "some runs failed (see above)"

# --- results -------------------------------------------------------------------
cg_total() { sed -n 's/^summary: *//p' "$1" | head -1; }
pcs_total() { awk '{ s += $2 } END { printf "%.0f\n", s }' "$1"; }
per_frame() {  # TOTAL_A TOTAL_B
  awk -v a="$1" -v b="$2" -v d="$dframes" 'BEGIN { printf "%.0f\n", (b - a) / d }'
}
group() {  # 123456 -> 123 456
  echo "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\| \)/\1 \2\3/' -e 'ta'
}
count() {  # ISA TAG RATE (ISA x86, a64 or arm): instructions per frame, or nothing
  local a b
  if [ "$1" = x86 ]; then
    [ -f "$work/x86.$2.$3.$frames_a.cg" ] || return 0
    a=$(cg_total "$work/x86.$2.$3.$frames_a.cg")
    b=$(cg_total "$work/x86.$2.$3.$frames_b.cg")
  else
    [ -f "$work/$1.$2.$3.$frames_a.pcs" ] || return 0
    a=$(pcs_total "$work/$1.$2.$3.$frames_a.pcs")
    b=$(pcs_total "$work/$1.$2.$3.$frames_b.pcs")
  fi
  per_frame "$a" "$b"
}
cell() {  # ISA TAG RATE
  local n
  n=$(count "$@")
  if [ -n "$n" ]; then group "$n"; else echo "not built"; fi
}
# The engine's count over SpeexDSP's on one ISA and rate, e.g. 0.446x.
ratio_cell() {  # ISA RATE
  local e p
  e=$(count "$1" engine "$2")
  p=$(count "$1" speex "$2")
  if [ -n "$e" ] && [ -n "$p" ] && [ "$p" -gt 0 ]; then
    awk -v e="$e" -v p="$p" 'BEGIN { printf "%.3f×\n", e / p }'
  else
    echo "–"
  fi
}
ratio_row() {  # ISA
  echo "| engine / SpeexDSP | $(ratio_cell "$1" 8000) | $(ratio_cell "$1" 16000) |"
}

# Function names as a reader wants them: no argument lists, clone suffixes or
# leading return type (perl code shared by both breakdowns).
simplify_perl='sub simplify { my $n = shift;
  $n =~ s/ \[clone [^\]]*\]//g;
  $n =~ s/(?<=[\w>])(\((?:[^()]++|(?1))*\))(?: const)?//g;
  $n =~ s/^(?:[\w:]+[*&]* )(?=[\w(])//;
  $n }'

# Which part of the program each function belongs to: the names defined in
# the engine's objects and in the FFT library of a build ("name<TAB>part").
parts_of() {  # NM BUILD-DIR OUT
  local nm=$1 dir=$2 out=$3 objs
  mapfile -t objs < <(find "$dir" -path '*/tovra_anr_objects.dir/*' -name '*.o')
  [ ${#objs[@]} -gt 0 ] || die "no engine objects under $dir"
  {
    "$nm" -C --defined-only "${objs[@]}" | awk -v p=engine '$2 ~ /^[TtWw]$/ { $1 = $2 = ""; print p "\t" substr($0, 3) }'
    "$nm" -C --defined-only "$dir/libvesk_common_archive.a" "$dir/platform/libvesk_fft_kernels.a" |
      awk -v p="FFT library" '$2 ~ /^[TtWw]$/ { $1 = $2 = ""; print p "\t" substr($0, 3) }'
  } | perl -ne "$simplify_perl"'chomp; my ($p, $n) = split /\t/, $_, 2; print simplify($n), "\t$p\n"' >"$out"
}

# Breakdown tables from "count_b count_a name" lines: by part, then the top
# functions.
breakdown_table() {  # PARTS-FILE
  perl -e '
    my ($d, $top, $parts) = @ARGV; my (%diff, %part, %bypart, $total);
    open my $p, "<", $parts or die; while (<$p>) { chomp; my ($n, $w) = split /\t/; $part{$n} //= $w }
    while (<STDIN>) { chomp; my ($nb, $na, $name) = (/^(\S+) (\S+) (.*)$/) or next;
                      $diff{$name} += ($nb - $na) / $d; $total += ($nb - $na) / $d; }
    sub partof { $part{$_[0]} // "C library, driver" }
    $bypart{partof($_)} += $diff{$_} for keys %diff;
    sub g { my $v = sprintf("%.0f", shift); 1 while $v =~ s/^(-?\d+)(\d{3})/$1 $2/; $v }
    print "| part | instructions/frame | share |\n|---|---:|---:|\n";
    printf "| %s | %s | %.1f %% |\n", $_, g($bypart{$_}), 100 * $bypart{$_} / $total
      for sort { $bypart{$b} <=> $bypart{$a} } keys %bypart;
    printf "| **total** | **%s** | |\n\n", g($total);
    my @names = sort { $diff{$b} <=> $diff{$a} } keys %diff;
    print "| function | part | instructions/frame | share |\n|---|---|---:|---:|\n";
    my $shown = 0;
    for my $n (@names[0 .. ($top < @names ? $top : @names) - 1]) {
      printf "| `%s` | %s | %s | %.1f %% |\n", $n, partof($n), g($diff{$n}), 100 * $diff{$n} / $total;
      $shown += $diff{$n};
    }
    printf "| (everything else) | | %s | %.1f %% |\n", g($total - $shown), 100 * ($total - $shown) / $total;
  ' "$dframes" "$top" "$1"
}

# callgrind: self cost of every function in both runs, "b a name".
x86_breakdown() {  # IMPL RATE
  local fa=$work/x86.$1.$2.$frames_a.cg fb=$work/x86.$1.$2.$frames_b.cg
  for f in "$fa" "$fb"; do
    callgrind_annotate --threshold=100 --auto=no "$f" |
      perl -ne "$simplify_perl"'
        if (/^\s*([\d,]+)\s+\([\s\d.]+%\)\s+(?:[^:\s]*:)?(.*?)(?:\s+\[\/[^\]]*\])?\s*$/) {
          my ($n, $f) = ($1, $2); $n =~ tr/,//d; next if $f eq "PROGRAM TOTALS"; print "$n\t", simplify($f), "\n" }' >"$f.fn"
  done
  perl -e '
    my (%ca, %cb);
    for my $i (0, 1) { open my $h, "<", $ARGV[$i] or die;
      while (<$h>) { chomp; my ($n, $f) = split /\t/; ($i ? $cb{$f} : $ca{$f}) += $n } }
    my %all = (%ca, %cb);
    print(($cb{$_} // 0), " ", ($ca{$_} // 0), " $_\n") for keys %all;
  ' "$fa.fn" "$fb.fn" | breakdown_table "$work/x86.parts"
}

# qemu: map every traced address to the static driver's symbol at or below
# it (nm -n order), "b a name".
a64_breakdown() {  # TAG DRIVER RATE PARTS-FILE [ISA NM]
  local driver=$2 isa=${5:-a64} nm=${6:-aarch64-linux-gnu-nm}
  "$nm" -n -C "$driver" | awk '$2 ~ /^[TtWw]$/' >"$work/$isa.$1.syms"
  perl -e "$simplify_perl"'
    my ($syms, $fa, $fb) = @ARGV; my (@addr, @name);
    open my $s, "<", $syms or die; while (<$s>) { chomp; my ($x, $t, $n) = /^(\S+) (\S) (.*)$/ or next; push @addr, hex $x; push @name, simplify($n) }
    sub sym { my $pc = shift; my ($lo, $hi) = (0, $#addr); return "(no symbol)" if !@addr || $pc < $addr[0];
              while ($lo < $hi) { my $m = ($lo + $hi + 1) >> 1; if ($addr[$m] <= $pc) { $lo = $m } else { $hi = $m - 1 } } $name[$lo] }
    my (%c); for my $i (0, 1) { open my $h, "<", ($fa, $fb)[$i] or die;
      while (<$h>) { my ($pc, $n) = split; $c{sym(hex $pc)}[$i] += $n } }
    print(($c{$_}[1] // 0), " ", ($c{$_}[0] // 0), " $_\n") for keys %c;
  ' "$work/$isa.$1.syms" "$work/$isa.$1.$3.$frames_a.pcs" "$work/$isa.$1.$3.$frames_b.pcs" |
    breakdown_table "$4"
}

rev=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD -- 2>/dev/null || rev="$rev + local changes"
peer_row() {  # ISA TAG TITLE
  echo "| $3 | $(cell "$1" "$2" 8000) | $(cell "$1" "$2" 16000) |"
}

peer_tables() {
  echo "Instructions per 10 ms frame (tree $rev; input $(basename "$input16"), 8 kHz made with sox;"
  echo "frames $frames_a..$((frames_b - 1)): the difference of runs of $frames_a and $frames_b frames)"
  echo
  echo "x86-64 (valgrind --tool=callgrind, $(gcc -dumpfullversion 2>/dev/null || echo gcc) Release):"
  echo
  echo "| implementation | 8 kHz | 16 kHz |"
  echo "|---|---:|---:|"
  peer_row x86 engine "engine"
  peer_row x86 speex "SpeexDSP preprocess (float)"
  peer_row x86 webrtc "WebRTC NS, kHigh (float)"
  ratio_row x86
  echo
  echo "aarch64 (qemu-aarch64 -cpu cortex-a53, one line per executed instruction; $(aarch64-linux-gnu-gcc -dumpfullversion 2>/dev/null || echo gcc)):"
  echo
  echo "| implementation | 8 kHz | 16 kHz |"
  echo "|---|---:|---:|"
  peer_row a64 engine "engine (-O3)"
  peer_row a64 engineO2 "engine (-O2)"
  if [ ${#a64_peers[@]} -gt 0 ]; then
    peer_row a64 speex "SpeexDSP preprocess (float, Debian arm64)"
    peer_row a64 webrtc "WebRTC NS, kHigh (float, Debian arm64)"
    ratio_row a64
  else
    echo "| SpeexDSP, WebRTC NS | not counted: no arm64 packages | |"
  fi
  echo
  echo "32-bit ARM with NEON (qemu-arm -cpu cortex-a7, $arm_flags; $(arm-linux-gnueabihf-gcc -dumpfullversion 2>/dev/null || echo gcc)):"
  echo
  echo "| implementation | 8 kHz | 16 kHz |"
  echo "|---|---:|---:|"
  peer_row arm engine "engine (-O3)"
  if [ ${#arm_peers[@]} -gt 0 ]; then
    for i in "${arm_peers[@]}"; do
      case $i in
        speex) peer_row arm speex "SpeexDSP preprocess (float, Debian armhf)"; ratio_row arm ;;
        webrtc) peer_row arm webrtc "WebRTC NS, kHigh (float, Debian armhf)" ;;
      esac
    done
  else
    echo "| SpeexDSP | not counted: no armhf package | |"
  fi
  echo
  parts_of nm "$x86_dir" "$work/x86.parts"
  parts_of aarch64-linux-gnu-nm "$a64_dir" "$work/a64.parts"
  parts_of aarch64-linux-gnu-nm "$a64o2_dir" "$work/a64O2.parts"
  parts_of arm-linux-gnueabihf-nm "$arm_dir" "$work/arm.parts"
  echo "Engine at 16 kHz by function, x86-64 (self cost per frame, top $top):"
  echo
  x86_breakdown engine 16000
  echo
  echo "Engine at 16 kHz by function, aarch64 -O3 (traced addresses by symbol of the static driver, top $top):"
  echo
  a64_breakdown engine "$a64_dir/bench/anr_frames_static" 16000 "$work/a64.parts"
  echo
  echo "Engine at 8 kHz by function, x86-64 (self cost per frame, top $top):"
  echo
  x86_breakdown engine 8000
  echo
  echo "Engine at 8 kHz by function, aarch64 -O3 (top $top):"
  echo
  a64_breakdown engine "$a64_dir/bench/anr_frames_static" 8000 "$work/a64.parts"
  echo
  echo "Engine at 16 kHz by function, aarch64 -O2:"
  echo
  a64_breakdown engineO2 "$a64o2_dir/bench/anr_frames_static" 16000 "$work/a64O2.parts"
  echo
  echo "Engine at 16 kHz by function, 32-bit ARM with NEON -O3 (top $top):"
  echo
  a64_breakdown engine "$arm_dir/bench/anr_frames_static" 16000 "$work/arm.parts" arm arm-linux-gnueabihf-nm
}

# The cost of every frame: median, 99th percentile and maximum per ISA and
# rate, what each segment of the programme costs, and the 1.2 GHz Cortex-A53
# budget that follows from the aarch64 maximum at an assumed CPI.
a53_cpi=${ANR_INSTR_A53_CPI:-1.5}
isa_title() {
  case $1 in
    x86) echo "x86-64" ;;
    a64) echo "aarch64" ;;
    arm) echo "32-bit ARM, NEON" ;;
  esac
}
worst_tables() {
  local isa rate median p99 max ratio mean where runs=() head=""
  echo "Cost of every frame of the engine (tree $rev): bench/frame_costs.cpp's programme, 1600 frames a"
  echo "rate (speech in pink noise 600, then 100 each of silence, full-scale 500 Hz square, impulses,"
  echo "DC +32767, DC -32768, alternating +-32767, 1 kHz tone at -6 dBFS, white noise at -11 dBFS,"
  echo "silence, uniform random samples), instructions from one frame's marker call to the next"
  echo "(x86-64: callgrind; aarch64, 32-bit ARM: qemu as above); limit: maximum <= $worst_limit x median"
  echo
  echo "| ISA | rate | median | 99th percentile | maximum | maximum / median | mean | costliest frame |"
  echo "|---|---|---:|---:|---:|---:|---:|---|"
  for isa in "${worst_isas[@]}"; do
    for rate in 8000 16000; do
      read -r median p99 max ratio mean where < <(frame_costs_stats "$work/worst.$isa.$rate")
      echo "| $(isa_title "$isa") | $((rate / 1000)) kHz | $(group "$median") | $(group "$p99") | $(group "$max") |" \
        "$ratio | $(group "$mean") | $where |"
      runs+=("$work/worst.$isa.$rate")
      head+=" $(isa_title "$isa") $((rate / 1000)) kHz |"
      if awk -v r="$ratio" -v l="$worst_limit" 'BEGIN { exit !(r > l) }'; then
        worst_over+=("$(isa_title "$isa") $((rate / 1000)) kHz: maximum $max is $ratio x the median $median")
      fi
      [ "$isa" = a64 ] && a53_rows+=("$rate $median $max")
    done
  done
  echo
  echo "Mean / maximum per segment:"
  echo
  echo "| segment |$head"
  echo "|---|$(printf -- '---:|%.0s' "${runs[@]}")"
  frame_costs_segments "${runs[@]}"
  if [ ${#a53_rows[@]} -gt 0 ]; then
    echo
    echo "Budget on a 1.2 GHz Cortex-A53 (12 M cycles per 10 ms frame) from the aarch64 counts, at an assumed"
    echo "CPI (cycles per instruction; not measured here) of 1.0 and of $a53_cpi:"
    echo
    echo "| rate | median | worst frame | worst frame at CPI 1.0 | share of one core | worst frame at CPI $a53_cpi | share of one core |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    local r
    for r in "${a53_rows[@]}"; do
      read -r rate median max <<<"$r"
      awk -v r="$rate" -v m="$median" -v x="$max" -v c="$a53_cpi" 'BEGIN {
        printf "| %d kHz | %.1f k | %.1f k | %.1f k cycles | %.2f %% | %.1f k cycles | %.2f %% |\n", r / 1000, m / 1000,
          x / 1000, x / 1000, 100 * x / 12e6, x * c / 1000, 100 * x * c / 12e6 }'
    done
  fi
}

worst_over=()
a53_rows=()
if [ "$mode" = all ]; then
  peer_tables
  echo
fi
worst_tables
if [ ${#worst_over[@]} -gt 0 ]; then
  printf 'error: the costliest frame exceeds %s x the median:\n' "$worst_limit" >&2
  printf '  %s\n' "${worst_over[@]}" >&2
  exit 1
fi
