#!/usr/bin/env bash
# Times trackjump's copy of a 200 MB track against cp of the same file in the
# same run, with the file in the page cache, and against dd in 1024-byte
# blocks (what such blocks cost by themselves). The commands take turns
# (cp, dd, then each trackjump case, round after round), and every figure is
# the minimum and the median of the rounds, its ratio to cp's of the same
# kind:
#   copy only  (root) the track sits on a read-only mount of its own, so
#              trackjump stops with "error rewriting" right after its copy:
#              the copy routine (with its flush) and the few checks before it;
#   whole skip without SG Probe's marker: the copy, the emptying, one poll and
#              the move back;
# both on a terminal (under script(1), so the box is drawn) and with standard
# output a file. It also times one wait in which nothing changes (1001 polls,
# a pause apart), which should last about five seconds.
#
# Usage: bench/trackjump.sh [BUILD_DIR]     (default: build/release)
# Environment: TRACKJUMP_BENCH_MB (200), TRACKJUMP_BENCH_ROUNDS (7, at least
# 5), TRACKJUMP_BENCH_DIR (a directory on the file system to test; default
# /tmp).
set -euo pipefail

# As root, the whole run goes on in a mount namespace of its own, where the
# read-only mount of the copy-only case is made and ends with it.
if [ "$(id -u)" = 0 ] && [ -z "${TRACKJUMP_BENCH_NAMESPACE:-}" ] && unshare -m true 2>/dev/null; then
  exec env TRACKJUMP_BENCH_NAMESPACE=1 unshare -m --propagation private "$0" "$@"
fi

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build/release}")
megabytes=${TRACKJUMP_BENCH_MB:-200}
rounds=${TRACKJUMP_BENCH_ROUNDS:-7}
[ "$rounds" -ge 5 ] || rounds=5
work=$(mktemp -d "${TRACKJUMP_BENCH_DIR:-/tmp}/trackjump-bench.XXXXXX")
cleanup() {
  if [ -n "${TRACKJUMP_BENCH_NAMESPACE:-}" ]; then umount "$work/readonly/track.mp3" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

command -v script >/dev/null || { echo "trackjump.sh: script is needed (Debian package bsdutils)" >&2; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target trackjump -j "$(nproc)" >/dev/null
trackjump=$build/trackjump/trackjump
[ -x "$trackjump" ] || { echo "trackjump.sh: no $trackjump" >&2; exit 1; }

mkdir -p "$work/tmp" "$work/music" "$work/readonly"
track=$work/music/track.mp3
head -c "$((megabytes * 1024 * 1024))" /dev/urandom > "$track"
sum=$(cksum < "$track")
cat "$track" > /dev/null

# Copy only: a file of the same bytes (the skips replace the track's file),
# read-only at a name of its own.
copy_only=""
if [ -n "${TRACKJUMP_BENCH_NAMESPACE:-}" ]; then
  cp "$track" "$work/copy-source.mp3"
  cat "$work/copy-source.mp3" > /dev/null
  : > "$work/readonly/track.mp3"
  if mount --bind "$work/copy-source.mp3" "$work/readonly/track.mp3" &&
     mount -o remount,ro,bind "$work/readonly/track.mp3"; then
    copy_only=yes
  fi
fi

now() { date +%s%N; }
# Milliseconds of one run of the command.
timed() { local t0 t1; t0=$(now); "$@"; t1=$(now); echo $(((t1 - t0) / 1000000)); }
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
minimum() { tr ' ' '\n' | grep . | sort -n | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
check() {
  [ "$(cksum < "$track")" = "$sum" ] || { echo "trackjump.sh: the track changed ($1)" >&2; exit 1; }
  [ -z "$copy_only" ] || [ "$(cksum < "$work/readonly/track.mp3")" = "$sum" ] ||
    { echo "trackjump.sh: the read-only track changed ($1)" >&2; exit 1; }
  [ -z "$(ls -A "$work/music" | grep -v '^track.mp3$' || true)" ] || { echo "trackjump.sh: files left beside the track ($1)" >&2; exit 1; }
  [ -z "$(ls -A "$work/readonly" | grep -v '^track.mp3$' || true)" ] || { echo "trackjump.sh: files left beside the track ($1)" >&2; exit 1; }
}

run_cp() { cp "$track" "$work/cp-copy"; rm -f "$work/cp-copy"; }
# cp and then the copy flushed to the disk, as trackjump flushes its side copy.
run_cp_sync() { cp "$track" "$work/cp-copy"; sync "$work/cp-copy"; rm -f "$work/cp-copy"; }
# The same 1024-byte blocks with nothing else: what the block size costs.
run_dd() { dd if="$track" of="$work/dd-copy" bs=1024 status=none; rm -f "$work/dd-copy"; }
# A skip without the marker: the wait ends after one poll.
skip_plain() { printf '%s\r\n' "$track" > "$work/tmp/sgprobe.txt"; TMP=$work/tmp "$trackjump" > "$work/out"; }
skip_terminal() {
  printf '%s\r\n' "$track" > "$work/tmp/sgprobe.txt"
  TMP=$work/tmp TERM=xterm script -qfec "$trackjump" /dev/null > /dev/null
}
copy_plain() {
  printf '%s\r\n' "$work/readonly/track.mp3" > "$work/tmp/sgprobe.txt"
  TMP=$work/tmp "$trackjump" > "$work/out"
  grep -q "error rewriting" "$work/out" || { echo "copy only: unexpected output" >&2; exit 1; }
}
copy_terminal() {
  printf '%s\r\n' "$work/readonly/track.mp3" > "$work/tmp/sgprobe.txt"
  TMP=$work/tmp TERM=xterm script -qfec "$trackjump" /dev/null > "$work/out"
  grep -q "error rewriting" "$work/out" || { echo "copy only, terminal: unexpected output" >&2; exit 1; }
}

cases=(cp dd cp_sync skip_plain skip_terminal)
[ -z "$copy_only" ] || cases+=(copy_plain copy_terminal)
declare -A times
for ((round = 1; round <= rounds; ++round)); do
  times[cp]+="$(timed run_cp) "
  times[dd]+="$(timed run_dd) "
  times[cp_sync]+="$(timed run_cp_sync) "
  for name in "${cases[@]:3}"; do
    times[$name]+="$(timed "$name") "; check "$name"
  done
done

# One wait in which nothing changes, on a small track.
head -c 4096 /dev/urandom > "$work/music/small.mp3"
printf '%s\r\n' "$work/music/small.mp3" > "$work/tmp/sgprobe.txt"
: > "$work/tmp/sgworks.000"
t0=$(now); TMP=$work/tmp "$trackjump" > "$work/out"; t1=$(now)
wait_ms=$(((t1 - t0) / 1000000))

cp_min=$(minimum <<< "${times[cp]}")
cp_median=$(median <<< "${times[cp]}")
declare -A label=(
  [cp]="cp of the same file"
  [dd]="dd bs=1024 of the same file"
  [cp_sync]="cp, then the copy flushed (sync FILE)"
  [copy_plain]="copy only, output to a file"
  [copy_terminal]="copy only, on a terminal (box drawn)"
  [skip_plain]="whole skip, output to a file"
  [skip_terminal]="whole skip, on a terminal (box drawn)"
)

echo "trackjump, a ${megabytes} MB track, $rounds interleaved rounds, $(nproc) cores," \
  "$(df -T "$work" | awk 'NR == 2 { print $2 }') file system"
printf '  %-40s %8s %8s   %-9s %s\n' "" "min ms" "median" "min/cp" "median/cp"
for name in cp dd cp_sync copy_plain copy_terminal skip_plain skip_terminal; do
  if [ -z "${times[$name]:-}" ]; then
    [ "$name" != copy_plain ] || echo "  copy only: skipped (needs root and mount namespaces)"
    continue
  fi
  least=$(minimum <<< "${times[$name]}")
  middle=$(median <<< "${times[$name]}")
  printf '  %-40s %8d %8d   %-9s %s\n' "${label[$name]}" "$least" "$middle" \
    "$(ratio "$least" "$cp_min") x" "$(ratio "$middle" "$cp_median") x"
done
printf '  %-40s %8d ms   %s x 5000 ms\n' "wait in which nothing changes (1001 polls)" "$wait_ms" "$(ratio "$wait_ms" 5000)"
