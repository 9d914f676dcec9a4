#!/usr/bin/python3
"""Processor time of the splash while it animates, in software rendering: the real host showing
its splash page (its server never answers, so the splash stays), against a bare web view showing
the same page (the start-up benchmark's reference program), in the same run. Each side is timed
over its first SECONDS seconds, start included, summing every process of its tree (the host or
the program and their web engine processes).

    bench_splash_cost.py --host <build>/ulvetra_essential --backend <build>/tools/test_backend/ulvetra_test_backend
                         --reference <build>/bench/startup/ulvetra_bench_reference_webview [--runs N]

Run under scripts/xvfb-session (no GPU: WebKit paints in software); takes the port lock itself.
Goal: the host's splash at most 0.25 core."""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from menu_host import Host  # noqa: E402

SECONDS = 10.0
GOAL_CORES = 0.25
TICK = os.sysconf("SC_CLK_TCK")


def tree_cpu(root_pid):
    """Processor seconds (user and system) of the process and every descendant alive now, with
    the children they have reaped."""
    children = {}
    stats = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        pid, ppid = int(name), int(fields[1])
        children.setdefault(ppid, []).append(pid)
        stats[pid] = sum(int(v) for v in fields[11:15])  # utime stime cutime cstime
    total, todo = 0, [root_pid]
    while todo:
        pid = todo.pop()
        total += stats.get(pid, 0)
        todo.extend(children.get(pid, []))
    return total / TICK


def time_host(host_exe, backend_exe):
    os.environ["TEST_BACKEND_HEALTH"] = "never"  # the splash stays for the 40 probes (20 s)
    host = Host(host_exe, backend_exe, edition="ulvetra")
    try:
        start = time.monotonic()
        time.sleep(SECONDS)
        used = tree_cpu(host.proc.pid)
        elapsed = time.monotonic() - start
        assert host.proc.poll() is None, "the host ended early\n" + host.stderr()
    finally:
        host.cleanup()
        os.environ.pop("TEST_BACKEND_HEALTH", None)
    return used / elapsed


def time_reference(reference):
    program = subprocess.Popen([reference, "--splash"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        start = time.monotonic()
        time.sleep(SECONDS)
        used = tree_cpu(program.pid)
        elapsed = time.monotonic() - start
    finally:
        program.kill()
        program.wait()
    return used / elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    host_cores, reference_cores = [], []
    for _ in range(args.runs):
        host_cores.append(time_host(args.host, args.backend))
        reference_cores.append(time_reference(args.reference))
    host, reference = statistics.median(host_cores), statistics.median(reference_cores)
    print("splash cost over the first %.0f s, median of %d runs (cores: processor seconds per second)"
          % (SECONDS, args.runs))
    print("  host splash        %.3f cores  (runs: %s)" % (host, ", ".join("%.3f" % c for c in host_cores)))
    print("  bare web view      %.3f cores  (runs: %s)" % (reference, ", ".join("%.3f" % c for c in reference_cores)))
    print("  ratio host / bare web view: %.2f" % (host / reference if reference else float("nan")))
    print("  goal: host at most %.2f cores: %s" % (GOAL_CORES, "met" if host <= GOAL_CORES else "NOT met"))


if __name__ == "__main__":
    main()
