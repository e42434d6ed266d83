#!/usr/bin/env bash
# Times listmend against a reference measured in the same run on the same
# lines: `grep -vxF -f played list`, the same removal of whole, byte-equal
# lines, without listmend's existence test of every entry and without its
# replacement of the list.
#
# For each size N (default 10,000 and 100,000) the playlist holds N entries,
# every file exists, spread over 100 folders; the play log's last run holds
# every tenth of them (N/10, in another order than the list's), after an
# earlier run of N/20. The rounds are interleaved (listmend, grep, listmend,
# grep, ...); for each size it prints the minimum and the median of each, and
# listmend's ratios to grep. Then the growth: listmend's median time per entry
# at the largest size over that at the smallest (1.0 is linear). Both must
# leave the same entries.
#
# Usage: bench/listmend.sh [BUILD_DIR]     (default: build/release)
# Environment: LISTMEND_BENCH_ROUNDS (7, at least 5), LISTMEND_BENCH_SIZES
# ("10000 100000").
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build/release}")
rounds=${LISTMEND_BENCH_ROUNDS:-7}
sizes=${LISTMEND_BENCH_SIZES:-"10000 100000"}
[ "$rounds" -ge 5 ] || { echo "listmend.sh: at least 5 rounds" >&2; exit 1; }
work=$(mktemp -d /tmp/listmend-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target listmend -j "$(nproc)" >/dev/null
listmend=$build/listmend/listmend
[ -x "$listmend" ] || { echo "listmend.sh: no $listmend" >&2; exit 1; }

# Microseconds, without starting a program.
now() { local t=$EPOCHREALTIME; echo "${t/[.,]/}"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
minimum() { sort -n | head -n 1; }

# ---- the music, the list and the log of one size --------------------------------
make_size() {
  local n=$1 dir=$work/$1
  mkdir -p "$dir/tmp"
  cd "$dir"
  for d in $(seq -w 0 99); do mkdir -p "music/artist number $d"; done
  awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++)
    printf "music/artist number %02d/track %06d of the album.mp3\n", i % 100, i }' > list.lf
  tr '\n' '\0' < list.lf | xargs -0 touch
  # Every tenth entry was played in the last run, in another order than the list's.
  awk 'NR % 10 == 3' list.lf | sort -t' ' -k5 -r > played.lf
  [ "$(wc -l < played.lf)" -eq $((n / 10)) ] || { echo "listmend.sh: wrong played count" >&2; exit 1; }
  {
    printf '\r\n1.6.2000\r\n'
    awk 'NR % 20 == 7' list.lf | sed 's/$/\r/'
    printf '\r\n14.6.2000\r\n'
    sed 's/$/\r/' played.lf
  } > tmp/sg.log
  sed 's/$/\r/' list.lf > list.crlf
  cat list.crlf tmp/sg.log > /dev/null
  find music > /dev/null
}

echo "listmend against grep -vxF -f, $rounds interleaved rounds each, $(nproc) cores"
declare -A perEntry
for n in $sizes; do
  make_size "$n"
  cd "$work/$n"
  : > times.listmend
  : > times.grep
  for round in $(seq 1 "$rounds"); do
    cp list.crlf list.m3u
    start=$(now)
    TMP="$work/$n/tmp" "$listmend" list.m3u
    end=$(now)
    echo $((end - start)) >> times.listmend

    start=$(now)
    grep -vxF -f played.lf list.lf > kept.grep || true
    end=$(now)
    echo $((end - start)) >> times.grep
  done

  # Both must keep the same entries.
  tr -d '\r' < list.m3u > kept.listmend
  if ! cmp -s kept.listmend kept.grep; then
    echo "listmend.sh: listmend and grep keep different entries ($n)" >&2
    exit 1
  fi
  [ "$(wc -l < kept.grep)" -eq $((n - n / 10)) ] || { echo "listmend.sh: wrong kept count ($n)" >&2; exit 1; }

  ml=$(median < times.listmend); mg=$(median < times.grep)
  nl=$(minimum < times.listmend); ng=$(minimum < times.grep)
  perEntry[$n]=$(awk -v t="$ml" -v n="$n" 'BEGIN { printf "%.6f", t / n }')
  awk -v ml="$ml" -v mg="$mg" -v nl="$nl" -v ng="$ng" -v n="$n" -v p=$((n / 10)) 'BEGIN {
    printf "%d entries, last run of %d tracks          min       median\n", n, p
    printf "  listmend                         %8.1f ms  %8.1f ms\n", nl / 1e3, ml / 1e3
    printf "  grep -vxF -f                     %8.1f ms  %8.1f ms\n", ng / 1e3, mg / 1e3
    printf "  ratio listmend/grep              %8.2f     %8.2f\n", nl / ng, ml / mg
    printf "  listmend per entry                          %8.2f us\n", ml / n
  }'
  rm -rf "$work/$n/music"
done

set -- $sizes
first=$1
last=${!#}
if [ "$first" != "$last" ]; then
  awk -v a="${perEntry[$first]}" -v b="${perEntry[$last]}" -v f="$first" -v l="$last" 'BEGIN {
    printf "growth: listmend time per entry at %d over that at %d: %.2f\n", l, f, b / a
  }'
fi
