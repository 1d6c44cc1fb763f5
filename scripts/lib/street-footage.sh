# shellcheck shell=bash
# What the measurements on OpenCV's street scene share (sourced by measure-guards.sh,
# measure-tamper.sh and measure-objects.sh once they have named $build): the script ends when one
# of the programs named is not built; Debian's opencv-doc (the footage) and ffmpeg are installed
# when missing; a work folder is made and removed when the script ends.
#   . "$root/scripts/lib/street-footage.sh" PROGRAM...
# Sets sudo (empty for root), opencv_data (the footage's folder), footage (vtest.avi) and work.
for tool in "$@"; do
  [ -x "$tool" ] || { echo "no $tool: build first (cmake --build $build)" >&2; exit 1; }
done

sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
opencv_data=/usr/share/doc/opencv-doc/examples/data
footage=$opencv_data/vtest.avi
[ -f "$footage" ] || $sudo apt-get install -y --no-install-recommends opencv-doc >/dev/null
command -v ffmpeg >/dev/null || $sudo apt-get install -y --no-install-recommends ffmpeg >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
