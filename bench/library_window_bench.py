#!/usr/bin/env python3
"""Typing into the library search of the real `tomely` window.

Starts the built program in its own X server (Xvfb) with a library of N books
(made by library_fill), focuses the search field with Ctrl+F and types a word
one key at a time, then deletes it again. For each key it measures the time
from sending the key to the first frame the program draws after it (Qt's own
frame log, qt.scenegraph.time.renderloop) and the program's CPU time for the key until it
is idle again (all its threads, from /proc/PID/task/*/schedstat). The floor is
the same typing in a library of 100 books, measured in the same run.

  library_window_bench.py --tomely build/default/src/tomely \
      --fill build/default/bench/library_fill [--books 10000,100000] [--word "prince"]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


class FrameLog:
    """Reads the program's standard error and notes when each frame was drawn."""

    def __init__(self, stream):
        self.frames = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            line = raw.decode("utf-8", "replace")
            if "frame rendered" in line.lower():
                with self.lock:
                    self.frames.append(time.monotonic())

    def count(self):
        with self.lock:
            return len(self.frames)

    def first_after(self, t):
        with self.lock:
            for f in self.frames:
                if f > t:
                    return f
        return None

    def last(self):
        with self.lock:
            return self.frames[-1] if self.frames else None


def cpu_seconds(pid):
    """The CPU time of all the program's threads: the scheduler's nanoseconds
    where it keeps them (finer than utime + stime's clock ticks)."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        return total / 1e9
    except (OSError, ValueError, IndexError):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def wait_quiet(log, quiet=0.35, ceiling=120.0):
    """Waits until the program has drawn nothing for `quiet` seconds (less
    than half the text cursor's blink, which draws a frame every 0.5 s)."""
    end = time.monotonic() + ceiling
    while time.monotonic() < end:
        last = log.last()
        if last is not None and time.monotonic() - last > quiet:
            return True
        time.sleep(0.05)
    return False


def start_xvfb(width, height):
    read, write = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
        pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = f.readline().strip()
    if not display:
        xvfb.kill()
        raise SystemExit("Xvfb did not start")
    return xvfb, ":" + display


def focus_window(display, pid, ceiling=60.0):
    """Gives the program's window the keyboard (there is no window manager)."""
    env = dict(os.environ, DISPLAY=display)
    end = time.monotonic() + ceiling
    while time.monotonic() < end:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ".*"], env=env,
                               capture_output=True, text=True).stdout.split()
        for window in found:
            owner = subprocess.run(["xdotool", "getwindowpid", window], env=env,
                                   capture_output=True, text=True).stdout.strip()
            if owner == str(pid):
                subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True)
                return
        time.sleep(0.2)
    raise SystemExit("the program's window did not show")


def key(display, name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=dict(os.environ, DISPLAY=display), check=True)


def type_word(args, books, work):
    data = os.path.join(work, f"library-{books}")
    subprocess.run([args.fill, data, str(books)], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(data, "preferences.ini"), "w") as f:
        f.write("[General]\nonboardingPresented=true\n")
    xvfb, display = start_xvfb(1280, 900)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true",
               TOMELY_CATALOGUE_URL="http://127.0.0.1:9", TOMELY_PROXY_URL="http://127.0.0.1:9",
               XDG_RUNTIME_DIR=work)
    env.pop("WAYLAND_DISPLAY", None)
    if args.software:
        env["QT_QUICK_BACKEND"] = "software"
    app = subprocess.Popen([args.tomely, "--data-dir", data], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    log = FrameLog(app.stderr)
    try:
        # The window is up and has settled (the first covers failed, the grid is drawn).
        end = time.monotonic() + 120
        while log.count() == 0 and time.monotonic() < end:
            time.sleep(0.05)
        if not wait_quiet(log, quiet=1.0):
            raise SystemExit("the window never settled")
        focus_window(display, app.pid)
        key(display, "ctrl+f")
        wait_quiet(log)
        keys = [c if c.isalnum() else {" ": "space"}.get(c, c) for c in args.word]
        keys += ["BackSpace"] * len(args.word)
        latencies, cpus = [], []
        for name in keys:
            cpu0 = cpu_seconds(app.pid)
            t0 = time.monotonic()
            key(display, name)
            end = time.monotonic() + 30
            frame = None
            while frame is None and time.monotonic() < end:
                frame = log.first_after(t0)
                if frame is None:
                    time.sleep(0.001)
            if frame is None:
                raise SystemExit(f"no frame after the key {name!r}")
            latencies.append((frame - t0) * 1000)
            wait_quiet(log)
            cpus.append((cpu_seconds(app.pid) - cpu0) * 1000)
            if args.verbose:
                print(f"  {books:,} books, key {name}: {latencies[-1]:.1f} ms to its frame, {cpus[-1]:.1f} ms CPU",
                      flush=True)
        return latencies, cpus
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
    parser.add_argument("--books", default="10000,100000")
    parser.add_argument("--word", default="prince")
    parser.add_argument("--software", action="store_true", help="Qt Quick's software renderer")
    parser.add_argument("--verbose", action="store_true", help="a line for each key")
    args = parser.parse_args()
    for program in ("Xvfb", "xdotool"):
        if not shutil.which(program):
            raise SystemExit(f"missing {program} (scripts/setup.sh installs it)")
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"library search in the real window, 1280x900, word {args.word!r} typed and deleted "
          f"({'software' if args.software else 'default'} renderer), load {load}")
    print(f"{'books':>8}  {'key to frame median':>20}  {'slowest':>8}  {'CPU per key median':>19}  {'slowest':>8}")
    with tempfile.TemporaryDirectory() as work:
        for books in [100] + [int(b) for b in args.books.split(",")]:
            latencies, cpus = type_word(args, books, work)
            label = f"{books:,}" + (" (floor)" if books == 100 else "")
            print(f"{label:>8}  {statistics.median(latencies):17.1f} ms  {max(latencies):5.1f} ms"
                  f"  {statistics.median(cpus):16.1f} ms  {max(cpus):5.1f} ms", flush=True)
    with open("/proc/loadavg") as f:
        print("load after:", " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    sys.exit(main())
