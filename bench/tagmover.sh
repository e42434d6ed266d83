#!/usr/bin/env bash
# Times tagmover renaming 10,000 tagged files in one directory against mv doing
# the very same renames, in the same run, on the same file system:
#   (a) one mv -n per file from a shell loop, as one would rename by hand;
#   (b) a single mv moving all the files into a second directory, the floor
#       that 10,000 renames by one process cost.
# It prints each time and tagmover's time as a ratio to each, best of ROUNDS,
# and checks that tagmover left every file, under its new name.
#
# Usage: bench/tagmover.sh [BUILD_DIR]     (default: build/release)
# TAGMOVER_BENCH_FILES (10000) and TAGMOVER_BENCH_ROUNDS (3) change the size.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build/release}")
files=${TAGMOVER_BENCH_FILES:-10000}
rounds=${TAGMOVER_BENCH_ROUNDS:-3}
work=$(mktemp -d /tmp/tagmover-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target tagmover -j "$(nproc)" >/dev/null
tagmover=$build/tagmover/tagmover
[ -x "$tagmover" ] || { echo "tagmover.sh: no $tagmover" >&2; exit 1; }

# Files "x<i>.mp3": 1 KiB of frame bytes, then an ID3v1 block whose artist is
# "Kora" and title "Song <i>", so each becomes "Kora - Song <i>.mp3".
body=$(head -c 1024 /dev/zero | tr '\0' 'U')
make_files() {
  local dir=$1 i
  mkdir -p "$dir"
  for ((i = 1; i <= files; ++i)); do
    printf '%sTAG%-30s%-30s%-30s%-4s%-30s\0' "$body" "Song $i" "Kora" "Album" "2003" "" >"$dir/x$i.mp3"
  done
}

now() { date +%s%N; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

best_tag= best_loop= best_one=
for ((round = 1; round <= rounds; ++round)); do
  rm -rf "$work"/*
  make_files "$work/tag"
  make_files "$work/loop"
  make_files "$work/one"
  mkdir "$work/one-target"
  sync

  t0=$(now)
  "$tagmover" "$work/tag/*.mp3" >"$work/tagmover.out"
  t1=$(now)
  (cd "$work/loop" && for ((i = 1; i <= files; ++i)); do mv -n "x$i.mp3" "Kora - Song $i.mp3"; done)
  t2=$(now)
  (cd "$work/one" && mv -n -t ../one-target -- *.mp3)
  t3=$(now)

  renamed=$(find "$work/tag" -name 'Kora - Song *.mp3' | wc -l)
  if [ "$renamed" != "$files" ] || [ -s "$work/tagmover.out" ]; then
    echo "tagmover.sh: tagmover renamed $renamed of $files files" >&2
    head -5 "$work/tagmover.out" >&2
    exit 1
  fi
  tag=$((t1 - t0)) loop=$((t2 - t1)) one=$((t3 - t2))
  [ -z "$best_tag" ] || [ "$tag" -lt "$best_tag" ] && best_tag=$tag
  [ -z "$best_loop" ] || [ "$loop" -lt "$best_loop" ] && best_loop=$loop
  [ -z "$best_one" ] || [ "$one" -lt "$best_one" ] && best_one=$one
done

fs=$(stat -f -c %T "$work")
echo "renaming $files tagged files in one directory ($fs), best of $rounds rounds"
printf '  tagmover "dir/*.mp3"          %8s ms\n' "$(ms "$best_tag")"
printf '  (a) mv -n per file, shell loop %8s ms   tagmover/(a) = %s\n' "$(ms "$best_loop")" \
  "$(ratio "$best_tag" "$best_loop")"
printf '  (b) one mv of all files        %8s ms   tagmover/(b) = %s\n' "$(ms "$best_one")" \
  "$(ratio "$best_tag" "$best_one")"
