#!/usr/bin/env python3
"""Peak memory of `tomely ask` while the AI service streams without end.

Starts a model server on 127.0.0.1 that answers /v1/responses with an event
stream as fast as the socket takes it (text deltas padded to about 1 KiB, so
that the stream's size limit is what ends it), runs the built `tomely ask`
against it, and prints the peak resident size (VmHWM) of that process next to
the peak of the same command answered by a short stream (the floor), both as the kernel
counts them for the finished process (ru_maxrss).

    bench/stream_memory_probe.py [build/default/src/tomely]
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

TOMELY = sys.argv[1] if len(sys.argv) > 1 else "build/default/src/tomely"


def event(kind, data):
    return b"event: " + kind.encode() + b"\ndata: " + json.dumps(data).encode() + b"\n\n"


DELTA = event("response.output_text.delta",
              {"type": "response.output_text.delta", "delta": "a", "obfuscation": "x" * 1000})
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
