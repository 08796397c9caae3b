#!/usr/bin/env bash
# Configures and builds one preset (default: "default").
# TOMELY_WERROR=ON in the environment makes any warning in our own code fail
# the build (CI sets it); OFF turns that off again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
# Clones in other folders (CI) share the compiled objects.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cd "$root"
options=()
[ -n "${TOMELY_WERROR:-}" ] && options+=("-DTOMELY_WERROR=$TOMELY_WERROR")
if [ ! -f "build/$preset/build.ninja" ] || [ ${#options[@]} -gt 0 ]; then
    cmake --preset "$preset" "${options[@]}" >/dev/null
fi
cmake --build --preset "$preset"
