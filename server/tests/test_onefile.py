"""The one-file build as the host runs it: a process with no arguments, the three variables in its
environment, on 127.0.0.1:8001 only, stopped by POST /api/shutdown or a signal.

The port is the server's fixed one, so these cases take turns on it with every other program of
the test suite through the port lock. ULVETRA_SERVER_ONEFILE names the build to test; without it
the archive is built from the sources into a temporary folder."""
import hashlib
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

import pytest

from conftest import TOKEN

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from port_lock import take_port_lock  # noqa: E402

PORT = 8001
LISTEN = "0A"  # TCP_LISTEN in /proc/net/tcp


@pytest.fixture(scope="module")
def onefile(tmp_path_factory):
    given = os.environ.get("ULVETRA_SERVER_ONEFILE")
    if given:
        return given
    folder = tmp_path_factory.mktemp("onefile")
    path = str(folder / "ulvetra_backend.exe")
    subprocess.run([sys.executable, os.path.join(HERE, "..", "build_onefile.py"), "--output", path,
                    "--manifest", str(folder / "backend.manifest.json")], check=True)
    return path


@pytest.fixture
def port():
    lock = take_port_lock()
    assert wait_until(lambda: not answers(), 30), "port 8001 is taken by another program"
    yield
    lock.close()


def wait_until(check, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(step)
    return check()


def answers():
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", PORT)) == 0


def request(method, path, host="localhost:8001", headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=5)
    try:
        connection.putrequest(method, path, skip_host=True)
        connection.putheader("Host", host)
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        connection.putheader("Content-Length", "0")
        connection.endheaders()
        reply = connection.getresponse()
        return reply.status, reply.read().decode()
    finally:
        connection.close()


def listeners_on_port():
    """Local addresses listening on the port, from the kernel's tables."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                address, port = fields[1].rsplit(":", 1)
                if int(port, 16) == PORT and fields[3] == LISTEN:
                    found.append(address)
    return found


class Running:
    def __init__(self, onefile, tmp_path, env=None):
        self.out = tmp_path / "server.out"
        environ = dict(os.environ, LOCALAPPDATA=str(tmp_path / "data"), **(env or {}))
        with open(self.out, "w") as out:
            # Started as the host starts it: the file itself, no arguments.
            self.process = subprocess.Popen([onefile], cwd=tmp_path, env=environ, stdout=out,
                                            stderr=subprocess.STDOUT)

    def ready(self):
        try:
            return request("GET", "/health")[0] == 200
        except OSError:
            return False

    def text(self):
        return self.out.read_text()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def run(onefile, tmp_path, port):
    started = []

    def start(**env):
        server = Running(onefile, tmp_path, env)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


ENV = {"ULVETRA_SECURITY_TOKEN": TOKEN, "ULVETRA_NETWORK_MODE": "offline", "ULVETRA_EDITION": "brelvan"}


def test_starts_from_the_file_listens_on_loopback_only_and_stops_on_request(run, onefile):
    with open(onefile, "rb") as f:
        assert f.readline() == b"#!/usr/bin/python3\n"
    server = run(**ENV)
    assert wait_until(server.ready, 30), server.text()
    assert listeners_on_port() == ["0100007F"]  # 127.0.0.1, and nothing on IPv6 or other addresses

    status, body = request("GET", "/api/info")
    assert (status, json.loads(body)["edition"], json.loads(body)["network_mode"]) == (200, "brelvan", "offline")
    assert request("GET", "/api/local/pending-authorizations", headers={"X-Ulvetra-Token": TOKEN})[0] == 200
    assert request("GET", "/api/local/pending-authorizations", headers={"X-Ulvetra-Token": "x" * 43})[0] == 403
    assert request("GET", "/health", host="rebound.example:8001")[0] == 400
    assert TOKEN not in server.text()

    status, body = request("POST", "/api/shutdown", headers={"X-Ulvetra-Source": "tauri-close", "X-Ulvetra-Token": TOKEN})
    assert (status, json.loads(body)) == (200, {"status": "stopping"})
    # The host waits 500 ms before it ends the process by force: a clean stop fits in that.
    assert server.process.wait(5) == 0
    assert not answers()
    assert server.text().rstrip().endswith("[Server] stopped")


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_end_signals_stop_it_cleanly(run, sig):
    server = run(**ENV)
    assert wait_until(server.ready, 30), server.text()
    server.process.send_signal(sig)
    assert server.process.wait(5) == 0
    assert not answers()


def test_a_taken_port_fails_the_start(run):
    with socket.socket() as holder:
        # Connections of earlier runs may wait in TIME-WAIT on the port; a listener refuses the
        # server all the same.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", PORT))
        holder.listen()
        server = run(**ENV)
        assert server.process.wait(30) != 0
    assert "8001" in server.text()


def guide_blocks(kind):
    """The code blocks of one kind in the server guide, in order."""
    with open(os.path.join(HERE, "..", "..", "docs", "server-guide.md"), encoding="utf-8") as f:
        text = f.read()
    return re.findall(r"^```" + kind + r"\n(.*?)^```$", text, re.S | re.M)


def test_the_guides_minimal_server_works_as_written(run, tmp_path):
    # The first Python block is main.py, the first shell block builds it; both as a reader copies them.
    (tmp_path / "main.py").write_text(guide_blocks("python")[0])
    subprocess.run(["sh", "-e", "-c", guide_blocks("sh")[0]], cwd=tmp_path, check=True, capture_output=True)
    onefile = tmp_path / "ulvetra_backend-x86_64-pc-windows-msvc.exe"
    with open(tmp_path / "backend.manifest.json") as f:
        assert json.load(f)["sha256"] == hashlib.sha256(onefile.read_bytes()).hexdigest()

    server = Running(str(onefile), tmp_path, ENV)
    try:
        assert wait_until(server.ready, 30), server.text()
        assert request("GET", "/api/local/pending-authorizations", headers={"X-Ulvetra-Token": TOKEN}) == \
            (200, '{"pending":[]}')
        assert request("GET", "/api/local/pending-authorizations")[0] == 403
        assert request("GET", "/health", host="rebound.example:8001")[0] == 400
        assert request("POST", "/api/shutdown", headers={"X-Ulvetra-Source": "tauri-close", "X-Ulvetra-Token": TOKEN})[0] == 200
        assert server.process.wait(5) == 0
        assert not answers()
    finally:
        server.stop()
