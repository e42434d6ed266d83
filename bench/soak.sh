#!/usr/bin/env bash
# Soak run of the monitor: songwatch with the play log and an output file,
# against ktunsim changing tracks every second (twenty tagged tracks, the list
# played again and again), for 30 minutes or the seconds given. Then the
# player is stopped and the monitor ends by itself.
#
# It checks that the play log's new run holds every track the player went
# through, exactly once and in order (all but the last, which no later track
# ended), and it samples the monitor's resident memory every 10 seconds. It
# prints the counts and the memory at the first sample, at the end and at
# its highest, with the end as a ratio to the first sample (1.00: no growth).
# Exit code 1 when a track is missing, doubled or out of order, or when the
# memory grew by more than a tenth.
#
# Usage: bench/soak.sh [SECONDS] [BUILD_DIR]   (default: 1800, build/release)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-1800}
build=$(realpath -m "${2:-$top/build/release}")
work=$(mktemp -d /tmp/soak.XXXXXX)
player_pid=
monitor_pid=
cleanup() {
  for pid in $monitor_pid $player_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target songwatch ktunsim -j "$(nproc)" >/dev/null
songwatch=$build/songwatch/songwatch
ktunsim=$build/tools/ktunsim/ktunsim
[ -x "$songwatch" ] && [ -x "$ktunsim" ] || { echo "soak.sh: songwatch or ktunsim not built in $build" >&2; exit 1; }

# ---- twenty tagged tracks: MPEG-1 Layer III frames and an ID3v1 tag --------------
cd "$work"
mkdir tmp run music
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
printf '\r\n1.1.2000\r\n/earlier/run.mp3\r\n' > tmp/sg.log
earlier=$(wc -c < tmp/sg.log)

export TMP=$work/tmp XDG_RUNTIME_DIR=$work/run TERM=dumb

# ---- the run ----------------------------------------------------------------------------
"$songwatch" "/O:$work/now.txt" /L: > monitor.out 2>&1 &
monitor_pid=$!
"$ktunsim" -s 1 -r -l list.txt > player.out 2>&1 &
player_pid=$!

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$monitor_pid/status" 2>/dev/null || echo 0; }
sleep 5
first=$(rss)
highest=$first
elapsed=5
while [ "$elapsed" -lt "$seconds" ]; do
  step=$(( seconds - elapsed < 10 ? seconds - elapsed : 10 ))
  sleep "$step"
  elapsed=$(( elapsed + step ))
  now=$(rss)
  [ "$now" -gt "$highest" ] && highest=$now
done
last=$(rss)
kill "$player_pid"
wait "$player_pid" 2>/dev/null || true
player_pid=
# Without the player the monitor ends by itself, at its tenth failed poll.
for _ in $(seq 1 300); do
  kill -0 "$monitor_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$monitor_pid" 2>/dev/null; then
  echo "soak.sh: the monitor did not end after the player" >&2
  exit 1
fi
wait "$monitor_pid" || true
monitor_pid=

# ---- the figures ----------------------------------------------------------------------------
grep '^play ' player.out | sed 's/^play //' > played.txt
head -c "$earlier" tmp/sg.log | cmp -s - <(printf '\r\n1.1.2000\r\n/earlier/run.mp3\r\n') \
  && earlier_kept=yes || earlier_kept=NO
tail -c +"$(( earlier + 1 ))" tmp/sg.log | tr -d '\r' | tail -n +3 > logged.txt
played=$(wc -l < played.txt)
logged=$(wc -l < logged.txt)
# The log must be the played sequence without its last track.
head -n "$(( played - 1 ))" played.txt > expected.txt
if cmp -s expected.txt logged.txt; then order=yes; else order=NO; fi
doubled=$(uniq -d logged.txt | wc -l)
missing=$(( played - 1 - logged ))
ratio=$(awk -v a="$last" -v b="$first" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')

echo "soak: ${seconds} s, ktunsim changing tracks every second, songwatch with /L: and /O:"
echo "  tracks played:            $played"
echo "  tracks logged:            $logged (the last one played is never logged)"
echo "  missing from the log:     $missing"
echo "  entries logged twice:     $doubled"
echo "  log in the played order:  $order"
echo "  earlier run kept whole:   $earlier_kept"
echo "  resident memory, kB:      first $first, last $last, highest $highest; last/first $ratio"

status=0
[ "$order" = yes ] && [ "$earlier_kept" = yes ] || status=1
awk -v a="$last" -v b="$first" 'BEGIN { exit !(a > b * 1.1) }' && { echo "soak.sh: resident memory grew" >&2; status=1; }
exit $status
