#!/usr/bin/env bash
# Configures and builds one preset (default: "default").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
cd "$root"
if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" >/dev/null
fi
cmake --build --preset "$preset"
