#!/usr/bin/env bash
# Times tagmover renaming 10,000 tagged files in one directory against mv doing
# the very same renames, in the same run, on the same file system:
#   (a) one mv -n per file from a shell loop, as one would rename by hand;
#   (b) a single mv moving all the files into a second directory, the floor
#       that 10,000 renames by one process cost.
# The three run in turns, round after round, each on files made afresh for
# it; it prints the minimum and the median of each over the rounds, and
# tagmover's as ratios to each, and checks after every round that tagmover
# left every file, under its new name.
#
# Usage: bench/tagmover.sh [BUILD_DIR]     (default: build/release)
# TAGMOVER_BENCH_FILES (10000) and TAGMOVER_BENCH_ROUNDS (5) change the size.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/lib.sh"
build=$(realpath -m "${1:-$top/build/release}")
files=${TAGMOVER_BENCH_FILES:-10000}
rounds=${TAGMOVER_BENCH_ROUNDS:-5}
work=$(mktemp -d /tmp/tagmover-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target tagmover -j "$(bench_jobs)" >/dev/null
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

# The three contenders, each on a fresh copy of the files made untimed
# right before it runs, after a sync, so that none finds another's dirty
# pages to write.
prepare_tag() { rm -rf "$work/tag"; make_files "$work/tag"; sync; }
tag() { "$tagmover" "$work/tag/*.mp3" >"$work/tagmover.out"; }
prepare_loop() { rm -rf "$work/loop"; make_files "$work/loop"; sync; }
loop() { (cd "$work/loop" && for ((i = 1; i <= files; ++i)); do mv -n "x$i.mp3" "Kora - Song $i.mp3"; done); }
prepare_one() { rm -rf "$work/one" "$work/one-target"; make_files "$work/one"; mkdir "$work/one-target"; sync; }
one() { (cd "$work/one" && mv -n -t ../one-target -- *.mp3); }

# Checks that tagmover left every file, under its new name.
check_tag() {
  local renamed
  renamed=$(find "$work/tag" -name 'Kora - Song *.mp3' | wc -l)
  if [ "$renamed" != "$files" ] || [ -s "$work/tagmover.out" ]; then
    echo "tagmover.sh: tagmover renamed $renamed of $files files" >&2
    head -5 "$work/tagmover.out" >&2
    exit 1
  fi
}

fs=$(stat -f -c %T "$work")
echo "renaming $files tagged files in one directory ($fs), $rounds rounds in turns (tagmover, (a), (b))"
bench_machine
for ((round = 1; round <= rounds; ++round)); do
  bench_interleave 1 tag loop one
  check_tag
done
bench_row 'tagmover "dir/*.mp3"' tag loop " s"
bench_row "(a) mv -n per file, shell loop" loop - " s"
bench_row "(b) one mv of all files" one - " s"
echo "  tagmover / (b): min $(bench_ratio tag one min), median $(bench_ratio tag one)"
