#!/usr/bin/env bash
# Pictures of the main screens at 100, 125 and 150 % text, phone and desktop
# width, light and dark, to look for clipped or overlapping text:
#   tools/screens/text-scales.sh OUTDIR [SCREEN...]
# Files are OUTDIR/<screen>-<scale>-<width>-<appearance>.png. TOMELY_SCREENS
# names the tool (default build/default/tools/screens/tomely-screens).
set -euo pipefail
out=${1:?usage: text-scales.sh OUTDIR [SCREEN...]}
shift
screens=("$@")
[ ${#screens[@]} -gt 0 ] || screens=(library search-results detail-answer settings onboarding sync-server alert)
tool=${TOMELY_SCREENS:-build/default/tools/screens/tomely-screens}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
take() {
    local name="$1-$2-$3-$4"
    "$tool" --seed-demo --screen "$1" --text-scale "$2" --size "$3" --appearance "$4" \
        --data-dir "$work/$name" --screenshot "$out/$name.png" >"$work/$name.log" 2>&1 \
        || { echo "failed: $name"; cat "$work/$name.log"; return 1; }
}
failed=0
running=0
for screen in "${screens[@]}"; do
    for scale in 1 1.25 1.5; do
        for size in 430x900 1440x900; do
            for look in light dark; do
                take "$screen" "$scale" "$size" "$look" &
                running=$((running + 1))
                if [ "$running" -ge 4 ]; then
                    wait -n || failed=1
                    running=$((running - 1))
                fi
            done
        done
    done
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
[ "$failed" = 0 ] && echo "pictures in $out"
exit "$failed"
