#!/usr/bin/env bash
# Bit rate, CPU and SSIM of the recordings' codecs on the same footage: the demo scene recorded
# uncompressed (by the recorder itself, tests' clip_writer_probe), then encoded by the very
# element chains the recorder uses (jpegenc at its default quality 85 and at 95 into AVI; x264enc at the three quality
# settings into Matroska). CPU is user + system time of the encoding pipeline minus that of the
# same pipeline without the encoder and muxer; SSIM against the source by ffmpeg's ssim filter.
#   bash scripts/measure-codecs.sh [SECONDS] [SIZE...]      (default 8 s, 640x480 1280x720)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-8}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(640x480 1280x720)
build=$root/build/plain
probe=$build/tests/platform/recorder/clip_writer_probe
[ -x "$probe" ] || { echo "build first: $probe is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpu() {   # user + system seconds of a command
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" > /dev/null 2>&1
  awk '{ print $1 + $2 }' "$work/time"
}

echo "| size | codec | bit rate (Mbit/s) | CPU (% of one core at 15 fps) | SSIM |"
echo "|---|---|---:|---:|---:|"
for size in "${sizes[@]}"; do
  w=${size%x*}; h=${size#*x}
  src=$work/source-$size.avi
  "$probe" "$src" raw "$w" "$h" "$seconds" > /dev/null
  decode="filesrc location=$src ! avidemux ! videoconvert"
  base=$(cpu gst-launch-1.0 -q $decode ! video/x-raw,format=I420 ! fakesink)
  run() {   # name, encoder and muxer, output file
    local name=$1 chain=$2 out=$3
    local used
    used=$(cpu gst-launch-1.0 -q $decode ! video/x-raw,format=I420 ! $chain ! filesink location="$out")
    local bytes
    bytes=$(stat -c %s "$out")
    local ssim
    ssim=$(ffmpeg -nostdin -v info -i "$out" -i "$src" -lavfi "[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]ssim" -f null - 2>&1 |
           sed -n 's/.*SSIM .* All:\([0-9.]*\).*/\1/p' | tail -1)
    awk -v s="$size" -v n="$name" -v b="$bytes" -v t="$seconds" -v u="$used" -v z="$base" -v q="$ssim" \
      'BEGIN { c = (u - z) / t * 100; if (c < 0) c = 0; printf "| %s | %s | %.2f | %.1f | %s |\n", s, n, b * 8 / t / 1e6, c, q }'
  }
  for q in 85 95; do
    run "Motion JPEG (quality $q)" "jpegenc quality=$q ! avimux" "$work/mjpeg-$q.avi"
  done
  for q in "High 20" "Standard 23" "Small 28"; do
    set -- $q
    run "H.264 $1 (q $2)" "x264enc pass=qual quantizer=$2 speed-preset=veryfast bframes=0 rc-lookahead=8 sync-lookahead=0 key-int-max=31 ! h264parse ! matroskamux" "$work/h264-$1.mkv"
  done
  rm -f "$src"
done
