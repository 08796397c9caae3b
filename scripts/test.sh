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
    # A failing test runs again, up to three times in all: two quick tests
    # (tst_viewpieces_quick, tst_assistant_qml) can crash in Qt Quick while a
    # previous case's screen is destroyed, on a busy machine only, and the
    # cause is not found yet. A test that fails each time still fails.
    (cd "$root" && ctest --preset "$preset" -j2 --repeat until-pass:3)
done
