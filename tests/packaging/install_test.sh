#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: both programs side by side, a working
# launcher link, the desktop entry and the icons.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
libexec=$(dirname "$(find "$prefix" -type f -name tarno -perm -u+x | head -n 1)")
[ -n "$libexec" ] && [ -x "$libexec/tarno" ] || fail "tarno not installed"
[ -x "$libexec/tarno-sidecar" ] || fail "tarno-sidecar is not beside tarno"
[ -L "$prefix/bin/tarno" ] || fail "no launcher link in bin"
[ "$(readlink -f "$prefix/bin/tarno")" = "$(readlink -f "$libexec/tarno")" ] || fail "bin/tarno points elsewhere"
desktop=$prefix/share/applications/com.tarno.desktop.desktop
[ -f "$desktop" ] || fail "no desktop entry"
grep -qx 'Exec=tarno' "$desktop" || fail "desktop entry does not start tarno"
grep -qx 'Icon=com.tarno.desktop' "$desktop" || fail "desktop entry names another icon"
for size in 32 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/com.tarno.desktop.png
  [ -f "$png" ] || fail "no ${size}px icon"
  # PNG signature, then the IHDR width and height.
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "${size}px icon is not a PNG"
  [ "$(od -An -tu1 -j 16 -N 8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')" = "${size}x${size}" ] || fail "${size}px icon has the wrong size"
done
echo "install layout ok ($libexec)"
