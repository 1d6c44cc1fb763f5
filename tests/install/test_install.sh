#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the files, validates the desktop entry and
# the AppStream metainfo, and runs the installed program from the prefix made read-only with a
# configuration folder of its own: --version and --help answer at once; the profile appears
# in $XDG_CONFIG_HOME/suvane/ when a setting is confirmed, and nothing is written into the
# prefix.
# usage: test_install.sh BUILD_DIR VERSION DESKTOP_ID "ICON_SIZES"
set -euo pipefail
build=$1 version=$2 id=$3 sizes=$4
WORK=$(mktemp -d /tmp/suvane-install-test.XXXXXX)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/xvfb_session.sh"
cleanup() {
  [ -n "${app:-}" ] && end_processes "$app"
  stop_xvfb
  chmod -R u+w "$WORK" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

prefix=$WORK/prefix
cmake --install "$build" --prefix "$prefix" >"$WORK/install.log" || fail "cmake --install: $(cat "$WORK/install.log")"

echo "== the installed files"
expected=(
  bin/suvane bin/suvane-replay share/suvane/help.htm
  "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$id.svg"
)
for size in $sizes; do expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png"); done
for file in "${expected[@]}"; do [ -s "$prefix/$file" ] || fail "missing $file"; done
[ -x "$prefix/bin/suvane" ] && [ -x "$prefix/bin/suvane-replay" ] || fail "programs not executable"
for size in $sizes; do
  got=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png")
  [ "$got" = "${size}x${size}" ] || fail "icon ${size}: $got"
done
[ ! -e "$prefix/bin/Suvane" ] || fail "the build's name was installed"

echo "== desktop entry and metainfo"
desktop=$prefix/share/applications/$id.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
! grep -qE "error|warning" <<<"$out" || fail "desktop-file-validate: $out"
for key in '^Name=Suvane$' '^Name\[ja\]=' '^Comment\[ja\]=' '^Categories=AudioVideo;Video;' "^Icon=$id\$" '^Exec=suvane$'; do
  grep -qE "$key" "$desktop" || fail "desktop entry lacks $key"
done
metainfo=$prefix/share/metainfo/$id.metainfo.xml
out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli: $out"
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo launchable"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo release $version"
grep -q '<p xml:lang="ja">' "$metainfo" || fail "metainfo has no Japanese description"
grep -q '<screenshot type="default">' "$metainfo" || fail "metainfo has no screenshot"

echo "== --version and --help, without a display"
out=$(env -u DISPLAY "$prefix/bin/suvane" --version) || fail "--version exit $?"
[ "$out" = "suvane $version" ] || fail "--version said: $out"
out=$(env -u DISPLAY "$prefix/bin/suvane" --help) || fail "--help exit $?"
grep -q -- "--profile FILE" <<<"$out" || fail "--help said: $out"

echo "== the installed program, prefix read-only, a configuration folder of its own"
chmod -R a-w "$prefix"
touch "$WORK/installed"
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
start_xvfb
SUVANE_DEMO_CAMERA=only QT_QPA_PLATFORM=xcb "$prefix/bin/suvane" >"$WORK/suvane.log" 2>&1 &
app=$!
wait_main_window "$app"
main=$WINDOW
profile=$XDG_CONFIG_HOME/suvane/Suvane.ini
[ ! -e "$XDG_CONFIG_HOME/suvane" ] || fail "something was written at start-up"
menu_command "$main" 3 0   # 表示 → 常に手前: confirmed at once, written to the profile
waits 30 grep -q '^Front=0$' "$profile" 2>/dev/null || fail "no profile in $XDG_CONFIG_HOME/suvane"
[ "$(stat -c %a "$XDG_CONFIG_HOME/suvane")" = 700 ] || fail "the profile's folder is not private"
menu_command "$main" 0 0   # ﾌｧｲﾙ → 終了
waits 30 has_ended "$app" || fail "the program did not end"
status=0; wait "$app" || status=$?
app=""
[ "$status" = 0 ] || fail "exit status $status: $(cat "$WORK/suvane.log")"
grep -q '^\[Window\]$' "$profile" || fail "the window's position was not kept"
leftovers=$(find "$prefix" -newer "$WORK/installed")
[ -z "$leftovers" ] || fail "written into the prefix: $leftovers"
echo "passed"
