# Lists the project's C++ sources as git knows them, tracked or new but not ignored, that
# exist in the work tree; sourced by the style checks. Usage: list_sources PATTERN...
list_sources() {
    git ls-files -z --cached --others --exclude-standard -- "$@" | while IFS= read -r -d '' file; do
        [ -f "$file" ] && printf '%s\0' "$file"
    done
}

require_git_tree() {
    if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        echo "SKIP: $PWD is no git work tree, so the sources cannot be listed"
        exit 77
    fi
}
