#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source, script and build file git tracks must name the project's licence in an SPDX line
# at its top: the first line, or the second after a #! line. Sources are the C++ files, scripts
# the shell files and every file that starts with #!, build files the CMake files. The rest (data
# such as the launcher entry and the icon, the README, JSON, which has no comments, and tool
# settings) takes its licence from the package's copyright file. Lists every file without one.
# Usage: check-licence.sh SOURCE_DIR
set -euo pipefail
cd "$1"
source "$(dirname "$0")/sources.sh"
require_git_tree

spdx_line='SPDX-License-Identifier: GPL-3.0-or-later'

needs_licence() {
    case "$1" in
    *.cpp | *.h | *.sh | CMakeLists.txt | */CMakeLists.txt | *.cmake) return 0 ;;
    esac
    [ "$(head -c 2 "$1")" = '#!' ]
}

licence_line() {
    local first
    first=$(head -n 1 "$1")
    if [ "${first:0:2}" = '#!' ]; then sed -n 2p "$1"; else printf '%s\n' "$first"; fi
}

checked=0 missing=()
while IFS= read -r -d '' file; do
    needs_licence "$file" || continue
    checked=$((checked + 1))
    line=$(licence_line "$file")
    [ "$line" = "// $spdx_line" ] || [ "$line" = "# $spdx_line" ] || missing+=("$file")
done < <(list_sources)
[ "$checked" -gt 0 ] || { echo "FAIL: no sources, scripts or build files found"; exit 1; }
if [ ${#missing[@]} -gt 0 ]; then
    printf 'no licence line at the top: %s\n' "${missing[@]}"
    echo "FAIL: ${#missing[@]} of $checked files name no licence"
    exit 1
fi
echo "$checked sources, scripts and build files name $spdx_line"
