# bench/lib.sh: what the benchmark scripts share. Source it; it sets no shell
# options of its own and needs bash 5 (EPOCHREALTIME).
#
# Interleaved runs: every contender runs once per round, in the order given,
# round after round (A B C A B C ...), so that whatever drifts on the machine
# meanwhile (other load, the page cache, the clock's speed) reaches them all
# alike; every figure is then given as the minimum and the median of its
# runs, and a ratio is taken between figures of the same run of the script.
#
#   bench_interleave ROUNDS NAME...
#       Times each NAME (a shell function or a command, run without
#       arguments, its output thrown away) once per round, in wall-clock
#       seconds, recorded under the key NAME. When a function prepare_NAME
#       exists, it runs untimed right before each run of NAME. A run that
#       fails ends it with status 1 and a message.
#   bench_rounds ROUNDS NAME...
#       The same order without timing: each NAME is called with the round's
#       number and records its own figures with bench_record.
#   bench_record KEY VALUE
#       Adds one figure (a decimal number) to KEY.
#   bench_min KEY / bench_median KEY / bench_max KEY / bench_count KEY
#       The figures of KEY so far: smallest, median (the mean of the middle
#       two for an even count), largest, how many.
#   bench_ratio KEY REF [min|median]
#       KEY's median (or minimum) divided by REF's, three decimals.
#   bench_row LABEL KEY [REF|- [UNIT]]
#       One line: LABEL, KEY's minimum and median with UNIT, the number of
#       runs, and with a REF the ratios of the minimums and of the medians.
#   bench_machine
#       One line naming the machine's cores (and their model) and its load.
#   bench_jobs
#       How many jobs a build may run: BENCH_JOBS, else the cores, at most 8
#       (the machine may be shared).
#   bench_build_revision REVISION TARGET...
#       Builds the targets from the sources of a git revision of this
#       repository (without the tests), once, in build/bench-ref-<commit>/,
#       and prints that build directory: a reference to measure against.
#   bench_workdir NAME
#       Makes the run's scratch folder, /tmp/NAME.XXXXXX, in $work, and the
#       array $pids, to which the script adds every process it starts: at the
#       script's exit they are killed and the folder is removed.
#   bench_session_bus
#       Starts a session bus of the run's own, its socket in $work, adds it to
#       $pids and exports DBUS_SESSION_BUS_ADDRESS (gives up after 30 s).

declare -gA bench_values=()

bench_record() {
  bench_values[$1]="${bench_values[$1]:-} $2"
}

# The figures of a key, one a line, in increasing order.
bench_sorted() {
  local value
  for value in ${bench_values[$1]:-}; do printf '%s\n' "$value"; done | sort -g
}

bench_count() {
  bench_sorted "$1" | grep -c . || true
}

bench_min() {
  bench_sorted "$1" | head -n 1
}

bench_max() {
  bench_sorted "$1" | tail -n 1
}

bench_median() {
  bench_sorted "$1" | awk '{ v[NR] = $1 }
    END { if (NR == 0) exit 1
          if (NR % 2) printf "%.6g\n", v[(NR + 1) / 2]; else printf "%.6g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

bench_ratio() {
  local which=${3:-median} a b
  a=$(bench_"$which" "$1") b=$(bench_"$which" "$2")
  awk -v a="$a" -v b="$b" 'BEGIN { if (b == 0) print "n/a"; else printf "%.3f\n", a / b }'
}

bench_row() {
  local label=$1 key=$2 ref=${3:--} unit=${4:-}
  local line
  line=$(printf '  %-34s min %9.4g%s  median %9.4g%s  (%d runs)' "$label" "$(bench_min "$key")" "$unit" \
    "$(bench_median "$key")" "$unit" "$(bench_count "$key")")
  if [ "$ref" != - ]; then
    line+=$(printf '   / %s: min %s, median %s' "$ref" "$(bench_ratio "$key" "$ref" min)" "$(bench_ratio "$key" "$ref")")
  fi
  printf '%s\n' "$line"
}

bench_interleave() {
  local rounds=$1 round name t0 t1
  shift
  for ((round = 1; round <= rounds; ++round)); do
    for name in "$@"; do
      if declare -F "prepare_$name" >/dev/null; then "prepare_$name"; fi
      t0=$EPOCHREALTIME
      if ! "$name" >/dev/null 2>&1; then
        echo "bench: $name failed in round $round" >&2
        return 1
      fi
      t1=$EPOCHREALTIME
      bench_record "$name" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')"
    done
  done
}

bench_rounds() {
  local rounds=$1 round name
  shift
  for ((round = 1; round <= rounds; ++round)); do
    for name in "$@"; do
      "$name" "$round"
    done
  done
}

bench_machine() {
  local model
  model=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
  printf 'machine: %s cores%s, load average %s\n' "$(nproc)" "${model:+ ($model)}" \
    "$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo n/a)"
}

bench_jobs() {
  local cores
  cores=$(nproc)
  echo "${BENCH_JOBS:-$(( cores < 8 ? cores : 8 ))}"
}

bench_build_revision() {
  local revision=$1 top commit dir
  shift
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  commit=$(git -C "$top" rev-parse --verify --short "$revision^{commit}") || return 1
  dir=$top/build/bench-ref-$commit
  if [ ! -f "$dir/built" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/src"
    git -C "$top" archive "$commit" | tar -x -C "$dir/src"
    cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_TESTS=OFF -DBUILD_TESTING=OFF \
      >/dev/null 2>&1 || return 1
    cmake --build "$dir/build" -j "$(bench_jobs)" --target "$@" >/dev/null || return 1
    touch "$dir/built"
  fi
  echo "$dir/build"
}

bench_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

bench_workdir() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  pids=()
  trap bench_cleanup EXIT
}

bench_session_bus() {
  cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --nofork --print-address=1 --config-file="$work/bus.conf" >"$work/bus.address" 2>/dev/null &
  pids+=($!)
  local i
  for ((i = 0; i < 1500; ++i)); do
    if grep -q . "$work/bus.address"; then
      export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
      return 0
    fi
    sleep 0.02
  done
  echo "bench: the session bus did not start" >&2
  exit 1
}
