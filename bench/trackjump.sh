#!/usr/bin/env bash
# Times trackjump's copy of a 200 MB track (1024-byte blocks, the progress box
# asked for every tenth block) against cp of the same file in the same run,
# with the file in the page cache, and against dd with the same block size
# (what 1024-byte blocks cost by themselves). Each figure is the median of the
# rounds:
#   copy only  (root) the track sits on a read-only mount of its own, so
#              trackjump stops with "error rewriting" right after its copy:
#              the copy routine and the few checks before it;
#   whole skip without SG Probe's marker: the copy, the emptying, one poll and
#              the move back;
# both on a terminal (under script(1), so the box is drawn) and with standard
# output a file. It also times one wait in which nothing changes (1001 polls,
# a pause apart), which should last about five seconds.
#
# Usage: bench/trackjump.sh [BUILD_DIR]     (default: build/release)
# Environment: TRACKJUMP_BENCH_MB (200), TRACKJUMP_BENCH_ROUNDS (5),
# TRACKJUMP_BENCH_DIR (a directory on the file system to test; default /tmp).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build/release}")
megabytes=${TRACKJUMP_BENCH_MB:-200}
rounds=${TRACKJUMP_BENCH_ROUNDS:-5}
work=$(mktemp -d "${TRACKJUMP_BENCH_DIR:-/tmp}/trackjump-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

command -v script >/dev/null || { echo "trackjump.sh: script is needed (Debian package bsdutils)" >&2; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target trackjump -j "$(nproc)" >/dev/null
trackjump=$build/trackjump/trackjump
[ -x "$trackjump" ] || { echo "trackjump.sh: no $trackjump" >&2; exit 1; }

mkdir -p "$work/tmp" "$work/music"
track=$work/music/track.mp3
head -c "$((megabytes * 1024 * 1024))" /dev/urandom > "$track"
sum=$(cksum < "$track")
cat "$track" > /dev/null

now() { date +%s%N; }
# Milliseconds of one run of the command.
timed() { local t0 t1; t0=$(now); "$@"; t1=$(now); echo $(((t1 - t0) / 1000000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
check() {
  [ "$(cksum < "$track")" = "$sum" ] || { echo "trackjump.sh: the track changed ($1)" >&2; exit 1; }
  [ ! -e "$work/music/\$#%@#sg.mp\$" ] || [ "$1" = "copy only" ] || { echo "trackjump.sh: side copy left ($1)" >&2; exit 1; }
}

run_cp() { cp "$track" "$work/music/cp-copy"; rm -f "$work/music/cp-copy"; }
# The same 1024-byte blocks with nothing else: what the block size costs.
run_dd() { dd if="$track" of="$work/music/dd-copy" bs=1024 status=none; rm -f "$work/music/dd-copy"; }
# A skip without the marker: the wait ends after one poll.
skip_plain() { printf '%s\r\n' "$track" > "$work/tmp/sgprobe.txt"; TMP=$work/tmp "$trackjump" > "$work/out"; }
skip_terminal() {
  printf '%s\r\n' "$track" > "$work/tmp/sgprobe.txt"
  TMP=$work/tmp TERM=xterm script -qfec "$trackjump" /dev/null > /dev/null
}

declare -A times
for ((round = 1; round <= rounds; ++round)); do
  times[cp]+="$(timed run_cp) "
  times[dd]+="$(timed run_dd) "
  times[skip_plain]+="$(timed skip_plain) "; check "whole skip"
  times[skip_terminal]+="$(timed skip_terminal) "; check "whole skip"
done

# Copy only: a read-only bind mount of the track onto itself, in a mount
# namespace of this benchmark alone.
copy_only=""
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  copy_only=$(unshare -m --propagation private bash -c '
    set -euo pipefail
    track=$1; tmp=$2; trackjump=$3; rounds=$4; side=$(dirname "$track")/\$#%@#sg.mp\$
    mount --bind "$track" "$track"; mount -o remount,ro,bind "$track"
    printf "%s\r\n" "$track" > "$tmp/sgprobe.txt"
    now() { date +%s%N; }
    plain="" terminal=""
    for ((r = 1; r <= rounds; ++r)); do
      t0=$(now); TMP=$tmp "$trackjump" > "$tmp/out"; t1=$(now); plain+="$(((t1 - t0) / 1000000)) "
      grep -q "error rewriting" "$tmp/out" || { echo "copy only: unexpected output" >&2; exit 1; }
      cmp -s "$track" "$side" || { echo "copy only: the side copy differs" >&2; exit 1; }
      rm -f "$side"
      t0=$(now); TMP=$tmp TERM=xterm script -qfec "$trackjump" /dev/null > /dev/null; t1=$(now)
      terminal+="$(((t1 - t0) / 1000000)) "
      rm -f "$side"
    done
    echo "$plain|$terminal"
  ' _ "$track" "$work/tmp" "$trackjump" "$rounds")
fi

# One wait in which nothing changes, on a small track.
head -c 4096 /dev/urandom > "$work/music/small.mp3"
printf '%s\r\n' "$work/music/small.mp3" > "$work/tmp/sgprobe.txt"
: > "$work/tmp/sgworks.000"
t0=$(now); TMP=$work/tmp "$trackjump" > "$work/out"; t1=$(now)
wait_ms=$(((t1 - t0) / 1000000))

cp_ms=$(tr ' ' '\n' <<< "${times[cp]}" | grep . | median)
dd_ms=$(tr ' ' '\n' <<< "${times[dd]}" | grep . | median)
plain_ms=$(tr ' ' '\n' <<< "${times[skip_plain]}" | grep . | median)
terminal_ms=$(tr ' ' '\n' <<< "${times[skip_terminal]}" | grep . | median)

echo "trackjump, a ${megabytes} MB track, median of $rounds rounds, $(df -T "$work" | awk 'NR == 2 { print $2 }') file system"
printf '  %-42s %6d ms\n' "cp of the same file" "$cp_ms"
printf '  %-42s %6d ms   %s x cp\n' "dd bs=1024 of the same file" "$dd_ms" "$(ratio "$dd_ms" "$cp_ms")"
if [ -n "$copy_only" ]; then
  copy_plain=$(tr ' ' '\n' <<< "${copy_only%|*}" | grep . | median)
  copy_terminal=$(tr ' ' '\n' <<< "${copy_only#*|}" | grep . | median)
  printf '  %-42s %6d ms   %s x cp\n' "copy only, output to a file" "$copy_plain" "$(ratio "$copy_plain" "$cp_ms")"
  printf '  %-42s %6d ms   %s x cp\n' "copy only, on a terminal (box drawn)" "$copy_terminal" "$(ratio "$copy_terminal" "$cp_ms")"
else
  echo "  copy only: skipped (needs root and mount namespaces)"
fi
printf '  %-42s %6d ms   %s x cp\n' "whole skip, output to a file" "$plain_ms" "$(ratio "$plain_ms" "$cp_ms")"
printf '  %-42s %6d ms   %s x cp\n' "whole skip, on a terminal (box drawn)" "$terminal_ms" "$(ratio "$terminal_ms" "$cp_ms")"
printf '  %-42s %6d ms   %s x 5000 ms\n' "wait in which nothing changes (1001 polls)" "$wait_ms" "$(ratio "$wait_ms" 5000)"
