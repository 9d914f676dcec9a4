#!/usr/bin/python3
"""End-to-end tests of the page commands: a server page in the real host under Xvfb calls the
commands through window.ulvetraHost and reports each answer to the test backend. Run one case by
name: commands_e2e.py <case>."""

import json
import os
import signal
import sys
import time
import unittest

from host_e2e import HOST, TOKEN_RE, Run, pid_gone, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "commands_pages")
BLOCKING_WRITE = 256 * 1024  # as the page writes it: four times what a pipe holds
LOCAL_REPLY = {"pending": [{"client_id": "c9", "name": "Lab"}], "success": True, "authorized": True}


def processes_running(exe):
    """Pids of the live processes, zombies left out, whose executable is this file; a host's
    guard of its server's tree (a fork of the host, named so) is not a host."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                guard = f.read().strip() == "ulvetra-guard"
            if os.readlink(f"/proc/{entry}/exe") == exe and not guard and not pid_gone(int(entry)):
                found.append(int(entry))
        except OSError:
            continue
    return found


def reports(run):
    """The answers the page posted back, as {key: value}."""
    return {r["key"]: r["value"] for r in map(json.loads, (e["body"] for e in run.requests("/report")))}


class CommandsE2E(unittest.TestCase):
    def setUp(self):
        self.runs = []
        self.strays = []

    def tearDown(self):
        for pid in self.strays:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            if not wait_until(lambda: pid_gone(pid), 10):
                os.kill(pid, signal.SIGKILL)
        for run in self.runs:
            run.stop()

    def launch(self, relaunch=False):
        run = Run(pages=PAGES)
        self.runs.append(run)
        run.env["TEST_BACKEND_LOCAL_REPLY"] = json.dumps(LOCAL_REPLY)
        if relaunch:
            with open(os.path.join(run.root, "relaunch-wanted.txt"), "w") as f:
                f.write("yes")
        return run.start()

    def test_commands_from_server_page(self):
        run = self.launch()
        self.assertTrue(wait_until(lambda: "done" in reports(run), 60),
                        f"reports: {reports(run)}\n{run.out()}\n{run.err()}")
        r = reports(run)
        token = run.events("start")[0]["env"]["ULVETRA_SECURITY_TOKEN"]
        self.assertRegex(token, TOKEN_RE)
        expected = {
            "token": {"resolved": token},
            "dev": {"resolved": False},
            "write": {"resolved": None},
            "read": {"resolved": "é\r\nend"},
            "read-large": {"same": True, "length": 40000 * 20 + 3},
            "read-missing-key": {"rejected": "command read_text_file missing required key path"},
            "set-language": {"resolved": "de"},
            "get-language": {"resolved": "de"},
            "current": {"resolved": {"id": "brelvan", "display_name": "Brelvan", "family": "",
                                     "accent_color_hex": "#0F3474", "is_current": True}},
            "switch": {"rejected": "switch_edition non disponible en mode release"},
            "pending": {"resolved": LOCAL_REPLY},
            "resolve": {"resolved": True},
            "config": {"resolved": LOCAL_REPLY},
            "mode": {"resolved": True},
            "revoke": {"resolved": True},
            "wrong-type": {"rejected": "invalid type: integer `5`, expected a string"},
            "unknown": {"rejected": "command Is_Dev_Mode not found"},
        }
        for key, answer in expected.items():
            self.assertEqual(r.get(key), answer, key)
        editions = r["editions"]["resolved"]
        self.assertEqual([e["id"] for e in editions if e["is_current"]], ["brelvan"])
        self.assertEqual(len(editions), 7)
        with open(os.path.join(run.root, "from-page.txt"), "rb") as f:
            self.assertEqual(f.read(), "é\r\nend".encode())

        local = run.requests("/api/local/")
        self.assertEqual([(e["method"], e["path"], e["body"]) for e in local], [
            ("GET", "/api/local/pending-authorizations", ""),
            ("POST", "/api/local/authorize-client", '{"client_id":"c1","authorized":false,"remember":true}'),
            ("GET", "/api/local/api-access-config", ""),
            ("POST", "/api/local/api-access-config", '{"mode":"open"}'),
            ("DELETE", "/api/local/authorized-client/a/b", ""),  # the server decodes a%2Fb
        ])
        for e in local:
            headers = {k.lower(): v for k, v in e["headers"].items()}
            self.assertEqual(headers.get("x-ulvetra-token"), token, e["path"])
            self.assertEqual(headers.get("content-type") == "application/json", e["method"] == "POST", e["path"])

        out = run.out()
        for line in ("[Command] write_text_file: from-page.txt (7 bytes)\n  ✅ File written successfully\n",
                     "[Command] read_text_file: from-page.txt\n  ✅ File read: 7 bytes\n",
                     "[Command] read_text_file: large.txt\n  ✅ File read: 1080003 bytes\n",
                     "[Command] set_app_language: de\n"):
            self.assertIn(line, out)
        self.assertNotIn(token, out)
        self.assertNotIn(token, run.err())

    # A command that waits (here on a named pipe nobody reads yet) runs off the UI thread: events
    # still go through.
    def test_windows_answer_while_a_command_waits(self):
        run = Run(pages=PAGES)
        self.runs.append(run)
        with open(os.path.join(run.root, "responsiveness.txt"), "w") as f:
            f.write("yes")
        fifo = os.path.join(run.root, "blocking.fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # held open, read only later
        try:
            run.start()
            self.assertTrue(wait_until(lambda: "event-while-blocked" in reports(run), 60),
                            f"reports: {reports(run)}\n{run.out()}\n{run.err()}")
            self.assertNotIn("fifo", reports(run))
            received = bytearray()
            deadline = time.monotonic() + 20
            while len(received) < BLOCKING_WRITE and time.monotonic() < deadline:
                try:
                    piece = os.read(reader, 65536)
                except BlockingIOError:
                    piece = b""
                received += piece
                if not piece:
                    time.sleep(0.01)
        finally:
            os.close(reader)
        self.assertEqual(bytes(received), b"x" * BLOCKING_WRITE)
        self.assertTrue(wait_until(lambda: "fifo" in reports(run), 20), f"reports: {reports(run)}")
        self.assertEqual(reports(run)["fifo"], {"resolved": None})

    def test_relaunch_leaves_one_host_and_one_server_with_a_new_token(self):
        run = self.launch(relaunch=True)
        host_exe = os.path.join(run.app, "ulvetra_essential")
        server_exe = os.path.join(run.app, "ulvetra_backend.exe")
        self.assertTrue(wait_until(lambda: "relaunching" in reports(run), 60),
                        f"reports: {reports(run)}\n{run.out()}\n{run.err()}")
        self.assertEqual(run.process.wait(30), 0, run.err())
        self.strays = [pid for pid in wait_until(lambda: processes_running(host_exe), 20)]

        self.assertTrue(wait_until(lambda: "token-after-relaunch" in reports(run), 60),
                        f"reports: {reports(run)}\n{run.out()}\n{run.err()}")
        starts = run.events("start")
        self.assertEqual(len(starts), 2, starts)
        first, second = (s["env"]["ULVETRA_SECURITY_TOKEN"] for s in starts)
        self.assertNotEqual(first, second)
        self.assertEqual(reports(run)["token-after-relaunch"], {"resolved": second})
        self.assertNotIn("relaunch", reports(run), "relaunch_app answered the page")

        # The old server was asked to stop before the new host started, and is gone.
        self.assertEqual(len(run.requests("/api/shutdown")), 1)
        self.assertTrue(pid_gone(starts[0]["pid"]))
        hosts = processes_running(host_exe)
        self.assertEqual(len(hosts), 1, hosts)
        self.assertNotEqual(hosts[0], run.process.pid)
        self.assertEqual(processes_running(server_exe), [starts[1]["pid"]])
        self.assertIn("[Command] relaunch_app\n", run.out())
        # The new host has the old one's arguments: none.
        with open(f"/proc/{hosts[0]}/cmdline", "rb") as f:
            self.assertEqual(f.read().split(b"\0")[1:], [b""])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + ["CommandsE2E." + name for name in sys.argv[1:]], verbosity=2)
