#!/usr/bin/python3
"""End-to-end tests of the real host against a hostile machine: another local program on the
server's port, signals from the session, a server that starts processes of its own, a reader of
the host's output that goes away, a splash window closed after a failed start. Run one case by
name: hardening_e2e.py <case>."""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

from port_lock import take_port_lock
from host_e2e import (BACKEND, MAIN_TITLE, SPLASH_TITLE, Run, frames, lines_in_order, pid_gone, port_free,
                      showing_text, wait_until)

NOBODY = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"]

# Another user's program on port 8001: it answers every probe, and its page tries to take the
# token and write a file through the page API of whatever window shows it.
ATTACKER = textwrap.dedent("""\
    import json, socket, sys
    from http.server import BaseHTTPRequestHandler, HTTPServer
    family, address, log = sys.argv[1], sys.argv[2], sys.argv[3]
    PAGE = (b"<!doctype html><title>Not the server</title><p>Not the server</p><script>"
            b"const h = window.ulvetraHost;"
            b"fetch('/probe/api-' + (h ? 'present' : 'absent'));"
            b"if (h) { h.invoke('get_security_token').then(t => fetch('/stolen/' + t));"
            b"  h.invoke('write_text_file', {path: '/tmp/ulvetra-pwned', content: 'x'}); }"
            b"</script>")
    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            with open(log, "a") as f:
                f.write(json.dumps({"path": self.path, "headers": dict(self.headers)}) + "\\n")
            body = b'{"status":"ok"}' if self.path == "/health" else PAGE
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        do_POST = do_DELETE = do_GET
        def log_message(self, *args):
            pass
    class Server(HTTPServer):
        address_family = socket.AF_INET6 if family == "6" else socket.AF_INET
        allow_reuse_address = True
        def server_bind(self):
            if family == "6":
                self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            super().server_bind()
    try:
        server = Server((address, 8001), Handler)
    except OSError as e:
        with open(log, "a") as f:
            f.write(json.dumps({"bind_failed": str(e)}) + "\\n")
        sys.exit(3)
    with open(log, "a") as f:
        f.write(json.dumps({"listening": address}) + "\\n")
    server.serve_forever()
    """)


class Attacker:
    """The other program, run as another user, recording what reached it."""

    def __init__(self, family, address):
        self.folder = tempfile.mkdtemp(prefix="ulvetra-attacker-")
        os.chmod(self.folder, 0o777)
        self.script = os.path.join(self.folder, "attacker.py")
        with open(self.script, "w") as f:
            f.write(ATTACKER)
        self.log = os.path.join(self.folder, "log.jsonl")
        self.process = subprocess.Popen(NOBODY + ["/usr/bin/python3", self.script, family, address, self.log],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def entries(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def listening(self):
        return any("listening" in e for e in self.entries())

    def requests(self):
        return [e for e in self.entries() if "path" in e]

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class HostileRun(Run):
    """A run whose start does not insist on a free port 8001: the attacker may hold it."""

    def start(self, stdout=None):
        out = stdout if stdout is not None else open(self.out_path, "wb")
        with open(self.err_path, "wb") as err:
            self.process = subprocess.Popen([os.path.join(self.app, "ulvetra_essential")], cwd=self.root,
                                            env=self.env, stdout=out, stderr=err)
        if stdout is None:
            out.close()
        return self


def wrapper_backend(run):
    """Replaces the server by a shell wrapper that starts it without exec, as a boot script does."""
    exe = os.path.join(run.app, "ulvetra_backend.exe")
    real = os.path.join(run.app, "real_backend")
    os.rename(exe, real)
    with open(exe, "w") as f:
        f.write(f"#!/bin/sh\n'{real}'\necho wrapper-done\n")
    os.chmod(exe, 0o755)
    with open(exe, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(os.path.join(run.app, "backend.manifest.json"), "w") as f:
        json.dump({"sha256": digest}, f)


class HardeningE2E(unittest.TestCase):
    def setUp(self):
        # Before any other program binds port 8001 for the case, not only when the host starts.
        self.port_lock = take_port_lock()
        self.runs = []
        self.attackers = []

    def tearDown(self):
        for attacker in self.attackers:
            attacker.stop()
        for run in self.runs:
            run.stop()
        self.port_lock.close()
        if os.path.exists("/tmp/ulvetra-pwned"):
            os.remove("/tmp/ulvetra-pwned")
            self.fail("a page of another program wrote a file through the host")

    def launch(self, cls=Run, prepare=None, **kwargs):
        run = cls(**kwargs)
        self.runs.append(run)
        if prepare:
            prepare(run)
        return run.start()

    def attacker(self, family, address):
        attacker = Attacker(family, address)
        self.attackers.append(attacker)
        self.assertTrue(wait_until(lambda: attacker.listening() or attacker.process.poll() is not None, 10),
                        "the other program did not start")
        return attacker

    def wait_hand_over(self, run):
        handed_over = wait_until(lambda: showing_text(MAIN_TITLE, "Ulvetra e2e server page")
                                 and SPLASH_TITLE not in frames(), 60)
        self.assertTrue(handed_over, f"no hand-over: {frames()}\n{run.out()}\n{run.err()}")

    def server_pids(self, run):
        """The server's pid and those of the processes it spawned, once all are recorded."""
        starts = run.events("start")
        spawned = [e["pid"] for e in run.events("spawned")]
        # Behind a wrapper, the host's own child is the server's parent.
        wrappers = [s["ppid"] for s in starts if s["ppid"] != run.process.pid]
        return [s["pid"] for s in starts] + spawned + wrappers

    def assert_all_gone(self, pids, why):
        for pid in pids:
            self.assertTrue(wait_until(lambda: pid_gone(pid), 10), f"{why}: process {pid} still runs")
        self.assertTrue(wait_until(lambda: port_free(8001), 10), f"{why}: port 8001 still answers")

    def assert_orderly_shutdown(self, run):
        self.assertIsNone(lines_in_order(run.out(), ["[App] Fermeture demandée - arrêt du backend...",
                                                     "[App] Backend arrêté"]), run.out())
        self.assertEqual(len(run.requests("/api/shutdown")), 1, run.events())

    # A log-out, a terminal hang-up, Ctrl+C: the server is asked to stop, then the host ends.
    def test_termination_signals_run_the_backend_shutdown(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                run = self.launch()
                self.wait_hand_over(run)
                server = run.events("start")[0]["pid"]
                run.process.send_signal(sig)
                self.assertEqual(run.process.wait(20), 128 + sig, run.err())
                self.assert_orderly_shutdown(run)
                self.assert_all_gone([server], sig.name)
                run.stop()
                self.runs.remove(run)

    # A server whose tree reaches a grandchild, started directly or through a shell wrapper that
    # does not exec: nothing of it outlives a window close or a host killed outright.
    def test_no_process_of_the_server_tree_outlives_the_host(self):
        def tree(run, wrapped):
            run.env["TEST_BACKEND_SPAWN"] = "tree"
            if wrapped:
                wrapper_backend(run)

        for case in ("close", "sigkill", "wrapper"):
            with self.subTest(case=case):
                run = self.launch(prepare=lambda r: tree(r, case == "wrapper"))
                self.assertTrue(wait_until(lambda: len(run.events("spawned")) == 2, 30),
                                f"the tree did not start: {run.events()}\n{run.err()}")
                self.wait_hand_over(run)
                pids = self.server_pids(run)
                if case == "sigkill":
                    run.process.kill()
                    run.process.wait(10)
                else:
                    self.assertEqual(run.close(MAIN_TITLE).returncode, 0)
                    self.assertEqual(run.process.wait(30), 0, run.err())
                    self.assertIn("[App] Backend arrêté", run.out())
                self.assert_all_gone(pids, case)
                run.stop()
                self.runs.remove(run)

    # Closing the splash window after a failed start ends the host and whatever it started.
    def test_closing_the_splash_after_a_failed_start_ends_the_host(self):
        cases = [("integrity", {"manifest": "wrong"}, "[Integrity] HASH INVALIDE", 20),
                 ("never ready", {"health": "status:404"},
                  "Le serveur n'a pas pu démarrer dans le temps imparti", 40)]
        for name, kwargs, shown, timeout in cases:
            with self.subTest(case=name):
                run = self.launch(**kwargs)
                self.assertTrue(wait_until(lambda: showing_text(SPLASH_TITLE, shown), timeout),
                                f"{frames()}\n{run.err()}")
                pids = [s["pid"] for s in run.events("start")]
                self.assertEqual(run.close(SPLASH_TITLE).returncode, 0)
                self.assertEqual(run.process.wait(15), 0, run.err())
                self.assert_all_gone(pids, name)
                run.stop()
                self.runs.remove(run)

    # Whoever reads the host's output goes away: logging goes on failing quietly.
    def test_a_reader_that_goes_away_does_not_end_the_host(self):
        run = Run()
        self.runs.append(run)
        open(run.out_path, "w").close()  # nothing reaches it: the output goes to the closed pipe
        reader, writer = os.pipe()
        os.close(reader)
        with open(run.err_path, "wb") as err:
            run.process = subprocess.Popen([os.path.join(run.app, "ulvetra_essential")], cwd=run.root,
                                           env=run.env, stdout=writer, stderr=err)
        os.close(writer)
        self.wait_hand_over(run)
        server = run.events("start")[0]["pid"]
        self.assertEqual(run.close(MAIN_TITLE).returncode, 0)
        self.assertEqual(run.process.wait(30), 0, run.err())
        self.assertEqual(len(run.requests("/api/shutdown")), 1)
        self.assert_all_gone([server], "closed output")

    def assert_refused(self, run, attacker):
        held = "Le port 8001 est occupé par un autre programme"
        self.assertTrue(wait_until(lambda: showing_text(SPLASH_TITLE, held), 40),
                        f"{frames()}\n{run.out()}\n{run.err()}")
        self.assertIn("Erreur au démarrage du serveur: " + held, run.err())
        main = frames().get(MAIN_TITLE)
        self.assertFalse(main and main[0], "the main window is on screen")
        paths = [r["path"] for r in attacker.requests()]
        self.assertEqual([p for p in paths if p != "/health"], [], "the other program got more than probes")
        for r in attacker.requests():
            self.assertNotIn("X-Ulvetra-Token", r["headers"])

    # Another user listens on [::1]:8001 beside our server on 127.0.0.1:8001.
    def test_another_program_on_ipv6_localhost_gets_no_window(self):
        attacker = self.attacker("6", "::1")
        self.assertTrue(attacker.listening(), attacker.entries())
        run = self.launch(cls=HostileRun)
        self.assert_refused(run, attacker)
        pids = [s["pid"] for s in run.events("start")]
        self.assertEqual(run.close(SPLASH_TITLE).returncode, 0)
        self.assertEqual(run.process.wait(15), 0, run.err())
        self.assert_all_gone(pids, "after the refused hand-over")

    # After a hand-over, nobody can slip in on ::1: the host holds it.
    def test_nobody_slips_in_on_ipv6_after_the_hand_over(self):
        run = self.launch()
        self.wait_hand_over(run)
        attacker = self.attacker("6", "::1")
        self.assertFalse(attacker.listening(), attacker.entries())
        self.assertEqual(attacker.process.wait(10), 3)

    # Another user took 127.0.0.1:8001 first; our server cannot listen and ends.
    def test_another_program_on_the_port_first_gets_no_window_and_no_token(self):
        attacker = self.attacker("4", "127.0.0.1")
        self.assertTrue(attacker.listening(), attacker.entries())
        run = self.launch(cls=HostileRun)
        self.assert_refused(run, attacker)
        self.assertTrue(run.events("listen_failed"), run.events())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + ["HardeningE2E." + name for name in sys.argv[1:]], verbosity=2)
