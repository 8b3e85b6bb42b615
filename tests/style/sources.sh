# SPDX-License-Identifier: GPL-3.0-or-later
# Lists the C++ files git tracks that exist in the work tree, NUL-separated; sourced by the
# style checks. Untracked files are left out, since a build directory may be among them.
# Usage: list_sources PATTERN...
list_sources() {
    git ls-files -z -- "$@" | while IFS= read -r -d '' file; do
        if [ -f "$file" ]; then printf '%s\0' "$file"; fi
    done
}

require_git_tree() {
    if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        echo "SKIP: $PWD is no git work tree, so the sources cannot be listed"
        exit 77
    fi
}
