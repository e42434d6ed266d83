#!/usr/bin/env bash
# Soak run of the monitor: this tree's songwatch and a reference build of an
# earlier revision side by side, each with its own play log and output file,
# against one ktunsim changing tracks every second (twenty tagged tracks, the
# list played again and again), for 30 minutes or the seconds given. Then the
# player is stopped and both monitors end by themselves.
#
# It checks that each play log's new run holds every track the player went
# through, exactly once and in order (all but the last, which no later track
# ended), and it samples both monitors every 10 seconds, one after the other:
# resident memory, and over each interval the CPU seconds per hour and the
# wakeups per second (voluntary context switches). It prints the minimum and
# the median of the intervals for each, this tree's as ratios to the
# reference's, and the memory at the first sample, at the end and at its
# highest, with the end as a ratio to the first sample (1.00: no growth).
# Exit code 1 when a track is missing, doubled or out of order in this tree's
# log, or when its memory grew by more than a tenth.
#
# Usage: bench/soak.sh [SECONDS] [BUILD_DIR]   (default: 1800, build/release)
# SOAK_BENCH_REF: the git revision of the reference (default 81852b5).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/lib.sh"
seconds=${1:-1800}
build=$(realpath -m "${2:-$top/build/release}")
ref=${SOAK_BENCH_REF:-81852b5}
interval=10
work=$(mktemp -d /tmp/soak.XXXXXX)
player_pid=
monitor_pids=()
cleanup() {
  for pid in "${monitor_pids[@]}" $player_pid; do kill "$pid" 2>/dev/null || true; done
  [ -n "${SOAK_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target songwatch ktunsim -j "$(bench_jobs)" >/dev/null
refbuild=$(bench_build_revision "$ref" songwatch)
songwatch=$build/songwatch/songwatch
reference=$refbuild/songwatch/songwatch
ktunsim=$build/tools/ktunsim/ktunsim
[ -x "$songwatch" ] && [ -x "$ktunsim" ] || { echo "soak.sh: songwatch or ktunsim not built in $build" >&2; exit 1; }
[ -x "$reference" ] || { echo "soak.sh: the reference $ref did not build" >&2; exit 1; }

# ---- twenty tagged tracks: MPEG-1 Layer III frames and an ID3v1 tag --------------
cd "$work"
mkdir run music new ref
chmod 700 run
frame() { printf '\xff\xfb\x90\x00'; head -c 413 /dev/zero; }
field() { printf '%s' "$1"; head -c $(( $2 - ${#1} )) /dev/zero; }
frame > one.frame
for i in $(seq -w 1 20); do
  {
    for _ in $(seq 1 40); do cat one.frame; done
    printf 'TAG'; field "Song $i" 30; field "Artist $i" 30; field "Album" 30; field "2000" 4
    head -c 30 /dev/zero; printf '\x0c'
  } > "music/track $i.mp3"
  echo "$work/music/track $i.mp3" >> list.txt
done
earlier_run=$'\r\n1.1.2000\r\n/earlier/run.mp3\r\n'
for who in new ref; do printf '%s' "$earlier_run" > "$who/sg.log"; done
earlier=${#earlier_run}

export XDG_RUNTIME_DIR=$work/run TERM=dumb

# ---- the run ----------------------------------------------------------------------------
declare -A pid_of
for who in new ref; do
  binary=$songwatch
  [ "$who" = ref ] && binary=$reference
  TMP=$work/$who "$binary" "/O:$work/$who/now.txt" /L: > "$who/monitor.out" 2>&1 &
  pid_of[$who]=$!
  monitor_pids+=($!)
done
"$ktunsim" -s 1 -r -l list.txt > player.out 2>&1 &
player_pid=$!

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat" 2>/dev/null || echo 0; }
switches() { awk '/^voluntary_ctxt_switches:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
declare -A first highest last_cpu last_vol last_t
sleep 5
for who in new ref; do
  p=${pid_of[$who]}
  first[$who]=$(rss "$p"); highest[$who]=${first[$who]}
  last_cpu[$who]=$(cpu_ns "$p"); last_vol[$who]=$(switches "$p"); last_t[$who]=$EPOCHREALTIME
done
elapsed=5
while [ "$elapsed" -lt "$seconds" ]; do
  step=$(( seconds - elapsed < interval ? seconds - elapsed : interval ))
  sleep "$step"
  elapsed=$(( elapsed + step ))
  for who in new ref; do
    p=${pid_of[$who]}
    now=$(rss "$p") cpu=$(cpu_ns "$p") vol=$(switches "$p") t=$EPOCHREALTIME
    [ "$now" -gt "${highest[$who]}" ] && highest[$who]=$now
    span=$(awk -v a="${last_t[$who]}" -v b="$t" 'BEGIN { print b - a }')
    bench_record "$who.cpu" "$(awk -v c=$(( cpu - ${last_cpu[$who]} )) -v s="$span" 'BEGIN { printf "%.4f", c / 1e9 / s * 3600 }')"
    bench_record "$who.wakeups" "$(awk -v v=$(( vol - ${last_vol[$who]} )) -v s="$span" 'BEGIN { printf "%.3f", v / s }')"
    last_cpu[$who]=$cpu last_vol[$who]=$vol last_t[$who]=$t
  done
done
declare -A last
for who in new ref; do last[$who]=$(rss "${pid_of[$who]}"); done
kill "$player_pid"
wait "$player_pid" 2>/dev/null || true
player_pid=
# Without the player the monitors end by themselves, at their tenth failed poll.
for who in new ref; do
  for _ in $(seq 1 300); do
    kill -0 "${pid_of[$who]}" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "${pid_of[$who]}" 2>/dev/null; then
    echo "soak.sh: the monitor ($who) did not end after the player" >&2
    exit 1
  fi
  wait "${pid_of[$who]}" || true
done
monitor_pids=()

# ---- the figures ----------------------------------------------------------------------------
grep '^play ' player.out | sed 's/^play //' > played.txt
played=$(wc -l < played.txt)
# Each log must be the played sequence without its last track; when the
# player stopped just after a change that the monitor had not polled yet,
# without its last two.
declare -A logged missing doubled order earlier_kept
for who in new ref; do
  head -c "$earlier" "$who/sg.log" | cmp -s - <(printf '%s' "$earlier_run") \
    && earlier_kept[$who]=yes || earlier_kept[$who]=NO
  tail -c +"$(( earlier + 1 ))" "$who/sg.log" | tr -d '\r' | tail -n +3 > "$who/logged.txt"
  logged[$who]=$(wc -l < "$who/logged.txt")
  order[$who]=NO
  if [ "${logged[$who]}" -ge $(( played - 2 )) ] && head -n "${logged[$who]}" played.txt | cmp -s - "$who/logged.txt"; then
    order[$who]=yes
  fi
  doubled[$who]=$(uniq -d "$who/logged.txt" | wc -l)
  missing[$who]=$(( played - 1 - ${logged[$who]} ))
done

echo "soak: ${seconds} s, ktunsim changing tracks every second; this tree's songwatch and $ref's side by side, each with /L: and /O:"
bench_machine
echo "  tracks played:            $played"
for who in new ref; do
  label="this tree"; [ "$who" = ref ] && label="reference"
  ratio=$(awk -v a="${last[$who]}" -v b="${first[$who]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  echo "  $label:"
  echo "    tracks logged:            ${logged[$who]} (the last one played is never logged)"
  echo "    missing from the log:     ${missing[$who]} (1 when the player stopped before the monitor saw its last change)"
  echo "    entries logged twice:     ${doubled[$who]}"
  echo "    log in the played order:  ${order[$who]}"
  echo "    earlier run kept whole:   ${earlier_kept[$who]}"
  echo "    resident memory, kB:      first ${first[$who]}, last ${last[$who]}, highest ${highest[$who]}; last/first $ratio"
done
echo "  every ${interval} s, both monitors sampled in turn:"
bench_row "CPU, s per hour: this tree" new.cpu ref.cpu
bench_row "CPU, s per hour: reference" ref.cpu
bench_row "wakeups per second: this tree" new.wakeups ref.wakeups
bench_row "wakeups per second: reference" ref.wakeups

status=0
[ "${order[new]}" = yes ] && [ "${earlier_kept[new]}" = yes ] || status=1
awk -v a="${last[new]}" -v b="${first[new]}" 'BEGIN { exit !(a > b * 1.1) }' && { echo "soak.sh: resident memory grew" >&2; status=1; }
exit $status
