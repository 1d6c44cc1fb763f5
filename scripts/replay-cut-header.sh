#!/usr/bin/env bash
# suvane-replay on an AVI cut inside its header, many times over, several side by side: every
# run must end with exit 2 (no decodable picture) and one error line, none may wait for ever.
#   bash scripts/replay-cut-header.sh [BUILD_DIR] [RUNS] [BYTES...]
# BUILD_DIR holds replay/suvane-replay (default build/plain); RUNS per cut (default 1000);
# BYTES the lengths the clip is cut to (default 976, as `head -c 976 clip.avi`, and 400 and
# 600). REPLAY_JOBS runs side by side (default 4); each run is ended after 60 s (exit 124).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/plain}
runs=${2:-1000}
shift $(($# > 2 ? 2 : $#))
cuts=("$@")
[ ${#cuts[@]} -gt 0 ] || cuts=(976 400 600)
exe=$build/replay/suvane-replay
[ -x "$exe" ] || { echo "no $exe: build it first" >&2; exit 2; }
work=$(mktemp -d /tmp/suvane-cut-header.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A clip as the recorder writes them: Motion JPEG in AVI.
gst-launch-1.0 -q videotestsrc pattern=ball num-buffers=30 ! video/x-raw,width=160,height=120,framerate=15/1 \
  ! jpegenc ! avimux ! filesink location="$work/clip.avi"
failed=0
for bytes in "${cuts[@]}"; do
  head -c "$bytes" "$work/clip.avi" >"$work/cut$bytes.avi"
  start=$(date +%s.%N)
  seq "$runs" | xargs -P "${REPLAY_JOBS:-4}" -I{} sh -c '
    timeout 60 "$1" "$2" >/dev/null 2>"$3/err.$4"; code=$?
    lines=$(wc -l <"$3/err.$4"); rm -f "$3/err.$4"; echo "$code/$lines"' sh "$exe" "$work/cut$bytes.avi" "$work" {} \
    | sort | uniq -c >"$work/codes"
  printf 'cut after %s bytes: %s runs in %.1f s; exit/lines:' "$bytes" "$runs" "$(echo "$(date +%s.%N) - $start" | bc -l)"
  awk '{ printf " %s x %s", $2, $1 }' "$work/codes"
  echo
  if awk '$2 != "2/1" { bad = 1 } END { exit !bad }' "$work/codes"; then failed=1; fi
done
[ "$failed" -eq 0 ] || { echo "replay-cut-header: FAILED, some runs did not end with exit 2 and one line" >&2; exit 1; }
