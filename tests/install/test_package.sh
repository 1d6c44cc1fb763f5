#!/usr/bin/env bash
# Builds the Debian package of the build with CPack and checks it with dpkg-deb: its fields
# (the library dependencies that dpkg-shlibdeps found, and the packages the program loads at
# run time), its files, stripped programs that run, and that apt can install it here.
# usage: test_package.sh BUILD_DIR VERSION DESKTOP_ID
set -euo pipefail
build=$1 version=$2 id=$3
WORK=$(mktemp -d /tmp/suvane-package-test.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$WORK" >"$WORK/cpack.log" 2>&1 || fail "cpack: $(cat "$WORK/cpack.log")"
deb=$WORK/suvane_${version}_amd64.deb
[ -s "$deb" ] || fail "no $deb: $(ls "$WORK")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = suvane ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
depends_on() { grep -qE "(^|, )$1( |,|$)" <<<"$depends"; }
for needed in libqt6widgets6 libqt6network6 libgstreamer1.0-0 libgstreamer-plugins-base1.0-0 libc6 \
              gstreamer1.0-plugins-base gstreamer1.0-plugins-good qt6-qpa-plugins fonts-ipafont-gothic \
              libopencv-objdetect406 libopencv-dnn406 libmosquitto1; do
  depends_on "$needed" || fail "Depends lacks $needed: $depends"
done
echo "Depends: $depends"

# Every GStreamer element the program loads by name comes from a package it depends on: the
# decoders of the compressed cameras and files, the network sources, the recorders' encoders,
# muxers and the parsers of the clip repair, found on this machine and traced to their package.
for element in avdec_h264 avdec_h265 avdec_mpeg4 vp9dec jpegdec rtspsrc souphttpsrc rtph264depay \
               rtph265depay h264parse h265parse x264enc jpegenc avimux matroskamux matroskademux \
               avidemux qtdemux uridecodebin videoconvert appsrc appsink autoaudiosink; do
  plugin=$(gst-inspect-1.0 "$element" 2>/dev/null | sed -n 's/^ *Filename *//p' | head -1)
  [ -n "$plugin" ] || fail "element $element is not on this machine"
  owner=$(dpkg -S "$(readlink -f "$plugin")" 2>/dev/null | head -1 | cut -d: -f1)
  [ -n "$owner" ] || fail "no package owns $plugin ($element)"
  depends_on "$owner" || fail "$element comes from $owner, which the package does not depend on: $depends"
done

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#' >"$WORK/files"
for file in /usr/bin/suvane /usr/bin/suvane-replay /usr/share/suvane/help.htm \
            "/usr/share/applications/$id.desktop" "/usr/share/metainfo/$id.metainfo.xml" \
            "/usr/share/icons/hicolor/scalable/apps/$id.svg" "/usr/share/icons/hicolor/48x48/apps/$id.png" \
            /usr/share/doc/suvane/copyright /usr/share/doc/suvane/changelog.gz \
            /usr/share/man/man1/suvane.1.gz /usr/share/man/man1/suvane-replay.1.gz; do
  grep -qx "$file" "$WORK/files" || fail "the package lacks $file"
done

dpkg-deb -x "$deb" "$WORK/root"
for program in suvane suvane-replay; do
  file "$WORK/root/usr/bin/$program" | grep -q ", stripped" || fail "$program is not stripped"
done
[ "$(env -u DISPLAY "$WORK/root/usr/bin/suvane" --version)" = "suvane $version" ] || fail "the packaged program's --version"

# The manual pages are well-formed roff (man warns of nothing) and name the options the programs take.
for page in suvane suvane-replay; do
  # groff-base, all a plain system has, renders only ASCII in manual pages.
  zcat "$WORK/root/usr/share/man/man1/$page.1.gz" | LC_ALL=C grep -naP '[^\x00-\x7F]' >"$WORK/non-ascii" &&
    fail "man $page has characters beyond ASCII: $(cat "$WORK/non-ascii")"
  text=$(MANWIDTH=80 man --warnings -l "$WORK/root/usr/share/man/man1/$page.1.gz" 2>"$WORK/man.err") || fail "man $page"
  [ ! -s "$WORK/man.err" ] || fail "man $page: $(cat "$WORK/man.err")"
  grep -q -- "--profile" <<<"$text" || fail "man $page does not name --profile"
done
grep -q "^License: Expat" "$WORK/root/usr/share/doc/suvane/copyright" || fail "the copyright file names no licence"

# lintian finds no error and no warning (its notes on root and hardening are information only).
lintian --fail-on error,warning "$deb" >"$WORK/lintian.log" 2>&1 || fail "lintian: $(cat "$WORK/lintian.log")"

# Every dependency can be had on this Debian 12 machine (simulated: nothing is installed).
apt-get install -s --no-install-recommends "$deb" >"$WORK/apt.log" 2>&1 || fail "apt: $(tail -5 "$WORK/apt.log")"
grep -qE "^(Inst|Conf) suvane " "$WORK/apt.log" || fail "apt would not install it: $(tail -5 "$WORK/apt.log")"
echo "passed"
