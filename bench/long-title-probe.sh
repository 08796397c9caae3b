#!/usr/bin/env bash
# How long the window is busy showing a library whose one book has a title
# (and author) of 100,000 letters without a space, next to the same library
# with a short title: the CPU the real `tomely` spends from start until it is
# idle, in a private X server. Prints both figures and the load average.
#   bench/long-title-probe.sh BUILD_DIR [LENGTH]
set -u
build=${1:?usage: long-title-probe.sh BUILD_DIR [LENGTH]}
length=${2:-100000}
app="$build/src/tomely"
work=$(mktemp -d)
cleanup() {
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$work/run"
# Nothing leaves the machine: the catalogue, the AI service and sync point
# at a closed local port.
export TOMELY_CATALOGUE_URL=http://127.0.0.1:9/ TOMELY_PROXY_URL=http://127.0.0.1:9/ TOMELY_SYNC_URL=http://127.0.0.1:9/
ticks=$(getconf CLK_TCK)

cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }

# CPU seconds until the window has shown and the process has been idle for
# two seconds (or 120 s have passed).
measure() {
    local title=$1 data="$work/data-$2"
    mkdir -p "$data"
    printf '[General]\nonboardingPresented=true\nbookInfoCaptionDisplayed=%s\n' "${CAPTIONS:-false}" >"$data/preferences.ini"
    printf 'Book Id,Title,Author\n1,"%s","%s"\n2,Emma,Jane Austen\n' "$title" "$title" >"$work/books.csv"
    TOMELY_DATA_DIR="$data" "$app" import "$work/books.csv" >/dev/null 2>&1
    TOMELY_DATA_DIR="$data" "$app" --size 430x900 >"$work/app-$2.log" 2>&1 &
    pid=$!
    # The window first, then idle.
    for _ in $(seq 600); do
        xdotool search --pid "$pid" --name Tomely >/dev/null 2>&1 && break
        sleep 0.1
    done
    local last=-1 now idle=0
    for _ in $(seq 1200); do
        sleep 0.1
        now=$(cpu "$pid") || break
        if [ "$now" = "$last" ]; then
            idle=$((idle + 1))
            [ $idle -ge 20 ] && break
        else
            idle=0
        fi
        last=$now
    done
    [ -n "${PROBE_SHOT:-}" ] && import -window root "$PROBE_SHOT-$2.png"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
    [ -n "${PROBE_LOG:-}" ] && cat "$work/app-$2.log" >&2
    awk -v t="$last" -v k="$ticks" 'BEGIN { printf "%.2f", t / k }'
}

short=$(measure "Middlemarch" short)
long=$(measure "$(tr -dc a-z </dev/urandom | head -c "$length")" long)
echo "library, short title: ${short} s CPU to idle"
echo "library, ${length}-letter title: ${long} s CPU to idle"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
