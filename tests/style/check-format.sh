#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every C++ source and header must be formatted as the repository's .clang-format says.
# Usage: check-format.sh SOURCE_DIR CLANG_FORMAT
set -euo pipefail
cd "$1"
clang_format=$2
source "$(dirname "$0")/sources.sh"
require_git_tree

mapfile -d '' files < <(list_sources '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no sources found"; exit 1; }
unformatted=()
for file in "${files[@]}"; do
    "$clang_format" --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
    "$clang_format" --dry-run "${unformatted[@]}" 2>&1 | head -n 60
    echo "FAIL: not formatted: ${unformatted[*]}"
    echo "fix with: $clang_format -i ${unformatted[*]}"
    exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
