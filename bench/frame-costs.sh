# SPDX-License-Identifier: BSD-3-Clause
# The cost of every frame of bench/frame_costs.cpp's programme, sourced by
# bench/instructions.sh and bench/code-size.sh. The driver calls
# anr_frame_mark() before every frame and once after the last; a frame's cost
# is the count of instructions from one call's entry to the next (the
# engine's Apply and the dozen instructions of the driver's loop and call):
#   callgrind  dumps before every call of the marker into one file
#              (--combine-dumps); the first part is start-up, the last exit;
#   qemu       -one-insn-per-tb with -d exec,nochain logs one line per
#              executed instruction, so the distance in lines between two
#              executions of the marker's address is the frame's count.
# Each function writes OUT (one count per line, frames in order) and
# OUT.segments (the driver's stdout: "segment NAME FIRST COUNT" lines).

# frame_costs_callgrind DRIVER RATE INPUT_16K OUT
frame_costs_callgrind() {
  local driver=$1 rate=$2 input=$3 out=$4
  valgrind --tool=callgrind --callgrind-out-file="$out.cg" --dump-before=anr_frame_mark --combine-dumps=yes \
    "$driver" "$rate" "$input" >"$out.segments" 2>"$out.log" || { cat "$out.log" >&2; return 1; }
  awk '/^totals:/ { t[++n] = $2 } END { for (i = 2; i < n; i++) print t[i] }' "$out.cg" >"$out"
  rm -f "$out.cg"
  frame_costs_complete "$out"
}

# frame_costs_qemu NM DRIVER RATE INPUT_16K OUT QEMU-COMMAND...
# (QEMU-COMMAND logs with -D /dev/fd/3 and runs the driver it is given.)
frame_costs_qemu() {
  local nm=$1 driver=$2 rate=$3 input=$4 out=$5 addr pc
  shift 5
  addr=$("$nm" "$driver" | awk '$3 == "anr_frame_mark" { print $1 }')
  [ -n "$addr" ] || { echo "error: no anr_frame_mark in $driver" >&2; return 1; }
  # The log's PC has nm's width; a Thumb symbol's value has bit 0 set.
  pc=$(printf "%0${#addr}x" $((0x$addr & ~1)))
  "$@" "$driver" "$rate" "$input" 3>&1 >"$out.segments" 2>"$out.log" |
    grep -n -F "/$pc/" | awk -F: 'NR > 1 { print $1 - prev } { prev = $1 }' >"$out" ||
    { cat "$out.log" >&2; return 1; }
  frame_costs_complete "$out"
}

# A run whose count of frames is not the programme's is an error.
frame_costs_complete() {  # OUT
  local want have
  want=$(awk '$1 == "frames" { print $2 }' "$1.segments")
  have=$(wc -l <"$1")
  [ -n "$want" ] && [ "$have" -eq "$want" ] ||
    { echo "error: $1: $have frame counts, the driver ran ${want:-no} frames" >&2; return 1; }
}

# frame_costs_stats OUT: "median p99 max max/median mean dearest" of a run,
# dearest naming the segment and frame of the maximum (median: the mean of
# the two middle values; 99th percentile: nearest rank).
frame_costs_stats() {
  perl -e '
    my ($counts, $segs) = @ARGV; my (@c, @seg);
    open my $h, "<", $counts or die; chomp(@c = <$h>);
    open my $s, "<", $segs or die;
    while (<$s>) { push @seg, [$1, $2, $3] if /^segment (\S+) (\d+) (\d+)/ }
    my @s = sort { $a <=> $b } @c; my $n = @s;
    my $median = ($s[($n - 1) >> 1] + $s[$n >> 1]) / 2;
    my $p99 = $s[int(0.99 * $n + 0.999999) - 1];
    my ($imax, $sum) = (0, 0);
    for my $i (0 .. $#c) { $imax = $i if $c[$i] > $c[$imax]; $sum += $c[$i] }
    my $where = "frame $imax";
    for (@seg) { $where = "$_->[0] frame " . ($imax - $_->[1]) if $imax >= $_->[1] && $imax < $_->[1] + $_->[2] }
    printf "%.0f %d %d %.3f %.0f %s\n", $median, $p99, $c[$imax], $c[$imax] / $median, $sum / $n, $where;
  ' "$1" "$1.segments"
}

# frame_costs_segments OUT...: one row per segment, its maximum in every run.
frame_costs_segments() {
  perl -e '
    my (@runs, @names, %first, %len);
    for my $f (@ARGV) {
      open my $h, "<", $f or die; chomp(my @c = <$h>); push @runs, \@c;
      next if @names; open my $s, "<", "$f.segments" or die;
      while (<$s>) { if (/^segment (\S+) (\d+) (\d+)/) { push @names, $1; $first{$1} = $2; $len{$1} = $3 } }
    }
    sub g { my $v = sprintf("%.0f", shift); 1 while $v =~ s/^(\d+)(\d{3})/$1 $2/; $v }
    for my $n (@names) {
      my @cells;
      for my $c (@runs) {
        my ($max, $sum) = (0, 0);
        for my $i ($first{$n} .. $first{$n} + $len{$n} - 1) { $max = $c->[$i] if $c->[$i] > $max; $sum += $c->[$i] }
        push @cells, g($sum / $len{$n}) . " / " . g($max);
      }
      print "| $n | ", join(" | ", @cells), " |\n";
    }
  ' "$@"
}
