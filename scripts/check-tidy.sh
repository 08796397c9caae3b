#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) on the C++ files changed since the merge base
# with main, or on those of the last commit when this is main itself; fails
# on any finding of those checks. Needs the default build's
# compile_commands.json.
#   scripts/check-tidy.sh [BASE]   BASE: a commit to compare with instead
set -euo pipefail
cd "$(dirname "$0")/.."
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
db=build/default
[ -f "$db/compile_commands.json" ] || { echo "check-tidy: build the default preset first"; exit 1; }
base=${1:-}
if [ -z "$base" ]; then
    for main in origin/main main; do
        base=$(git merge-base HEAD "$main" 2>/dev/null) && break
    done
    if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
        base=$(git rev-parse HEAD~1 2>/dev/null || git hash-object -t tree /dev/null)
    fi
fi
# Sources only (headers are checked through them); files that still exist and
# the compile database knows.
mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' |
    while read -r f; do grep -q "\"file\": \"$PWD/$f\"" "$db/compile_commands.json" && echo "$f"; done)
if [ ${#files[@]} -eq 0 ]; then
    echo "Tidy: no compiled C++ file changed since ${base:0:12}"
    exit 0
fi
# Findings in headers count where the change touched the header.
headers=$(git diff --name-only --diff-filter=d "$base" -- '*.h' | sed 's/\./\\./g' | paste -sd'|')
filter="^$PWD/(${headers:-no header changed})\$"
echo "Tidy: ${#files[@]} files changed since ${base:0:12}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# One clang-tidy per file, a few at a time.
printf '%s\n' "${files[@]}" | xargs -P "${TIDY_JOBS:-4}" -n 1 "$tidy" -p "$db" --quiet --header-filter="$filter" 2>&1 |
    grep -v -E '^[0-9]+ warnings? (generated|treated as errors)\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' |
    tee "$log" || true
status=0
# The checks' findings are errors (WarningsAsErrors); clang's own warnings
# are left to the compiler that builds the project.
grep -q -E ': error: ' "$log" && status=1
[ $status -eq 0 ] && echo "Tidy: no findings"
exit $status
