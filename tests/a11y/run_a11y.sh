#!/usr/bin/env bash
# Opens screens of the app in a private X server and a private D-Bus session
# with the accessibility bus (its sockets in a private XDG_RUNTIME_DIR, so
# that parallel runs never share one), and walks each one's accessibility
# tree and its keyboard (walk_tree.py): names and roles, texts, reading and
# Tab order, the focused control in view, focus events of the grid.
#   run_a11y.sh TOMELY_SCREENS_BINARY [SCREEN...]
set -u
tool=${1:?usage: run_a11y.sh TOMELY_SCREENS_BINARY [SCREEN...]}
shift
screens=${*:-library search-results detail-answer settings sync-server support import-summary onboarding alert}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
cleanup() {
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

for program in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher xdotool; do
    if ! command -v "$program" >/dev/null; then
        echo "missing $program (scripts/setup.sh installs it)"
        exit 1
    fi
done
/usr/bin/python3 -c 'import pyatspi' || { echo "missing python3-pyatspi (scripts/setup.sh installs it)"; exit 1; }

# An X server on the first free display (the app's accessibility bridge
# needs a real platform window; offscreen has none).
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
# The session bus and the accessibility bus put their sockets here.
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"

cat >"$work/session.sh" <<'INNER'
#!/usr/bin/env bash
set -u
tool=$1; here=$2; work=$3; shift 3
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb WALK_DUMP=${WALK_DUMP:-}
# Start the accessibility bus before the app, so the app finds it.
/usr/bin/python3 -c 'import pyatspi; pyatspi.Registry.getDesktop(0)' 2>/dev/null
failed=0
for screen in "$@"; do
    data="$work/$screen"
    mkdir -p "$data"
    printf '[General]\nonboardingPresented=true\n' >"$data/preferences.ini"
    "$tool" --screen "$screen" --seed-demo --data-dir "$data" --size 430x900 >"$work/$screen.log" 2>&1 &
    app=$!
    # The keys go to the app's window.
    window=$(xdotool search --sync --onlyvisible --pid "$app" 2>/dev/null | head -n1)
    [ -n "$window" ] && xdotool windowfocus --sync "$window" 2>/dev/null
    /usr/bin/python3 "$here/walk_tree.py" "$screen" --keys ${WALK_DUMP:+--dump} || failed=1
    kill "$app" 2>/dev/null
    wait "$app" 2>/dev/null
done
exit $failed
INNER
dbus-run-session -- bash "$work/session.sh" "$tool" "$here" "$work" $screens 2> >(grep -v "dbus-daemon\|SpiRegistry" >&2)
