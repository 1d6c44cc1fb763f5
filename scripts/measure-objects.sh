#!/usr/bin/env bash
# Confirmation by an object detector on real footage. suvane-replay runs each footage with
# ObjectFilter 0, 1 and 2 at the same trigger settings (a recording of 3 s when one object
# moves) and counts the events, the confirmed events and the recordings left; then the CPU the
# detector costs per second of event at 640 x 480 and 1920 x 1080, the filter off and on side
# by side in one run. Footage: OpenCV's street scene (vtest.avi, people walking) and foliage in
# the wind (tree.avi) from Debian's opencv-doc, and three person-free pieces made here: the demo
# camera's moving shapes, light changes over a still picture, and a moving shadow over it.
#   bash scripts/measure-objects.sh [BUILD_DIR] [MODEL]   (default build/release; MODEL: ObjectModel)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
model=${2:-}
replay=$build/replay/suvane-replay
demo=$build/confirm/demo_footage
. "$root/scripts/lib/street-footage.sh" "$replay" "$demo"
data=$opencv_data
command -v python3 >/dev/null || $sudo apt-get install -y --no-install-recommends python3 >/dev/null

export XDG_RUNTIME_DIR=$work/run; mkdir -m 700 "$XDG_RUNTIME_DIR"
mjpeg=(-c:v mjpeg -q:v 3 -an)
"$demo" 640 480 900 | ffmpeg -loglevel error -f rawvideo -pix_fmt rgb24 -s 640x480 -r 15 -i - "${mjpeg[@]}" "$work/shapes.avi"
"$demo" 640 480 1 | ffmpeg -loglevel error -f rawvideo -pix_fmt rgb24 -s 640x480 -i - "$work/still.png"
ffmpeg -loglevel error -loop 1 -framerate 15 -t 60 -i "$work/still.png" \
  -vf "eq=brightness='0.2*gte(mod(t,10),5)':eval=frame" "${mjpeg[@]}" "$work/light.avi"
ffmpeg -loglevel error -loop 1 -framerate 15 -t 60 -i "$work/still.png" \
  -f lavfi -i "color=black@0.45:s=120x260,format=rgba" -filter_complex "[0][1]overlay=x='mod(t*60,760)-120':y=120:shortest=1" "${mjpeg[@]}" "$work/shadow.avi"
ffmpeg -loglevel error -i "$data/vtest.avi" -vf scale=640:480 "${mjpeg[@]}" "$work/vtest-640.avi"
ffmpeg -loglevel error -i "$data/vtest.avi" -vf scale=1920:1080 "${mjpeg[@]}" "$work/vtest-1920.avi"

run() {   # name footage filter
  local dir=$work/$1-$3
  mkdir -p "$dir/clips"
  printf '[Config]\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=3\nObjectFilter=%s\nObjectModel=%s\n' \
    "$3" "$model" >"$dir/p.ini"
  # user + system CPU seconds of the whole replay
  /usr/bin/time -f '%U %S' -o "$dir/time" "$replay" --profile "$dir/p.ini" --clips "$dir/clips" "$2" \
    >"$dir/out.jsonl" 2>"$dir/err" || { cat "$dir/err" >&2; exit 1; }
}

echo "| footage | ObjectFilter | events | confirmed | recordings |"
echo "|---|---:|---:|---:|---:|"
for f in vtest:$data/vtest.avi tree:$data/tree.avi shapes:$work/shapes.avi light:$work/light.avi shadow:$work/shadow.avi; do
  name=${f%%:*}; file=${f#*:}
  for filter in 0 1 2; do
    run "$name" "$file" "$filter"
    python3 - "$work/$name-$filter" "$name" "$filter" <<'PY'
import json, os, sys
d, name, filt = sys.argv[1:]
log = os.path.join(d, "clips", "events.jsonl")
lines = [json.loads(l) for l in open(log)] if os.path.exists(log) else []
clips = [n for n in os.listdir(os.path.join(d, "clips")) if n.endswith(".avi")]
conf = sum(1 for e in lines if e.get("confirmed") is True)
print(f"| {name} | {filt} | {len(lines)} | {conf if filt != '0' else '-'} | {len(clips)} |")
PY
  done
done

echo
echo "| footage | events | seconds of event | CPU filter off | CPU filter on | detector per second of event |"
echo "|---|---:|---:|---:|---:|---:|"
for f in 640x480:$work/vtest-640.avi 1920x1080:$work/vtest-1920.avi; do
  name=${f%%:*}; file=${f#*:}
  run "$name" "$file" 0 & run "$name" "$file" 1 & wait
  python3 - "$work/$name-0" "$work/$name-1" "$name" <<'PY'
import json, sys
from datetime import datetime
off, on, name = sys.argv[1:]
cpu = lambda d: sum(float(x) for x in open(d + "/time").read().split()[-2:])
events = [json.loads(l) for l in open(on + "/clips/events.jsonl")]
secs = sum((datetime.fromisoformat(e["end"]) - datetime.fromisoformat(e["start"])).total_seconds() for e in events)
a, b = cpu(off), cpu(on)
print(f"| vtest {name} | {len(events)} | {secs:.1f} | {a:.2f} s | {b:.2f} s | {100 * (b - a) / secs:.2f} % of a core |")
PY
done
