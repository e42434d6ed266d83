#!/usr/bin/env bash
# Times listmend on a playlist of 10,000 entries (every file exists) against a
# play log whose last run holds 1,000 of them, spread over the list, after an
# earlier run of 500. The reference, timed in the same run on the same lines,
# is `grep -vxF -f played list`: the same removal of whole, byte-equal lines,
# without listmend's existence test of every entry and without its rule of
# reading the played list again from its start for every entry.
# It prints the median of each over the rounds, listmend's as a ratio to grep's,
# and checks that both leave the same 9,000 entries.
#
# Usage: bench/listmend.sh [BUILD_DIR]     (default: build/release)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build/release}")
rounds=${LISTMEND_BENCH_ROUNDS:-7}
entries=10000
played=1000
work=$(mktemp -d /tmp/listmend-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target listmend -j "$(nproc)" >/dev/null
listmend=$build/listmend/listmend
[ -x "$listmend" ] || { echo "listmend.sh: no $listmend" >&2; exit 1; }

# ---- the music, the list and the log --------------------------------------------
cd "$work"
mkdir tmp
for d in $(seq -w 0 99); do mkdir -p "music/artist number $d"; done
awk -v n="$entries" 'BEGIN { for (i = 0; i < n; i++)
  printf "music/artist number %02d/track %05d of the album.mp3\n", i % 100, i }' > list.lf
(cd "$work" && tr '\n' '\0' < list.lf | xargs -0 touch)
# Every tenth entry was played in the last run, in another order than the list's.
awk 'NR % 10 == 3' list.lf | sort -t' ' -k5 -r > played.lf
[ "$(wc -l < played.lf)" -eq "$played" ] || { echo "listmend.sh: wrong played count" >&2; exit 1; }
{
  printf '\r\n1.6.2000\r\n'
  awk 'NR % 20 == 7' list.lf | sed 's/$/\r/'
  printf '\r\n14.6.2000\r\n'
  sed 's/$/\r/' played.lf
} > tmp/sg.log
sed 's/$/\r/' list.lf > list.crlf

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > times.listmend
: > times.grep
for round in $(seq 1 "$rounds"); do
  cp list.crlf list.m3u
  start=$(now)
  TMP="$work/tmp" "$listmend" list.m3u
  end=$(now)
  echo $(( end - start )) >> times.listmend

  start=$(now)
  grep -vxF -f played.lf list.lf > kept.grep || true
  end=$(now)
  echo $(( end - start )) >> times.grep
done

# ---- both must keep the same entries -----------------------------------------------
tr -d '\r' < list.m3u > kept.listmend
if ! cmp -s kept.listmend kept.grep; then
  echo "listmend.sh: listmend and grep keep different entries" >&2
  exit 1
fi
[ "$(wc -l < kept.grep)" -eq $(( entries - played )) ] || { echo "listmend.sh: wrong kept count" >&2; exit 1; }

ml=$(median < times.listmend)
mg=$(median < times.grep)
awk -v ml="$ml" -v mg="$mg" -v r="$rounds" -v e="$entries" -v p="$played" 'BEGIN {
  printf "list of %d entries, last run of %d tracks, median of %d rounds\n", e, p, r
  printf "  listmend          %8.1f ms\n", ml / 1e6
  printf "  grep -vxF -f      %8.1f ms\n", mg / 1e6
  printf "  ratio listmend/grep %6.1f\n", ml / mg
}'
