#!/usr/bin/env bash
# A long unattended run: the Release build under Xvfb on the demo camera at 640 x 480 with
# automatic recording on, its memory (RSS), open descriptors, threads and CPU share sampled
# every 10 s into a CSV and drawn as a PNG. Ends non-zero when the program dies, records
# nothing, writes a clip that ffprobe cannot read, or its memory or descriptors grow beyond
# what a few clips in flight explain.
#   bash scripts/soak.sh MINUTES [OUTPUT_DIR]         run, then report
#   bash scripts/soak.sh --http MINUTES [OUTPUT_DIR]  the same on a network camera that drops
#   bash scripts/soak.sh --report OUTPUT_DIR          report again on a finished run's CSV
# --http watches a Motion JPEG stream over HTTP at 640 x 480 (scripts/mjpeg-serve.py on
# 127.0.0.1) that cuts the connection every SOAK_DROP_EVERY seconds (default 180) and refuses
# every connection for SOAK_DOWN seconds after (default 5). It ends non-zero besides when the
# program did not come back after a cut (no connection after it) or records nothing after the
# last one.
# Limits (environment): SOAK_RSS_GROWTH_MB (default 16), SOAK_FD_GROWTH (default 8).
# SOAK_DISPLAY=N runs Xvfb on display :N; by default Xvfb picks a free one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

interval=10
rss_limit_mb=${SOAK_RSS_GROWTH_MB:-16}
fd_limit=${SOAK_FD_GROWTH:-8}

usage() { echo "usage: $0 [--http] MINUTES [OUTPUT_DIR] | --report OUTPUT_DIR" >&2; exit 2; }

ensure_gnuplot() {   # a measurement tool, not a dependency of the program
  command -v gnuplot >/dev/null && return
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends gnuplot-nox \
    >/dev/null || { $sudo apt-get update -q >/dev/null &&
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends gnuplot-nox >/dev/null; }
}

# Median of column $2 of the CSV $1 over the rows with seconds in [$3, $4].
window_median() {
  awk -F, -v c="$2" -v a="$3" -v b="$4" 'NR > 1 && $1 >= a && $1 <= b { print $c }' "$1" |
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else print v[int((NR + 1) / 2)] }'
}
window_max() {
  awk -F, -v c="$2" -v a="$3" -v b="$4" 'NR > 1 && $1 >= a && $1 <= b && $c > m { m = $c }
    END { print m + 0 }' "$1"
}

report() {   # output dir; prints the figures, draws the plot, returns non-zero on growth
  local out=$1 csv=$1/soak.csv
  [ -s "$csv" ] || { echo "soak: no samples in $csv" >&2; return 1; }
  local last clips
  last=$(tail -n 1 "$csv" | cut -d, -f1)
  clips=$(tail -n 1 "$csv" | cut -d, -f6)
  # The first two minutes settle caches, fonts and the first clips; then compare the first
  # and the last tenth of what is left (medians, so one clip in flight does not count).
  local warm=120 span start_end end_start
  [ "$last" -gt $((warm * 2)) ] || warm=$((last / 4))
  span=$(((last - warm) / 10))
  [ "$span" -ge "$interval" ] || span=$interval
  start_end=$((warm + span))
  end_start=$((last - span))
  local rss_a rss_b fd_a fd_b thr_max cpu_mean rss_max
  rss_a=$(window_median "$csv" 2 "$warm" "$start_end")
  rss_b=$(window_median "$csv" 2 "$end_start" "$last")
  fd_a=$(window_max "$csv" 3 "$warm" "$start_end")
  fd_b=$(window_max "$csv" 3 "$end_start" "$last")
  rss_max=$(window_max "$csv" 2 0 "$last")
  thr_max=$(window_max "$csv" 4 0 "$last")
  cpu_mean=$(awk -F, 'NR > 2 { s += $5; n++ } END { printf "%.1f", n ? s / n : 0 }' "$csv")
  local growth_kb=$((rss_b - rss_a)) fd_growth=$((fd_b - fd_a))
  # The network camera's cuts, in seconds of the run, and what came after each.
  local network=0 drops=0 connects=0 unanswered=0 clips_after_last=0 begin_epoch
  if [ -s "$out/server.log" ] && [ -s "$out/begin" ]; then
    network=1
    begin_epoch=$(cat "$out/begin")
    awk -v b="$begin_epoch" '$2 == "drop" { printf "%d\n", $1 - b }' "$out/server.log" >"$out/drops.txt"
    drops=$(wc -l <"$out/drops.txt")
    connects=$(awk '$2 == "connect"' "$out/server.log" | wc -l)
    # A cut with no connection after it before the next cut (or the end, if that is a minute
    # away) was never recovered from.
    unanswered=$(awk -v b="$begin_epoch" -v end="$last" '
      $2 == "drop" { t[++n] = $1 - b } $2 == "connect" { c[++m] = $1 - b }
      END { bad = 0
        for (i = 1; i <= n; i++) { lim = (i < n) ? t[i + 1] : end; ok = 0
          for (j = 1; j <= m; j++) if (c[j] > t[i] && c[j] <= lim) { ok = 1; break }
          if (!ok && (i < n || lim - t[i] > 60)) bad++ }
        print bad }' "$out/server.log")
    if [ "$drops" -gt 0 ]; then
      local last_drop
      last_drop=$(tail -n 1 "$out/drops.txt")
      clips_after_last=$(awk -F, -v t="$last_drop" 'NR > 1 && $1 <= t { a = $6 } NR > 1 { z = $6 }
        END { print z - a }' "$csv")
    fi
  fi
  {
    printf 'run: %d s, %d clips recorded, %d of them checked with ffprobe, %d unreadable\n' "$last" "$clips" \
      "$(cat "$out/clips.checked" 2>/dev/null | wc -l)" "$(cat "$out/clips.unreadable" 2>/dev/null | wc -l)"
    printf 'RSS: %.1f MB after warm-up, %.1f MB at the end (median of %d s windows), %.1f MB at most; growth %.1f MB (limit %d)\n' \
      "$(echo "$rss_a / 1024" | bc -l)" "$(echo "$rss_b / 1024" | bc -l)" "$span" \
      "$(echo "$rss_max / 1024" | bc -l)" "$(echo "$growth_kb / 1024" | bc -l)" "$rss_limit_mb"
    printf 'descriptors: at most %d after warm-up, at most %d at the end; growth %d (limit %d)\n' \
      "$fd_a" "$fd_b" "$fd_growth" "$fd_limit"
    printf 'threads: at most %d; CPU: %s %% of one core on average\n' "$thr_max" "$cpu_mean"
    [ "$network" -eq 0 ] ||
      printf 'network camera: %d cuts, %d connections served, %d cuts never recovered from, %d clips after the last cut\n' \
        "$drops" "$connects" "$unanswered" "$clips_after_last"
  } | tee "$out/summary.txt"

  local title="demo camera 640x480" marks=""
  if [ "$network" -eq 1 ]; then
    title="HTTP Motion JPEG 640x480 cut every few minutes ($drops cuts)"
    # A grey line at every cut.
    marks=$(awk '{ printf "set arrow from first %f, graph 0 to first %f, graph 1 nohead lc rgb \"#bbbbbb\" dt 2\n", $1 / 60, $1 / 60 }' "$out/drops.txt")
  fi
  ensure_gnuplot
  gnuplot <<EOF
set datafile separator ","
set terminal pngcairo size 900,900 font "Sans,10"
set output "$out/soak.png"
set multiplot layout 4,1 title "Suvane soak run: $title, automatic recording ($clips clips)"
set grid
$marks
set xlabel "minutes"
set key bottom right
set yrange [0:*]
set ylabel "RSS (MB)"
plot "$csv" using (\$1/60):(\$2/1024) with lines lw 2 title "resident memory"
set ylabel "descriptors"
plot "$csv" using (\$1/60):3 with steps lw 2 title "open descriptors"
set ylabel "threads"
plot "$csv" using (\$1/60):4 with steps lw 2 title "threads"
set ylabel "CPU (% of a core)"
plot "$csv" using (\$1/60):5 with lines lw 1 title "CPU over each 10 s"
unset multiplot
EOF
  echo "plot: $out/soak.png"

  local failed=0
  if [ "$clips" -lt 1 ]; then echo "soak: FAILED, no clip was recorded" >&2; failed=1; fi
  if [ -s "$out/clips.unreadable" ]; then
    echo "soak: FAILED, $(wc -l <"$out/clips.unreadable") clips cannot be read, see $out/clips.unreadable" >&2
    failed=1
  fi
  if [ "$growth_kb" -gt $((rss_limit_mb * 1024)) ]; then
    echo "soak: FAILED, memory grew by $((growth_kb / 1024)) MB" >&2; failed=1
  fi
  if [ "$fd_growth" -gt "$fd_limit" ]; then
    echo "soak: FAILED, descriptors grew by $fd_growth" >&2; failed=1
  fi
  if [ "$network" -eq 1 ]; then
    if [ "$drops" -lt 1 ]; then echo "soak: FAILED, the network camera never cut the connection" >&2; failed=1; fi
    if [ "$unanswered" -gt 0 ]; then
      echo "soak: FAILED, the program did not come back after $unanswered cuts" >&2; failed=1
    fi
    if [ "$drops" -gt 0 ] && [ "$clips_after_last" -lt 1 ]; then
      echo "soak: FAILED, no clip was recorded after the last cut" >&2; failed=1
    fi
  fi
  return $failed
}

if [ "${1:-}" = "--report" ]; then
  [ $# -eq 2 ] || usage
  report "$2"
  exit
fi
network=0
if [ "${1:-}" = "--http" ]; then network=1; shift; fi
[ $# -ge 1 ] && [[ "$1" =~ ^[0-9]+$ ]] && [ "$1" -ge 1 ] || usage
minutes=$1
out=${2:-$(mktemp -d /tmp/suvane-soak.XXXXXX)}
mkdir -p "$out"
out=$(cd "$out" && pwd)

cd "$root"
bash scripts/setup-debian.sh
ensure_gnuplot
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUVANE_BUILD_TESTS=OFF \
  -DSUVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "${SOAK_JOBS:-$(nproc 2>/dev/null || echo 2)}" --target Suvane >/dev/null

# A copy of the executable with a profile of its own beside it, so that rebuilds do not
# disturb the run: automatic recording on, triggered by one object, 3 s clips.
mkdir -p "$out/app" "$out/clips" "$out/xdg"
chmod 700 "$out/xdg"
cp build/release/shell/Suvane "$out/app/"
cat >"$out/app/Suvane.ini" <<EOF
[Config]
AutoCapt=1
AutoCaptDir=$out/clips
AutoCaptMethod=0
ThresholdObjectNumber=1
CaptureTime=3
[Window]
X=0
Y=0
EOF

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

rm -f "$out/server.log" "$out/begin" "$out/drops.txt"
camera_env=(SUVANE_DEMO_CAMERA=only SUVANE_DEMO_SIZE=640x480)
if [ "$network" -eq 1 ]; then
  # Ten seconds of a moving test picture, served over and over from 127.0.0.1, cut every few minutes.
  mkdir -p "$out/jpg"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x480:rate=15" -t 10 -q:v 4 -pix_fmt yuvj420p \
    "$out/jpg/%04d.jpg"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  python3 scripts/mjpeg-serve.py "$out/jpg" "$port" 15 --drop-every "${SOAK_DROP_EVERY:-180}" \
    --down "${SOAK_DOWN:-5}" --log "$out/server.log" &
  pids+=($!)
  url="http://127.0.0.1:$port/video.mjpg"
  for _ in $(seq 50); do curl -s -m 1 -o /dev/null "$url" || [ $? -eq 28 ] && break; sleep 0.1; done
  printf '[Sources]\nCount=1\nName0=stream\nUri0=%s\n' "$url" >>"$out/app/Suvane.ini"
  sed -i 's/^\[Config\]$/[Config]\nCamera=stream/' "$out/app/Suvane.ini"
  camera_env=(SUVANE_DEMO_CAMERA=off)
fi

# Without SOAK_DISPLAY, Xvfb picks a free display and writes its number to the descriptor given.
if [ -n "${SOAK_DISPLAY:-}" ]; then
  display=":$SOAK_DISPLAY"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$SOAK_DISPLAY" ] && break; sleep 0.1; done
else
  exec 3> "$out/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$out/display" ] && break; sleep 0.1; done
  display=":$(head -n 1 "$out/display")"
fi

DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$out/xdg" \
  env "${camera_env[@]}" "$out/app/Suvane" >"$out/suvane.log" 2>&1 &
app=$!
pids=("$app" "${pids[@]}")
echo "soak: Suvane pid $app on display $display for $minutes min; output in $out"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$app/stat"; }
echo "seconds,rss_kb,fds,threads,cpu_percent,clips" >"$out/soak.csv"
: >"$out/clips.seen"
: >"$out/clips.checked"
rm -f "$out/clips.unreadable"
begin=$(date +%s)
[ "$network" -eq 0 ] || echo "$begin" >"$out/begin"
prev_cpu=$(cpu_ticks)
prev_time=$begin
end=$((begin + minutes * 60))
status=0
while :; do
  sleep $((interval - ($(date +%s) - begin) % interval))
  if ! kill -0 "$app" 2>/dev/null; then
    echo "soak: FAILED, Suvane ended after $(($(date +%s) - begin)) s" >&2
    status=1
    break
  fi
  now=$(date +%s)
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$app/status")
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$app/status")
  fds=$(find "/proc/$app/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  cpu=$(cpu_ticks)
  cpu_pct=$(echo "100 * ($cpu - $prev_cpu) / $ticks / ($now - $prev_time)" | bc -l)
  prev_cpu=$cpu
  prev_time=$now
  # Every clip name is counted once; clips older than a minute are removed, so that the
  # disk does not fill over a long run (a clip being written is younger than that).
  find "$out/clips" -maxdepth 1 -name '*.avi' -printf '%f\n' >>"$out/clips.seen"
  sort -u -o "$out/clips.seen" "$out/clips.seen"
  # Each clip, once finished (untouched for 20 s), must open with a length.
  while IFS= read -r clip; do
    grep -qxF "$clip" "$out/clips.checked" 2>/dev/null && continue
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out/clips/$clip" 2>/dev/null || true)
    [[ "$duration" =~ ^[0-9.]+$ ]] && [ "$(echo "$duration > 0" | bc -l)" -eq 1 ] || echo "$clip" >>"$out/clips.unreadable"
    echo "$clip" >>"$out/clips.checked"
  done < <(find "$out/clips" -maxdepth 1 -name '*.avi' -not -newermt '-20 seconds' -printf '%f\n')
  find "$out/clips" -maxdepth 1 -name '*.avi' -mmin +1 -delete
  clips=$(wc -l <"$out/clips.seen")
  printf '%d,%d,%d,%d,%.2f,%d\n' $((now - begin)) "$rss" "$fds" "$threads" "$cpu_pct" "$clips" \
    >>"$out/soak.csv"
  [ "$now" -lt "$end" ] || break
done

kill -INT "$app" 2>/dev/null || true
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
report "$out" || status=1
exit $status
