#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# On X11 docks match a window to its launcher entry through WM_CLASS and the entry's
# StartupWMClass; start the program under Xvfb and compare the two.
# Usage: check-window-class.sh PROGRAM DESKTOP_FILE
set -euo pipefail
program=$1 desktop=$2

if [ -z "${CHECK_WINDOW_CLASS_INNER:-}" ]; then
    CHECK_WINDOW_CLASS_INNER=1 exec xvfb-run -a -s '-screen 0 800x600x24 -nolisten tcp -noreset' \
        "$0" "$@"
fi

wanted=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$wanted" ] || { echo "FAIL: $desktop has no StartupWMClass" >&2; exit 1; }

# The program runs on the X display xvfb-run made, whatever the caller's shell holds.
runtime=$(mktemp -d)
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI \
    QT_SCALE_FACTOR_ROUNDING_POLICY QT_AUTO_SCREEN_SCALE_FACTOR QT_USE_PHYSICAL_DPI WAYLAND_DISPLAY
QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$runtime LC_ALL=C.UTF-8 "$program" &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$runtime"' EXIT
# No window within 20 s is a result to report, not an error that ends the script.
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --name '^Corvane$' \
    | head -n1) || true
[ -n "$window" ] || { echo "FAIL: no window of $program appeared within 20 s" >&2; exit 1; }
wm_class=$(xprop -id "$window" WM_CLASS)
echo "$wm_class; StartupWMClass=$wanted"
# WM_CLASS(STRING) = "instance", "class": desktops compare either against StartupWMClass.
grep -Eq "\"$wanted\"" <<<"$wm_class" || { echo "FAIL: window class does not match" >&2; exit 1; }
