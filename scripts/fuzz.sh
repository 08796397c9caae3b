#!/usr/bin/env bash
# Builds and runs one libFuzzer target for SECONDS seconds:
#   scripts/fuzz.sh NAME SECONDS [libFuzzer options...]
# NAME is one of: sse catalogue description markdown syncdoc changes store csv backup copy.
# The committed seeds in fuzz/corpus/NAME are read, never written: what the
# fuzzer adds goes to build/fuzz/corpus/NAME. A crash leaves its input in
# build/fuzz/crashes/NAME; each one becomes a seed once fixed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=${1:?usage: scripts/fuzz.sh NAME SECONDS}
seconds=${2:?usage: scripts/fuzz.sh NAME SECONDS}
shift 2
build="$root/build/fuzz"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
if [ ! -f "$build/build.ninja" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target "fuzz_$name" >/dev/null
mkdir -p "$build/corpus/$name" "$build/crashes/$name"
export ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
exec "$build/fuzz_$name" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=3072 \
    -artifact_prefix="$build/crashes/$name/" -print_final_stats=1 "$@" \
    "$build/corpus/$name" "$root/fuzz/corpus/$name"
