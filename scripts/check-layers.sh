#!/usr/bin/env bash
# The folders of src/ build on each other in floors: app/ is the ground floor,
# store/ stands on it, each feature (library, search, assistant, onboarding,
# settings, support, transfer) stands on both and never reaches into another feature,
# root/ (the composition root) may use everything, and cli/ (the command
# line) stands on top of them all. Fails, naming the
# file and the include, when a C++ file reaches outside what its folder may
# use.
set -euo pipefail
cd "$(dirname "$0")/.."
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
    [root]="*"
    [cli]="*"
)
bad=0
while IFS= read -r file; do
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
done < <(git ls-files 'src/*/*.cpp' 'src/*/*.h')
[ $bad -eq 0 ] && echo "Layers: every folder of src/ uses only the floors below it"
exit $bad
