#!/usr/bin/env bash
# Sets up what is missing, builds, and launches Tomely.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" default
exec "$root/build/default/src/tomely" "$@"
