#!/usr/bin/env bash
# The service benchmark: tomely-service next to nginx (a plain reverse proxy,
# buffering off) under 1,000 and 5,000 concurrent streams from a local fake
# model API. Prints figures only. Arguments go to service_bench, e.g. --quick
# or --streams 2000 --interval-ms 100.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
cd "$root"
if [ ! -f build/default/build.ninja ]; then
    cmake --preset default >/dev/null
fi
cmake --build --preset default --target service_bench
# Two descriptors a stream in the proxy and in the benchmark.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
echo "uptime:$(uptime)"
status=0
build/default/bench/service_bench "$@" || status=$?
echo "uptime:$(uptime)"
exit $status
