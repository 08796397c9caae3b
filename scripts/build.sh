#!/usr/bin/env bash
# Configures and builds one preset (default: "default").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
# Clones in other folders (CI) share the compiled objects.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cd "$root"
if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" >/dev/null
fi
cmake --build --preset "$preset"
