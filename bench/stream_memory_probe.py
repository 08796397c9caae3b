#!/usr/bin/env python3
"""Peak memory of `tomely ask` while the AI service streams without end.

Starts a model server on 127.0.0.1 that answers /v1/responses with an event
stream as fast as the socket takes it (text deltas padded to about 1 KiB, so
that the stream's size limit is what ends it), runs the built `tomely ask`
against it, and prints the peak resident size (VmHWM) of that process next to
the peak of the same command answered by a short stream (the floor), both as the kernel
counts them for the finished process (ru_maxrss).

    bench/stream_memory_probe.py [--window] [build/default/src/tomely]

With --window it runs the real window instead, 430x900 on its own Xvfb:
opens the book, taps Generate (xdotool, at the places the library and the
detail screen have at that size) and prints the window's peak (VmHWM) before
and after the endless stream, whose deltas are then words ("word ").
"""
import http.server
import json
import os
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

WINDOW = "--window" in sys.argv[1:]
ARGS = [a for a in sys.argv[1:] if a != "--window"]
TOMELY = ARGS[0] if ARGS else "build/default/src/tomely"


def event(kind, data):
    return b"event: " + kind.encode() + b"\ndata: " + json.dumps(data).encode() + b"\n\n"


DELTA = event("response.output_text.delta",
              {"type": "response.output_text.delta", "delta": "word " if WINDOW else "a",
               "obfuscation": "x" * 1000})
BLOCK = DELTA * 1024  # about 1 MiB
SHORT = (event("response.output_text.delta", {"type": "response.output_text.delta", "delta": "Short."})
         + event("response.completed", {"type": "response.completed", "response": {"output": []}}))


class Handler(http.server.BaseHTTPRequestHandler):
    endless = True

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            if not Handler.endless:
                self.wfile.write(SHORT)
                return
            while True:
                self.wfile.write(BLOCK)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def peak_of(command, env):
    """The peak resident size in KiB (the kernel's ru_maxrss), exit code and stderr."""
    with tempfile.TemporaryFile() as err:
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return usage.ru_maxrss, process.returncode, err.read().decode(errors="replace")


def window_peaks(env):
    """VmHWM of the window before and 20 s after tapping Generate, in KiB."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "430x900x24", "-nolisten", "tcp"],
                            pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    env = dict(env, DISPLAY=":" + os.read(read, 16).decode().strip(), QT_QPA_PLATFORM="xcb",
               XDG_RUNTIME_DIR=env["TOMELY_DATA_DIR"])
    app = subprocess.Popen(["dbus-run-session", "--", TOMELY], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def xdotool(*args):
        return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.strip()

    def hwm():
        pid = xdotool("search", "--onlyvisible", "--class", "tomely", "getwindowpid").splitlines()[-1]
        with open(f"/proc/{pid}/status") as status:
            return next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))

    try:
        for _ in range(150):
            if xdotool("search", "--onlyvisible", "--class", "tomely"):
                break
            time.sleep(0.2)
        time.sleep(3)
        xdotool("mousemove", "78", "243", "click", "1")  # the book's tile
        time.sleep(3)
        before = hwm()
        xdotool("mousemove", "215", "860", "click", "1")  # Generate
        time.sleep(20)
        return before, hwm()
    finally:
        app.terminate()
        app.wait(10)
        xvfb.terminate()
        xvfb.wait(10)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, TOMELY_DATA_DIR=folder, QT_QPA_PLATFORM="offscreen",
                   TOMELY_PROXY_URL=f"http://127.0.0.1:{server.server_address[1]}")
        csv = os.path.join(folder, "books.csv")
        with open(csv, "w") as f:
            f.write("Book Id,Title,Author,ISBN,My Rating,Exclusive Shelf\n1,Dune,Frank Herbert,,0,read\n")
        subprocess.run([TOMELY, "import", csv], env=env, check=True, capture_output=True)
        if WINDOW:
            with open(os.path.join(folder, "preferences.ini"), "a") as f:
                f.write("[General]\nonboardingPresented=true\n")
            before, after = window_peaks(env)
            print(f"window, book open:   peak RSS {before / 1024:7.1f} MB")
            print(f"after endless stream: peak RSS {after / 1024:7.1f} MB (difference {(after - before) / 1024:.1f} MB)")
            with open("/proc/loadavg") as f:
                print("load average:", " ".join(f.read().split()[:3]))
            server.shutdown()
            return
        ask = [TOMELY, "ask", "Dune", "summary"]
        Handler.endless = False
        floor, code, _ = peak_of(ask, env)
        print(f"short answer:    peak RSS {floor / 1024:7.1f} MB (exit {code})")
        Handler.endless = True
        start = time.monotonic()
        peak, code, stderr = peak_of(ask, env)
        lines = [l for l in stderr.splitlines() if l.strip()]
        reason = lines[-2] if len(lines) > 1 else (lines[0] if lines else "")
        print(f"endless stream:  peak RSS {peak / 1024:7.1f} MB (exit {code}, "
              f"{time.monotonic() - start:.1f} s): {reason[:100]}")
        print(f"difference:      {(peak - floor) / 1024:7.1f} MB")
    with open("/proc/loadavg") as f:
        print("load average:", " ".join(f.read().split()[:3]))
    server.shutdown()


if __name__ == "__main__":
    main()
