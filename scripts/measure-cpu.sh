#!/usr/bin/env bash
# Measures the CPU share of the running program, shown under Xvfb, beside Debian's `motion`,
# both in one run, each pinned to a processor of its own. The share is user + system time over
# the measured span (after a warm-up), as a percentage of one core. Rows:
#   - the demo camera at each size with the default settings, beside motion detecting on raw
#     frames of the same size and rate;
#   - the demo camera at 640x480 recording its automatic clips (AutoCapt=1, the default clip
#     length), beside the same motion, with the clips written;
#   - a network camera's Motion JPEG stream over HTTP at 640x480 and 15 pictures a second
#     (scripts/mjpeg-serve.py, on a processor of its own), watched by both, and beside them, in
#     the same run, GStreamer's fetching and decoding of that stream alone (gst-launch-1.0
#     souphttpsrc ! multipartdemux ! jpegdec ! fakesink): the part of the program's work that
#     comes before any of its own;
#   - Motion JPEG over HTTP at 1920x1080 and H.264 over RTSP at 640x480 and 1920x1080;
#   - a network camera at 640x480 and 1920x1080 that stalls (its server stops sending) and one
#     that is lost (its server is gone): the cost of waiting for it, the frozen picture shown.
# Under each row, the resident memory of both (now and at the peak). Every row gives the
# wake-ups a second (context switches of all threads) beside the shares.
#   bash scripts/measure-cpu.sh [seconds] [WxH ...]          (default: 30 640x480 1920x1080)
# SUVANE_CPU=N, MOTION_CPU=N, SERVER_CPU=N and INPUT_CPU=N choose the processors (default: the
# last four),
# JOBS=N the build's parallel jobs, IDLE_ONLY=1 the rows of the stalled and lost camera alone,
# LIVE_ONLY=1 ends after the rows of live pictures (demo, HTTP, RTSP H.264): no idle or recording rows,
# HTTP_ONLY=1 the rows of a live HTTP Motion JPEG camera at each size alone,
# SUVANE_BIN=path another build of the program (to compare two).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-30}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(640x480 1920x1080)
warmup=5
rate=15
cpus=$(nproc 2>/dev/null || echo 2)
jobs=${JOBS:-$cpus}
suvane_cpu=${SUVANE_CPU:-$((cpus - 1))}
motion_cpu=${MOTION_CPU:-$((cpus > 1 ? cpus - 2 : 0))}
server_cpu=${SERVER_CPU:-$((cpus > 2 ? cpus - 3 : 0))}
input_cpu=${INPUT_CPU:-$((cpus > 3 ? cpus - 4 : 0))}

bash scripts/setup-debian.sh
# The measurement's own tools; not dependencies of the program.
need=()
command -v motion >/dev/null || need+=(motion)
command -v ffmpeg >/dev/null || need+=(ffmpeg)
command -v Xvfb >/dev/null || need+=(xvfb)
command -v python3 >/dev/null || need+=(python3)
command -v curl >/dev/null || need+=(curl)
if [ ${#need[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get install -y --no-install-recommends "${need[@]}"
fi

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs" --target Suvane >/dev/null

work=$(mktemp -d /tmp/suvane-cpu.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$work/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# An X server of our own on a free display number.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n 1 "$work/display")"

ticks_per_s=$(getconf CLK_TCK)
# utime + stime of every thread of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Wake-ups: the voluntary and involuntary context switches of every thread of a process so far,
# one "thread count" line each; ctx_delta of two such snapshots sums each thread's growth (a
# thread born in between counts from 0; one that ended in between takes its own with it).
ctx_switches() {
  local t
  for t in "/proc/$1"/task/*; do
    awk -v t="${t##*/}" '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print t, n + 0 }' "$t/status" 2>/dev/null
  done
}
ctx_delta() {
  awk 'NR == FNR { before[$1] = $2; next } { d += $2 - ($1 in before ? before[$1] : 0) } END { print d + 0 }' \
    <(printf '%s\n' "$1") <(printf '%s\n' "$2")
}

# A free port of 127.0.0.1.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Pictures $1/%04d.jpg of the testsrc2 scene at size $2 for $3 seconds, for scripts/mjpeg-serve.py.
jpeg_frames() {
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=${rate}" -t "$3" -q:v 4 -pix_fmt yuvj420p "$1/%04d.jpg"
}

# Serves the pictures of folder $1 as Motion JPEG over HTTP on port $2 of 127.0.0.1
# (scripts/mjpeg-serve.py on the server's processor), then waits until it answers; srv is the
# server's process.
serve_mjpeg() {
  taskset -c "$server_cpu" python3 scripts/mjpeg-serve.py "$1" "$2" "$rate" &
  srv=$!
  pids+=("$srv")
  for _ in $(seq 50); do curl -s -m 1 -o /dev/null "http://127.0.0.1:$2/video.mjpg" || [ $? -eq 28 ] && break; sleep 0.1; done
}

# $1/Suvane.ini: the program watching the one network camera at URL $2.
stream_profile() {
  printf '[Config]\nCamera=stream\n[Sources]\nCount=1\nName0=stream\nUri0=%s\n' "$2" > "$1/Suvane.ini"
}

# $1/motion.conf: motion on netcam URL $2 at $3 x $4, writing no pictures or films.
motion_conf() {
  mkdir -p "$1/motion"
  cat > "$1/motion.conf" <<EOF
daemon off
setup_mode off
log_level 4
target_dir $1/motion
netcam_url $2
width $3
height $4
framerate $rate
picture_output off
movie_output off
stream_port 0
webcontrol_port 0
EOF
}

# A raw (uncompressed YUV 4:2:0) Matroska file $1 of size $2 for motion, read from the start
# again at its end.
raw_clip() {
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=${rate}" -t 10 -c:v rawvideo -pix_fmt yuv420p "$1"
}

# Resident memory of processes $1 (Suvane) and $2 (motion) now and at their peak, in MB, as one
# line under a row.
status_mb() { awk -v k="$2:" '$1 == k { printf "%.0f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null; }
rss_row() {
  printf '  resident memory: Suvane %s MB (peak %s MB), motion %s MB (peak %s MB)\n' \
    "$(status_mb "$1" VmRSS)" "$(status_mb "$1" VmHWM)" "$(status_mb "$2" VmRSS)" "$(status_mb "$2" VmHWM)"
}

# Runs a copy of the program in folder $2 (its Suvane.ini, if there is one, beside it) with
# the environment given after it, and motion on $2/motion.conf, side by side; prints a row.
# With the array `alone` set, that command runs beside them too, and its share is printed.
# With the array `settle` set, that command runs after the warm-up, and the span is measured
# `settle_s` seconds after it. Both print their wake-ups a second beside their shares.
# SUVANE_BIN=path measures that build of the program instead of this tree's.
alone=()
settle=()
settle_s=0
measure_pair() {
  local label=$1 dir=$2
  shift 2
  cp "${SUVANE_BIN:-build/release/shell/Suvane}" "$dir/Suvane"
  env DISPLAY="$display" QT_QPA_PLATFORM=xcb "$@" taskset -c "$suvane_cpu" "$dir/Suvane" >/dev/null 2>&1 &
  local suvane=$!
  taskset -c "$motion_cpu" motion -n -c "$dir/motion.conf" >/dev/null 2>&1 &
  local motion=$!
  pids+=("$suvane" "$motion")
  local other=""
  if [ ${#alone[@]} -gt 0 ]; then
    taskset -c "$input_cpu" "${alone[@]}" >/dev/null 2>&1 &
    other=$!
    pids+=("$other")
  fi
  sleep "$warmup"
  if [ ${#settle[@]} -gt 0 ]; then
    "${settle[@]}"
    sleep "$settle_s"
  fi
  local s0 m0 t0 s1 m1 t1 o0=0 o1=0 sw0 mw0 sw1 mw1
  s0=$(cpu_ticks "$suvane") m0=$(cpu_ticks "$motion") t0=$(date +%s.%N)
  sw0=$(ctx_switches "$suvane") mw0=$(ctx_switches "$motion")
  [ -z "$other" ] || o0=$(cpu_ticks "$other")
  sleep "$seconds"
  s1=$(cpu_ticks "$suvane") m1=$(cpu_ticks "$motion") t1=$(date +%s.%N)
  sw1=$(ctx_switches "$suvane") mw1=$(ctx_switches "$motion")
  [ -z "$other" ] || o1=$(cpu_ticks "$other")
  local memory
  memory=$(rss_row "$suvane" "$motion")
  kill -INT "$suvane" "$motion" $other 2>/dev/null || true
  wait "$suvane" "$motion" $other 2>/dev/null || true
  awk -v s="$label" -v sd=$((s1 - s0)) -v md=$((m1 - m0)) -v od=$((o1 - o0)) -v hz="$ticks_per_s" -v t0="$t0" \
      -v t1="$t1" -v sc="$suvane_cpu" -v mc="$motion_cpu" -v oc="$input_cpu" -v other="$other" \
      -v sw="$(ctx_delta "$sw0" "$sw1")" -v mw="$(ctx_delta "$mw0" "$mw1")" 'BEGIN {
    span = t1 - t0; su = 100 * sd / hz / span; mo = 100 * md / hz / span
    printf "%-26s over %5.1f s: Suvane %5.2f%% of a core (cpu %d), motion %5.2f%% (cpu %d)", s, span, su, sc, mo, mc
    if (mo > 0) printf ", ratio %.2f", su / mo
    printf "; wake-ups/s Suvane %.0f, motion %.0f\n", sw / span, mw / span
    if (other != "")
      printf "  GStreamer input alone: %5.2f%% (cpu %d)\n", 100 * od / hz / span, oc
  }'
  echo "$memory"
}

# A network camera that stalls (its server stops sending, the connection stays open) and one
# that is lost (its server is gone), at each size: a Motion JPEG stream both watch until the
# server is stopped or killed; measured once both have noticed (the program's time-out is 10 s).
idle_rows() {
  local size kind srv
  for size in 640x480 1920x1080; do
    for kind in stalled lost; do
      local dir="$work/idle-$size-$kind"
      mkdir -p "$dir/jpg"
      jpeg_frames "$dir/jpg" "$size" 4
      local p
      p=$(free_port)
      serve_mjpeg "$dir/jpg" "$p"
      local u="http://127.0.0.1:$p/video.mjpg"
      motion_conf "$dir" "$u" "${size%x*}" "${size#*x}"
      stream_profile "$dir" "$u"
      if [ "$kind" = stalled ]; then settle=(kill -STOP "$srv"); else settle=(kill "$srv"); fi
      settle_s=15
      alone=()
      measure_pair "HTTP $size, camera $kind" "$dir" SUVANE_DEMO_CAMERA=off
      settle=()
      settle_s=0
      kill -CONT "$srv" 2>/dev/null || true
      kill "$srv" 2>/dev/null || true
      wait "$srv" 2>/dev/null || true
    done
  done
}

# The live picture of network cameras beside the demo camera's rows: Motion JPEG over HTTP at
# 1920x1080, and H.264 over RTSP at 640x480 and 1920x1080 (scripts/rtsp-serve.c, one shared
# x264enc on the server's processors), watched by both.
display_rows() {
  local dir="$work/display-http"
  mkdir -p "$dir/jpg"
  jpeg_frames "$dir/jpg" 1920x1080 4
  local p srv
  p=$(free_port)
  serve_mjpeg "$dir/jpg" "$p"
  local u="http://127.0.0.1:$p/video.mjpg"
  motion_conf "$dir" "$u" 1920 1080
  stream_profile "$dir" "$u"
  alone=()
  measure_pair "HTTP Motion JPEG 1920x1080" "$dir" SUVANE_DEMO_CAMERA=off
  kill "$srv" 2>/dev/null || true
  wait "$srv" 2>/dev/null || true

  local size
  for size in 640x480 1920x1080; do
    dir="$work/display-rtsp-$size"
    mkdir -p "$dir"
    cc scripts/rtsp-serve.c $(pkg-config --cflags --libs gstreamer-rtsp-server-1.0) -o "$dir/rtsp-serve"
    p=$(free_port)
    taskset -c "$server_cpu,$input_cpu" "$dir/rtsp-serve" "$p" "( videotestsrc is-live=true pattern=ball \
      ! video/x-raw,width=${size%x*},height=${size#*x},framerate=${rate}/1 ! x264enc speed-preset=ultrafast \
      tune=zerolatency key-int-max=30 ! rtph264pay name=pay0 pt=96 config-interval=1 )" &
    srv=$!
    pids+=("$srv")
    sleep 1
    motion_conf "$dir" "rtsp://127.0.0.1:$p/stream" "${size%x*}" "${size#*x}"
    stream_profile "$dir" "rtsp://127.0.0.1:$p/stream"
    measure_pair "RTSP H.264 $size" "$dir" SUVANE_DEMO_CAMERA=off
    kill "$srv" 2>/dev/null || true
    wait "$srv" 2>/dev/null || true
  done
}

# A network camera's Motion JPEG over HTTP watched live at each size (640x480 and 1920x1080 unless
# sizes are given), beside motion and GStreamer's fetching and decoding alone; HTTP_ONLY=1 runs
# these rows alone (with SUVANE_BIN, to compare two builds on the same streams).
http_rows() {
  local size
  for size in "${sizes[@]}"; do
    local dir="$work/http-$size"
    mkdir -p "$dir/jpg"
    jpeg_frames "$dir/jpg" "$size" 10
    local p srv
    p=$(free_port)
    serve_mjpeg "$dir/jpg" "$p"
    local u="http://127.0.0.1:$p/video.mjpg"
    motion_conf "$dir" "$u" "${size%x*}" "${size#*x}"
    stream_profile "$dir" "$u"
    alone=(gst-launch-1.0 -q souphttpsrc "location=$u" ! multipartdemux single-stream=true ! jpegdec ! fakesink)
    measure_pair "HTTP Motion JPEG $size" "$dir" SUVANE_DEMO_CAMERA=off
    alone=()
    kill "$srv" 2>/dev/null || true
    wait "$srv" 2>/dev/null || true
  done
}

if [ "${HTTP_ONLY:-0}" = 1 ]; then
  http_rows
  exit 0
fi

# IDLE_ONLY=1: the rows of a stalled and a lost camera alone (LIVE_ONLY=1: see the end).
if [ "${IDLE_ONLY:-0}" = 1 ]; then
  idle_rows
  exit 0
fi

for size in "${sizes[@]}"; do
  mkdir -p "$work/$size"
  raw_clip "$work/$size/raw.mkv" "$size"
  motion_conf "$work/$size" "file://$work/$size/raw.mkv" "${size%x*}" "${size#*x}"
  # No profile: every setting is the default.
  measure_pair "demo $size" "$work/$size" SUVANE_DEMO_CAMERA=only SUVANE_DEMO_SIZE="$size"
done

# Automatic clips at 640x480: one of the default length whenever an object moves, which on the
# demo scene is nearly all the time.
clips="$work/clips"
mkdir -p "$clips/out"
raw_clip "$clips/raw.mkv" 640x480
motion_conf "$clips" "file://$clips/raw.mkv" 640 480
printf '[Config]\nAutoCapt=1\nAutoCaptDir=%s\n' "$clips/out" > "$clips/Suvane.ini"
measure_pair "demo 640x480, auto clips" "$clips" SUVANE_DEMO_CAMERA=only SUVANE_DEMO_SIZE=640x480
echo "  clips written: $(find "$clips/out" -type f | wc -l), $(du -sh "$clips/out" | cut -f1)"

# A network camera's Motion JPEG over HTTP at 640x480: one server feeds both.
stream="$work/stream"
mkdir -p "$stream/jpg"
jpeg_frames "$stream/jpg" 640x480 10
port=$(free_port)
serve_mjpeg "$stream/jpg" "$port"
url="http://127.0.0.1:$port/video.mjpg"
motion_conf "$stream" "$url" 640 480
stream_profile "$stream" "$url"
alone=(gst-launch-1.0 -q souphttpsrc "location=$url" ! multipartdemux single-stream=true ! jpegdec ! fakesink)
measure_pair "HTTP Motion JPEG 640x480" "$stream" SUVANE_DEMO_CAMERA=off

# ---- Recordings and H.265 at 1920x1080 -------------------------------------------------------
# A network camera's Motion JPEG over HTTP at 1920x1080 recording automatic clips, with the ten
# seconds before each trigger (PreCaptureTime=10, beside motion with pre_capture 150 and its
# films on) and without them (beside motion with its films on); and an RTSP camera sending H.265
# at 1920x1080 (8-bit 4:2:0, as cameras send it; scripts/rtsp-serve.c, one shared x265enc on the
# server's processors), watched.
# The testsrc2 scene moves all the time, so both record nearly all the time.
# $1/motion.conf as motion_conf, with films written and $2 pictures before each event.
motion_recording_conf() {
  motion_conf "$1" "$3" "$4" "$5"
  sed -i 's/^movie_output off$/movie_output on/' "$1/motion.conf"
  printf 'pre_capture %s\nevent_gap 1\n' "$2" >> "$1/motion.conf"
}

recording_rows() {
  local alone=()
  local hd="$work/hd"
  mkdir -p "$hd/jpg"
  jpeg_frames "$hd/jpg" 1920x1080 10
  local hd_port
  hd_port=$(free_port)
  serve_mjpeg "$hd/jpg" "$hd_port"
  local hd_url="http://127.0.0.1:$hd_port/video.mjpg"
  local pre
  for pre in 10 0; do
    local dir="$hd/pre$pre"
    mkdir -p "$dir/out"
    motion_recording_conf "$dir" $((pre * rate)) "$hd_url" 1920 1080
    printf '[Config]\nCamera=stream\nAutoCapt=1\nAutoCaptDir=%s\nPreCaptureTime=%s\n[Sources]\nCount=1\nName0=stream\nUri0=%s\n' \
      "$dir/out" "$pre" "$hd_url" > "$dir/Suvane.ini"
    measure_pair "HTTP 1920x1080, clips, pre $pre s" "$dir" SUVANE_DEMO_CAMERA=off
    echo "  clips written: Suvane $(find "$dir/out" -type f | wc -l) ($(du -sh "$dir/out" | cut -f1))," \
      "motion $(find "$dir/motion" -type f | wc -l) ($(du -sh "$dir/motion" | cut -f1))"
  done

  local h265="$work/h265"
  mkdir -p "$h265"
  cc scripts/rtsp-serve.c $(pkg-config --cflags --libs gstreamer-rtsp-server-1.0) -o "$h265/rtsp-serve"
  local rtsp_port
  rtsp_port=$(free_port)
  taskset -c "$server_cpu,$input_cpu" "$h265/rtsp-serve" "$rtsp_port" "( videotestsrc is-live=true pattern=ball \
    ! video/x-raw,format=I420,width=1920,height=1080,framerate=${rate}/1 ! x265enc speed-preset=ultrafast tune=zerolatency \
    key-int-max=30 ! rtph265pay name=pay0 pt=96 config-interval=1 )" &
  pids+=($!)
  local rtsp_url="rtsp://127.0.0.1:$rtsp_port/stream"
  sleep 1
  motion_conf "$h265" "$rtsp_url" 1920 1080
  stream_profile "$h265" "$rtsp_url"
  measure_pair "RTSP H.265 1920x1080" "$h265" SUVANE_DEMO_CAMERA=off
}

alone=()
display_rows
[ "${LIVE_ONLY:-0}" = 1 ] && exit 0
idle_rows
[ "${RECORDING_ROWS:-1}" = 0 ] || recording_rows
