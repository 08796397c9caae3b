#!/usr/bin/env bash
# Builds the Debian package from the default build, checks it with lintian and
# appstreamcli, installs it with apt, runs the installed program's self-test
# and version, and removes it again.
#   scripts/package.sh            all of the above
#   scripts/package.sh --build    build and check the package only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" default

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

out="$root/build/default/package"
rm -rf "$out"
mkdir -p "$out"
echo "== Packaging"
(cd "$root/build/default" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/tomely_*.deb)
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"

echo "== lintian"
# Errors fail the build; warnings are printed for the reader.
lintian --fail-on error --tag-display-limit 0 "$deb"

echo "== appstreamcli"
staged="$out/contents"
dpkg-deb -x "$deb" "$staged"
appstreamcli validate --no-net "$staged/usr/share/metainfo/app.tomely.Tomely.metainfo.xml"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$staged/usr/share/applications/app.tomely.Tomely.desktop"
fi

[ "${1:-}" = "--build" ] && exit 0

echo "== Installing"
if dpkg-query -W -f='${Status}' tomely 2>/dev/null | grep -q "install ok installed"; then
    echo "A tomely package is installed already; leaving the machine as it is." >&2
    exit 1
fi
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
cleanup() {
    as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tomely >/dev/null || true
}
trap cleanup EXIT

data=$(mktemp -d)
trap 'cleanup; rm -rf "$data"' EXIT
version=$(/usr/bin/tomely --version)
echo "$version"
[ "$version" = "Tomely 1.0.0" ] || { echo "unexpected version: $version" >&2; exit 1; }
TOMELY_DATA_DIR="$data" QT_QPA_PLATFORM=offscreen /usr/bin/tomely --self-test
echo "== The installed package runs"
