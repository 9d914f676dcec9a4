#!/usr/bin/python3
"""The installed host's own costs, each printed against the reference it must be measured by, in
one run (scripts/bench-installed, under Xvfb):

- hand-over: exec to the main window mapped on the server's page, against the fixed waits it
  holds (the 800 ms settle and the 500 ms pause after each probe that did not answer 200);
- command round trips from the server's page: `get_app_language`, and `read_text_file` of 1 MiB,
  against a `fetch` of a reply of the same size from the same page to the server;
- close: from the close request of the main window to the host's exit, with a server that stops
  when asked, against the 500 ms the host waits before it ends the server;
- splash on screen: exec to the splash window mapped, against exec to the window of the minimal
  WebKitGTK program (bench/startup/reference_webview.cpp) mapped.

Two more lines say what the host costs beyond what any WebKitGTK program pays: the hand-over less
its fixed waits against the minimal program's exec to its window mapped (the host cannot start
its server before its windows and its setup hook exist), and the close against the floor plus
the minimal program's close, taken by the same close program (which itself starts, connects to
the X server and finds the window).

The host is installed with `cmake --install`; the server is the stand-in (tools/test_backend) put
in the one-file place with its manifest, because it records each probe and serves the page and
the files of the round trips. Windows are seen on the X server by ulvetra_splash_frames."""
import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from urllib.parse import unquote

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from installed_host import MAIN_TITLE, SPLASH_SIZE, Host, close_window, port_open, wait_until  # noqa: E402
from port_lock import take_port_lock  # noqa: E402

SETTLE_MS = 800
PROBE_PAUSE_MS = 500
SHUTDOWN_FLOOR_MS = 500
ROUNDS = 30
MIB = 1024 * 1024
SERVER_NAME = "ulvetra_backend-x86_64-pc-windows-msvc.exe"

# The page: the round trips, interleaved, then one report with the medians in ms.
PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><p>bench page</p>
<script>
const ROUNDS = %(rounds)d, BIG = %(big)s;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
async function timed(run) { const t = performance.now(); await run(); return performance.now() - t; }
async function bench() {
  const r = { invoke_small: [], fetch_small: [], invoke_big: [], fetch_big: [] };
  for (let i = 0; i < ROUNDS; i++) {
    r.invoke_small.push(await timed(() => ulvetraHost.invoke('get_app_language')));
    r.fetch_small.push(await timed(async () => (await fetch('/small.json', { cache: 'no-store' })).json()));
    r.invoke_big.push(await timed(async () => {
      const text = await ulvetraHost.invoke('read_text_file', { path: BIG });
      if (text.length !== %(size)d) throw new Error('short read');
    }));
    r.fetch_big.push(await timed(async () => {
      const text = await (await fetch('/big.txt', { cache: 'no-store' })).text();
      if (text.length !== %(size)d) throw new Error('short fetch');
    }));
  }
  const out = {};
  for (const k in r) out[k] = median(r[k]);
  return out;
}
setTimeout(() => bench().then((o) => fetch('/report/' + encodeURIComponent(JSON.stringify(o))),
                              (e) => fetch('/report/' + encodeURIComponent(JSON.stringify({ error: String(e) })))), 1000);
</script>"""


def mapped_at(watcher, title, size=(0, 0)):
    return subprocess.Popen([watcher, title, str(size[0]), str(size[1]), "60"], stdout=subprocess.PIPE, text=True)


def mapped_ms(watch):
    out, _ = watch.communicate(timeout=90)
    for word in out.split():
        if word.startswith("mapped_ms="):
            return int(word.split("=")[1])
    raise RuntimeError(f"the window was not seen: {out.strip()}")


def records(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def host_run(app_dir, watcher, close_program, root, pages, record):
    env = {"TEST_BACKEND_RECORD": record, "TEST_BACKEND_PAGES": pages}
    watching = time.monotonic()
    splash_watch = mapped_at(watcher, "Ulvetra", SPLASH_SIZE)
    main_watch = mapped_at(watcher, MAIN_TITLE)
    time.sleep(0.2)  # both watchers look before the host starts
    started = time.monotonic()
    host = Host(app_dir, root=root, env=env).start()
    try:
        # The watchers' clocks started before the host: their times are taken back to its exec.
        shift = (started - watching) * 1000
        splash = mapped_ms(splash_watch) - shift
        shown = mapped_ms(main_watch) - shift
        report = wait_until(lambda: [e for e in records(record) if e.get("path", "").startswith("/report/")], 120)
        if not report:
            raise RuntimeError("the page never reported\n" + host.describe())
        rounds = json.loads(unquote(report[0]["path"][len("/report/"):]))
        if "error" in rounds:
            raise RuntimeError("the page failed: " + rounds["error"])
        events = records(record)
        server_start = next(e["time_ms"] for e in events if e.get("event") == "start")
        first_ok = next(e["time_ms"] for e in events if e.get("path") == "/health")
        # The probes refused before the server listened are not recorded: each cost one pause.
        pauses = round((first_ok - server_start) / PROBE_PAUSE_MS)
        closing = time.monotonic()
        if close_window(close_program, MAIN_TITLE).returncode != 0:
            raise RuntimeError("the main window could not be closed")
        host.process.wait(30)
        close = (time.monotonic() - closing) * 1000
        return {"splash": splash, "shown": shown, "fixed": SETTLE_MS + pauses * PROBE_PAUSE_MS, "close": close,
                **rounds}
    finally:
        host.stop()
        wait_until(lambda: not port_open(), 10)


def reference_run(reference, watcher, close_program):
    """The minimal program: exec to its window mapped, then its close request to its exit, taken
    by the same close program as the host's."""
    title = "ulvetra_bench_reference_webview"
    watching = time.monotonic()
    watch = mapped_at(watcher, title)
    time.sleep(0.2)
    started = time.monotonic()
    program = subprocess.Popen([reference, "--splash"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        mapped = mapped_ms(watch) - (started - watching) * 1000
        time.sleep(0.5)  # its page loaded, as the host's is when it is closed
        closing = time.monotonic()
        if close_window(close_program, title).returncode != 0:
            raise RuntimeError("the minimal program's window could not be closed")
        program.wait(30)
        return mapped, (time.monotonic() - closing) * 1000
    finally:
        if program.poll() is None:
            program.kill()
        program.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True, help="an installed host (cmake --install)")
    parser.add_argument("--backend", required=True, help="tools/test_backend/ulvetra_test_backend")
    parser.add_argument("--watcher", required=True, help="tests/e2e/ulvetra_splash_frames")
    parser.add_argument("--close", required=True, help="tests/e2e/ulvetra_close_window")
    parser.add_argument("--reference", required=True, help="bench/startup/ulvetra_bench_reference_webview")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="ulvetra-bench-installed-")
    app = os.path.join(scratch, "app")
    shutil.copytree(args.app, app, symlinks=True)
    server = os.path.join(app, SERVER_NAME)
    shutil.copy2(args.backend, server)
    with open(server, "rb") as f, open(os.path.join(app, "backend.manifest.json"), "w") as m:
        json.dump({"sha256": hashlib.sha256(f.read()).hexdigest()}, m)
    pages = os.path.join(scratch, "pages")
    os.makedirs(pages)
    big = os.path.join(scratch, "big.txt")
    with open(big, "w") as f:
        f.write(("0123456789abcdef" * 64 + "\n")[:1024] * 1024)
    shutil.copy2(big, os.path.join(pages, "big.txt"))
    with open(os.path.join(pages, "small.json"), "w") as f:
        f.write('"fr"')
    with open(os.path.join(pages, "index.html"), "w") as f:
        f.write(PAGE % {"rounds": ROUNDS, "big": json.dumps(big), "size": MIB})

    lock = take_port_lock()
    host_runs, reference_runs = [], []
    try:
        for n in range(args.runs):
            record = os.path.join(scratch, f"record-{n}.jsonl")
            host_runs.append(host_run(app, args.watcher, args.close, os.path.join(scratch, f"run-{n}"), pages, record))
            reference_runs.append(reference_run(args.reference, args.watcher, args.close))
            print(f"run {n + 1}: " + ", ".join(f"{k} {v:.1f}" for k, v in host_runs[-1].items()) +
                  f", reference window {reference_runs[-1][0]:.0f}, reference close {reference_runs[-1][1]:.0f}",
                  flush=True)
    finally:
        lock.close()
        shutil.rmtree(scratch, ignore_errors=True)

    med = {k: statistics.median(r[k] for r in host_runs) for k in host_runs[0]}
    reference = statistics.median(r[0] for r in reference_runs)
    reference_close = statistics.median(r[1] for r in reference_runs)
    print(f"\nmedians of {args.runs} runs (ms)")
    rows = [
        ("hand-over: exec to main window shown", med["shown"], "its fixed waits", med["fixed"],
         f"{med['shown'] - med['fixed']:+.0f} ms beyond the waits"),
        ("get_app_language round trip", med["invoke_small"], "fetch of 4 bytes", med["fetch_small"], ""),
        ("read_text_file of 1 MiB", med["invoke_big"], "fetch of 1 MiB", med["fetch_big"], ""),
        ("close request to exit", med["close"], "the 500 ms floor", SHUTDOWN_FLOOR_MS, ""),
        ("exec to splash window mapped", med["splash"], "minimal WebKitGTK window", reference, ""),
        # What the host costs beyond what any WebKitGTK program pays, the close program included.
        ("hand-over less its fixed waits", med["shown"] - med["fixed"], "minimal WebKitGTK window", reference, ""),
        ("close request to exit", med["close"], "floor + minimal program's close", SHUTDOWN_FLOOR_MS + reference_close,
         f"the minimal program closes in {reference_close:.0f} ms"),
    ]
    for name, ours, against, theirs, note in rows:
        print(f"{name:38s} {ours:8.1f}   {against:26s} {theirs:8.1f}   ratio {ours / theirs:5.2f}  {note}")


if __name__ == "__main__":
    main()
