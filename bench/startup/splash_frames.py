#!/usr/bin/python3
"""How the splash window looks before its page paints, measured on the installed host with the
reference server: a frame watcher (ulvetra_splash_frames) reads the window's pixels every 10 ms
from the moment it is mapped, and each run says which flat colours it showed and for how long.

    splash_frames.py --app <installed folder> --watcher <build>/tests/e2e/ulvetra_splash_frames
                     --reference <build>/bench/startup/ulvetra_bench_reference_webview [--runs N]

The reference, the minimal WebKitGTK program of the start-up benchmark with the same splash page,
shows how long the web engine itself takes to paint a first frame on this machine.

Run under scripts/xvfb-session; takes the port lock itself."""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from installed_host import MAIN_TITLE, Host, port_open, wait_until, window_shows  # noqa: E402
from port_lock import take_port_lock  # noqa: E402

THEME_GREY = "#f6f5f4"  # GTK's default window background, what an unpainted window shows


def one_run(app, watcher, title):
    with tempfile.TemporaryDirectory(prefix="ulvetra-splash-") as root:
        watch = subprocess.Popen([watcher, title, "500", "400", "30"], stdout=subprocess.PIPE, text=True)
        host = Host(app, root=root).start()
        try:
            wait_until(lambda: window_shows(host, MAIN_TITLE, "Serveur"), 60)
            out, _ = watch.communicate(timeout=60)
        finally:
            host.stop()
            wait_until(lambda: not port_open(), 10)
    summary = dict(re.findall(r"(\w+)=(\S*)", out.strip().splitlines()[-1]))
    flat = {c: int(t) for c, t in (item.split(":") for item in summary["flat_ms"].split(",") if item)}
    return {"mapped": int(summary["mapped_ms"]), "first_painted": int(summary["first_painted_ms"]), "flat": flat}


def reference_run(reference, watcher):
    watch = subprocess.Popen([watcher, "ulvetra_bench_reference_webview", "500", "400", "15"],
                             stdout=subprocess.PIPE, text=True)
    program = subprocess.Popen([reference, "--splash"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The reference never closes: the watch ends at its time limit, long after the first paint.
        out, _ = watch.communicate(timeout=30)
    finally:
        program.kill()
        program.wait()
    summary = dict(re.findall(r"(\w+)=(\S*)", out.strip().splitlines()[-1]))
    return int(summary["first_painted_ms"]) - int(summary["mapped_ms"]) if int(summary["first_painted_ms"]) >= 0 else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--watcher", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--title", default="Ulvetra")
    args = parser.parse_args()
    lock = take_port_lock()
    runs = []
    for n in range(args.runs):
        run = one_run(args.app, args.watcher, args.title)
        runs.append(run)
        flat = ", ".join(f"{c} for {ms} ms" for c, ms in run["flat"].items()) or "none"
        painted = (f"{run['first_painted'] - run['mapped']} ms later" if run["first_painted"] >= 0
                   else "none before the hand-over")
        print(f"run {n + 1}: mapped {run['mapped']} ms after the start, first painted frame {painted}; flat: {flat}")
        time.sleep(1)
    lock.close()
    reference = [reference_run(args.reference, args.watcher) for _ in range(args.runs)]
    print("reference, map to first painted frame: " + ", ".join(f"{r} ms" if r is not None else "never" for r in reference))
    grey = [r["flat"].get(THEME_GREY, 0) for r in runs]
    painted = [r["first_painted"] - r["mapped"] for r in runs if r["first_painted"] >= 0]
    print(f"theme grey on screen: median {statistics.median(grey):.0f} ms, in {sum(1 for g in grey if g)} of {len(runs)} runs")
    if painted:
        print(f"map to first painted frame: median {statistics.median(painted):.0f} ms ({len(painted)} of {len(runs)} runs painted)")
    painted_reference = [r for r in reference if r is not None]
    if painted_reference:
        print(f"reference, map to first painted frame: median {statistics.median(painted_reference):.0f} ms")


if __name__ == "__main__":
    main()
