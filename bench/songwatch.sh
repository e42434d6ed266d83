#!/usr/bin/env bash
# Benchmark of the monitor: songwatch against ktunsim, which changes tracks
# every second, for a few minutes. Prints the monitor's CPU seconds per hour
# of monitoring, its peak resident memory, and the time from a track change in
# ktunsim to the new line in the output file (median and maximum), next to the
# poll period measured in the same run (the time between two of the monitor's
# requests, as ktunsim sees them).
# Usage: bench/songwatch.sh [seconds]     (default 180)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
duration=${1:-180}

build=build/bench-build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target songwatch ktunsim >/dev/null
songwatch=$top/$build/songwatch/songwatch
ktunsim=$top/$build/tools/ktunsim/ktunsim

work=$(mktemp -d /tmp/songwatch-bench-XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tmp" "$work/run" "$work/music"
chmod 700 "$work/run"
export TMP=$work/tmp XDG_RUNTIME_DIR=$work/run

# Eight small tracks: a few silent frames and an ID3v1 tag whose title is
# the track's name, so that the output file tells which track it announces.
{ printf '\xff\xfb\x90\x00'; head -c 413 /dev/zero; } >"$work/frame"
for n in 1 2 3 4 5 6 7 8; do
  name=track$n
  { for i in 1 2 3 4 5 6 7 8 9 10; do cat "$work/frame"; done
    printf 'TAG%-30.30s%-30.30s%-30.30s%-4.4s%-30.30s\xff' "$name" "Bench" "" "" ""; } >"$work/music/$name.mp3"
  echo "$work/music/$name.mp3" >>"$work/playlist.txt"
done

output=$work/now.txt
"$ktunsim" -s 1 -r -t -v -l "$work/playlist.txt" >"$work/events.log" 2>&1 &
pids+=($!)
"$songwatch" "/O:$output" /L: /S:TITLE </dev/null >"$work/screen.log" 2>&1 &
monitor=$!
pids+=("$monitor")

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
    sleep 0.05
  done
) &
pids+=($!)

echo "songwatch against ktunsim, a track change every second, for $duration s ..."
start=$(date +%s.%N)
sleep "$duration"
# CPU time in nanoseconds (schedstat), else in clock ticks (stat).
if [ -r "/proc/$monitor/schedstat" ]; then
  cpu_seconds=$(awk '{ printf "%.6f", $1 / 1e9 }' "/proc/$monitor/schedstat")
else
  cpu_seconds=$(awk -v hz="$(getconf CLK_TCK)" '{ printf "%.6f", ($14 + $15) / hz }' "/proc/$monitor/stat")
fi
peak_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$monitor/status")
elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')
kill -TERM "$monitor"
wait "$monitor" || true

# Track change -> output line: each "play" event of ktunsim against the first
# version of the output file that names that track and was written after it.
latencies=$(awk '
  FNR == NR { if ($2 == "play") { n = split($3, p, "/"); t = p[n]; sub(/\.mp3$/, "", t); plays[++np] = $1; names[np] = t } next }
  { vt[++nv] = $1; vn[nv] = $2 }
  END {
    j = 1
    for (i = 1; i <= np; i++) {
      while (j <= nv && vt[j] < plays[i]) j++
      for (k = j; k <= nv; k++) if (vn[k] == names[i]) { printf "%.1f\n", (vt[k] - plays[i]) * 1000; break }
    }
  }' "$work/events.log" "$work/versions.log" | sort -n)
periods=$(awk '$2 == "query" { if (last) printf "%.1f\n", ($1 - last) * 1000; last = $1 }' "$work/events.log" | sort -n)

median() { awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
changes=$(printf '%s\n' "$latencies" | grep -c . || true)
lat_median=$(printf '%s\n' "$latencies" | grep . | median)
lat_max=$(printf '%s\n' "$latencies" | tail -1)
period_median=$(printf '%s\n' "$periods" | grep . | median)
period_min=$(printf '%s\n' "$periods" | grep . | head -1)
polls=$(printf '%s\n' "$periods" | grep -c . || true)

awk -v cpu="$cpu_seconds" -v el="$elapsed" -v kb="$peak_kb" \
    -v n="$changes" -v lm="$lat_median" -v lx="$lat_max" -v pm="$period_median" -v pn="$period_min" -v np="$polls" 'BEGIN {
  printf "monitoring time          %.0f s, %d track changes, %d polls\n", el, n, np
  printf "CPU                      %.3f s in the run = %.2f s per hour of monitoring\n", cpu, cpu / el * 3600
  printf "peak resident memory     %d KiB\n", kb
  printf "poll period (measured)   median %.1f ms, shortest %.1f ms (pause 500 ms, plus 100 ms after a new track)\n", pm, pn
  printf "change -> output line    median %.1f ms (%.2f poll periods), max %.1f ms (%.2f poll periods)\n", lm, lm / pm, lx, lx / pm
}'
