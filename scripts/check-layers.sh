#!/usr/bin/env bash
# The folders of src/ build on each other in floors: app/ is the ground floor,
# store/ stands on it, each feature (library, search, assistant, onboarding,
# settings, support, transfer, copy) stands on both and never reaches into another feature,
# root/ (the composition root) may use everything, and cli/ (the command
# line) stands on top of them all. Fails, naming the
# file and the include, when a C++ file reaches outside what its folder may
# use.
#
# Every folder of src/ is also on the include path, so a bare
# `#include "x.h"` reaches a header of any folder: it counts for the folder
# that holds x.h (its own first, then in the include path's order).
#
#   scripts/check-layers.sh [ROOT]   ROOT: a tree with a src/ folder (default:
#                                    this repository)
set -euo pipefail
if [ $# -gt 0 ]; then
    cd "$1"
else
    cd "$(dirname "$0")/.."
fi
declare -A allowed=(
    [app]="app"
    [store]="app store"
    [library]="app store library"
    [search]="app store search"
    [assistant]="app store assistant"
    [onboarding]="app store onboarding"
    [settings]="app store settings"
    [support]="app store support"
    [transfer]="app store transfer"
    [copy]="app store copy"
    [root]="*"
    [cli]="*"
)
# The include path's order (src/CMakeLists.txt).
order=(app store library search assistant onboarding settings support transfer copy root cli)

if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
    files=$(git ls-files 'src/*/*.cpp' 'src/*/*.h')
else
    files=$(find src -mindepth 2 \( -name '*.cpp' -o -name '*.h' \) | sort)
fi

# The folder whose header a bare include names, seen from `folder`; empty
# for a header of none (Qt's, generated ones).
owner() {
    local folder=$1 header=$2
    if [ -f "src/$folder/$header" ]; then
        echo "$folder"
        return
    fi
    local candidate
    for candidate in "${order[@]}"; do
        if [ -f "src/$candidate/$header" ]; then
            echo "$candidate"
            return
        fi
    done
}

bad=0
while IFS= read -r file; do
    [ -n "$file" ] || continue
    folder=$(echo "$file" | cut -d/ -f2)
    may=${allowed[$folder]:-}
    if [ -z "$may" ]; then
        echo "$file: the folder src/$folder has no place in scripts/check-layers.sh"
        bad=1
        continue
    fi
    [ "$may" = "*" ] && continue
    while IFS= read -r used; do
        if [[ " $may " != *" $used "* ]]; then
            echo "$file: includes $used/ (src/$folder may use: $may)"
            bad=1
        fi
    done < <(sed -n 's/^#include "\([a-z]*\)\/.*/\1/p' "$file" | sort -u)
    while IFS= read -r header; do
        used=$(owner "$folder" "$header")
        if [ -n "$used" ] && [[ " $may " != *" $used "* ]]; then
            echo "$file: includes \"$header\" of $used/ (src/$folder may use: $may)"
            bad=1
        fi
    done < <(sed -n 's/^#include "\([^/"]*\)".*/\1/p' "$file" | sort -u)
done <<<"$files"
[ $bad -eq 0 ] && echo "Layers: every folder of src/ uses only the floors below it"
exit $bad
