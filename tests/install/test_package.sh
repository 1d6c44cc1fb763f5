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
for needed in libqt6widgets6 libqt6network6 libgstreamer1.0-0 libgstreamer-plugins-base1.0-0 libc6 \
              gstreamer1.0-plugins-base gstreamer1.0-plugins-good qt6-qpa-plugins fonts-ipafont-gothic; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
echo "Depends: $depends"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#' >"$WORK/files"
for file in /usr/bin/suvane /usr/bin/suvane-replay /usr/share/suvane/help.htm \
            "/usr/share/applications/$id.desktop" "/usr/share/metainfo/$id.metainfo.xml" \
            "/usr/share/icons/hicolor/scalable/apps/$id.svg" "/usr/share/icons/hicolor/48x48/apps/$id.png"; do
  grep -qx "$file" "$WORK/files" || fail "the package lacks $file"
done

dpkg-deb -x "$deb" "$WORK/root"
for program in suvane suvane-replay; do
  file "$WORK/root/usr/bin/$program" | grep -q ", stripped" || fail "$program is not stripped"
done
[ "$(env -u DISPLAY "$WORK/root/usr/bin/suvane" --version)" = "suvane $version" ] || fail "the packaged program's --version"

# Every dependency can be had on this Debian 12 machine (simulated: nothing is installed).
apt-get install -s --no-install-recommends "$deb" >"$WORK/apt.log" 2>&1 || fail "apt: $(tail -5 "$WORK/apt.log")"
grep -qE "^(Inst|Conf) suvane " "$WORK/apt.log" || fail "apt would not install it: $(tail -5 "$WORK/apt.log")"
echo "passed"
