#!/usr/bin/env bash
# Benchmark of the monitor: this tree's songwatch against a reference build of
# an earlier revision, in turns (this tree, the reference, this tree, ...),
# each run against its own ktunsim:
#   idle     the player plays one track that never changes: the monitor's CPU
#            seconds per hour of monitoring, its wakeups per second (its
#            voluntary context switches) and per poll, and the poll period;
#   waiting  no player: CPU seconds per hour and wakeups per second while the
#            monitor waits for the pipe;
#   changes  ktunsim changes tracks every second: the time from a change in
#            ktunsim to the new line in the output file (each run's median and
#            maximum). The start-up announcement (the track that was playing
#            when monitoring began) is left out of these and shown apart, as
#            the time from the monitor's start to its first line.
# Every figure is given as the minimum and the median of the runs, with the
# ratios of this tree's to the reference's. Then, with strace, the calls in
# which each monitor sleeps, per poll, from one idle run of each (untimed).
#
# Usage: bench/songwatch.sh [ROUNDS]     (default 5)
# Environment: SONGWATCH_BENCH_REF, the git revision of the reference (default
# 81852b5, whose pauses were steps of 100 ms); SONGWATCH_BENCH_IDLE,
# SONGWATCH_BENCH_WAIT, SONGWATCH_BENCH_CHANGES: seconds of each run (60, 6, 15;
# an idle run of 15 s holds only a few milliseconds of CPU time, and its figure
# scatters).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
source "$top/bench/lib.sh"
rounds=${1:-5}
ref=${SONGWATCH_BENCH_REF:-81852b5}
idle_s=${SONGWATCH_BENCH_IDLE:-60}
wait_s=${SONGWATCH_BENCH_WAIT:-6}
changes_s=${SONGWATCH_BENCH_CHANGES:-15}

# ---- the two monitors and the stand-in -------------------------------------------------
cmake -S . -B build/bench-build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null 2>&1
cmake --build build/bench-build -j "$(bench_jobs)" --target songwatch ktunsim >/dev/null
refbuild=$(bench_build_revision "$ref" songwatch)
refcommit=$(git rev-parse --verify --short "$ref^{commit}")
new=$top/build/bench-build/songwatch/songwatch
old=$refbuild/songwatch/songwatch
ktunsim=$top/build/bench-build/tools/ktunsim/ktunsim

bench_workdir songwatch-bench
mkdir -p "$work/tmp" "$work/music"
export TMP=$work/tmp TERM=dumb

# Eight small tracks: a few silent frames and an ID3v1 tag whose title is
# the track's name, so that the output file tells which track it announces.
{ printf '\xff\xfb\x90\x00'; head -c 413 /dev/zero; } >"$work/frame"
for n in 1 2 3 4 5 6 7 8; do
  name=track$n
  { for i in 1 2 3 4 5 6 7 8 9 10; do cat "$work/frame"; done
    printf 'TAG%-30.30s%-30.30s%-30.30s%-4.4s%-30.30s\xff' "$name" "Bench" "" "" ""; } >"$work/music/$name.mp3"
  echo "$work/music/$name.mp3" >>"$work/playlist.txt"
done

# ---- one run -------------------------------------------------------------------------------
# A fresh pipe directory per run, so that no run meets another's player.
fresh_pipe() {
  rm -rf "$work/run"
  mkdir "$work/run"
  chmod 700 "$work/run"
  export XDG_RUNTIME_DIR=$work/run
}

# CPU nanoseconds and voluntary context switches of a process.
sample() {
  local cpu vol
  cpu=$(awk '{ print $1 }' "/proc/$1/schedstat")
  vol=$(awk '/^voluntary_ctxt_switches:/ { print $2 }' "/proc/$1/status")
  echo "$cpu $vol"
}

wait_for() {  # wait_for SECONDS COMMAND...: polls the command every 20 ms
  local limit=$(( $1 * 50 )) i
  shift
  for ((i = 0; i < limit; ++i)); do "$@" && return 0; sleep 0.02; done
  return 1
}

start_player() {  # start_player ARGS...: ktunsim with timed events into $work/events
  "$ktunsim" -v -t "$@" >"$work/events" 2>&1 &
  player=$!
  pids+=("$player")
  wait_for 10 grep -qs '^[0-9.]* ready$' "$work/events"
}

start_monitor() {  # start_monitor BINARY ARGS...
  local binary=$1
  shift
  monitor_started=$EPOCHREALTIME
  "$binary" "$@" </dev/null >"$work/screen" 2>&1 &
  monitor=$!
  pids+=("$monitor")
}

stop_all() {
  kill -TERM "$monitor" 2>/dev/null || true
  wait "$monitor" 2>/dev/null || true
  if [ -n "${player:-}" ]; then kill -TERM "$player" 2>/dev/null || true; wait "$player" 2>/dev/null || true; fi
  player=
}

queries() { grep -c ' query ' "$work/events" || true; }

# Samples the monitor over SECONDS; records CPU-s per hour, wakeups per
# second, and with polls wakeups per poll and the poll period, under PREFIX.
measure() {  # measure PREFIX SECONDS WITH_POLLS
  local prefix=$1 seconds=$2 polls=$3 s0 s1 q0 q1 t0 t1
  sleep 1
  s0=$(sample "$monitor") q0=$(queries) t0=$EPOCHREALTIME
  sleep "$seconds"
  s1=$(sample "$monitor") q1=$(queries) t1=$EPOCHREALTIME
  read -r c0 v0 <<<"$s0"
  read -r c1 v1 <<<"$s1"
  local elapsed
  elapsed=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  bench_record "$prefix.cpu" "$(awk -v c=$((c1 - c0)) -v e="$elapsed" 'BEGIN { printf "%.4f", c / 1e9 / e * 3600 }')"
  bench_record "$prefix.wakeups" "$(awk -v v=$((v1 - v0)) -v e="$elapsed" 'BEGIN { printf "%.3f", v / e }')"
  if [ "$polls" = yes ]; then
    bench_record "$prefix.perpoll" "$(awk -v v=$((v1 - v0)) -v q=$((q1 - q0)) 'BEGIN { printf "%.3f", v / q }')"
    bench_record "$prefix.period" "$(awk -v q=$((q1 - q0)) -v e="$elapsed" 'BEGIN { printf "%.1f", e / q * 1000 }')"
  fi
}

idle_run() {  # idle_run LABEL BINARY
  fresh_pipe
  start_player -s 100000 "$work/music/track1.mp3"
  start_monitor "$2" "/O:$work/now.txt" /S:TITLE
  wait_for 10 grep -qs track1 "$work/now.txt"
  measure "$1.idle" "$idle_s" yes
  stop_all
}

waiting_run() {  # waiting_run LABEL BINARY
  fresh_pipe
  start_monitor "$2" "/O:$work/now.txt"
  wait_for 10 grep -qs 'Waiting for KTUN pipe' "$work/screen"
  measure "$1.waiting" "$wait_s" no
  stop_all
}

# Every version of the output file, with the time it was written (its
# mtime), polled every 20 ms.
watch_output() {
  local last="" stamp
  while :; do
    stamp=$(stat -c '%.6Y' "$1" 2>/dev/null || true)
    if [ -n "$stamp" ] && [ "$stamp" != "$last" ]; then
      printf '%s %s\n' "$stamp" "$(tr -d '\r\n' <"$1")"
      last=$stamp
    fi
    sleep 0.02
  done
}

changes_run() {  # changes_run LABEL BINARY
  local output=$work/changes.txt watcher
  rm -f "$output"
  fresh_pipe
  start_player -s 1 -r -l "$work/playlist.txt"
  watch_output "$output" >"$work/versions" &
  watcher=$!
  pids+=("$watcher")
  start_monitor "$2" "/O:$output" /S:TITLE
  sleep "$changes_s"
  stop_all
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  # The first version is the start-up announcement: the time from the
  # monitor's start to it, apart. Then each "play" of ktunsim after it
  # against the first later version that names its track.
  local first
  first=$(awk 'NF >= 2 { print $1; exit }' "$work/versions")
  [ -n "$first" ] || { echo "songwatch.sh: $1 announced nothing" >&2; exit 1; }
  bench_record "$1.startup" "$(awk -v a="$monitor_started" -v b="$first" 'BEGIN { printf "%.1f", (b - a) * 1000 }')"
  awk -v first="$first" '
    FNR == NR { if ($2 == "play" && $1 > first) { n = split($3, p, "/"); t = p[n]; sub(/\.mp3$/, "", t); plays[++np] = $1; names[np] = t } next }
    NF >= 2 { vt[++nv] = $1; vn[nv] = $2 }
    END {
      j = 1
      for (i = 1; i <= np; i++) {
        while (j <= nv && vt[j] < plays[i]) j++
        for (k = j; k <= nv; k++) if (vn[k] == names[i]) { printf "%.1f\n", (vt[k] - plays[i]) * 1000; break }
      }
    }' "$work/events" "$work/versions" | sort -g >"$work/latencies"
  [ -s "$work/latencies" ] || { echo "songwatch.sh: $1 saw no track change" >&2; exit 1; }
  bench_record "$1.latency" "$(awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }' "$work/latencies")"
  bench_record "$1.latencymax" "$(tail -n 1 "$work/latencies")"
  bench_record "$1.changes" "$(grep -c . "$work/latencies")"
}

round_new() { idle_run new "$new"; waiting_run new "$new"; changes_run new "$new"; }
round_ref() { idle_run ref "$old"; waiting_run ref "$old"; changes_run ref "$old"; }

# The calls in which the monitor sleeps, per poll, over a few seconds of
# idle monitoring under strace -c.
sleeping_calls() {  # sleeping_calls BINARY
  fresh_pipe
  start_player -s 100000 "$work/music/track1.mp3"
  start_monitor "$1" "/O:$work/now.txt" /S:TITLE
  wait_for 10 grep -qs track1 "$work/now.txt"
  local t0 t1 polls
  t0=$EPOCHREALTIME
  timeout -s INT 10 strace -c -e trace=clock_nanosleep,nanosleep,ppoll,poll,select,pselect6,epoll_wait \
    -p "$monitor" -o "$work/strace" >/dev/null 2>&1 || true
  t1=$EPOCHREALTIME
  stop_all
  # The polls answered while strace watched, by ktunsim's time stamps.
  polls=$(awk -v a="$t0" -v b="$t1" '$2 == "query" && $1 >= a && $1 <= b { n++ } END { print n + 0 }' "$work/events")
  awk -v q="$polls" '$NF ~ /^(clock_nanosleep|nanosleep|ppoll|poll|select|pselect6|epoll_wait)$/ && q > 0 {
      printf "%s%s %.2f", sep, $NF, $4 / q; sep = ", " } END { printf " (%d polls)\n", q }' "$work/strace"
}

# ---- the runs ------------------------------------------------------------------------------------
echo "songwatch: this tree against $refcommit, $rounds rounds in turns (idle ${idle_s} s, waiting ${wait_s} s, a change a second for ${changes_s} s)"
bench_machine
bench_rounds "$rounds" round_new round_ref

echo "idle monitoring (one track, no change)"
bench_row "CPU, s per hour: this tree" new.idle.cpu ref.idle.cpu
bench_row "CPU, s per hour: reference" ref.idle.cpu
bench_row "wakeups per second: this tree" new.idle.wakeups ref.idle.wakeups
bench_row "wakeups per second: reference" ref.idle.wakeups
bench_row "wakeups per poll: this tree" new.idle.perpoll ref.idle.perpoll
bench_row "wakeups per poll: reference" ref.idle.perpoll
bench_row "poll period: this tree" new.idle.period ref.idle.period " ms"
bench_row "poll period: reference" ref.idle.period - " ms"
echo "waiting for the player"
bench_row "CPU, s per hour: this tree" new.waiting.cpu ref.waiting.cpu
bench_row "CPU, s per hour: reference" ref.waiting.cpu
bench_row "wakeups per second: this tree" new.waiting.wakeups ref.waiting.wakeups
bench_row "wakeups per second: reference" ref.waiting.wakeups
echo "a track change a second (start-up announcement apart)"
bench_row "change -> line, median: this tree" new.latency ref.latency " ms"
bench_row "change -> line, median: reference" ref.latency - " ms"
bench_row "change -> line, max: this tree" new.latencymax ref.latencymax " ms"
bench_row "change -> line, max: reference" ref.latencymax - " ms"
bench_row "changes timed per run: this tree" new.changes
bench_row "start -> first line: this tree" new.startup ref.startup " ms"
bench_row "start -> first line: reference" ref.startup - " ms"
if command -v strace >/dev/null; then
  echo "sleeping calls per poll, idle, under strace -c (the pause; poll is the wait for the player's reply)"
  echo "  this tree:  $(sleeping_calls "$new")"
  echo "  reference:  $(sleeping_calls "$old")"
fi
