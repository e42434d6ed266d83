#!/usr/bin/env bash
# Times listmend against a reference measured in the same run on the same
# lines: `grep -vxF -f played list`, the same removal of whole, byte-equal
# lines, without listmend's existence test of every entry and without its
# replacement of the list.
#
# For each size N (default 10,000 and 100,000) the playlist holds N entries,
# every file exists, spread over 100 folders; the play log's last run holds
# every tenth of them (N/10, in another order than the list's), after an
# earlier run of N/20. Each size is timed in three forms of the list:
#   plain     names relative to the current folder, the log naming them so;
#   extended  "#EXTM3U", an #EXTINF line before every entry, the names
#             relative to the list's own folder, listmend run from another
#             folder (so every entry is looked for twice), the log naming
#             the tracks by their absolute paths;
#   url       the same with percent-encoded file:/// URLs.
# grep always runs on the list's paths as the log names them. The rounds are
# interleaved (listmend, grep, listmend, grep, ...); for each size and form it
# prints the minimum and the median of each, and listmend's ratios to grep.
# Then the growth per form: listmend's median time per entry at the largest
# size over that at the smallest (1.0 is linear). Both must leave the same
# entries.
#
# Usage: bench/listmend.sh [BUILD_DIR]     (default: build/release)
# Environment: LISTMEND_BENCH_ROUNDS (7, at least 5), LISTMEND_BENCH_SIZES
# ("10000 100000"), LISTMEND_BENCH_FORMS ("plain extended url").
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build/release}")
rounds=${LISTMEND_BENCH_ROUNDS:-7}
sizes=${LISTMEND_BENCH_SIZES:-"10000 100000"}
forms=${LISTMEND_BENCH_FORMS:-"plain extended url"}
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
  # The other forms: the log names the tracks by their absolute paths, and so
  # does grep's list; the lists lie in lists/ and are read from elsewhere/.
  mkdir -p lists elsewhere tmp-abs
  sed "s|^|$dir/|" list.lf > abs.lf
  sed "s|^|$dir/|" played.lf > played-abs.lf
  {
    printf '\r\n1.6.2000\r\n'
    awk 'NR % 20 == 7' abs.lf | sed 's/$/\r/'
    printf '\r\n14.6.2000\r\n'
    sed 's/$/\r/' played-abs.lf
  } > tmp-abs/sg.log
  awk 'BEGIN { printf "#EXTM3U\r\n" }
       { t = $0; sub(/^music\//, "", t); printf "#EXTINF:215,%s\r\n../%s\r\n", t, $0 }' list.lf > extended.crlf
  awk -v top="$dir" 'BEGIN { printf "#EXTM3U\r\n" }
       { t = $0; u = top "/" $0; gsub(/ /, "%20", u); printf "#EXTINF:215,%s\r\nfile://%s\r\n", t, u }' \
    list.lf > url.crlf
  cat list.crlf extended.crlf url.crlf tmp/sg.log tmp-abs/sg.log > /dev/null
  find music > /dev/null
}

# The list of a form, where listmend reads it, and the folder it runs in.
list_of() { case $1 in plain) echo "list.m3u" ;; *) echo "lists/$1.m3u" ;; esac; }
source_of() { case $1 in plain) echo "list.crlf" ;; *) echo "$1.crlf" ;; esac; }
run_in() { case $1 in plain) echo "$work/$2" ;; *) echo "$work/$2/elsewhere" ;; esac; }
tmp_of() { case $1 in plain) echo "$work/$2/tmp" ;; *) echo "$work/$2/tmp-abs" ;; esac; }

# The entries a run kept, as the paths grep keeps.
kept_paths() {
  local form=$1 n=$2
  case $form in
    plain) tr -d '\r' < "$work/$n/list.m3u" ;;
    extended) tr -d '\r' < "$work/$n/lists/extended.m3u" | grep -v '^#' | sed "s|^\.\./|$work/$n/|" ;;
    url) tr -d '\r' < "$work/$n/lists/url.m3u" | grep -v '^#' | sed 's|^file://||; s|%20| |g' ;;
  esac
}

echo "listmend against grep -vxF -f, $rounds interleaved rounds each, $(nproc) cores"
declare -A perEntry
for n in $sizes; do
  make_size "$n"
  cd "$work/$n"
  for form in $forms; do
    : > "times.listmend.$form"
    : > "times.grep.$form"
    if [ "$form" = plain ]; then lines=list.lf; played=played.lf; else lines=abs.lf; played=played-abs.lf; fi
    list=$work/$n/$(list_of "$form"); source=$(source_of "$form")
    folder=$(run_in "$form" "$n"); logDir=$(tmp_of "$form" "$n")
    for round in $(seq 1 "$rounds"); do
      cp "$source" "$list"
      cd "$folder"
      start=$(now)
      TMP=$logDir "$listmend" "$list"
      end=$(now)
      cd "$work/$n"
      echo $((end - start)) >> "times.listmend.$form"

      start=$(now)
      grep -vxF -f "$played" "$lines" > kept.grep || true
      end=$(now)
      echo $((end - start)) >> "times.grep.$form"
    done

    # Both must keep the same entries.
    kept_paths "$form" "$n" > kept.listmend
    if ! cmp -s kept.listmend kept.grep; then
      echo "listmend.sh: listmend and grep keep different entries ($n, $form)" >&2
      exit 1
    fi
    [ "$(wc -l < kept.grep)" -eq $((n - n / 10)) ] || { echo "listmend.sh: wrong kept count ($n, $form)" >&2; exit 1; }

    ml=$(median < "times.listmend.$form"); mg=$(median < "times.grep.$form")
    nl=$(minimum < "times.listmend.$form"); ng=$(minimum < "times.grep.$form")
    perEntry[$n.$form]=$(awk -v t="$ml" -v n="$n" 'BEGIN { printf "%.6f", t / n }')
    awk -v ml="$ml" -v mg="$mg" -v nl="$nl" -v ng="$ng" -v n="$n" -v p=$((n / 10)) -v f="$form" 'BEGIN {
      printf "%d entries (%s), last run of %d tracks      min       median\n", n, f, p
      printf "  listmend                         %8.1f ms  %8.1f ms\n", nl / 1e3, ml / 1e3
      printf "  grep -vxF -f                     %8.1f ms  %8.1f ms\n", ng / 1e3, mg / 1e3
      printf "  ratio listmend/grep              %8.2f     %8.2f\n", nl / ng, ml / mg
      printf "  listmend per entry                          %8.2f us\n", ml / n
    }'
  done
  rm -rf "$work/$n/music"
done

set -- $sizes
first=$1
last=${!#}
if [ "$first" != "$last" ]; then
  for form in $forms; do
    awk -v a="${perEntry[$first.$form]}" -v b="${perEntry[$last.$form]}" -v f="$first" -v l="$last" -v k="$form" 'BEGIN {
      printf "growth (%s): listmend time per entry at %d over that at %d: %.2f\n", k, l, f, b / a
    }'
  done
fi
