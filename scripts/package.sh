#!/usr/bin/env bash
# Builds both Debian packages from the default build: tomely (the app, with
# CPack) and tomely-service (the service, staged here), checks them with
# lintian (and the app's metadata with appstreamcli), installs them with apt,
# runs each installed program (the app's self-test; the service as its own
# user against a private Redis, up to /healthz and a clean stop) and purges
# them again.
#   scripts/package.sh            all of the above
#   scripts/package.sh --build    build and check the packages only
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

# The service: the binary as CMake installs it, the unit, its configuration
# as a conffile, its documentation and maintainer scripts.
version=$(sed -n 's/^project(Tomely VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
stage="$out/tomely-service"
DESTDIR="$stage" cmake --install "$root/build/default" --component service --prefix /usr --strip >/dev/null
mkdir -p "$stage/lib/systemd" "$stage/etc/tomely" "$stage/DEBIAN" \
    "$stage/usr/share/doc/tomely-service" "$stage/usr/share/man/man8"
mv "$stage/usr/lib/systemd/system" "$stage/lib/systemd/system" # Debian 12's place for units
rmdir "$stage/usr/lib/systemd" "$stage/usr/lib"
install -m 0644 "$root/server/service.example.toml" "$stage/etc/tomely/service.toml"
install -m 0644 "$root/packaging/service/copyright" "$stage/usr/share/doc/tomely-service/copyright"
gzip -9nc "$root/packaging/service/changelog" >"$stage/usr/share/doc/tomely-service/changelog.gz"
gzip -9nc "$root/packaging/service/tomely-service.8" >"$stage/usr/share/man/man8/tomely-service.8.gz"
for script in postinst prerm postrm; do
    install -m 0755 "$root/packaging/service/$script" "$stage/DEBIAN/$script"
done
install -m 0644 "$root/packaging/service/conffiles" "$stage/DEBIAN/conffiles"
# Its libraries decide the dependencies (dpkg-shlibdeps reads a control file).
shlibs=$(mktemp -d)
mkdir "$shlibs/debian"
printf 'Source: tomely\n\nPackage: tomely-service\nArchitecture: any\n' >"$shlibs/debian/control"
depends=$(cd "$shlibs" && dpkg-shlibdeps -O "$stage/usr/bin/tomely-service" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
rm -rf "$shlibs"
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
    "$root/packaging/service/control.in" >"$stage/DEBIAN/control"
(cd "$stage" && find . -type f ! -path './DEBIAN/*' ! -path './etc/*' -printf '%P\0' | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$stage/DEBIAN/md5sums" "$stage/DEBIAN/control"
service_deb="$out/tomely-service_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$service_deb" >/dev/null
echo "$(basename "$service_deb"): $(dpkg-deb -f "$service_deb" Depends)"

echo "== lintian"
# Errors fail the build; warnings are printed for the reader.
lintian --fail-on error --tag-display-limit 0 "$deb" "$service_deb"
# The unit's settings, where systemd's tools are (the binary is not installed yet).
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify "$stage/lib/systemd/system/tomely-service.service" 2>&1 |
        grep -v -e "Command /usr/bin/tomely-service is not executable" -e "man tomely-service(8)" -e "^$" || true
fi

echo "== appstreamcli"
staged="$out/contents"
dpkg-deb -x "$deb" "$staged"
appstreamcli validate --no-net "$staged/usr/share/metainfo/app.tomely.Tomely.metainfo.xml"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$staged/usr/share/applications/app.tomely.Tomely.desktop"
fi

[ "${1:-}" = "--build" ] && exit 0

echo "== Installing"
for package in tomely tomely-service; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        echo "A $package package is installed already; leaving the machine as it is." >&2
        exit 1
    fi
done
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" "$service_deb" >/dev/null
installed=1
data=$(mktemp -d)
redis_pid=""
service_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
    [ -n "$redis_pid" ] && kill "$redis_pid" 2>/dev/null || true
    if [ -n "$installed" ]; then
        as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tomely tomely-service >/dev/null || true
    fi
    rm -rf "$data"
}
trap cleanup EXIT

app_version=$(/usr/bin/tomely --version)
echo "$app_version"
[ "$app_version" = "Tomely $version" ] || { echo "unexpected version: $app_version" >&2; exit 1; }
TOMELY_DATA_DIR="$data" QT_QPA_PLATFORM=offscreen /usr/bin/tomely --self-test
echo "== The installed app runs"

service_version=$(/usr/bin/tomely-service --version)
echo "$service_version"
[ "$service_version" = "tomely-service $version" ] || { echo "unexpected version: $service_version" >&2; exit 1; }
/usr/bin/tomely-service --help >/dev/null
getent passwd tomely >/dev/null || { echo "no tomely user" >&2; exit 1; }
[ "$(stat -c '%a %U %G' /etc/tomely/openai-key)" = "640 root tomely" ] ||
    { echo "the key file is not the service's alone: $(stat -c '%a %U %G' /etc/tomely/openai-key)" >&2; exit 1; }
# A private Redis and a placeholder key; the service as its own user with
# the installed configuration (systemd's sandbox only where systemd runs).
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
redis_port=$(free_port)
service_port=$(free_port)
redis-server --port "$redis_port" --bind 127.0.0.1 --save "" --appendonly no --dir "$data" >"$data/redis.log" 2>&1 &
redis_pid=$!
echo "sk-placeholder" | as_root tee /etc/tomely/openai-key >/dev/null
# setpriv execs (no process in between), and so does the subshell of `&`
# with exec: the PID is the service's own.
root_prefix=()
[ "$(id -u)" -eq 0 ] || root_prefix=(sudo) # sudo passes SIGTERM on
(exec "${root_prefix[@]}" setpriv --reuid tomely --regid tomely --init-groups -- env TOMELY_SERVICE_SERVER_ADDRESS=127.0.0.1 TOMELY_SERVICE_SERVER_PORT="$service_port" \
    TOMELY_SERVICE_REDIS_PORT="$redis_port" TOMELY_SERVICE_SERVER_SHUTDOWN_GRACE_MS=2000 \
    /usr/bin/tomely-service --config /etc/tomely/service.toml >"$data/service.log" 2>&1) &
service_pid=$!
health=""
for _ in $(seq 1 100); do
    health=$(curl -s "http://127.0.0.1:$service_port/healthz" || true)
    case "$health" in *'"status":"ok"'*) break ;; esac
    sleep 0.2
done
echo "/healthz: $health"
case "$health" in *'"status":"ok"'*) ;; *) cat "$data/service.log" >&2; exit 1 ;; esac
kill -TERM "$service_pid"
status=0
wait "$service_pid" || status=$?
service_pid=""
[ "$status" -eq 0 ] || { echo "the service ended with $status" >&2; cat "$data/service.log" >&2; exit 1; }
echo "== The installed service runs and stops"

as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tomely tomely-service >/dev/null
installed=""
[ ! -e /usr/bin/tomely-service ] && [ ! -e /etc/tomely ] || { echo "the purge left files behind" >&2; exit 1; }
echo "== Both packages purged"
