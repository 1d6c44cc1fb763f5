#!/usr/bin/env bash
# The tamper watch on real footage: OpenCV's street scene (vtest.avi from Debian's opencv-doc)
# edited by ffmpeg from 20 s to 30 s: painted over (95 % of the picture black for 5 s, then
# grey), turned (a crop window two thirds wide moved by a third of the picture), blurred (gblur
# sigma 8), and as it is with a light change (brighter from 20 s to 40 s). suvane-replay with
# TamperAlarm=1 prints each tamper's start and end; a Markdown table follows.
#   bash scripts/measure-tamper.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
replay=$build/replay/suvane-replay
. "$root/scripts/lib/street-footage.sh" "$replay"

edit() {   # name, filter
  ffmpeg -loglevel error -i "$footage" -vf "$2" -c:v mjpeg -q:v 3 "$work/$1.avi"
}
edit covered "drawbox=x=0:y=0:w=iw*0.975:h=ih*0.975:color=black:t=fill:enable='between(t,20,25)',drawbox=x=0:y=0:w=iw*0.975:h=ih*0.975:color=gray:t=fill:enable='between(t,25,30)'"
edit turned "crop=w=iw*2/3:h=ih:x='if(between(t,20,30),iw/3,0)':y=0"
edit blurred "gblur=sigma=8:enable='between(t,20,30)'"
edit light "eq=brightness=0.25:enable='between(t,20,40)'"
printf '[Config]\nTamperAlarm=1\nTamperTime=5\n' >"$work/p.ini"

echo "| footage | edit | tampers told (kind: start – end, s) | starts | ends |"
echo "|---|---|---|---:|---:|"
for name in covered turned blurred light; do
  "$replay" --profile "$work/p.ini" "$work/$name.avi" >"$work/out.jsonl"
  told=$( { grep -o '"tamper":{[^}]*}' "$work/out.jsonl" || true; } |
    sed -E 's/"tamper":\{"kind":"([a-z-]+)","(start|end)":([0-9]+)\}/\1 \2 \3/' |
    awk '$2 == "start" { kind = $1; start = $3 / 1000 } $2 == "end" { printf "%s%s: %.1f – %.1f", sep, $1, start, $3 / 1000; sep = "; "; start = "" }
         END { if (start != "") printf "%s%s: %.1f – (still at the end)", sep, kind, start }')
  line=$(tail -n 1 "$work/out.jsonl")
  starts=$(sed -E 's/.*"tamperStarts":([0-9]+).*/\1/' <<<"$line")
  ends=$(sed -E 's/.*"tamperEnds":([0-9]+).*/\1/' <<<"$line")
  case $name in
    light) what="brighter 20 – 40 s" ;;
    *) what="20 – 30 s" ;;
  esac
  echo "| $name | $what | ${told:-none} | $starts | $ends |"
done
