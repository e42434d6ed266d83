#!/usr/bin/env bash
# Benchmark of the bridges' sleep: the wakeups of ktun-mpd, ktun-mpris and
# ktunsim, this tree's against a build of an earlier revision, in turns
# (this tree, the reference, this tree, ...), each run with a fresh bridge:
#   idle      no client, and a quiet player: mpd paused on a track; for
#             ktun-mpris an mpv paused on a track on a session bus of the
#             benchmark's own (no player when mpv or mpv-mpris is missing);
#             ktunsim with nothing to play, waiting for commands;
#   attached  the same with this tree's songwatch polling through the
#             bridge: the bridge's wakeups, songwatch's, and their sum.
# A wakeup is a voluntary context switch (/proc/PID/status), counted as in
# bench/songwatch.sh. Every figure is given as the minimum and the median of
# the runs, with the ratios of this tree's to the reference's. Then, from
# one attached run of each of this tree's bridges under strace -c
# (untimed), the requests a second and the calls per request in which the
# bridge waits (poll) and takes clients in (accept4: one that takes the
# client and one that finds no other).
#
# Usage: bench/bridges.sh [ROUNDS]     (default 3)
# Environment: BRIDGES_BENCH_REF, the git revision of the reference (default
# 152b31a, whose bridges woke every 200 ms and whose ktunsim every 10 ms);
# BRIDGES_BENCH_SECONDS, the seconds of each run (15).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
source "$top/bench/lib.sh"
rounds=${1:-3}
ref=${BRIDGES_BENCH_REF:-152b31a}
seconds=${BRIDGES_BENCH_SECONDS:-15}

for tool in mpd lame dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "bridges.sh: $tool is needed (see scripts/deps.txt)" >&2; exit 1; }
done
plugin=""
for candidate in /usr/lib/mpv-mpris/mpris.so /etc/mpv/scripts/mpris.so; do
  [ -f "$candidate" ] && { plugin=$candidate; break; }
done
command -v mpv >/dev/null && command -v playerctl >/dev/null || plugin=""

# ---- the programs ------------------------------------------------------------------------
cmake -S . -B build/bench-build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null 2>&1
cmake --build build/bench-build -j "$(bench_jobs)" --target songwatch ktunsim ktun-mpd ktun-mpris >/dev/null
refbuild=$(bench_build_revision "$ref" ktunsim ktun-mpd ktun-mpris)
refcommit=$(git rev-parse --verify --short "$ref^{commit}")
songwatch=$top/build/bench-build/songwatch/songwatch
declare -A program=(
  [new.mpd]=$top/build/bench-build/tools/ktun-mpd/ktun-mpd
  [new.mpris]=$top/build/bench-build/tools/ktun-mpris/ktun-mpris
  [new.sim]=$top/build/bench-build/tools/ktunsim/ktunsim
  [ref.mpd]=$refbuild/tools/ktun-mpd/ktun-mpd
  [ref.mpris]=$refbuild/tools/ktun-mpris/ktun-mpris
  [ref.sim]=$refbuild/tools/ktunsim/ktunsim
)

bench_workdir bridges-bench
mkdir -p "$work/tmp" "$work/run" "$work/music" "$work/mpd" "$work/home"
chmod 700 "$work/run"
export TMP=$work/tmp XDG_RUNTIME_DIR=$work/run HOME=$work/home TERM=dumb
unset DISPLAY WAYLAND_DISPLAY MPD_PORT

wait_for() {  # wait_for SECONDS COMMAND...: polls the command every 20 ms
  local limit=$(( $1 * 50 )) i
  shift
  for ((i = 0; i < limit; ++i)); do "$@" && return 0; sleep 0.02; done
  echo "bridges.sh: gave up waiting for: $*" >&2
  return 1
}

# ---- the players: two minutes of silence, paused ---------------------------------------------
head -c $((44100 * 2 * 120)) /dev/zero >"$work/silence.raw"
lame -r -s 44.1 --bitwidth 16 -m m -b 128 --silent --id3v1-only --tt "Quiet" --ta Bench \
  "$work/silence.raw" "$work/music/quiet.mp3" 2>/dev/null
rm -f "$work/silence.raw"

cat >"$work/mpd/mpd.conf" <<EOF
music_directory "$work/music"
db_file "$work/mpd/db"
state_file "$work/mpd/state"
log_file "$work/mpd/log"
bind_to_address "$work/mpd/socket"
auto_update "no"
zeroconf_enabled "no"
audio_output {
  type "null"
  name "silence"
}
EOF
mpd --no-daemon "$work/mpd/mpd.conf" >/dev/null 2>&1 &
pids+=($!)
export MPD_HOST=$work/mpd/socket
mpc_ok() { mpc -q "$@" >/dev/null 2>&1; }
if command -v mpc >/dev/null; then
  wait_for 30 mpc_ok status
  mpc -q update --wait
  mpc -q add quiet.mp3
  mpc -q play
  mpc -q pause
  player_mpd="mpd paused on a track"
else
  wait_for 30 test -S "$work/mpd/socket"
  player_mpd="mpd stopped (mpc is missing)"
fi

bench_session_bus
if [ -n "$plugin" ]; then
  mpv --no-config --no-video --ao=null --really-quiet --pause --script="$plugin" \
    --input-ipc-server="$work/mpv.socket" "$work/music/quiet.mp3" </dev/null >/dev/null 2>&1 &
  pids+=($!)
  mpv_on_bus() { playerctl -p mpv status >/dev/null 2>&1; }
  wait_for 30 mpv_on_bus
  player_mpris="mpv paused on a track"
else
  player_mpris="no player (mpv, mpv-mpris or playerctl is missing)"
fi

# ktunsim takes its commands from a FIFO that the benchmark holds open.
mkfifo "$work/commands"
exec 9<>"$work/commands"

# ---- one run -------------------------------------------------------------------------------------
wakeups() { awk '/^voluntary_ctxt_switches:/ { print $2 }' "/proc/$1/status"; }

start_bridge() {  # start_bridge KIND BINARY: the bridge, once its socket is there
  rm -f "$work/run/pipe/KTUN"
  case $1 in
    sim) "$2" -c <"$work/commands" >/dev/null 2>&1 & ;;
    *) "$2" >/dev/null 2>&1 & ;;
  esac
  bridge=$!
  pids+=("$bridge")
  wait_for 30 test -S "$work/run/pipe/KTUN"
}

stop_process() { kill -TERM "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

# Samples the processes over the run; records wakeups per second of each
# under the keys given.
measure() {  # measure KEY PID [KEY PID]
  local a0 a1 b0=0 b1=0 t0 t1 elapsed
  sleep 1
  a0=$(wakeups "$2"); [ $# -eq 4 ] && b0=$(wakeups "$4")
  t0=$EPOCHREALTIME
  sleep "$seconds"
  a1=$(wakeups "$2"); [ $# -eq 4 ] && b1=$(wakeups "$4")
  t1=$EPOCHREALTIME
  elapsed=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  bench_record "$1" "$(awk -v v=$((a1 - a0)) -v e="$elapsed" 'BEGIN { printf "%.3f", v / e }')"
  if [ $# -eq 4 ]; then
    bench_record "$3" "$(awk -v v=$((b1 - b0)) -v e="$elapsed" 'BEGIN { printf "%.3f", v / e }')"
    bench_record "${1%.bridge}.sum" "$(awk -v v=$((a1 - a0 + b1 - b0)) -v e="$elapsed" 'BEGIN { printf "%.3f", v / e }')"
  fi
}

idle_run() {  # idle_run LABEL KIND
  start_bridge "$2" "${program[$1.$2]}"
  measure "$1.$2.idle" "$bridge"
  stop_process "$bridge"
}

start_songwatch() {
  rm -f "$work/now.txt"
  "$songwatch" "/O:$work/now.txt" /S:TITLE </dev/null >/dev/null 2>&1 &
  monitor=$!
  pids+=("$monitor")
}

attached_run() {  # attached_run LABEL KIND
  start_bridge "$2" "${program[$1.$2]}"
  start_songwatch
  # Monitoring has begun once the output file is there (a track shown, or
  # emptied while nothing plays).
  wait_for 30 test -e "$work/now.txt"
  measure "$1.$2.attached.bridge" "$bridge" "$1.$2.attached.songwatch" "$monitor"
  stop_process "$monitor"
  stop_process "$bridge"
}

round() {  # round LABEL
  local kind
  for kind in mpd mpris sim; do
    idle_run "$1" "$kind"
    attached_run "$1" "$kind"
  done
}
round_new() { round new; }
round_ref() { round ref; }

# From one attached run under strace -c: requests a second, and poll and
# accept4 calls per request.
calls_per_request() {  # calls_per_request KIND
  local t0 t1
  start_bridge "$1" "${program[new.$1]}"
  start_songwatch
  wait_for 30 test -e "$work/now.txt"
  t0=$EPOCHREALTIME
  timeout -s INT 10 strace -c -e trace=poll,ppoll,accept4 -p "$bridge" -o "$work/strace" >/dev/null 2>&1 || true
  t1=$EPOCHREALTIME
  stop_process "$monitor"
  stop_process "$bridge"
  awk -v a="$t0" -v b="$t1" '
    $NF == "accept4" { calls = $4; errors = (NF == 6) ? $5 : 0 }
    $NF == "poll" || $NF == "ppoll" { polls += $4 }
    END { requests = calls - errors
          if (requests <= 0) { print "no request seen"; exit }
          printf "%.2f requests a second; per request: poll %.2f, accept4 %.2f\n", requests / (b - a), polls / requests, calls / requests }' \
    "$work/strace"
}

# ---- the runs ---------------------------------------------------------------------------------------
echo "bridges: this tree against $refcommit, $rounds rounds in turns, ${seconds} s a run"
bench_machine
echo "players: ktun-mpd with $player_mpd; ktun-mpris with $player_mpris; ktunsim with nothing to play"
bench_rounds "$rounds" round_new round_ref

for kind in mpd mpris sim; do
  case $kind in
    mpd) name=ktun-mpd ;;
    mpris) name=ktun-mpris ;;
    sim) name=ktunsim ;;
  esac
  echo "$name: wakeups per second"
  bench_row "idle: this tree" "new.$kind.idle" "ref.$kind.idle"
  bench_row "idle: reference" "ref.$kind.idle"
  bench_row "songwatch attached: this tree" "new.$kind.attached.bridge" "ref.$kind.attached.bridge"
  bench_row "songwatch attached: reference" "ref.$kind.attached.bridge"
  bench_row "songwatch itself (this tree's)" "new.$kind.attached.songwatch"
  bench_row "songwatch + this tree's" "new.$kind.attached.sum" "ref.$kind.attached.sum"
  bench_row "songwatch + the reference's" "ref.$kind.attached.sum"
done
if command -v strace >/dev/null; then
  echo "this tree's bridges with songwatch attached, under strace -c"
  for kind in mpd mpris; do
    echo "  ktun-$kind: $(calls_per_request "$kind")"
  done
fi
