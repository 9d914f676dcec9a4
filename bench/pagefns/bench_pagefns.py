#!/usr/bin/python3
"""fs.readFile and fs.writeFile from a server page in the real host, against a fetch of the same
bytes from the same server, in one run (scripts/bench-pagefns, under Xvfb):

- read: fs.readFile of a file of 1 MiB and of 16 MiB against a GET of the same file from the
  server (the stand-in, tools/test_backend, serving it from its pages folder);
- write: fs.writeFile of 1 MiB and 16 MiB against a POST of the same bytes to the server's sink;
- memory: PSS of the host's own process, and summed over it and every process it started but the
  server (the web processes), after a warm-up and after each of three more batches of rounds:
  repeated calls must not make it grow. Each figure is the least of five readings over two
  seconds once a batch is done, so that garbage the page's script engine has not collected yet
  weighs less.

Each round runs the four pairs one after the other, so load on the machine weighs on both sides
alike; medians are compared. The ratios are ours over the reference: 1.0 or less is no slower."""
import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "startup"))
from bench_startup import descendants, pss_kib  # noqa: E402
from host_e2e import Run, wait_until  # noqa: E402

MIB = 1 << 20
SIZES = (1, 16)

PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><p>page functions bench</p>
<script>
const SETTINGS = %(settings)s;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const post = (key, value) => fetch('/report', { method: 'POST', body: JSON.stringify({ key, value }) });
const timed = async (run) => { const t = performance.now(); await run(); return performance.now() - t; };
const check = (n, size) => { if (n !== size) throw new Error(`got ${n} bytes, not ${size}`); };
const waitFor = async (name) => {
  for (;;) {
    if ((await fetch('/' + name, { cache: 'no-store' })).ok) return;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
};
const payload = {};
for (const size of SETTINGS.sizes) {
  payload[size] = new Uint8Array(size << 20);
  for (let i = 0; i < payload[size].length; i++) payload[size][i] = (i * 131 + 7) & 255;
}
async function rounds(count, times) {
  for (let i = 0; i < count; i++) {
    for (const size of SETTINGS.sizes) {
      const name = `data-${size}.bin`, bytes = size << 20, data = payload[size];
      const record = (key, ms) => (times[`${key}-${size}`] = times[`${key}-${size}`] || []).push(ms);
      record('fetch', await timed(async () =>
        check((await (await fetch('/' + name, { cache: 'no-store' })).arrayBuffer()).byteLength, bytes)));
      record('read', await timed(async () => check((await ulvetraHost.fs.readFile(SETTINGS.dir + '/' + name)).length, bytes)));
      record('post', await timed(async () =>
        check(+(await (await fetch('/sink', { method: 'POST', body: data })).text()), bytes)));
      record('write', await timed(() => ulvetraHost.fs.writeFile(SETTINGS.out + `/written-${size}.bin`, data)));
    }
  }
}
(async () => {
  try {
    await rounds(SETTINGS.warmup, {});
    await post('warm', true);
    await waitFor('go-1');
    const times = {};
    await rounds(SETTINGS.rounds, times);
    const medians = {};
    for (const key in times) medians[key] = median(times[key]);
    await post('medians', medians);
    for (let batch = 2; batch <= 3; batch++) {
      await waitFor('go-' + batch);
      await rounds(SETTINGS.rounds, {});
      await post('batch-' + batch, true);
    }
  } catch (e) {
    await post('error', String(e && e.stack ? e.stack : e));
  }
})();
</script>"""


def reports(run):
    found = {}
    for e in run.requests("/report"):
        if e["path"] == "/report":
            r = json.loads(e["body"])
            found[r["key"]] = r["value"]
    return found


def memory_mib(pid, leave_out):
    """(the host's own PSS, PSS summed over it and its processes but leave_out's), in MiB."""
    counted = []
    for p in descendants(pid):
        try:
            if os.readlink(f"/proc/{p}/exe") != leave_out:
                counted.append(p)
        except OSError:
            continue
    return pss_kib([pid]) / 1024, pss_kib(counted) / 1024


def settled_memory_mib(pid, leave_out):
    readings = []
    for _ in range(5):
        readings.append(memory_mib(pid, leave_out))
        time.sleep(0.4)
    return min(r[0] for r in readings), min(r[1] for r in readings)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--warmup", type=int, default=3)
    args = parser.parse_args()

    run = Run(pages=None)
    pages = os.path.join(run.root, "pages")
    out = os.path.join(run.root, "out")
    os.makedirs(pages)
    os.makedirs(out)
    run.env["TEST_BACKEND_PAGES"] = pages
    for size in SIZES:
        with open(os.path.join(pages, f"data-{size}.bin"), "wb") as f:
            f.write(os.urandom(size * MIB))
    settings = {"sizes": list(SIZES), "dir": pages, "out": out, "rounds": args.rounds, "warmup": args.warmup}
    with open(os.path.join(pages, "index.html"), "w") as f:
        f.write(PAGE % {"settings": json.dumps(settings)})
    server = os.path.join(run.app, "ulvetra_backend.exe")
    try:
        run.start()

        def phase(key, timeout=600):
            if not wait_until(lambda: key in reports(run) or "error" in reports(run), timeout, step=0.5):
                raise RuntimeError(f"the page never reported {key}\n{run.out()}\n{run.err()}")
            if "error" in reports(run):
                raise RuntimeError("the page failed: " + reports(run)["error"])
            return settled_memory_mib(run.process.pid, server)

        memory = [phase("warm")]
        for batch, key in enumerate(("medians", "batch-2", "batch-3"), start=1):
            open(os.path.join(pages, f"go-{batch}"), "w").close()
            memory.append(phase(key))
        med = reports(run)["medians"]
    finally:
        run.stop()

    print(f"page functions against a fetch from the same server, medians of {args.rounds} rounds (ms)")
    for size in SIZES:
        for ours, theirs, name, reference in (("read", "fetch", "fs.readFile", "GET"), ("write", "post", "fs.writeFile", "POST")):
            a, b = med[f"{ours}-{size}"], med[f"{theirs}-{size}"]
            print(f"{name:13s} {size:2d} MiB {a:8.1f}   fetch {reference:4s} {b:8.1f}   ratio {a / b:5.2f}")
    for name, index in (("host process", 0), ("host and web processes", 1)):
        figures = ", ".join(f"{m[index]:.1f}" for m in memory)
        print(f"memory (PSS, MiB) of the {name} after the warm-up and {args.rounds}, {2 * args.rounds} and "
              f"{3 * args.rounds} rounds: {figures}   ratio last/first batch {memory[3][index] / memory[1][index]:5.3f}")


if __name__ == "__main__":
    main()
