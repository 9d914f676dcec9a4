#!/usr/bin/python3
"""Every way a server page reads a local file, at 1, 16 and 256 MiB, against a fetch of the same
bytes from the same server, in one run of the real host (scripts/bench-pagefns, under Xvfb):

- fs.readFile, fs.readTextFile, a fetch of fs.fileUrl and the read_text_file command, each of a
  text file (a CSV of digits) of that size, against a GET of the same file from the server (the
  stand-in, tools/test_backend, serving it from its pages folder; named .bin, so that the server
  sends it as it is, not compressed as it would a text type);
- memory: the PSS summed over the host and every process it started but the server (the web
  processes), sampled every 20 ms all along; for each read, its peak while the read runs less
  the level of the idle page before the first read, and less the level just before that read
  (the page's script engine may not yet have collected what earlier reads left), against the
  file's size.

Each round runs the five reads of one size one after the other, so load on the machine weighs on
all alike; medians are compared. The ratios are ours over the reference: 1.0 or less is no
slower; the memory ratio is the peak above idle over the file's size, 2.0 or less is the goal."""
import argparse
import json
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "startup"))
from bench_startup import descendants, pss_kib  # noqa: E402
from host_e2e import Run, wait_until  # noqa: E402

MIB = 1 << 20
SIZES = (1, 16, 256)
WAYS = ("fetch", "readFile", "readTextFile", "fileUrl", "read_text_file")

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
    await waitFor('go');
    for (const size of SETTINGS.sizes) {
      const rounds = size >= 256 ? SETTINGS.largeRounds : SETTINGS.rounds;
      for (let i = 0; i < rounds; i++) {
        for (const way of SETTINGS.ways) {
          const start = now();
          await ways[way](`data-${size}.bin`, size << 20);
          await post('op', { way, size, start, end: now() });
          await pause(SETTINGS.pauseMs);
        }
      }
    }
    await post('done', true);
  } catch (e) {
    await post('error', String(e && e.stack ? e.stack : e));
  }
})();
</script>"""


def reports(run):
    found, ops = {}, []
    for e in run.requests("/report"):
        if e["path"] == "/report":
            r = json.loads(e["body"])
            if r["key"] == "op":
                ops.append(r["value"])
            else:
                found[r["key"]] = r["value"]
    return found, ops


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--large-rounds", type=int, default=2)
    args = parser.parse_args()

    run = Run(pages=None)
    pages = os.path.join(run.root, "pages")
    os.makedirs(pages)
    run.env["TEST_BACKEND_PAGES"] = pages
    for size in SIZES:
        with open(os.path.join(pages, f"data-{size}.bin"), "wb") as f:
            f.write(csv_bytes(size * MIB))
    settings = {"sizes": list(SIZES), "ways": list(WAYS), "dir": pages, "rounds": args.rounds,
                "largeRounds": args.large_rounds, "pauseMs": 700}
    with open(os.path.join(pages, "index.html"), "w") as f:
        f.write(PAGE % {"settings": json.dumps(settings)})
    server = os.path.join(run.app, "ulvetra_backend.exe")
    sampler = None
    try:
        run.start()
        if not wait_until(lambda: any(e["path"] == "/" for e in run.requests("/")), 60):
            raise RuntimeError(f"the page never loaded\n{run.out()}\n{run.err()}")
        time.sleep(3)
        sampler = Sampler(run.process.pid, server)
        sampler.start()
        time.sleep(2)
        idle = min(m for _, m in sampler.samples)
        open(os.path.join(pages, "go"), "w").close()
        if not wait_until(lambda: any(k in reports(run)[0] for k in ("done", "error")), 1800, step=1):
            raise RuntimeError(f"the page never finished\n{run.out()}\n{run.err()}")
        found, ops = reports(run)
        if "error" in found:
            raise RuntimeError("the page failed: " + found["error"])
    finally:
        if sampler:
            sampler.running = False
        run.stop()

    times, peaks, rises = {}, {}, {}
    for op in ops:
        key = (op["way"], op["size"])
        times.setdefault(key, []).append(op["end"] - op["start"])
        during = [m for t, m in sampler.samples if op["start"] - 20 <= t <= op["end"] + 200]
        before = [m for t, m in sampler.samples if op["start"] - 300 <= t <= op["start"]]
        if during:
            peaks[key] = max(peaks.get(key, 0), max(during) - idle)
        if during and before:
            rises[key] = max(rises.get(key, 0), max(during) - min(before))

    print(f"reads of a text file from a server page, medians of {args.rounds} rounds "
          f"({args.large_rounds} at 256 MiB), ms; memory above idle ({idle:.0f} MiB PSS of the host's processes)")
    for size in SIZES:
        reference = statistics.median(times[("fetch", size)])
        for way in WAYS:
            ms = statistics.median(times[(way, size)])
            peak = peaks.get((way, size), float("nan"))
            rise = rises.get((way, size), float("nan"))
            print(f"{way:15s} {size:3d} MiB {ms:8.1f}   ratio to the server's fetch {ms / reference:5.2f}   "
                  f"peak above idle {peak:7.1f} MiB ({peak / size:5.2f} x the size)   "
                  f"above the level before {rise:7.1f} MiB ({rise / size:5.2f} x)")


if __name__ == "__main__":
    main()
