#!/usr/bin/env python3
"""The command line at scale, as a person runs it: the built `tomely` on a
data folder of its own, no display, no network (the catalogue address is a
closed port on 127.0.0.1).

Prints, with the load average:
- `tomely list --json` at 100,000 books: wall time and peak RSS, next to
  sqlite3 printing the same books as JSON from the same file;
- `tomely restore`: peak RSS next to the backup file's size, for a
  100,000-book backup, 200,000 small books and one 200 MB answer;
- `tomely export --markdown` of 3,750 books: wall time;
- `tomely import`: peak RSS while the file is read, over the baseline (the
  peak of a command on an empty library), for 49 MB of commas on one line,
  a million rows and a 50 MB export.

Usage: bench/cli_bench.py [build/default/src/tomely] [--books N]
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import uuid

ANSWERS = ["about", "synopsis", "summary", "characters", "notes", "themes", "symbolism", "quotes",
           "trivia", "analysis", "insights", "context", "questions", "adaptions"]


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def environment(data):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_LOGGING_RULES"):
        env.pop(name, None)
    port = closed_port()
    env.update({"TOMELY_DATA_DIR": data, "TOMELY_SYNC_URL": "",
                "TOMELY_CATALOGUE_URL": f"http://127.0.0.1:{port}/search",
                "TOMELY_PROXY_URL": f"http://127.0.0.1:{port}/"})
    return env


def run(command, env):
    """Wall seconds, peak RSS in MiB and the exit code of one child, its
    output thrown away. Spawned without copying this process, so that its
    peak is its own."""
    start = time.monotonic()
    null = os.open(os.devnull, os.O_WRONLY)
    pid = os.posix_spawnp(command[0], command, env,
                          file_actions=[(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
    os.close(null)
    _, status, usage = os.wait4(pid, 0)
    return time.monotonic() - start, usage.ru_maxrss / 1024, os.waitstatus_to_exitcode(status)


def peak_while_reading(command, env):
    """Peak RSS (MiB) of an import until the file is read; the child is then
    stopped (looking a million rows up in the catalogue takes days)."""
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    peak = 0.0
    for line in child.stderr:
        if "looked up" in line or "reading the file: 100%" in line:
            break
    with open(f"/proc/{child.pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1]) / 1024
    child.kill()
    child.wait()
    return peak


def book(i, answer=None, small=False):
    stamp = 1_700_000_000_000 + i
    doc = {"_id": str(uuid.UUID(int=i + 1)).upper(), "type": "TMBook", "bookID": 100000 + i,
           "title": f"Book {i}", "author": f"Writer {i % 977}",
           "timestamp": time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(stamp // 1000)) + f".{stamp % 1000:03d}Z"}
    times = {"title": stamp, "author": stamp, "bookID": stamp, "timestamp": stamp}
    if not small:
        doc.update({"coverURL": f"https://covers.example/{i}.jpg", "releaseDate": "1965-08-01T07:00:00Z",
                    "storeURL": f"https://store.example/{i}"})
        times.update({"coverURL": stamp, "releaseDate": stamp, "storeURL": stamp})
        for k, name in enumerate(ANSWERS[:3]):
            if (i + k) % 2 == 0:
                doc[name] = f"An answer about book {i}. " * 8
                times[name] = stamp
    if answer is not None:
        doc["summary"] = answer
        times["summary"] = stamp
    doc["times"] = times
    return doc


def write_backup(path, books, long_answer_mb=0):
    with open(path, "w") as f:
        f.write('{"books":[')
        for n, doc in enumerate(books):
            if n:
                f.write(",")
            json.dump(doc, f, ensure_ascii=False)
        if long_answer_mb:
            # One book whose answer is long_answer_mb of text, written in pieces.
            doc = book(10 ** 7)
            doc["times"]["summary"] = 1
            text = json.dumps(doc)
            f.write(',' + text[:-1] + ',"summary":"')
            for _ in range(long_answer_mb):
                f.write("x" * (1 << 20))
            f.write('"}')
        f.write('],"exportedAt":"2027-01-04T12:00:00.000Z","format":"tomely-library","version":1}')
    return os.path.getsize(path) / (1 << 20)


SQLITE_JSON = """
SELECT json_object('added', strftime('%Y-%m-%dT%H:%M:%fZ', timestamp / 1000.0, 'unixepoch'),
  'answers', json_array(CASE WHEN summary <> '' THEN 'summary' END, CASE WHEN characters <> '' THEN 'characters' END,
    CASE WHEN notes <> '' THEN 'notes' END, CASE WHEN themes <> '' THEN 'themes' END,
    CASE WHEN symbolism <> '' THEN 'symbolism' END, CASE WHEN quotes <> '' THEN 'quotes' END,
    CASE WHEN trivia <> '' THEN 'trivia' END, CASE WHEN analysis <> '' THEN 'analysis' END,
    CASE WHEN insights <> '' THEN 'insights' END, CASE WHEN context <> '' THEN 'context' END,
    CASE WHEN questions <> '' THEN 'questions' END, CASE WHEN adaptions <> '' THEN 'adaptions' END,
    CASE WHEN about <> '' THEN 'about' END, CASE WHEN synopsis <> '' THEN 'synopsis' END),
  'author', author, 'bookID', bookID, 'coverURL', coverURL, 'id', id, 'releaseDate', releaseDate,
  'storeURL', storeURL, 'title', title)
FROM TMBook WHERE sync_deleted = 0 ORDER BY timestamp IS NULL, timestamp DESC, rowid_;
"""


def main():
    args = sys.argv[1:]
    books = 100_000
    if "--books" in args:
        at = args.index("--books")
        books = int(args[at + 1])
        del args[at:at + 2]
    tomely = os.path.abspath(args[0] if args else "build/default/src/tomely")
    work = tempfile.mkdtemp(prefix="cli_bench-")
    try:
        print(f"load average before: {load()}")
        empty = os.path.join(work, "empty")
        _, baseline, _ = run([tomely, "list"], environment(empty))
        print(f"baseline (list on an empty library): peak RSS {baseline:.0f} MiB")

        # Restore: the library the listing reads is made by restoring it.
        library = os.path.join(work, "library")
        backup = os.path.join(work, "books.json")
        size = write_backup(backup, (book(i) for i in range(books)))
        seconds, peak, code = run([tomely, "restore", backup], environment(library))
        print(f"restore {books:,} books: backup {size:.0f} MB, peak RSS {peak:.0f} MiB "
              f"({peak / size:.2f}x the file), {seconds:.1f} s, exit {code}")
        small = os.path.join(work, "small.json")
        size = write_backup(small, (book(i, small=True) for i in range(2 * books)))
        seconds, peak, code = run([tomely, "restore", small], environment(os.path.join(work, "small")))
        print(f"restore {2 * books:,} small books: backup {size:.0f} MB, peak RSS {peak:.0f} MiB "
              f"({peak / size:.2f}x the file), {seconds:.1f} s, exit {code}")
        huge = os.path.join(work, "huge.json")
        size = write_backup(huge, [book(1)], long_answer_mb=200)
        seconds, peak, code = run([tomely, "restore", huge], environment(os.path.join(work, "huge")))
        print(f"restore one 200 MB answer (refused) and a book: backup {size:.0f} MB, peak RSS {peak:.0f} MiB "
              f"({peak / size:.2f}x the file), {seconds:.1f} s, exit {code}")
        os.remove(huge)

        # The listing, three runs each; the fastest counts.
        store = os.path.join(library, "Tomely.sqlite")
        ours = [run([tomely, "list", "--json"], environment(library)) for _ in range(3)]
        floor = [run(["sqlite3", store, SQLITE_JSON], os.environ) for _ in range(3)]
        t, m = min(r[0] for r in ours), max(r[1] for r in ours)
        ft, fm = min(r[0] for r in floor), max(r[1] for r in floor)
        print(f"tomely list --json, {books:,} books: {t:.2f} s, peak RSS {m:.0f} MiB")
        print(f"sqlite3 printing the same JSON:     {ft:.2f} s, peak RSS {fm:.0f} MiB "
              f"(tomely: {t / ft:.2f}x the time, {m / fm:.2f}x the memory)")

        # The Markdown export of 3,750 books with answers.
        shelf = os.path.join(work, "shelf")
        shelf_backup = os.path.join(work, "shelf.json")
        write_backup(shelf_backup, (book(i) for i in range(3750)))
        run([tomely, "restore", shelf_backup], environment(shelf))
        seconds, peak, code = run([tomely, "export", "--markdown", os.path.join(work, "markdown")],
                                  environment(shelf))
        print(f"export --markdown of 3,750 books: {seconds:.2f} s, peak RSS {peak:.0f} MiB, exit {code}")
        # Its floor: as many files of that size written, synced and renamed
        # into place (what a file written in one step costs on this disk).
        floor_dir = os.path.join(work, "floor")
        os.mkdir(floor_dir)
        sample = open(os.path.join(work, "markdown", "Book 1.md"), "rb").read()
        start = time.monotonic()
        for i in range(3750):
            temporary = os.path.join(floor_dir, f".{i}.tmp")
            with open(temporary, "wb") as f:
                f.write(sample)
                f.flush()
                os.fsync(f.fileno())
            os.rename(temporary, os.path.join(floor_dir, f"Book {i}.md"))
        print(f"3,750 such files written, synced and renamed by Python: {time.monotonic() - start:.2f} s")

        # Import: the reading of the file.
        header = "Book Id,Title,Author,ISBN,ISBN13,Year Published\n"
        cases = []
        commas = os.path.join(work, "commas.csv")
        with open(commas, "w") as f:
            f.write(header)
            for _ in range(49):
                f.write("," * (1 << 20))
            f.write("\n1,Dune,Frank Herbert,,,1965\n")
        cases.append(("49 MB of commas on one line", commas))
        million = os.path.join(work, "million.csv")
        with open(million, "w") as f:
            f.write(header)
            for i in range(1_000_000):
                f.write(f"{i},Title {i},Writer {i % 977},,,2001\n")
        cases.append(("a million rows", million))
        fifty = os.path.join(work, "fifty.csv")
        with open(fifty, "w") as f:
            f.write(header)
            i = 0
            while f.tell() < 49 << 20:
                f.write(f'{i},"A Somewhat Longer Title, Volume {i}",Writer {i % 977},,=""9780000{i % 1000000:06d}"",2001\n')
                i += 1
        cases.append(("a 50 MB export", fifty))
        for name, path in cases:
            peak = peak_while_reading([tomely, "import", path], environment(os.path.join(work, "import")))
            print(f"import {name} ({os.path.getsize(path) / (1 << 20):.0f} MB): peak RSS while reading "
                  f"{peak:.0f} MiB, {peak - baseline:.0f} MiB over the baseline")
        print(f"load average after: {load()}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
