#!/usr/bin/env bash
# Packs the build with scripts/package and inspects the .deb: paths, owners and modes, the
# desktop entry, the helper's unit, and what the maintainer scripts ask of systemd.
#   package_test.sh <source-dir> <build-dir>
set -euo pipefail
src=$1 build=$2
unit=com.pelmo.hr.helper.service

for program in pelmo-desktop pelmo-helper; do
  if [ ! -x "$build/bin/$program" ]; then
    echo "SKIP: $program is not part of this build; the package test needs both programs"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
check() {  # check <what> <command...>
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fails=$((fails + 1)); fi
}

deb=$("$src/scripts/package" --no-build "$build" "$work/out" 2>"$work/cpack.log" | tail -n1) || {
  cat "$work/cpack.log"; echo "FAIL: scripts/package"; exit 1; }
[ -f "$deb" ] || { echo "FAIL: no package at '$deb'"; exit 1; }

check "package name and version" \
  test "$(dpkg-deb -f "$deb" Package Version)" = $'Package: pelmo-desktop\nVersion: 1.0.20'

# "mode owner path" for every entry that must be there, as dpkg-deb -c lists it.
dpkg-deb -c "$deb" | awk '{ p = $6; if ($7 == "->") p = p " -> " $8; print $1, $2, p }' \
  >"$work/contents"
expected=(
  "-rwxr-xr-x root/root ./usr/lib/pelmo-desktop/pelmo-desktop"
  "-rwxr-xr-x root/root ./usr/lib/pelmo-desktop/pelmo-helper"
  "drwxr-xr-x root/root ./usr/lib/pelmo-desktop/"
  "lrwxrwxrwx root/root ./usr/bin/pelmo-desktop -> ../lib/pelmo-desktop/pelmo-desktop"
  "-rw-r--r-- root/root ./usr/share/applications/pelmo-desktop.desktop"
  "-rw-r--r-- root/root ./usr/lib/systemd/system/$unit"
)
for pair in "32x32.png 32x32" "128x128.png 128x128" "128x128@2x.png 256x256"; do
  set -- $pair
  [ -f "$src/icons/$1" ] &&
    expected+=("-rw-r--r-- root/root ./usr/share/icons/hicolor/$2/apps/pelmo-desktop.png")
done
for line in "${expected[@]}"; do
  check "contains: $line" grep -qxF -- "$line" "$work/contents"
done
check "every entry is owned by root" \
  test -z "$(awk '$2 != "root/root"' "$work/contents")"
check "nothing in the package is writable by group or others" \
  test -z "$(awk '$1 !~ /^l/ && (substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w")' "$work/contents")"

root="$work/root"
dpkg-deb -x "$deb" "$root"
check "the /usr/bin link reaches the program" \
  test "$(readlink -f "$root/usr/bin/pelmo-desktop")" = "$(readlink -f "$root/usr/lib/pelmo-desktop/pelmo-desktop")"

service="$root/usr/lib/systemd/system/$unit"
for line in "ExecStart=/usr/lib/pelmo-desktop/pelmo-helper daemon" "Restart=always" \
            "WantedBy=multi-user.target"; do
  check "unit has $line" grep -qxF "$line" "$service"
done

entry="$root/usr/share/applications/pelmo-desktop.desktop"
for line in "Name=Pelmo HR" "Exec=/usr/bin/pelmo-desktop" "Icon=pelmo-desktop" "Type=Application"; do
  check "desktop entry has $line" grep -qxF "$line" "$entry"
done
if command -v desktop-file-validate >/dev/null; then
  check "desktop entry validates" desktop-file-validate "$entry"
fi

# The maintainer scripts, with systemd's tools replaced by recorders.
dpkg-deb -e "$deb" "$work/control"
mkdir "$work/stubs"
for tool in deb-systemd-helper systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/calls" >"$work/stubs/$tool"
  chmod +x "$work/stubs/$tool"
done
: >"$work/calls"
check "postinst configure succeeds" env PATH="$work/stubs:$PATH" sh "$work/control/postinst" configure
check "postinst enables the helper" grep -qxF "deb-systemd-helper enable $unit" "$work/calls"
if [ -d /run/systemd/system ]; then
  check "postinst (re)starts the helper" grep -qxF "systemctl restart $unit" "$work/calls"
fi
check "maintainer scripts are executable" \
  test -x "$work/control/postinst" -a -x "$work/control/prerm" -a -x "$work/control/postrm"

if ((fails)); then echo "$fails check(s) failed"; exit 1; fi
echo "package $deb passed"
