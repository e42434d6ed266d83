#!/usr/bin/env bash
# Benchmark of ktun-mpris with a real mpv (mpv-mpris plugin, no video, a null
# audio output) on a session bus of its own:
#   - songwatch through the bridge, while playerctl moves mpv to the next
#     track every 1.5 s or so: the time from the change to the new line in
#     songwatch's output file (median and maximum), next to songwatch's poll
#     period measured in the same run (its connects to the pipe, under
#     strace);
#   - trackjump through ktun-mpris --probe, three seconds into a track, with
#     mpv's default read-ahead and with the read-ahead that the manual page
#     recommends: how long trackjump took, how long mpv took to move on, and
#     in how many rounds it moved on before trackjump gave up, next to
#     trackjump's wait in which nothing changes, measured in the same run;
#     every track is checked to be back byte for byte.
# Usage: bench/ktun-mpris.sh [BUILD_DIR]     (default: build/bench-build)
# Environment: KTUN_MPRIS_BENCH_CHANGES (20), KTUN_MPRIS_BENCH_ROUNDS (3),
# KTUN_MPRIS_BENCH_KBPS (128, the tracks' bit rate, stereo).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/lib.sh"
build=$(realpath -m "${1:-$top/build/bench-build}")
changes=${KTUN_MPRIS_BENCH_CHANGES:-20}
rounds=${KTUN_MPRIS_BENCH_ROUNDS:-3}
kbps=${KTUN_MPRIS_BENCH_KBPS:-128}
tuned=(--stream-buffer-size=4KiB --demuxer-readahead-secs=0 --demuxer-lavf-buffersize=4096)

for tool in dbus-daemon mpv playerctl lame; do
  command -v "$tool" >/dev/null || { echo "ktun-mpris.sh: $tool is needed (see scripts/deps.txt)" >&2; exit 1; }
done
plugin=""
for candidate in /usr/lib/mpv-mpris/mpris.so /etc/mpv/scripts/mpris.so; do
  [ -f "$candidate" ] && { plugin=$candidate; break; }
done
[ -n "$plugin" ] || { echo "ktun-mpris.sh: the mpv-mpris plugin is needed (Debian package mpv-mpris)" >&2; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target ktun-mpris songwatch trackjump >/dev/null
bridge=$build/tools/ktun-mpris/ktun-mpris
songwatch=$build/songwatch/songwatch
trackjump=$build/trackjump/trackjump
[ -x "$bridge" ] || { echo "ktun-mpris.sh: no $bridge (is libsystemd-dev installed?)" >&2; exit 1; }

bench_workdir ktun-mpris-bench
mkdir -p "$work/tmp" "$work/run" "$work/music" "$work/home"
chmod 700 "$work/run"
export TMP=$work/tmp XDG_RUNTIME_DIR=$work/run HOME=$work/home TERM=dumb
unset DISPLAY WAYLAND_DISPLAY

now() { date +%s%N; }
ms_since() { echo $((($(now) - $1) / 1000000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else print v[int((NR + 1) / 2)] }'; }
maximum() { sort -n | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# Waits (bounded, 30 s) until the command succeeds.
await() {
  local t0; t0=$(now)
  until "$@"; do
    [ "$(ms_since "$t0")" -lt 30000 ] || { echo "ktun-mpris.sh: gave up waiting for: $*" >&2; exit 1; }
    sleep 0.01
  done
}

# ---- a session bus of the benchmark's own ----------------------------------------
bench_session_bus

# ---- music: 60 s of stereo noise each, the title naming the track -------------------
for n in 1 2 3 4; do
  head -c $((44100 * 4 * 60)) /dev/urandom >"$work/noise.raw"
  lame -r -s 44.1 --bitwidth 16 -m s -b "$kbps" --silent --id3v1-only --tt "track$n" --ta Bench \
    "$work/noise.raw" "$work/music/track$n.mp3" 2>/dev/null
done
rm -f "$work/noise.raw"

start_mpv() {  # options...; plays the four tracks at once (not idle, so mpv-mpris reports Playing)
  mpv --no-config --no-video --ao=null --really-quiet --loop-playlist=inf --script="$plugin" "$@" \
    "$work/music/track1.mp3" "$work/music/track2.mp3" "$work/music/track3.mp3" "$work/music/track4.mp3" \
    </dev/null >/dev/null 2>&1 &
  mpv_pid=$!
  pids+=("$mpv_pid")
  await mpv_plays
}
stop_mpv() { kill "$mpv_pid" 2>/dev/null || true; wait "$mpv_pid" 2>/dev/null || true; }
mpv_plays() { playerctl -p mpv status 2>/dev/null | grep -q Playing; }
position_at_least() { awk -v p="$(playerctl -p mpv position 2>/dev/null || echo 0)" -v m="$1" 'BEGIN { exit !(p >= m) }'; }
probe_line() { head -n 1 "$TMP/sgprobe.txt" 2>/dev/null | tr -d '\r'; }
probe_is() { [ "$(probe_line)" = "$1" ]; }

# ---- songwatch: track change -> new line ----------------------------------------------------
start_mpv
"$bridge" &
bridge_pid=$!
pids+=("$bridge_pid")
output=$work/now.txt
"$songwatch" "/O:$output" /L: /S:TITLE </dev/null >/dev/null 2>&1 &
monitor=$!
pids+=("$monitor")
# Its connects to the pipe, each with its time: the poll period.
if command -v strace >/dev/null; then
  strace -qq -ttt -e trace=connect -o "$work/connects.log" -p "$monitor" 2>/dev/null &
  pids+=($!)
fi
await grep -qs track "$output"

# Every version of the output file, with the time it was written (its mtime).
: >"$work/versions.log"
(
  last=""
  while :; do
    stamp=$(stat -c '%.6Y' "$output" 2>/dev/null || true)
    if [ -n "$stamp" ] && [ "$stamp" != "$last" ]; then
      printf '%s %s\n' "$stamp" "$(tr -d '\r\n' <"$output")" >>"$work/versions.log"
      last=$stamp
    fi
    sleep 0.02
  done
) &
pids+=($!)

echo "ktun-mpris with mpv $(mpv --version | awk 'NR == 1 { print $2 }'), ${kbps} kbit/s tracks; $changes track changes ..."
: >"$work/changes.log"
for ((i = 1; i <= changes; ++i)); do
  # 1.3 to 1.7 s apart, so that the changes fall at every point of the poll.
  sleep "1.$((3 + i % 5))"
  t=$(date +%s.%N)
  playerctl -p mpv next
  echo "$t track$((i % 4 + 1))" >>"$work/changes.log"
done
sleep 1.5
kill "$monitor" "$bridge_pid" 2>/dev/null || true
wait "$monitor" "$bridge_pid" 2>/dev/null || true
stop_mpv

# Each change against the first version of the output file written after it
# that names the new track.
latencies=$(awk '
  FNR == NR { ct[++nc] = $1; cn[nc] = $2; next }
  { vt[++nv] = $1; vn[nv] = $2 }
  END {
    for (i = 1; i <= nc; i++)
      for (k = 1; k <= nv; k++)
        if (vt[k] >= ct[i] && vn[k] == cn[i]) { printf "%.0f\n", (vt[k] - ct[i]) * 1000; break }
  }' "$work/changes.log" "$work/versions.log")
seen=$(printf '%s\n' "$latencies" | grep -c . || true)
lat_median=$(printf '%s\n' "$latencies" | grep . | median)
lat_max=$(printf '%s\n' "$latencies" | grep . | maximum)
period=0
if [ -f "$work/connects.log" ]; then
  period=$(grep 'pipe/KTUN' "$work/connects.log" | awk '{ t = $1 + 0; if (last) printf "%.0f\n", (t - last) * 1000; last = t }' | median)
fi

# ---- trackjump: the skip, default and tuned ---------------------------------------------------
# One wait in which nothing changes, on a small file.
head -c 4096 /dev/urandom >"$work/small.mp3"
printf '%s\r\n' "$work/small.mp3" >"$TMP/sgprobe.txt"
: >"$TMP/sgworks.000"
t0=$(now)
"$trackjump" >/dev/null
wait_ms=$(ms_since "$t0")
rm -f "$TMP/sgprobe.txt" "$TMP/sgworks.000" "$work/small.mp3"

skip_rounds() {  # label, mpv options...
  local label=$1; shift
  local jumps="" moves="" skipped=0 round first sum t0
  for ((round = 1; round <= rounds; ++round)); do
    start_mpv "$@"
    "$bridge" --probe &
    bridge_pid=$!
    pids+=("$bridge_pid")
    await probe_is "$work/music/track1.mp3"
    await position_at_least 3
    first=$(probe_line)
    sum=$(cksum <"$first")
    t0=$(now)
    "$trackjump" >"$work/jump.out"
    jumps+="$(ms_since "$t0") "
    if [ "$(probe_line)" != "$first" ]; then skipped=$((skipped + 1)); fi
    # How long mpv took to move on, within 30 s.
    while [ "$(probe_line)" = "$first" ] && [ "$(ms_since "$t0")" -lt 30000 ]; do sleep 0.01; done
    if [ "$(probe_line)" != "$first" ]; then moves+="$(ms_since "$t0") "; fi
    [ "$(cksum <"$first")" = "$sum" ] || { echo "ktun-mpris.sh: $first is not back byte for byte" >&2; exit 1; }
    kill "$bridge_pid" 2>/dev/null || true
    wait "$bridge_pid" 2>/dev/null || true
    stop_mpv
  done
  local jump_median move_text
  jump_median=$(tr ' ' '\n' <<<"$jumps" | grep . | median)
  if [ -n "$moves" ]; then
    move_text="mpv moved on after median $(tr ' ' '\n' <<<"$moves" | grep . | median) ms, max $(tr ' ' '\n' <<<"$moves" | grep . | maximum) ms"
  else
    move_text="mpv did not move on within 30 s"
  fi
  printf '  %-34s trackjump median %5d ms (%s x the wait); %s; skipped in %d of %d rounds\n' \
    "$label" "$jump_median" "$(ratio "$jump_median" "$wait_ms")" "$move_text" "$skipped" "$rounds"
}

echo "songwatch through ktun-mpris"
if [ "$period" -gt 0 ]; then
  printf '  %-34s median %d ms\n' "poll period (measured)" "$period"
  printf '  %-34s median %d ms (%s poll periods), max %d ms (%s poll periods), %d of %d changes seen\n' \
    "track change -> new output line" "$lat_median" "$(ratio "$lat_median" "$period")" "$lat_max" \
    "$(ratio "$lat_max" "$period")" "$seen" "$changes"
else
  printf '  %-34s median %d ms, max %d ms, %d of %d changes seen (no strace: no poll period)\n' \
    "track change -> new output line" "$lat_median" "$lat_max" "$seen" "$changes"
fi
echo "trackjump through ktun-mpris --probe, 3 s into a ${kbps} kbit/s track, $rounds rounds"
printf '  %-34s %d ms\n' "wait in which nothing changes" "$wait_ms"
skip_rounds "mpv's default read-ahead"
skip_rounds "tuned read-ahead" "${tuned[@]}"
