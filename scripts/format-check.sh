#!/usr/bin/env bash
# Shows what clang-format (with the tree's .clang-format) would change in the
# C++ sources, and fails on it only when asked to.
#   FORMAT_SCOPE=changed  the lines changed since the merge base of HEAD and
#                         FORMAT_BASE (default origin/main, else main),
#                         uncommitted changes included, and every new file
#                         whole; nothing when the base is unknown
#   FORMAT_SCOPE=all      every tracked .cpp and .h file, whole
#   FORMAT_STRICT=1       exit 1 when anything would change (otherwise the
#                         differences are reported and the check passes)
# Run from the top of the tree (make format-check does).
set -euo pipefail
scope=${FORMAT_SCOPE:-changed}
strict=${FORMAT_STRICT:-0}
clang_format=${CLANG_FORMAT:-clang-format}
clang_format_diff=${CLANG_FORMAT_DIFF:-clang-format-diff}

skip() {
    echo "format-check: $1; the format check is skipped" >&2
    [ "$strict" = 1 ] && exit 1
    exit 0
}

command -v "$clang_format" >/dev/null || skip "$clang_format is missing (make test installs clang-format)"
git rev-parse --git-dir >/dev/null 2>&1 || skip "not a git checkout"

out=$(mktemp)
trap 'rm -f "$out"' EXIT
case "$scope" in
all)
    git ls-files -z -- '*.cpp' '*.h' |
        xargs -0 -r -n 8 -P "$(nproc)" sh -c 'for f; do "$0" "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - || true; done' "$clang_format" >"$out"
    what="every C++ file"
    ;;
changed)
    command -v "$clang_format_diff" >/dev/null || skip "$clang_format_diff is missing (it comes with clang-format)"
    base=${FORMAT_BASE:-}
    if [ -z "$base" ]; then
        for candidate in origin/main main; do
            if git rev-parse -q --verify "$candidate^{commit}" >/dev/null; then base=$candidate; break; fi
        done
    fi
    [ -n "$base" ] || skip "no base to compare with (set FORMAT_BASE)"
    from=$(git merge-base HEAD "$base") || skip "HEAD and $base have no common ancestor"
    git diff -U0 --no-color --diff-filter=d "$from" -- '*.cpp' '*.h' |
        "$clang_format_diff" -p1 -binary "$clang_format" >"$out"
    git ls-files -z --others --exclude-standard -- '*.cpp' '*.h' |
        xargs -0 -r sh -c 'for f; do "$0" "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - || true; done' "$clang_format" >>"$out"
    what="the lines changed since $(git rev-parse --short "$from") ($base)"
    ;;
*)
    echo "format-check: FORMAT_SCOPE is 'changed' or 'all', not '$scope'" >&2
    exit 2
    ;;
esac

if [ ! -s "$out" ]; then
    echo "format-check: $what: formatted"
    exit 0
fi
cat "$out"
lines=$(grep -c '^-[^-]' "$out" || true)
files=$(grep -c '^--- ' "$out" || true)
if [ "$strict" = 1 ]; then
    echo "format-check: $what: clang-format would change $lines lines in $files files (above)" >&2
    exit 1
fi
echo "format-check: $what: clang-format would change $lines lines in $files files (above); reported only" \
    "until FORMAT_STRICT=1" >&2
