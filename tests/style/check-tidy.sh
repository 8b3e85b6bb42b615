#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs clang-tidy with the repository's .clang-tidy over every C++ source the build compiles,
# and over the project's own headers they include. Compiler warnings are left to the compiler.
# Usage: check-tidy.sh SOURCE_DIR BUILD_DIR CLANG_TIDY
set -euo pipefail
cd "$1"
source_dir=$PWD build_dir=$2 clang_tidy=$3
source "$(dirname "$0")/sources.sh"
require_git_tree

database=$build_dir/compile_commands.json
[ -f "$database" ] || { echo "FAIL: no $database (CMAKE_EXPORT_COMPILE_COMMANDS)"; exit 1; }

files=()
while IFS= read -r -d '' file; do
    if grep -qF "\"file\": \"$source_dir/$file\"" "$database"; then
        files+=("$file")
    else
        echo "not compiled in this build, not checked: $file"
    fi
done < <(list_sources '*.cpp')
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no compiled sources found"; exit 1; }

# Only the project's own headers, in the directories git lists them in; not Qt's, nor the
# meta-object code generated into the build directory.
header_dirs=$(list_sources '*.h' | xargs -0 -r -n1 dirname | sort -u \
    | sed 's/[].[*^$()+?{}|\\]/\\&/g' | paste -sd '|')
header_filter="^$(sed 's/[].[*^$()+?{}|\\]/\\&/g' <<<"$source_dir")/(${header_dirs:-src})/[^/]*\\.h\$"

echo "clang-tidy on ${#files[@]} files, headers matching $header_filter"
status=0
printf '%s\0' "${files[@]}" \
    | xargs -0 -n1 -P "$(nproc)" "$clang_tidy" -p "$build_dir" --quiet --extra-arg=-w \
        --header-filter="$header_filter" 2>&1 \
    | grep -v '^[0-9]* warnings\( and [0-9]* errors\?\)\? generated\.$' || status=${PIPESTATUS[1]}
[ "$status" -eq 0 ] || { echo "FAIL: clang-tidy reported problems"; exit 1; }
echo "clang-tidy found nothing"
