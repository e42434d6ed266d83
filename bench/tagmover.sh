#!/usr/bin/env bash
# Times tagmover renaming 10,000 tagged files in one directory against mv doing
# the very same renames, in the same run, on the same file system:
#   (a) one mv -n per file from a shell loop, as one would rename by hand;
#   (b) a single mv -n -t moving all the files into a second directory, the
#       floor that 10,000 renames by one process cost.
# Then the same for files as today's taggers leave them: an ID3v2.4 tag whose
# 300 KB of cover art come before the text frames, and no ID3v1 tag, against
#   (b2) a single mv -n -t of the same files.
# The picture's bytes are a hole in each file (the file system keeps no
# blocks for them): neither tagmover nor mv reads them, and 10,000 files
# need not fill 3 GB of the disk.
# The contenders run in turns, round after round, each on files made afresh
# for it; it prints the minimum and the median of each over the rounds, and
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

# Files "y<i>.mp3": an ID3v2.4 tag of a 300 KB picture (APIC), then title
# "Song <i>" and artist "Kora" in UTF-8, padding; 1 KiB of frame bytes.
make_v2_files() {
  /usr/bin/python3 - "$1" "$files" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
def syncsafe(n):
    return bytes((n >> s) & 0x7F for s in (21, 14, 7, 0))
def frame(name, data):
    return name + syncsafe(len(data)) + b"\0\0" + data
picture = 300 * 1024
apic_head = b"\0image/jpeg\0\3\0"
for i in range(1, count + 1):
    text = frame(b"TIT2", b"\3Song %d" % i) + frame(b"TPE1", b"\3Kora") + bytes(512)
    body_size = 10 + len(apic_head) + picture + len(text)
    with open(os.path.join(folder, "y%d.mp3" % i), "wb") as f:
        f.write(b"ID3\4\0\0" + syncsafe(body_size) + b"APIC" + syncsafe(len(apic_head) + picture) + b"\0\0" + apic_head)
        f.seek(picture, os.SEEK_CUR)
        f.write(text + b"U" * 1024)
PY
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

prepare_tag2() { rm -rf "$work/tag2"; make_v2_files "$work/tag2"; sync; }
tag2() { "$tagmover" "$work/tag2/*.mp3" >"$work/tagmover2.out"; }
prepare_one2() { rm -rf "$work/one2" "$work/one2-target"; make_v2_files "$work/one2"; mkdir "$work/one2-target"; sync; }
one2() { (cd "$work/one2" && mv -n -t ../one2-target -- *.mp3); }

# Checks that tagmover left every file, under its new name.
check_tag() {
  local folder=${1:-tag} out=${2:-tagmover.out} renamed
  renamed=$(find "$work/$folder" -name 'Kora - Song *.mp3' | wc -l)
  if [ "$renamed" != "$files" ] || [ -s "$work/$out" ]; then
    echo "tagmover.sh: tagmover renamed $renamed of $files files ($folder)" >&2
    head -5 "$work/$out" >&2
    exit 1
  fi
}

fs=$(stat -f -c %T "$work")
echo "renaming $files tagged files in one directory ($fs), $rounds rounds in turns (tagmover, (a), (b); tagmover, (b2))"
bench_machine
for ((round = 1; round <= rounds; ++round)); do
  bench_interleave 1 tag loop one tag2 one2
  check_tag
  check_tag tag2 tagmover2.out
done
echo "ID3v1 tags:"
bench_row 'tagmover "dir/*.mp3"' tag loop " s"
bench_row "(a) mv -n per file, shell loop" loop - " s"
bench_row "(b) one mv -n -t of all files" one - " s"
echo "  tagmover / (b): min $(bench_ratio tag one min), median $(bench_ratio tag one)"
echo "ID3v2.4 tags, 300 KB of cover art first:"
bench_row 'tagmover "dir/*.mp3"' tag2 one2 " s"
bench_row "(b2) one mv -n -t of all files" one2 - " s"
echo "  tagmover / (b2): min $(bench_ratio tag2 one2 min), median $(bench_ratio tag2 one2)"
