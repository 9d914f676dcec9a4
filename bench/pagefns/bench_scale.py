#!/usr/bin/python3
"""Every way a server page reads a local file, at 1, 16 and 256 MiB, against a fetch of the same
bytes from the same server, in one run (scripts/bench-pagefns, under Xvfb):

- fs.readFile, fs.readTextFile, a fetch of fs.fileUrl and the read_text_file command, each of a
  text file (a CSV of digits) of that size, against a GET of the same file from the server (the
  stand-in, tools/test_backend, serving it from its pages folder; named .bin, so that the server
  sends it as it is, not compressed as it would a text type), taken as bytes (arrayBuffer);
- the same GET taken as text (text()) as well: the two reads that give a string are also set
  against it, as it makes the same string of the same bytes;
- each read is the one read of a fresh host, so that nothing an earlier read left weighs on it:
  the host is started, its page loaded, a 256 KiB read of the same way made (so that what runs
  only the first time is not timed) and the host left idle, then the page reads once;
- memory: the PSS summed over the host and every process it started but the server (the web and
  network processes), sampled every 20 ms; for each read, its peak while the read runs less the
  lowest level of the same idle host in the second before the read, against the file's size.

The rounds take the ways of one size in turn, so load on the machine weighs on all alike;
medians are compared, and the highest peak of the rounds. The ratios are ours over the
reference: 1.0 or less is no slower; the memory ratio is the peak above idle over the file's size,
2.0 or less is the goal."""
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "startup"))
from bench_startup import descendants, pss_kib  # noqa: E402
from host_e2e import Run, wait_until  # noqa: E402

MIB = 1 << 20
SIZES = (1, 16, 256)
WARM_BYTES = 256 << 10  # large enough for the plain text reply of read_text_file
WAYS = ("fetch", "fetchText", "readFile", "readTextFile", "fileUrl", "read_text_file")
TEXT_WAYS = ("readTextFile", "read_text_file")

PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><p>page functions at scale</p>
<script>
const SETTINGS = %(settings)s;
const post = (key, value) => fetch('/report', { method: 'POST', body: JSON.stringify({ key, value }) });
const now = () => performance.timeOrigin + performance.now();
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const check = (n, size) => { if (n !== size) throw new Error(`got ${n}, not ${size}`); };
const waitFor = async (name) => {
  for (;;) {
    if ((await fetch('/' + name, { cache: 'no-store' })).ok) return;
    await pause(200);
  }
};
const ways = {
  fetch: async (name, size) =>
    check((await (await fetch('/' + name, { cache: 'no-store' })).arrayBuffer()).byteLength, size),
  fetchText: async (name, size) =>
    check((await (await fetch('/' + name, { cache: 'no-store' })).text()).length, size),
  readFile: async (name, size) => check((await ulvetraHost.fs.readFile(SETTINGS.dir + '/' + name)).length, size),
  readTextFile: async (name, size) =>
    check((await ulvetraHost.fs.readTextFile(SETTINGS.dir + '/' + name)).length, size),
  fileUrl: async (name, size) => {
    const url = await ulvetraHost.fs.fileUrl(SETTINGS.dir + '/' + name);
    check((await (await fetch(url, { cache: 'no-store' })).arrayBuffer()).byteLength, size);
  },
  read_text_file: async (name, size) =>
    check((await ulvetraHost.invoke('read_text_file', { path: SETTINGS.dir + '/' + name })).length, size),
};
(async () => {
  try {
    // A small read first, so that what runs the first time (the bridge, the decoder) is ready.
    await waitFor(SETTINGS.warm);
    await ways[SETTINGS.way]('data-warm.bin', SETTINGS.warmBytes);
    await post('warm', true);
    await waitFor(SETTINGS.go);
    const start = now();
    await ways[SETTINGS.way](`data-${SETTINGS.size}.bin`, SETTINGS.size << 20);
    await post('op', { start, end: now() });
  } catch (e) {
    await post('error', String(e && e.stack ? e.stack : e));
  }
})();
</script>"""


def reports(run):
    return {r["key"]: r["value"] for r in (json.loads(e["body"]) for e in run.requests("/report")
                                           if e["path"] == "/report")}


class Sampler(threading.Thread):
    """The PSS of the host's processes but the server's, in MiB, with the time of each reading."""

    def __init__(self, pid, leave_out):
        super().__init__(daemon=True)
        self.pid, self.leave_out = pid, leave_out
        self.samples = []
        self.running = True

    def reading(self):
        counted = []
        for p in descendants(self.pid):
            try:
                if os.readlink(f"/proc/{p}/exe") != self.leave_out:
                    counted.append(p)
            except OSError:
                continue
        return pss_kib(counted) / 1024

    def run(self):
        while self.running:
            self.samples.append((time.time() * 1000, self.reading()))
            time.sleep(0.02)


def csv_bytes(size):
    """A CSV of digits, as a laboratory's export looks, exactly size bytes."""
    line = b"".join(b"%d,%d.%03d,%d\n" % (i, i * 7 % 1000, i % 997, i * 13 % 100000) for i in range(4096))
    whole = line * (size // len(line) + 1)
    return whole[:size - 1] + b"\n"


def one_read(data, way, size, number):
    """Time (ms), peak above idle and idle level (MiB) of one read in a fresh host, after a
    small warm-up read of the same way."""
    run = Run(pages=None)
    run.env["TEST_BACKEND_PAGES"] = data
    go, warm = f"go-{number}", f"warm-{number}"
    settings = {"way": way, "size": size, "dir": data, "go": go, "warm": warm, "warmBytes": WARM_BYTES}
    index = os.path.join(data, "index.html")
    with open(index, "w") as f:
        f.write(PAGE % {"settings": json.dumps(settings)})
    sampler = None
    try:
        run.start()
        if not wait_until(lambda: any(e["path"] == "/" for e in run.requests("/")), 60):
            raise RuntimeError(f"the page never loaded\n{run.out()}\n{run.err()}")
        open(os.path.join(data, warm), "w").close()
        if not wait_until(lambda: any(k in reports(run) for k in ("warm", "error")), 60, step=0.2):
            raise RuntimeError(f"the warm-up never finished\n{run.out()}\n{run.err()}")
        time.sleep(1.5)
        sampler = Sampler(run.process.pid, os.path.join(run.app, "ulvetra_backend.exe"))
        sampler.start()
        time.sleep(1)
        idle = min(m for _, m in sampler.samples)
        open(os.path.join(data, go), "w").close()
        if not wait_until(lambda: any(k in reports(run) for k in ("op", "error")), 600, step=0.2):
            raise RuntimeError(f"the page never finished\n{run.out()}\n{run.err()}")
        found = reports(run)
        if "error" in found:
            raise RuntimeError(f"{way} of {size} MiB failed: " + found["error"])
        time.sleep(0.3)
    finally:
        if sampler:
            sampler.running = False
            sampler.join()
        run.stop()
        for name in (warm, go, "index.html"):
            try:
                os.remove(os.path.join(data, name))
            except OSError:
                pass
    op = found["op"]
    during = [m for t, m in sampler.samples if op["start"] - 20 <= t <= op["end"] + 200]
    return op["end"] - op["start"], max(during) - idle, idle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--large-rounds", type=int, default=2)
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)))
    parser.add_argument("--ways", default=",".join(WAYS))
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    ways = args.ways.split(",")

    data = tempfile.mkdtemp(prefix="ulvetra-bench-scale-")
    times, peaks, idles = {}, {}, []
    try:
        for name, size in [("warm", WARM_BYTES)] + [(str(s), s * MIB) for s in sizes]:
            with open(os.path.join(data, f"data-{name}.bin"), "wb") as f:
                f.write(csv_bytes(size))
        number = 0
        for size in sizes:
            for _ in range(args.large_rounds if size >= 256 else args.rounds):
                for way in ways:
                    number += 1
                    ms, peak, idle = one_read(data, way, size, number)
                    times.setdefault((way, size), []).append(ms)
                    peaks[(way, size)] = max(peaks.get((way, size), 0), peak)
                    idles.append(idle)
    finally:
        shutil.rmtree(data, ignore_errors=True)

    print(f"reads of a text file from a server page, each the one read of a fresh host, medians of "
          f"{args.rounds} rounds ({args.large_rounds} at 256 MiB), ms; memory: highest peak above the "
          f"host's idle level ({statistics.median(idles):.0f} MiB PSS of its processes, median)")
    for size in sizes:
        def median(way):
            return statistics.median(times[(way, size)]) if (way, size) in times else float("nan")
        reference, text_reference = median("fetch"), median("fetchText")
        for way in ways:
            ms = median(way)
            peak = peaks[(way, size)]
            as_text = f"   as text {ms / text_reference:5.2f}" if way in TEXT_WAYS else ""
            print(f"{way:15s} {size:3d} MiB {ms:8.1f}   ratio to the server's fetch {ms / reference:5.2f}{as_text:16s}"
                  f"   peak above idle {peak:7.1f} MiB ({peak / size:5.2f} x the size)")


if __name__ == "__main__":
    main()
