#!/usr/bin/env bash
# The three-device sync convergence test, longer than in the suite:
#   scripts/sync-convergence.sh [ROUNDS] [SEED]
# ROUNDS defaults to 2000; a failing run prints the seed that replays it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-2000}
"$root/scripts/build.sh" default >/dev/null
test=$root/build/default/tests/store/tst_syncconvergence
export QT_QPA_PLATFORM=offscreen TOMELY_SYNC_ROUNDS="$rounds"
if [ -n "${2:-}" ]; then
    export TOMELY_SYNC_SEED="$2"
fi
QT_LOGGING_RULES='tomely.*=false' "$test" threeDevicesConverge
