#!/usr/bin/env bash
# Installs whatever the project needs and is missing on a Debian 12 machine:
# Debian packages from scripts/debian-packages.txt and the npm packages of the
# test suite's sync server. Safe to run again; does nothing when all is there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
while read -r pkg; do
    case "$pkg" in ''|'#'*) continue ;; esac
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$pkg")
done < "$root/scripts/debian-packages.txt"

# Node.js brings its own npm on some machines; Debian's npm only where none is.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages, pinned by committed lockfiles.
# (The icon set in tools/icons is only for scripts/refresh-icons.sh: the build
# uses the committed copies.)
for dir in "$root"/tests/syncserver; do
    [ -f "$dir/package-lock.json" ] || continue
    stamp="$dir/node_modules/.tomely-lock"
    if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
        echo "Installing npm packages in ${dir#$root/}"
        (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
        cp "$dir/package-lock.json" "$stamp"
    fi
done
