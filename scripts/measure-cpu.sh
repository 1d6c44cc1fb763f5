#!/usr/bin/env bash
# Measures the CPU share of the running program on the demo camera with the default settings,
# shown under Xvfb, beside Debian's `motion` detecting on raw frames of the same size and rate,
# both in one run, each pinned to a processor of its own. The share is user + system time over
# the measured span (after a warm-up), as a percentage of one core.
#   bash scripts/measure-cpu.sh [seconds] [WxH ...]          (default: 30 640x480 1920x1080)
# SUVANE_CPU=N and MOTION_CPU=N choose the processors (default: the last two), JOBS=N the
# build's parallel jobs.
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

bash scripts/setup-debian.sh
# The measurement's own tools; not dependencies of the program.
need=()
command -v motion >/dev/null || need+=(motion)
command -v ffmpeg >/dev/null || need+=(ffmpeg)
command -v Xvfb >/dev/null || need+=(xvfb)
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

for size in "${sizes[@]}"; do
  w=${size%x*} h=${size#*x}
  # Motion reads a raw (uncompressed YUV 4:2:0) Matroska file of this size and rate, from the
  # start again at its end, and detects at the configured rate; it writes no pictures or films.
  mkdir -p "$work/$size/motion"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=${size}:rate=${rate}" -t 10 -c:v rawvideo -pix_fmt yuv420p \
    "$work/$size/raw.mkv"
  cat > "$work/$size/motion.conf" <<EOF
daemon off
setup_mode off
log_level 4
target_dir $work/$size/motion
netcam_url file://$work/$size/raw.mkv
width $w
height $h
framerate $rate
picture_output off
movie_output off
stream_port 0
webcontrol_port 0
EOF
  # A copy of the program in a folder of its own: no profile, so every setting is the default.
  cp build/release/shell/Suvane "$work/$size/"
  DISPLAY=$display QT_QPA_PLATFORM=xcb SUVANE_DEMO_CAMERA=only SUVANE_DEMO_SIZE=$size \
    taskset -c "$suvane_cpu" "$work/$size/Suvane" >/dev/null 2>&1 &
  suvane=$!
  taskset -c "$motion_cpu" motion -n -c "$work/$size/motion.conf" >/dev/null 2>&1 &
  motion=$!
  pids+=("$suvane" "$motion")
  sleep "$warmup"
  s0=$(cpu_ticks "$suvane") m0=$(cpu_ticks "$motion") t0=$(date +%s.%N)
  sleep "$seconds"
  s1=$(cpu_ticks "$suvane") m1=$(cpu_ticks "$motion") t1=$(date +%s.%N)
  kill -INT "$suvane" "$motion" 2>/dev/null || true
  wait "$suvane" "$motion" 2>/dev/null || true
  awk -v s="$size" -v sd=$((s1 - s0)) -v md=$((m1 - m0)) -v hz="$ticks_per_s" -v t0="$t0" -v t1="$t1" \
      -v sc="$suvane_cpu" -v mc="$motion_cpu" 'BEGIN {
    span = t1 - t0; su = 100 * sd / hz / span; mo = 100 * md / hz / span
    printf "%-9s over %5.1f s: Suvane %5.2f%% of a core (cpu %d), motion %5.2f%% (cpu %d)", s, span, su, sc, mo, mc
    if (mo > 0) printf ", ratio %.2f", su / mo
    printf "\n"
  }'
done
