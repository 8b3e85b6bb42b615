#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a built tree, installs it with dpkg into a scratch root and
# checks what landed there: the exact file list, the control fields, the dependencies of the
# binary and the launcher entry, metainfo and icons as desktops look them up.
# Usage: check-package.sh BUILD_DIR SCRATCH_DIR APP_ID VERSION "ICON_SIZE..."
set -euo pipefail
export LC_ALL=C.UTF-8
build=$1 scratch=$2 app_id=$3 version=$4 icon_sizes=$5

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/out" "$scratch/root/var/lib/dpkg/info" "$scratch/root/var/lib/dpkg/updates"
touch "$scratch/root/var/lib/dpkg/status"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" \
    || { cat "$scratch/cpack.log"; fail "cpack -G DEB failed"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package, got: ${debs[*]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "corvane_${version}_${arch}.deb" ] || fail "package file name $deb"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = corvane ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"

# Every shared library the binary loads at start must come from a package it depends on, and
# so must Qt's X platform plugin, which Qt loads later and no linked library names; nothing else
# may be a dependency. Qt's Wayland platform plugin, its SVG plugins (the window icon) and the
# font are recommended.
depends=$(field Depends)
recommends=$(field Recommends)
echo "Depends: $depends"
echo "Recommends: $recommends"
listed() { tr ',' '\n' <<<"$1" | sed 's/^ *//; s/ .*//' | grep -qx "$2"; }
depended() { listed "$depends" "$1"; }
recommended() { listed "$recommends" "$1"; }
# The package that holds the installed file matching the pattern, without its architecture.
owner_of() {
    local owner
    owner=$(dpkg -S "$1" 2>/dev/null | head -n1) || fail "no package holds $1"
    [ -n "$owner" ] || fail "no package holds $1"
    owner=${owner%%:*}
    echo "${owner%%,*}"
}
xcb_plugin=$(owner_of '*/qt6/plugins/platforms/libqxcb.so')
depended "$xcb_plugin" || fail "no dependency on $xcb_plugin, which holds Qt's X platform plugin"
wayland_plugin=$(owner_of '*/qt6/plugins/platforms/libqwayland-generic.so')
recommended "$wayland_plugin" || fail "$wayland_plugin (Qt's Wayland platform plugin) is not recommended"
svg_plugins=$(owner_of '*/qt6/plugins/iconengines/libqsvgicon.so')
recommended "$svg_plugins" || fail "$svg_plugins (Qt's SVG plugins) is not recommended"
recommended fonts-dejavu-core || fail "fonts-dejavu-core is not recommended"
unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
needed=$(readelf -d "$unpacked/usr/bin/corvane" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "the binary names no shared libraries"
needed_packages=("$xcb_plugin")
for soname in $needed; do
    path=$(ldd "$unpacked/usr/bin/corvane" | awk -v so="$soname" '$1 == so { print $3 }')
    [ -n "$path" ] || fail "$soname does not resolve"
    # Debian's merged /usr: dpkg may know the library under either spelling of its path.
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null \
        || dpkg -S "/usr$path" 2>/dev/null) || fail "no package owns $path"
    owner=${owner%%:*}
    depended "$owner" || fail "$soname comes from $owner, which is not a dependency"
    needed_packages+=("$owner")
done
for package in $(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//'); do
    printf '%s\n' "${needed_packages[@]}" | grep -qx "$package" \
        || fail "$package is a dependency, but the program loads nothing from it"
done
if readelf -d "$unpacked/usr/bin/corvane" | grep -Eq '\((RPATH|RUNPATH)\)'; then
    fail "the installed binary carries a run path"
fi

root=$scratch/root
# dpkg looks for ldconfig and start-stop-daemon on the PATH, which for a normal user has no sbin.
PATH=$PATH:/usr/sbin:/sbin dpkg --root="$root" --force-not-root --force-depends --log=/dev/null \
    -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i into $root failed"; }
[ "$(dpkg-query --root="$root" -W -f='${Status}' corvane)" = "install ok installed" ] \
    || fail "dpkg does not list corvane as installed"

[ -n "$icon_sizes" ] || fail "no icon sizes given"
expected=$({
    echo "/usr/bin/corvane
/usr/share/applications/$app_id.desktop
/usr/share/doc/corvane/changelog.gz
/usr/share/doc/corvane/copyright
/usr/share/icons/hicolor/scalable/apps/$app_id.svg
/usr/share/man/man1/corvane.1.gz
/usr/share/metainfo/$app_id.metainfo.xml"
    for size in $icon_sizes; do echo "/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png"; done
} | sort)
installed=$(dpkg-query --root="$root" -L corvane | while read -r path; do
    [ -f "$root$path" ] && echo "$path"; done | sort)
[ "$installed" = "$expected" ] || fail "installed files:
$installed
expected:
$expected"

[ -x "$root/usr/bin/corvane" ] || fail "usr/bin/corvane is not executable"
file -b "$root/usr/bin/corvane" | grep -q '^ELF .* executable' || fail "corvane is no executable"
file -b "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" | grep -q 'SVG' \
    || fail "the icon is no SVG image"
for size in $icon_sizes; do
    png=$root/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png
    file -b "$png" | grep -q "^PNG image data, $size x $size," \
        || fail "$png is no $size x $size PNG image: $(file -b "$png")"
done

# The launcher entry must start the installed binary and name the installed icon; the metainfo
# must point at the launcher entry.
desktop=$root/usr/share/applications/$app_id.desktop
report=$(desktop-file-validate "$desktop" 2>&1) || true
[ -z "$report" ] || fail "desktop-file-validate: $report"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Exec)" = corvane ] || fail "Exec=$(entry Exec)"
[ "$(entry Icon)" = "$app_id" ] || fail "Icon=$(entry Icon)"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
    "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "metainfo names no launchable $app_id"
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"

# The changelog's newest entry is the packaged version, and the manual page renders without a
# warning from man or groff and has the sections a user looks for.
doc=$root/usr/share/doc/corvane
gunzip -c "$doc/changelog.gz" >"$scratch/changelog"
logged=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version) || fail "changelog does not parse"
[ "$logged" = "$version" ] || fail "newest changelog entry is $logged, the package is $version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    "$doc/copyright" || fail "the copyright file is not in the machine-readable format"
page=$root/usr/share/man/man1/corvane.1.gz
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>"$scratch/man.log") \
    || fail "man -l failed: $(cat "$scratch/man.log")"
[ ! -s "$scratch/man.log" ] || fail "man -l warns: $(cat "$scratch/man.log")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS MOUSE 'EXIT STATUS'; do
    grep -qx "$section" <<<"$rendered" || fail "the manual page has no $section section"
done

echo "package $(basename "$deb") installs $(wc -l <<<"$installed") files; all checks passed"
