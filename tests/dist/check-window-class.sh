#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# On X11 docks match a window to its launcher entry through WM_CLASS and the entry's
# StartupWMClass; start the program under Xvfb and compare the two.
# Usage: check-window-class.sh PROGRAM DESKTOP_FILE
set -euo pipefail
program=$1 desktop=$2

if [ -z "${CHECK_WINDOW_CLASS_INNER:-}" ]; then
    CHECK_WINDOW_CLASS_INNER=1 exec xvfb-run -a -s '-screen 0 800x600x24 -noreset' "$0" "$@"
fi

wanted=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$wanted" ] || { echo "FAIL: $desktop has no StartupWMClass" >&2; exit 1; }

"$program" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --name '^Corvane$' | head -n1)
[ -n "$window" ] || { echo "FAIL: no window appeared" >&2; exit 1; }
wm_class=$(xprop -id "$window" WM_CLASS)
echo "$wm_class; StartupWMClass=$wanted"
# WM_CLASS(STRING) = "instance", "class": desktops compare either against StartupWMClass.
grep -Eq "\"$wanted\"" <<<"$wm_class" || { echo "FAIL: window class does not match" >&2; exit 1; }
