#!/usr/bin/python3
"""Start-up time and memory of the host, each as a ratio against a minimal WebKitGTK program
measured in the same run. Runs under Xvfb (scripts/bench-startup).

start: from exec to the start of the splash page's scripts (the host's ULVETRA_TRACE_PAGES line;
       the reference's own line for the same page).
memory: PSS summed over the program and all its descendants (the web and network processes),
        from /proc/<pid>/smaps_rollup, 3 s after the main window has turned to the server's page
        (the reference shows the same page in a window of the main window's size); the analysis
        server itself is not counted."""

import argparse
import fcntl
import hashlib
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import threading
import time

SETTLE = 3.0
PORT_LOCK = "/tmp/ulvetra-e2e-port8001.lock"


def port_free(port=8001):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


def wait_until(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (FileNotFoundError, ProcessLookupError, IndexError):
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            pass
    return total


class Marker:
    """Reads a process's standard error and notes when a line starting with the marker arrives."""

    def __init__(self, process, marker, t0):
        self.at = None
        self.event = threading.Event()
        threading.Thread(target=self._read, args=(process, marker, t0), daemon=True).start()

    def _read(self, process, marker, t0):
        for raw in process.stderr:
            if self.at is None and raw.decode(errors="replace").startswith(marker):
                self.at = time.monotonic() - t0
                self.event.set()


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def record_has_root(record):
    try:
        with open(record) as f:
            return any(json.loads(line).get("path") == "/" for line in f if line.strip())
    except FileNotFoundError:
        return False


def record_pid(record):
    with open(record) as f:
        for line in f:
            event = json.loads(line)
            if event.get("event") == "start":
                return event["pid"]
    return None


# One per-user folder for every run: the first run is a first launch, the others start as a user's
# host does every day.
HOME = tempfile.mkdtemp(prefix="ulvetra-bench-home-")


def environment(root, record, pages):
    env = dict(os.environ)
    home = HOME
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "LOCALAPPDATA"):
        env[name] = home
    env["TEST_BACKEND_RECORD"] = record
    env["TEST_BACKEND_PAGES"] = pages
    return env


def run_host(args, pages):
    root = tempfile.mkdtemp(prefix="ulvetra-bench-")
    try:
        app = os.path.join(root, "app")
        os.makedirs(app)
        shutil.copy2(args.host, os.path.join(app, "ulvetra_essential"))
        exe = os.path.join(app, "ulvetra_backend.exe")
        shutil.copy2(args.backend, exe)
        with open(exe, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(app, "backend.manifest.json"), "w") as f:
            json.dump({"sha256": digest}, f)
        record = os.path.join(root, "record.jsonl")
        env = environment(root, record, pages)
        env["ULVETRA_TRACE_PAGES"] = "1"
        t0 = time.monotonic()
        host = subprocess.Popen([os.path.join(app, "ulvetra_essential")], cwd=root, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        marker = Marker(host, "[Shell] page script start: splashscreen", t0)
        try:
            if not marker.event.wait(60):
                raise RuntimeError("the host's splash page never started its scripts")
            if not wait_until(lambda: record_has_root(record), 60):
                raise RuntimeError("no hand-over")
            time.sleep(SETTLE)
            server = record_pid(record)
            memory = pss_kib([p for p in descendants(host.pid) if p != server])
            return marker.at, memory
        finally:
            stop(host)
            wait_until(port_free, 10)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def run_reference_start(args):
    t0 = time.monotonic()
    reference = subprocess.Popen([args.reference, "--splash"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    marker = Marker(reference, "[Reference] page script start", t0)
    try:
        if not marker.event.wait(60):
            raise RuntimeError("the reference page never started its scripts")
        return marker.at
    finally:
        stop(reference)


def run_reference_memory(args, pages):
    root = tempfile.mkdtemp(prefix="ulvetra-bench-ref-")
    record = os.path.join(root, "record.jsonl")
    env = environment(root, record, pages)
    server = subprocess.Popen([args.backend], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_until(lambda: not port_free(), 10):
            raise RuntimeError("the test backend did not listen")
        reference = subprocess.Popen([args.reference, "http://localhost:8001/"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not wait_until(lambda: record_has_root(record), 60):
                raise RuntimeError("the reference did not load the page")
            time.sleep(SETTLE)
            return pss_kib(descendants(reference.pid))
        finally:
            stop(reference)
    finally:
        stop(server)
        wait_until(port_free, 10)
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    pages = tempfile.mkdtemp(prefix="ulvetra-bench-pages-")
    with open(os.path.join(pages, "index.html"), "w") as f:
        f.write("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Bench</title></head>"
                "<body><h1>Server page</h1></body></html>")
    lock = open(PORT_LOCK, "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    if not wait_until(port_free, 30):
        raise SystemExit("port 8001 is taken")

    host_start, host_memory, ref_start, ref_memory = [], [], [], []
    try:
        for i in range(args.runs):
            start, memory = run_host(args, pages)
            host_start.append(start)
            host_memory.append(memory)
            ref_start.append(run_reference_start(args))
            ref_memory.append(run_reference_memory(args, pages))
            print(f"run {i + 1}: host start {start * 1000:.0f} ms, {memory / 1024:.1f} MiB; "
                  f"reference start {ref_start[-1] * 1000:.0f} ms, {ref_memory[-1] / 1024:.1f} MiB", flush=True)
    finally:
        shutil.rmtree(pages, ignore_errors=True)
        shutil.rmtree(HOME, ignore_errors=True)

    hs, rs = statistics.median(host_start), statistics.median(ref_start)
    hm, rm = statistics.median(host_memory), statistics.median(ref_memory)
    print(f"start  (median of {args.runs}): host {hs * 1000:.0f} ms, reference {rs * 1000:.0f} ms, "
          f"ratio {hs / rs:.2f} (goal <= 1.15)")
    print(f"memory (median of {args.runs}): host {hm / 1024:.1f} MiB, reference {rm / 1024:.1f} MiB, "
          f"ratio {hm / rm:.2f} (goal <= 1.10)")


if __name__ == "__main__":
    main()
