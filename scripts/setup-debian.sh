#!/usr/bin/env bash
# Installs everything Suvane needs to build, run and test on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-translations-l10n libqt6dbus6
  libxcb1-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  gstreamer1.0-plugins-ugly gstreamer1.0-libav libjpeg-dev
  gstreamer1.0-alsa gstreamer1.0-pulseaudio gstreamer1.0-plugins-bad
  gstreamer1.0-rtsp libgstrtspserver-1.0-dev
  fonts-ipafont-gothic
  libopencv-core-dev libopencv-imgproc-dev libopencv-objdetect-dev libopencv-dnn-dev opencv-data
  opencv-doc   # its vtest.avi, people walking, for the test of confirmation in the running view
  xvfb xauth xdotool x11-apps imagemagick ffmpeg time
  librsvg2-bin desktop-file-utils appstream x11-utils file dpkg-dev fakeroot
  dbus-daemon
  lintian man-db
  libc6-dbg
  libmosquitto-dev mosquitto openssl   # a broker, and certificates for its TLS, in the MQTT tests
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  # sudo drops the environment, so the front end is passed as an argument of env.
  as_root=(env DEBIAN_FRONTEND=noninteractive)
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup-debian.sh: these packages are missing: ${missing[*]}" >&2
      echo "setup-debian.sh: run this script as root or install sudo" >&2
      exit 1
    fi
    as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
  fi
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
