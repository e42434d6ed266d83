#!/usr/bin/env bash
# Times listclock on a list of 200 encoder-made tracks of 3 to 4 minutes, with
# the files in the page cache, against programs timed in the same run:
#   (a) a minimal C walker that reads every frame header with one 4-byte pread
#       (and every 1024-byte block with one pread), the scan listclock makes;
#   (b) mediainfo and ffprobe reporting the durations of the same files;
#   and, as the reference, cat reading the same files whole to /dev/null.
# The files are read once before the timing, so that every command finds
# them in the page cache; then the commands run in turns, round after round.
# It prints the minimum and the median of each, each as a ratio to cat's and
# listclock's to the others', and checks that listclock's scanner walks the
# same frames as (a), to the last bit of every sum.
#
# Usage: bench/listclock.sh [BUILD_DIR]     (default: build/release)
# Needs lame and a C/C++ compiler; mediainfo and ffprobe (Debian packages
# mediainfo, ffmpeg) are timed when installed. The tracks are made once into
# $LISTCLOCK_BENCH_CACHE (default /tmp/listclock-bench-tracks), about 700 MB.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/lib.sh"
build=$(realpath -m "${1:-$top/build/release}")
cache=${LISTCLOCK_BENCH_CACHE:-/tmp/listclock-bench-tracks}
tracks=200
rounds=${LISTCLOCK_BENCH_ROUNDS:-5}
work=$(mktemp -d /tmp/listclock-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

need() { command -v "$1" >/dev/null || { echo "listclock.sh: $1 is needed ($2)" >&2; exit 1; }; }
need lame "Debian package lame"
need cc "Debian package gcc"
need c++ "Debian package g++"

# ---- listclock and its scanner library ------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target listclock framescan -j "$(bench_jobs)" >/dev/null
listclock=$build/listclock/listclock
[ -x "$listclock" ] || { echo "listclock.sh: no $listclock" >&2; exit 1; }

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

# ---- (a): one pread per header ---------------------------------------------------
cat > "$work/preadwalk.c" <<'EOF'
/* The scan with one direct read per block and per 4-byte header. Prints, per
   file, frames, duration (in units of 1/1441440000 s, in which every frame's
   length x 8 / bitrate is whole) and the highest bitrate, then the frames. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
static const short kbps[3][3][16] = {
    {{0,32,64,96,128,160,192,224,256,288,320,352,384,416,448,0},
     {0,32,48,56,64,80,96,112,128,160,192,224,256,320,384,0},
     {0,32,40,48,56,64,80,96,112,128,160,192,224,256,320,0}},
    {{0,32,48,56,64,80,96,112,128,144,160,176,192,224,256,0},
     {0,8,16,24,32,40,48,56,64,80,96,112,128,144,160,0},
     {0,8,16,24,32,40,48,56,64,80,96,112,128,144,160,0}},
    {{0,32,48,56,64,80,96,112,128,144,160,176,192,224,256,0},
     {0,8,16,24,32,40,48,56,64,80,96,112,128,144,160,0},
     {0,8,16,24,32,40,48,56,64,80,96,112,128,144,160,0}}};
static const int hz[3][4] = {{44100,48000,32000,0},{22050,24000,16000,0},{11025,12000,8000,0}};
static ssize_t readat(int fd, void *buf, size_t n, off_t at)
{
    ssize_t got = pread(fd, buf, n, at);
    return got < 0 ? 0 : got;
}
int main(int argc, char **argv)
{
    FILE *list = fopen(argv[1], "r");
    char name[4096];
    unsigned long long all = 0;
    if (!list) return 1;
    while (fgets(name, sizeof name, list)) {
        name[strcspn(name, "\r\n")] = 0;
        int fd = open(name, O_RDONLY);
        if (fd < 0) { printf("cannot open %s\n", name); continue; }
        unsigned char block[1024], h[4];
        size_t filled = 0, next = 0;
        off_t start = 0, offset = 0;
        unsigned long long frames = 0;
        unsigned long long duration = 0;
        int max = 0;
        do {
            if (next >= filled) {
                filled = (size_t)readat(fd, block, sizeof block, offset);
                start = offset; offset += (off_t)filled; next = 0;
            }
            while (next < filled && block[next] != 0xFF) ++next;
            if (next < filled) {
                off_t at = start + (off_t)next++;
                for (;;) {
                    ssize_t got = readat(fd, h, 4, at);
                    offset = at + got;
                    if (got < 4 || h[0] != 0xFF) break;
                    int version = (int[]){3, 0, 2, 1}[(h[1] >> 3) & 3], layer = 4 - ((h[1] >> 1) & 3);
                    if (version == 0 || layer == 4) break;
                    int bitrate = kbps[version - 1][layer - 1][h[2] >> 4] * 1000;
                    int rate = hz[version - 1][(h[2] >> 2) & 3], pad = (h[2] >> 1) & 1;
                    if (bitrate == 0 || rate == 0) break;
                    int length = layer == 1 ? 4 * (12 * bitrate / rate + pad)
                                            : (layer == 3 && version != 1 ? 72 : 144) * bitrate / rate + pad;
                    if (bitrate / 1000 > max) max = bitrate / 1000;
                    duration += (unsigned long long)length * (8ULL * 1441440000ULL / (unsigned long long)bitrate);
                    ++frames;
                    at += length;
                }
            }
            if (frames == 0) offset = next >= filled ? start + (off_t)filled : start;
            else next = filled;
        } while (filled == sizeof block);
        close(fd);
        printf("%llu %llu %d %s\n", frames, duration, max, name);
        all += frames;
    }
    printf("frames walked %llu\n", all);
    return 0;
}
EOF
cc -O2 -o "$work/preadwalk" "$work/preadwalk.c"

# listclock's own scanner, linked from the build, printing the same lines
# (untimed: it only shows the frames that listclock walks).
cat > "$work/framecount.cpp" <<'EOF'
#include <cstdio>
#include <fstream>
#include <string>
#include "framescan.h"
int main(int, char** argv)
{
    std::ifstream list(argv[1]);
    std::string name;
    unsigned long long all = 0;
    while (std::getline(list, name)) {
        ScanResult r = scanMp3File(ShortText(name));
        if (!r.opened) { std::printf("cannot open %s\n", name.c_str()); continue; }
        std::printf("%llu %llu %d %s\n", static_cast<unsigned long long>(r.frames),
                    static_cast<unsigned long long>(r.duration.units), r.maxBitrate, name.c_str());
        all += r.frames;
    }
    std::printf("frames walked %llu\n", all);
}
EOF
c++ -std=c++20 -O2 -o "$work/framecount" "$work/framecount.cpp" \
  -I "$top/listclock" -I "$top/common/platform" -I "$top/common/textutil" \
  "$build/listclock/libframescan.a" "$build/common/platform/libplatform.a" "$build/common/textutil/libtextutil.a"

# ---- timing ------------------------------------------------------------------------
# The reference: reading the same files whole, as cat to /dev/null does.
listclock_run() { "$listclock" "$list" >"$work/listclock.out"; }
pread_run() { "$work/preadwalk" "$list" >"$work/preadwalk.out"; }
cat_run() { cat "${files[@]}" >/dev/null; }
mediainfo_run() { mediainfo --Inform='General;%Duration%\n' "${files[@]}" >"$work/mediainfo.out"; }
ffprobe_run() { for f in "${files[@]}"; do ffprobe -v error -show_entries format=duration -of csv=p=0 "$f"; done >"$work/ffprobe.out"; }
contenders=(listclock_run pread_run cat_run)
command -v mediainfo >/dev/null && contenders+=(mediainfo_run)
# ffprobe takes a process per file, some 20 s a run.
command -v ffprobe >/dev/null && contenders+=(ffprobe_run)

# Every file is read once before the timing, so that every run of every
# command finds the same files in the page cache.
cat "${files[@]}" >/dev/null
bench_interleave "$rounds" "${contenders[@]}"

# ---- the same frames -----------------------------------------------------------
"$work/framecount" "$list" > "$work/framecount.out"
frames_ref=$(sed -n 's/^frames walked //p' "$work/preadwalk.out")
frames_own=$(sed -n 's/^frames walked //p' "$work/framecount.out")
same=no; cmp -s "$work/preadwalk.out" "$work/framecount.out" && same=yes
reports=$(grep -c '^Exact duration is ' "$work/listclock.out" || true)
overall=$(tail -n 1 "$work/listclock.out" | tr -d '\r')
bytes=$(cat "${files[@]}" | wc -c)

echo "listclock benchmark: $tracks tracks, $((bytes / 1048576)) MiB, warm cache, $rounds rounds in turns (${contenders[*]})"
bench_machine
echo "  $overall; $reports files reported"
echo "  frames walked: listclock's scanner $frames_own, (a) $frames_ref; every file's frames, duration and bitrate identical: $same"
bench_row "listclock" listclock_run cat_run " s"
bench_row "(a) 4-byte preads" pread_run cat_run " s"
bench_row "cat of the same files (reference)" cat_run - " s"
echo "  listclock / (a): min $(bench_ratio listclock_run pread_run min), median $(bench_ratio listclock_run pread_run) (target <= 0.12)"
if command -v mediainfo >/dev/null; then
  bench_row "(b) mediainfo" mediainfo_run cat_run " s"
  echo "  listclock / mediainfo: min $(bench_ratio listclock_run mediainfo_run min), median $(bench_ratio listclock_run mediainfo_run)"
else echo "  (b) mediainfo: not installed (Debian package mediainfo)"; fi
if command -v ffprobe >/dev/null; then
  bench_row "(b) ffprobe" ffprobe_run cat_run " s"
  echo "  listclock / ffprobe: min $(bench_ratio listclock_run ffprobe_run min), median $(bench_ratio listclock_run ffprobe_run)"
else echo "  (b) ffprobe: not installed (Debian package ffmpeg)"; fi
[ "$same" = yes ] && [ "$reports" = "$tracks" ]
