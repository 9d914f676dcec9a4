#!/usr/bin/python3
"""The Windows server file (the launcher's program bytes, then the zip archive) is still the
reference server for Python: run by this machine's Python on the file itself, as the launcher runs
a Windows Python, it serves /health on 127.0.0.1:8001 and stops on POST /api/shutdown.

    server_archive_test.py <windows server file>

Port 8001 is taken in turn with every other program of the suites (tests/e2e/port_lock.py)."""
import http.client
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SERVER = os.path.abspath(sys.argv[1])
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from port_lock import PORT, take_port_lock  # noqa: E402


def request(method, path, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=5)
    try:
        connection.request(method, path, headers={"Host": f"localhost:{PORT}", "Content-Length": "0",
                                                  **(headers or {})})
        reply = connection.getresponse()
        return reply.status, reply.read()
    finally:
        connection.close()


def answers():
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", PORT)) == 0


def wait_until(check, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return check()


class WindowsServerFile(unittest.TestCase):
    def test_python_runs_the_archive_behind_the_program(self):
        with open(SERVER, "rb") as f:
            self.assertEqual(f.read(2), b"MZ")
        lock = take_port_lock()
        self.addCleanup(lock.close)
        self.assertTrue(wait_until(lambda: not answers(), 30), "port 8001 is taken by a program outside the lock")
        with tempfile.TemporaryDirectory() as folder:
            env = dict(os.environ, LOCALAPPDATA=folder, ULVETRA_SECURITY_TOKEN="t" * 43,
                       ULVETRA_NETWORK_MODE="standard", ULVETRA_EDITION="ulvetra_essential",
                       PYTHONDONTWRITEBYTECODE="1")
            server = subprocess.Popen([sys.executable, SERVER], cwd=folder, env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT)
            self.addCleanup(server.stdout.close)
            self.addCleanup(lambda: server.poll() is None and (server.kill(), server.wait()))

            def ready():
                try:
                    return server.poll() is not None or request("GET", "/health")[0] == 200
                except OSError:
                    return False

            # Generous: a loaded machine starts Python and loads the reference data slowly.
            started = wait_until(ready, 90) and server.poll() is None
            if not started:
                server.kill()
                self.fail(f"no /health 200 (status {server.wait()}):\n" + server.stdout.read().decode(errors="replace"))
            self.assertEqual(request("POST", "/api/shutdown", {"X-Ulvetra-Source": "tauri-close",
                                                            "X-Ulvetra-Token": "t" * 43})[0], 200)
            self.assertEqual(server.wait(timeout=15), 0)
            self.assertIn(b"[Server] stopped", server.stdout.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
