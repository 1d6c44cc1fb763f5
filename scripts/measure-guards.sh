#!/usr/bin/env bash
# The false-alarm guards on real footage: OpenCV's street scene (vtest.avi from Debian's
# opencv-doc, people walking past a fixed camera), once as it is and once with two light changes
# made by ffmpeg's eq filter (the picture brighter from 20 s to 40 s). suvane-replay counts the
# alarms and the automatic recordings with and without the guards and prints a Markdown table.
#   bash scripts/measure-guards.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
replay=$build/replay/suvane-replay
. "$root/scripts/lib/street-footage.sh" "$replay"

# Both copies go through the same encoder, so they differ only by the light change.
ffmpeg -loglevel error -i "$footage" -c:v mjpeg -q:v 3 "$work/plain.avi"
ffmpeg -loglevel error -i "$footage" -vf "eq=brightness=0.25:enable='between(t,20,40)'" -c:v mjpeg -q:v 3 \
  "$work/light.avi"

common="Beep=1
AutoCapt=1
AutoCaptMethod=1
ThresholdRate=10
CaptureTime=3"
profile() {   # name, extra keys
  printf '[Config]\n%s\n%s\n' "$common" "$2" >"$work/$1.ini"
}
# The same with the recording on the object count (ObjectNumber 1): the walkers are objects.
count_profile() {   # name, extra keys
  printf '[Config]\nBeep=1\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=3\n%s\n' "$2" \
    >"$work/$1.ini"
}
count_profile count_none ""
count_profile count_all "LightChangeRate=50
MinMovingPasses=3
MinObjectCells=4"
profile none ""
profile light "LightChangeRate=50"
profile passes "MinMovingPasses=3"
profile cells "MinObjectCells=4"
profile all "LightChangeRate=50
MinMovingPasses=3
MinObjectCells=4"

summary() {   # profile, video -> "alarms recordings lightChangePasses"
  "$replay" --profile "$work/$1.ini" "$work/$2.avi" >"$work/out.jsonl"
  local line alarms recordings light
  line=$(tail -n 1 "$work/out.jsonl")
  alarms=$(sed -E 's/.*"alarms":([0-9]+).*/\1/' <<<"$line")
  recordings=$(sed -E 's/.*"recordings":([0-9]+).*/\1/' <<<"$line")
  light=$(grep -c '"lightChange":true' "$work/out.jsonl" || true)
  echo "$alarms $recordings $light"
}

echo "| guards | alarms, light change | recordings, light change | alarms, no light change | recordings, no light change | passes marked Light Change |"
echo "|---|---:|---:|---:|---:|---:|"
for p in none light passes cells all; do
  read -r la lr ll <<<"$(summary "$p" light)"
  read -r pa pr _ <<<"$(summary "$p" plain)"
  case $p in
    none) name="none (defaults)";; light) name="LightChangeRate=50";; passes) name="MinMovingPasses=3";;
    cells) name="MinObjectCells=4";; all) name="all three";;
  esac
  echo "| $name | $la | $lr | $pa | $pr | $ll |"
done

echo
echo "Recording on the object count (ObjectNumber 1) instead of the rate:"
echo
echo "| guards | recordings, light change | recordings, no light change |"
echo "|---|---:|---:|"
for p in count_none count_all; do
  read -r _ lr _ <<<"$(summary "$p" light)"
  read -r _ pr _ <<<"$(summary "$p" plain)"
  [ "$p" = count_none ] && name="none (defaults)" || name="all three"
  echo "| $name | $lr | $pr |"
done
