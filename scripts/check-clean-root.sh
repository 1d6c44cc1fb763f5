#!/usr/bin/env bash
# Proves the README's set-up on a clean Debian 12: makes a minimal bookworm root with
# debootstrap, adds a user with sudo, and runs there, from a fresh clone of COMMIT:
#   1. as that user: bash scripts/test.sh (installs everything, builds, runs every test);
#   2. as that user: bash scripts/run.sh under Xvfb, which must still be running after 20 s;
#   3. as root: CI=true bash .ci/run in another fresh clone, without standard input;
#   4. the Debian package of step 1's tree installed with apt-get into a second clean root,
#      where suvane-replay must play H.264 MP4, H.265 Matroska and MPEG-4 AVI footage.
# Each step's time and outcome is printed; the logs stay in WORK. Needs root and debootstrap.
# usage: check-clean-root.sh [--cores LIST] [--work DIR] [COMMIT]
#   --cores LIST  run the steps pinned to these cores (taskset), e.g. 0,1 for a 2-core machine
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cores="" work=/var/tmp/suvane-clean-root commit=HEAD
while [ $# -gt 0 ]; do
  case $1 in
    --cores) cores=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) commit=$1; shift ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "check-clean-root.sh: run as root" >&2; exit 2; }
command -v debootstrap >/dev/null || apt-get install -y -q debootstrap >/dev/null
commit=$(git -C "$root" rev-parse "$commit") || exit 2
pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")
mkdir -p "$work"
base=$work/bookworm.tar
if [ ! -s "$base" ]; then
  debootstrap --variant=minbase bookworm "$work/base" http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
    { echo "debootstrap failed: $work/debootstrap.log" >&2; exit 1; }
  tar -C "$work/base" -cf "$base" . && rm -rf "$work/base"
fi

mounted=()
new_root() {   # DIR: a fresh copy of the clean root with /proc, /sys, /dev and a /tmp of its own
  local dir=$1
  umount -R "$dir" 2>/dev/null; rm -rf "$dir"; mkdir -p "$dir"
  tar -C "$dir" -xf "$base"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
  mount -t proc proc "$dir/proc"; mount --rbind /sys "$dir/sys"; mount --make-rslave "$dir/sys"
  mount --rbind /dev "$dir/dev"; mount --make-rslave "$dir/dev"
  mount -t tmpfs -o size=8g tmpfs "$dir/tmp"
  mounted+=("$dir")
}
# A process the tests left in a root can keep a mount busy: such mounts are detached lazily.
cleanup() { for dir in "${mounted[@]}"; do umount -R "$dir" 2>/dev/null || umount -R -l "$dir" 2>/dev/null; done; }
trap cleanup EXIT

step() {   # NAME LOG COMMAND...: runs, prints the time and the exit code
  local name=$1 log=$2; shift 2
  local start=$(date +%s)
  "$@" >"$log" 2>&1
  local rc=$?
  printf '%-34s exit %3d  %5d s  %s\n' "$name" "$rc" $(( $(date +%s) - start )) "$log"
  return $rc
}

R=$work/root
new_root "$R"
chroot "$R" bash -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q sudo git ca-certificates &&
  useradd -m -s /bin/bash tester && echo "tester ALL=(ALL) NOPASSWD:ALL" >/etc/sudoers.d/tester &&
  mkdir -p /run/user/1000 && chown tester /run/user/1000 && chmod 700 /run/user/1000' >"$work/user.log" 2>&1 ||
  { echo "could not make the user: $work/user.log" >&2; exit 1; }
git clone -q "$root" "$R/home/tester/suvane" && git -C "$R/home/tester/suvane" checkout -q "$commit"
chroot "$R" chown -R tester:tester /home/tester/suvane
as_tester() { chroot "$R" su - tester -c "cd suvane && XDG_RUNTIME_DIR=/run/user/1000 ${pin[*]} $1"; }

failed=0
step "scripts/test.sh (user)" "$work/test.log" as_tester "bash scripts/test.sh" || failed=1
# The program must come up and stay up on the demo camera; timeout's 124 says it was still running.
as_tester "timeout 20 xvfb-run -a bash scripts/run.sh" >"$work/run.log" 2>&1
rc=$?
printf '%-34s exit %3d  (124: still running after 20 s)\n' "scripts/run.sh under Xvfb (user)" "$rc"
[ "$rc" -eq 124 ] || failed=1
git clone -q "$root" "$R/root/ci" && git -C "$R/root/ci" checkout -q "$commit"
step "CI=true .ci/run (root)" "$work/ci.log" chroot "$R" bash -c "cd /root/ci && CI=true ${pin[*]} bash .ci/run </dev/null" || failed=1

# The package, installed as a user of the package would.
step "scripts/package-deb.sh (user)" "$work/package.log" as_tester "bash scripts/package-deb.sh" || failed=1
deb=$(ls "$R"/home/tester/suvane/build/package/suvane_*.deb 2>/dev/null | head -1)
if [ -n "$deb" ]; then
  media=$work/media
  mkdir -p "$media"
  chroot "$R" bash -c 'cd /tmp && for f in "x264enc ! h264parse ! mp4mux:h264.mp4" "x265enc ! h265parse ! matroskamux:h265.mkv" "avenc_mpeg4 ! avimux:mpeg4.avi"; do
      gst-launch-1.0 -q videotestsrc num-buffers=30 pattern=ball ! video/x-raw,width=320,height=240,framerate=15/1 ! videoconvert ! ${f%%:*} ! filesink location=${f##*:} || exit 1; done' &&
    cp "$R"/tmp/h264.mp4 "$R"/tmp/h265.mkv "$R"/tmp/mpeg4.avi "$media/"
  P=$work/package-root
  new_root "$P"
  cp "$deb" "$P/root/" && cp "$media"/* "$P/root/"
  step "apt-get install ./suvane_*.deb" "$work/apt.log" chroot "$P" bash -c \
    "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q /root/$(basename "$deb")" || failed=1
  for f in h264.mp4 h265.mkv mpeg4.avi; do
    step "suvane-replay $f (package)" "$work/replay-$f.log" chroot "$P" bash -c \
      "suvane-replay --each-frame /root/$f >/root/$f.passes && [ \$(grep -c . /root/$f.passes) -gt 25 ]" || failed=1
  done
else
  echo "no package was built" >&2
  failed=1
fi
exit $failed
