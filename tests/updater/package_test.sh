#!/usr/bin/env bash
# Packs the build with scripts/package and inspects the .deb: paths, owners and modes, the
# desktop entry, the helper's unit, and an install, removal and purge in an empty root.
#   package_test.sh <source-dir> <build-dir>
set -euo pipefail
src=$1 build=$2
unit=com.pelmo.hr.helper.service
# The GNOME Shell extension's copies for 43 and 44, and for 45 and later.
extensions=(pelmo-desktop@hr.pelmo.com pelmo-desktop-45@hr.pelmo.com)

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

# A release the scripts do not know is named in one line, before anything is built.
refused=$("$src/scripts/package" --dist sarge --no-build "$build" "$work/refused" 2>&1 >/dev/null) && status=0 || status=$?
check "an unknown release is refused in one line, with nothing built" \
  test "$status" -eq 2 -a "$refused" = "debian-root: unknown Debian release 'sarge' (known: bookworm, trixie)" -a ! -e "$work/refused"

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
  "-rw-r--r-- root/root ./etc/dconf/db/local.d/00-pelmo-desktop"
)
for extension in "${extensions[@]}"; do
  for file in metadata.json extension.js service.js callers; do
    expected+=("-rw-r--r-- root/root ./usr/share/gnome-shell/extensions/$extension/$file")
  done
done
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

check "the dconf defaults are a conffile" \
  test "$(dpkg-deb -I "$deb" conffiles)" = /etc/dconf/db/local.d/00-pelmo-desktop

# Each copy answers the installed program alone, stays on while the screen is locked, and lists
# its own majors: a shell loads the copy that names it and reads the other as out of date.
for extension in "${extensions[@]}"; do
  check "$extension: its callers are the installed program" \
    test "$(cat "$root/usr/share/gnome-shell/extensions/$extension/callers")" = /usr/lib/pelmo-desktop/pelmo-desktop
done
check "the copies run in the user and unlock-dialog modes and split the majors from 43 on at 45" \
  /usr/bin/python3 -c '
import json, sys
root, uuids = sys.argv[1], sys.argv[2:]
majors = []
for uuid in uuids:
    meta = json.load(open(f"{root}/usr/share/gnome-shell/extensions/{uuid}/metadata.json"))
    if meta["uuid"] != uuid or meta["session-modes"] != ["user", "unlock-dialog"]:
        sys.exit(f"{uuid}: {meta}")
    majors.append([int(v) for v in meta["shell-version"]])
scripts, modules = majors  # GNOME Shell 45 loads ES modules only, and no shell before it does
sys.exit(not (all(m < 45 for m in scripts) and all(m >= 45 for m in modules)
              and sorted(scripts + modules) == list(range(43, max(modules) + 1))))' "$root" "${extensions[@]}"

# A real install into an empty root: dpkg runs the maintainer scripts outside a chroot with
# DPKG_ROOT set, so they act on that root and never on this machine's systemd.
target="$work/target"
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates" "$target/etc/systemd/system"
: >"$target/var/lib/dpkg/status"
in_target() {
  DPKG_ROOT="$target" dpkg --root="$target" --force-script-chrootless --force-depends \
    --force-not-root --log=/dev/null "$@" >>"$work/dpkg.log" 2>&1
}
wants="$target/etc/systemd/system/multi-user.target.wants/$unit"
check "dpkg installs the package" in_target -i "$deb"
check "the helper is enabled at install" \
  test "$(readlink "$wants")" = "/usr/lib/systemd/system/$unit"
check "the programs are installed" test -x "$target/usr/lib/pelmo-desktop/pelmo-helper" \
  -a -x "$target/usr/lib/pelmo-desktop/pelmo-desktop"
check "a dconf profile that reads the system database is written" \
  grep -qxF "system-db:local" "$target/etc/dconf/profile/user"
if command -v dconf >/dev/null; then
  printf 'file-db:%s\n' "$target/etc/dconf/db/local" >"$work/profile"
  check "the compiled defaults turn both copies of the extension on" \
    test "$(DCONF_PROFILE="$work/profile" dconf read /org/gnome/shell/enabled-extensions)" = \
      "['${extensions[0]}', '${extensions[1]}']"
fi
check "dpkg removes the package" in_target --remove pelmo-desktop
check "removal takes the programs and the unit" \
  test ! -e "$target/usr/lib/pelmo-desktop/pelmo-helper" -a ! -e "$target/usr/lib/systemd/system/$unit"
check "dpkg purges the package" in_target --purge pelmo-desktop
check "purge leaves no enablement behind" test ! -e "$wants" -a ! -L "$wants"
check "purge leaves no mask behind" test ! -L "$target/etc/systemd/system/$unit"

# A unit the application's own helper install wrote for the packaged program goes on purge too;
# one for another program stays.
left="$target/etc/systemd/system/$unit"
for exec_start in "/usr/lib/pelmo-desktop/pelmo-helper daemon" "/opt/other/pelmo-helper daemon"; do
  check "reinstall" in_target -i "$deb"
  printf '[Service]\nExecStart=%s\n' "$exec_start" >"$left"
  check "purge" in_target --purge pelmo-desktop
  if [[ $exec_start == /usr/lib/* ]]; then
    check "purge removes the leftover unit of the packaged helper" test ! -e "$left"
  else
    check "purge keeps a unit for another program" test -f "$left"
  fi
  rm -f "$left"
done
if ((fails)); then cat "$work/dpkg.log"; fi

if ((fails)); then echo "$fails check(s) failed"; exit 1; fi
echo "package $deb passed"
