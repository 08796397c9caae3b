#!/usr/bin/env python3
"""Opening a book whose conversation holds many turns, in the real `tomely` window.

Starts the built program in its own X server (Xvfb) on a library of one book
with a stored summary, once with no turns (the floor) and once with TURNS
turns in the summary's thread, written into the library file beforehand. The
book is opened from the grid by keys (Ctrl+F, Tab to the tile, Return) and closed
again (Escape), REPEAT times. For each opening it measures the time from the
key to the last frame the program draws before it is idle again (Qt's frame
log, qt.scenegraph.time.renderloop) and the program's CPU time until then (all
its threads, from /proc/PID/task/*/schedstat).

  conversation_window_bench.py --tomely build/default/src/tomely \
      --fill build/default/bench/library_fill [--turns 200] [--repeat 5] [--shot DIR]
"""
import argparse
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from library_window_bench import FrameLog, cpu_seconds, focus_window, key, start_xvfb, wait_quiet  # noqa: E402

SUMMARY = "\n\n".join(f"## Part {i}\n\n" + "The story moves on, and its people with it. " * 12 for i in range(1, 6))


def make_library(fill, data, turns):
    subprocess.run([fill, data, "1"], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(data, "preferences.ini"), "w") as f:
        f.write("[General]\nonboardingPresented=true\n")
    db = sqlite3.connect(os.path.join(data, "Tomely.sqlite"))
    (book,) = db.execute("SELECT id FROM TMBook").fetchone()
    db.execute("UPDATE TMBook SET summary = ?", (SUMMARY,))
    for t in range(turns):
        asked = t % 2 == 0
        text = f"Question {t // 2 + 1}: what does the ending mean for the family?" if asked else \
            ("The ending leaves the family changed. " * 30).strip()
        db.execute("INSERT INTO TMTurn (id, book, thread, role, text, time) VALUES (?, ?, ?, ?, ?, ?)",
                   (str(uuid.uuid4()).upper(), book, "summary", "user" if asked else "assistant", text,
                    1_700_000_000_000 + t * 1000))
    db.commit()
    db.close()


def openings(args, turns, work):
    data = os.path.join(work, f"library-{turns}")
    make_library(args.fill, data, turns)
    xvfb, display = start_xvfb(1280, 900)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true",
               TOMELY_CATALOGUE_URL="http://127.0.0.1:9", TOMELY_PROXY_URL="http://127.0.0.1:9",
               XDG_RUNTIME_DIR=work)
    env.pop("WAYLAND_DISPLAY", None)
    app = subprocess.Popen([args.tomely, "--data-dir", data], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    log = FrameLog(app.stderr)
    try:
        end = time.monotonic() + 120
        while log.count() == 0 and time.monotonic() < end:
            time.sleep(0.05)
        if not wait_quiet(log, quiet=1.0):
            raise SystemExit("the window never settled")
        focus_window(display, app.pid)
        for name in args.to_tile.split():
            key(display, name)
            wait_quiet(log)
        times, cpus = [], []
        for i in range(args.repeat):
            cpu0 = cpu_seconds(app.pid)
            t0 = time.monotonic()
            key(display, "Return")
            end = time.monotonic() + 30
            while log.first_after(t0) is None and time.monotonic() < end:
                time.sleep(0.002)
            if log.first_after(t0) is None:
                raise SystemExit("no frame after Return")
            if not wait_quiet(log, quiet=0.6):
                raise SystemExit("the detail screen never settled")
            times.append((log.last() - t0) * 1000)
            cpus.append((cpu_seconds(app.pid) - cpu0) * 1000)
            if args.shot and i == 0:
                subprocess.run(["import", "-display", display, "-window", "root",
                                os.path.join(args.shot, f"conversation-{turns}.png")], check=False)
            if args.verbose:
                print(f"  {turns} turns, opening {i + 1}: {times[-1]:.0f} ms to settle, {cpus[-1]:.0f} ms CPU",
                      flush=True)
            key(display, "Escape")
            wait_quiet(log, quiet=0.6)
            for name in args.to_tile.split():
                key(display, name)
                wait_quiet(log)
        return times, cpus
    finally:
        app.terminate()
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            app.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(data, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tomely", required=True)
    parser.add_argument("--fill", required=True)
    parser.add_argument("--turns", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--to-tile", default="ctrl+f Tab", help="keys from the window's start to the book's tile")
    parser.add_argument("--shot", help="a folder for a capture of each first opening")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    for program in ("Xvfb", "xdotool"):
        if not shutil.which(program):
            raise SystemExit(f"missing {program} (scripts/setup.sh installs it)")
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"opening a book in the real window, 1280x900, {args.repeat} times each, load {load}")
    print(f"{'turns':>12}  {'to settle median':>17}  {'slowest':>8}  {'CPU median':>11}  {'slowest':>8}")
    results = {}
    with tempfile.TemporaryDirectory() as work:
        for turns in (0, args.turns):
            times, cpus = openings(args, turns, work)
            results[turns] = statistics.median(times)
            label = f"{turns}" + (" (floor)" if turns == 0 else "")
            print(f"{label:>12}  {statistics.median(times):14.0f} ms  {max(times):5.0f} ms"
                  f"  {statistics.median(cpus):8.0f} ms  {max(cpus):5.0f} ms", flush=True)
    print(f"with {args.turns} turns against none: {results[args.turns] / results[0]:.2f}x (target within 1.5x)")
    with open("/proc/loadavg") as f:
        print("load after:", " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    sys.exit(main())
