#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite.
#   scripts/test.sh          the default build
#   scripts/test.sh --asan   the default build, then again under the address
#                            and undefined-behaviour sanitizers
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

presets=(default)
[ "${1:-}" = "--asan" ] && presets+=(asan)

for preset in "${presets[@]}"; do
    echo "== Building ($preset)"
    "$root/scripts/build.sh" "$preset"
    echo "== Testing ($preset)"
    (cd "$root" && ctest --preset "$preset" -j2)
done
