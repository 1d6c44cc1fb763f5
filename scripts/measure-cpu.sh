#!/usr/bin/env bash
# Measures the CPU share of the running program on the demo camera with the default settings:
# user + system time over a fixed run, as a percentage of one core.
#   bash scripts/measure-cpu.sh [seconds] [WxH ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-30}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(320x240 640x480)

bash scripts/setup-debian.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSUVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target Suvane >/dev/null

work=$(mktemp -d /tmp/suvane-cpu.XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen SUVANE_DEMO_CAMERA=only

for size in "${sizes[@]}"; do
  # A copy of the executable in a folder of its own: no profile, so every setting is the default.
  mkdir -p "$work/$size"
  cp build/release/shell/Suvane "$work/$size/"
  SUVANE_DEMO_SIZE=$size /usr/bin/time -f "%U %S %e" -o "$work/$size/time" \
    timeout -s INT --preserve-status "$seconds" "$work/$size/Suvane" >/dev/null 2>&1 || true
  read -r user sys elapsed < <(tail -n 1 "$work/$size/time")
  awk -v s="$size" -v u="$user" -v y="$sys" -v e="$elapsed" \
    'BEGIN { printf "%-9s user %6.2f s  system %5.2f s  over %6.2f s: %5.1f%% of one core\n", s, u, y, e, 100 * (u + y) / e }'
done
