#!/usr/bin/env bash
# Times listclock on a list of 200 encoder-made tracks of 3 to 4 minutes,
# against programs timed in the same run, round after round in turns:
#   listclock measuring one file at a time (LISTCLOCK_THREADS=1) and with its
#   pool of threads (the default); listclock built from an earlier revision
#   (LISTCLOCK_BENCH_REF, by default 152b31a, one thread, a copy per header);
#   cat of the same files to /dev/null, the reference, and xargs -P4 cat, four
#   readers at once; mediainfo, mp3info and mutagen reporting the durations of
#   the same files (they read the tags and headers and estimate).
# Warm: every file in the page cache. Cold: the page cache dropped before
# every run (as root; otherwise the cold rounds are left out). It prints the
# minimum and the median of each as a ratio to cat's, the user CPU time of
# the listclocks over batches of warm runs and, with valgrind, the
# instructions they execute, and checks that they print the same bytes.
#
# Usage: bench/listclock.sh [BUILD_DIR]     (default: build/release)
# Needs lame and a C compiler; mediainfo, mp3info and python3-mutagen (Debian
# packages mediainfo, mp3info, python3-mutagen) are timed when installed, and
# valgrind, when installed, counts the instructions of the two listclocks. The
# tracks are made once into $LISTCLOCK_BENCH_CACHE (default
# /tmp/listclock-bench-tracks), about 800 MB. LISTCLOCK_BENCH_ROUNDS (7 warm),
# LISTCLOCK_BENCH_COLD_ROUNDS (5), LISTCLOCK_BENCH_SIZES (the sizes of further
# pools timed beside the default one: "2 8"), LISTCLOCK_BENCH_USER_RUNS (the
# runs of a batch whose user CPU time is taken: 10).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/lib.sh"
build=$(realpath -m "${1:-$top/build/release}")
cache=${LISTCLOCK_BENCH_CACHE:-/tmp/listclock-bench-tracks}
tracks=200
rounds=${LISTCLOCK_BENCH_ROUNDS:-7}
cold_rounds=${LISTCLOCK_BENCH_COLD_ROUNDS:-5}
ref_revision=${LISTCLOCK_BENCH_REF:-152b31a}
work=$(mktemp -d /tmp/listclock-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

need() { command -v "$1" >/dev/null || { echo "listclock.sh: $1 is needed ($2)" >&2; exit 1; }; }
need lame "Debian package lame"
need cc "Debian package gcc"

# ---- listclock, this tree's and the earlier one's ------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target listclock -j "$(bench_jobs)" >/dev/null
listclock=$build/listclock/listclock
[ -x "$listclock" ] || { echo "listclock.sh: no $listclock" >&2; exit 1; }
ref_build=$(bench_build_revision "$ref_revision" listclock) || { echo "listclock.sh: cannot build $ref_revision" >&2; exit 1; }
ref_listclock=$ref_build/listclock/listclock

# ---- the tracks, made once -------------------------------------------------------
cat > "$work/tone.c" <<'EOF'
/* Stereo 16-bit 44.1 kHz PCM on stdout: wandering tones under noise. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char **argv)
{
    long n = atol(argv[1]) * 44100L;
    unsigned seed = (unsigned)atoi(argv[2]) * 2654435761u + 1u;
    double f1 = 110.0 + (seed % 400), f2 = 220.0 + (seed / 400 % 700);
    static short buf[2 * 4096];
    for (long i = 0; i < n;) {
        int k = 0;
        for (; k < 4096 && i < n; ++k, ++i) {
            double t = (double)i / 44100.0, loud = 0.55 + 0.45 * sin(t * 0.31 + seed % 7);
            seed = seed * 1103515245u + 12345u;
            double noise = ((seed >> 16) & 0x7FFF) / 16384.0 - 1.0;
            double l = loud * (0.35 * sin(2 * M_PI * f1 * t) + 0.25 * sin(2 * M_PI * (f2 + 40 * sin(t)) * t)) + 0.12 * noise;
            double r = loud * (0.30 * sin(2 * M_PI * f1 * 1.5 * t) + 0.25 * sin(2 * M_PI * f2 * t)) + 0.12 * noise;
            buf[2 * k] = (short)(l * 26000);
            buf[2 * k + 1] = (short)(r * 26000);
        }
        fwrite(buf, sizeof(short), 2 * (size_t)k, stdout);
    }
    return 0;
}
EOF
if [ ! -f "$cache/complete" ]; then
  echo "making $tracks tracks of 3 to 4 minutes in $cache (once)..."
  mkdir -p "$cache"
  cc -O2 -o "$work/tone" "$work/tone.c" -lm
  seq 1 "$tracks" | xargs -P "$(bench_jobs)" -I{} sh -c '
    i={}; secs=$((180 + (i * 37) % 61)); out=$(printf "%s/track%03d.mp3" "$1" "$i")
    "$2" "$secs" "$i" | lame -r -s 44.1 -m j --preset fast medium -q 7 --quiet - "$out.part" 2>/dev/null &&
      mv "$out.part" "$out"
  ' _ "$cache" "$work/tone"
  touch "$cache/complete"
fi
list=$work/list.m3u
for i in $(seq 1 "$tracks"); do printf '%s/track%03d.mp3\n' "$cache" "$i"; done > "$list"
mapfile -t files < "$list"

# ---- the contenders ------------------------------------------------------------------
lc_one() { LISTCLOCK_THREADS=1 "$listclock" "$list" >/dev/null; }
lc_pool() { env -u LISTCLOCK_THREADS "$listclock" "$list" >/dev/null; }
lc_earlier() { "$ref_listclock" "$list" >/dev/null; }
cat_run() { cat "${files[@]}" >/dev/null; }
cat_four() { printf '%s\0' "${files[@]}" | xargs -0 -P4 -n 50 cat >/dev/null; }
mediainfo_run() { mediainfo --Inform='General;%Duration%\n' "${files[@]}" >/dev/null; }
mp3info_run() { mp3info -p '%S\n' "${files[@]}" >/dev/null; }
mutagen_run() {
  python3_mutagen -c 'import sys, mutagen.mp3
for f in sys.argv[1:]: print(mutagen.mp3.MP3(f).info.length)' "${files[@]}" >/dev/null
}
# The system's python3, where Debian's python3-mutagen is installed, rather
# than whichever python3 comes first in PATH.
python3_mutagen() { /usr/bin/python3 "$@"; }

# Pools of other sizes, for the choice of the default.
sizes=${LISTCLOCK_BENCH_SIZES-2 8}
for n in $sizes; do eval "lc_threads$n() { LISTCLOCK_THREADS=$n \"\$listclock\" \"\$list\" >/dev/null; }"; done

warm=(lc_one lc_pool lc_earlier cat_run cat_four)
for n in $sizes; do warm+=("lc_threads$n"); done
command -v mediainfo >/dev/null && warm+=(mediainfo_run)
command -v mp3info >/dev/null && warm+=(mp3info_run)
/usr/bin/python3 -c 'import mutagen' 2>/dev/null && warm+=(mutagen_run)

# ---- the same bytes ------------------------------------------------------------------
LISTCLOCK_THREADS=1 "$listclock" "$list" >"$work/one.out"
env -u LISTCLOCK_THREADS "$listclock" "$list" >"$work/pool.out"
"$ref_listclock" "$list" >"$work/earlier.out"
same=no
cmp -s "$work/one.out" "$work/earlier.out" && cmp -s "$work/pool.out" "$work/earlier.out" && same=yes
reports=$(grep -c '^Exact duration is ' "$work/pool.out" || true)
overall=$(tail -n 1 "$work/pool.out" | tr -d '\r')
bytes=$(cat "${files[@]}" | wc -c)

# ---- instructions, counted -----------------------------------------------------------
# The user CPU time of one run is a few hundredths of a second, counted in
# clock ticks on a loaded machine; callgrind counts the instructions that the
# program executes, the same in every run.
ir_one=n/a ir_earlier=n/a
if command -v valgrind >/dev/null; then
  instructions() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : //p'; }
  ir_one=$(LISTCLOCK_THREADS=1 instructions "$listclock" "$list")
  ir_earlier=$(instructions "$ref_listclock" "$list")
fi

# ---- user CPU time ------------------------------------------------------------------
# One run's user time is a few hundredths of a second, which the kernel may
# count in clock ticks: it is taken over batches of runs, in turns.
user_runs=${LISTCLOCK_BENCH_USER_RUNS:-10}
user_batch() {  # KEY COMMAND...: user CPU seconds of user_runs runs of COMMAND
  local key=$1 t
  shift
  t=$( { TIMEFORMAT=%3U; time for ((i = 0; i < user_runs; ++i)); do "$@" >/dev/null; done; } 2>&1 )
  bench_record "$key" "$t"
}
user_one() { user_batch user_one env LISTCLOCK_THREADS=1 "$listclock" "$list"; }
user_pool() { user_batch user_pool env -u LISTCLOCK_THREADS "$listclock" "$list"; }
user_earlier() { user_batch user_earlier env "$ref_listclock" "$list"; }

# ---- warm, then cold -----------------------------------------------------------------
declare -A warm_values=() cold_values=()
keep_values() { local -n into=$1; into=(); local key; for key in "${!bench_values[@]}"; do into[$key]=${bench_values[$key]}; done; }
use_values() { local -n from=$1; bench_values=(); local key; for key in "${!from[@]}"; do bench_values[$key]=${from[$key]}; done; }

cat "${files[@]}" >/dev/null
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
bench_interleave "$rounds" "${warm[@]}"
bench_rounds "$rounds" user_one user_pool user_earlier
keep_values warm_values

cold=no
if [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; then
  cold=yes
  drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }
  for name in "${warm[@]}"; do eval "prepare_$name() { drop_caches; }"; done
  bench_values=()
  bench_interleave "$cold_rounds" "${warm[@]}"
  keep_values cold_values
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- the figures ---------------------------------------------------------------------
print_rows() {
  bench_row "listclock, one thread" lc_one cat_run " s"
  bench_row "listclock, pool (default)" lc_pool cat_run " s"
  for n in $sizes; do bench_row "listclock, $n threads" "lc_threads$n" cat_run " s"; done
  bench_row "listclock $ref_revision" lc_earlier cat_run " s"
  bench_row "cat (reference)" cat_run - " s"
  bench_row "xargs -P4 cat" cat_four cat_run " s"
  for name in mediainfo_run mp3info_run mutagen_run; do
    if [[ " ${warm[*]} " == *" $name "* ]]; then
      bench_row "${name%_run}" "$name" cat_run " s"
    else
      echo "  ${name%_run}: not installed"
    fi
  done
}

echo "listclock benchmark: $tracks tracks, $((bytes / 1048576)) MiB; rounds in turns: ${warm[*]}"
bench_machine
echo "  load average before $load_before, after $load_after"
echo "  $overall; $reports files reported; one thread, pool and $ref_revision print the same bytes: $same"
use_values warm_values
echo "warm cache ($rounds rounds):"
print_rows
bench_row "user CPU of $user_runs runs, one thread" user_one user_earlier " s"
bench_row "user CPU of $user_runs runs, pool" user_pool user_earlier " s"
bench_row "user CPU of $user_runs runs, $ref_revision" user_earlier - " s"
echo "  user CPU, one thread / $ref_revision: min $(bench_ratio user_one user_earlier min), median $(bench_ratio user_one user_earlier) (goal <= 0.5)"
if [ "$ir_one" != n/a ]; then
  echo "  instructions (callgrind), one thread: $ir_one, $ref_revision: $ir_earlier, ratio $(awk -v a="$ir_one" -v b="$ir_earlier" 'BEGIN { printf "%.3f", a / b }')"
else
  echo "  instructions: valgrind is not installed (Debian package valgrind)"
fi
echo "  pool / cat: min $(bench_ratio lc_pool cat_run min), median $(bench_ratio lc_pool cat_run) (goal <= 0.5)"
if [ "$cold" = yes ]; then
  use_values cold_values
  echo "cold cache, dropped before every run ($cold_rounds rounds):"
  print_rows
  echo "  pool / cat: min $(bench_ratio lc_pool cat_run min), median $(bench_ratio lc_pool cat_run) (goal <= 0.7)"
else
  echo "cold cache: left out (dropping the page cache needs root)"
fi
[ "$same" = yes ] && [ "$reports" = "$tracks" ]
