#!/usr/bin/env bash
# The service benchmark: tomely-service next to nginx (a plain reverse proxy,
# buffering off) under 1,000 and 5,000 concurrent streams from a local fake
# model API. Prints figures only. Without arguments it runs twice: as the
# machine schedules it (the service with server.threads = 2, as the README
# advises on a machine shared with other work, next to nginx's two workers), then with both proxies pinned to the same two cores
# (--cpus 0,1) and the load on the others, for a like-for-like comparison.
# Arguments go to a single run of service_bench, e.g. --quick, --cpus 2,3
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
status=0
run() {
    echo "uptime:$(uptime)"
    build/default/bench/service_bench "$@" || status=$?
    echo "uptime:$(uptime)"
}
if [ $# -gt 0 ]; then
    run "$@"
else
    echo "== unpinned (the service on two threads, as nginx on two workers)"
    run --service-threads 2
    if [ "$(nproc)" -ge 4 ]; then
        echo
        echo "== pinned: both proxies on CPUs 0,1, the load elsewhere"
        run --cpus 0,1
    fi
fi
exit $status
