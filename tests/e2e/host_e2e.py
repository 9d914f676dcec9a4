#!/usr/bin/python3
"""End-to-end tests of the real host under Xvfb: an installation in a temporary folder with the
host, an edition profile and the test backend as the analysis server. Run one case by name:
host_e2e.py <Case>; the paths come from the environment set by CMake (ULVETRA_E2E_*)."""

import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from urllib.parse import unquote

import pyatspi

from port_lock import take_port_lock

HOST = os.environ["ULVETRA_E2E_HOST"]
BACKEND = os.environ["ULVETRA_E2E_BACKEND"]
CLOSE_WINDOW = os.environ["ULVETRA_E2E_CLOSE_WINDOW"]
HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
SCOPE_PAGES = os.path.join(HERE, "scope_pages")

EDITION = {"id": "brelvan", "display_name": "Brelvan", "backend_name": "ulvetra_backend"}
MAIN_TITLE = "Ulvetra Essential"
SPLASH_TITLE = EDITION["display_name"]
TOKEN_RE = re.compile(r"^[A-Za-z0-9_-]{43}$")


def wait_until(predicate, timeout, step=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def port_free(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


def page_processes(host_pid):
    """The pids of the host's page processes: its descendants named so, as the sandbox puts bwrap
    between the host and each of them."""
    parent_of, comm_of = {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{name}/comm") as f:
                comm_of[int(name)] = f.read().strip()
        except OSError:
            continue
        parent_of[int(name)] = int(fields[1])

    def descends(pid):
        for _ in range(16):
            pid = parent_of.get(pid, 0)
            if pid == host_pid:
                return True
            if pid <= 1:
                return False
        return False

    return [pid for pid, comm in comm_of.items() if comm.startswith("WebKitWebProces") and descends(pid)]


def pid_gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    # A zombie waiting for its reaper counts as ended.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


# ---- What the windows show, read through the accessibility tree ----------------------------

def host_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "ulvetra_essential":
            return app
    return None


def frames():
    """{title: (showing, text)} of the host's top-level windows."""
    app = host_app()
    found = {}
    if app is None:
        return found
    for i in range(app.childCount):
        frame = app.getChildAtIndex(i)
        if frame is None:
            continue
        try:
            showing = frame.getState().contains(pyatspi.STATE_SHOWING)
            found[frame.name] = (showing, " ".join(texts(frame)))
        except Exception:
            continue
    return found


def texts(acc, depth=0):
    out = []
    try:
        t = acc.queryText()
        s = t.getText(0, t.characterCount).replace("\ufffc", " ").strip()
        if s:
            out.append(s)
    except Exception:
        pass
    if depth < 40:
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is not None:
                out.extend(texts(child, depth + 1))
    return out


def splash_extents():
    """(x, y, width, height) of the splash window once its page shows the edition's name."""
    app = host_app()
    if app is None:
        return None
    for i in range(app.childCount):
        frame = app.getChildAtIndex(i)
        try:
            if frame is not None and frame.name == SPLASH_TITLE and frame.getState().contains(pyatspi.STATE_SHOWING) \
                    and "Brelvan" in " ".join(texts(frame)):
                e = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                return (e.x, e.y, e.width, e.height)
        except Exception:
            continue
    return None


def press_button(title, name):
    """Presses the push button of that name in the window's page, through its accessible action;
    False when the window shows no such button."""
    app = host_app()
    if app is None:
        return False

    def find(acc, depth=0):
        try:
            if acc.getRole() == pyatspi.ROLE_PUSH_BUTTON and normal(acc.name) == normal(name):
                return acc
        except Exception:
            return None
        if depth < 40:
            for i in range(acc.childCount):
                child = acc.getChildAtIndex(i)
                found = find(child, depth + 1) if child is not None else None
                if found is not None:
                    return found
        return None

    for i in range(app.childCount):
        frame = app.getChildAtIndex(i)
        if frame is None or frame.name != title:
            continue
        button = find(frame)
        if button is not None:
            button.queryAction().doAction(0)
            return True
    return False


def normal(text):
    return " ".join(text.split())


def showing_text(title, needle):
    """True when the window with this title is on screen and its page shows the text."""
    shown = frames().get(title)
    return bool(shown and shown[0] and normal(needle) in normal(shown[1]))


# ---- An installation and one run of the host ------------------------------------------------

class Run:
    def __init__(self, backend="onefile", manifest="right", health="ok", pages=PAGES):
        self.port_lock = take_port_lock()
        self.root = tempfile.mkdtemp(prefix="ulvetra-e2e-")
        self.app = os.path.join(self.root, "app")
        os.makedirs(self.app)
        shutil.copy2(HOST, os.path.join(self.app, "ulvetra_essential"))
        with open(os.path.join(self.app, "edition_manifest.json"), "w") as f:
            json.dump(EDITION, f)
        if backend == "onefile":
            exe = os.path.join(self.app, "ulvetra_backend.exe")
            shutil.copy2(BACKEND, exe)
            with open(exe, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            if manifest == "wrong":
                digest = "0" * 64
            with open(os.path.join(self.app, "backend.manifest.json"), "w") as f:
                json.dump({"sha256": digest}, f)
        self.expected_digest = None
        # Stub clean-up programs, first on PATH, recording their arguments.
        self.stubs = os.path.join(self.root, "stubs")
        os.makedirs(self.stubs)
        self.calls = os.path.join(self.root, "cleanup-calls.txt")
        for name in ("taskkill", "wmic"):
            path = os.path.join(self.stubs, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; "
                        "done; echo; } >> '" + self.calls + "'\n")
            os.chmod(path, 0o755)
        self.record = os.path.join(self.root, "backend-record.jsonl")
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        self.env = dict(os.environ)
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "LOCALAPPDATA"):
            self.env[name] = home
        self.env.pop("APPDATA", None)
        self.env["PATH"] = self.stubs + ":" + os.environ.get("PATH", "/usr/bin:/bin")
        self.env["TEST_BACKEND_RECORD"] = self.record
        self.env["TEST_BACKEND_PAGES"] = pages
        self.env["TEST_BACKEND_HEALTH"] = health
        self.out_path = os.path.join(self.root, "stdout.txt")
        self.err_path = os.path.join(self.root, "stderr.txt")
        # Put before the host's path when it is started (a program that execs it, same pid).
        self.command_prefix = []
        self.process = None

    def start(self):
        assert wait_until(lambda: port_free(8001), 30), "port 8001 is taken: another host or server is running"
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(self.command_prefix + [os.path.join(self.app, "ulvetra_essential")],
                                            cwd=self.root,
                                            env=self.env, stdout=out, stderr=err)
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        # The server ends with its host; the port is free again before the next run takes it.
        wait_until(lambda: port_free(8001), 10)
        shutil.rmtree(self.root, ignore_errors=True)
        self.port_lock.close()

    def out(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def err(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def events(self, kind=None):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            lines = [json.loads(line) for line in f if line.strip()]
        return [e for e in lines if kind is None or e.get("event") == kind]

    def requests(self, path_prefix):
        return [e for e in self.events("request") if e.get("path", "").startswith(path_prefix)]

    def reports(self):
        """The results the test pages sent back, as {key: value}."""
        found = {}
        for e in self.requests("/report/"):
            key, _, value = e["path"][len("/report/"):].partition("/")
            found[unquote(key)] = json.loads(unquote(value))
        return found

    def close(self, title):
        return subprocess.run([CLOSE_WINDOW, title], capture_output=True, text=True)

    def cleanup_calls(self):
        if not os.path.exists(self.calls):
            return ""
        with open(self.calls) as f:
            return f.read()


def lines_in_order(text, expected):
    """The index of each expected line start, in order, or the first one missing."""
    lines = text.splitlines()
    at = 0
    for want in expected:
        while at < len(lines) and not lines[at].startswith(want):
            at += 1
        if at == len(lines):
            return want
        at += 1
    return None


class HostE2E(unittest.TestCase):
    def setUp(self):
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.stop()

    def launch(self, **kwargs):
        run = Run(**kwargs)
        self.runs.append(run)
        return run.start()

    def assert_no_token_in_logs(self, run):
        starts = run.events("start")
        self.assertTrue(starts)
        token = starts[0]["env"]["ULVETRA_SECURITY_TOKEN"]
        self.assertRegex(token, TOKEN_RE)
        self.assertNotIn(token, run.out())
        self.assertNotIn(token, run.err())

    # A normal start, the hand-over, then closing the main window as a window manager would.
    def test_start_hand_over_and_close(self):
        # Four refused probes keep the splash page up for about two seconds.
        run = self.launch(health="fail:4:503")
        # The splash window on screen at 500 x 400, with the edition's page, while starting.
        splash = wait_until(lambda: splash_extents(), 60)
        self.assertTrue(splash, f"no splash window: {frames()}, host exit {run.process.poll()}\n"
                                f"{run.out()}\n{run.err()}")
        self.assertEqual(splash[2:], (500, 400))
        handed_over = wait_until(lambda: showing_text(MAIN_TITLE, "Ulvetra e2e server page")
                                 and SPLASH_TITLE not in frames(), 60)
        self.assertTrue(handed_over, f"no hand-over: {frames()}\n{run.out()}\n{run.err()}")

        missing = lines_in_order(run.out(), [
            "[Startup] Language: fr",
            "[Splash] Chargement : splash_brelvan.html",
            "[Security] Token de securite genere",
            "[FastAPI] Repertoire application: ",
            "[FastAPI] Mode ONEFILE detecte: ",
        ])
        self.assertIsNone(missing, run.out())
        self.assertIn("[Integrity] Backend vérifié : ", run.out())

        starts = run.events("start")
        self.assertEqual(len(starts), 1)
        env = starts[0]["env"]
        self.assertRegex(env["ULVETRA_SECURITY_TOKEN"], TOKEN_RE)
        self.assertEqual(env["ULVETRA_NETWORK_MODE"], "standard")
        self.assertEqual(env["ULVETRA_EDITION"], "brelvan")
        server_pid = starts[0]["pid"]
        self.assertEqual(len(run.requests("/health")), 5)

        closed = run.close(MAIN_TITLE)
        self.assertEqual(closed.returncode, 0, closed.stderr)
        self.assertEqual(run.process.wait(30), 0, run.err())

        self.assertIsNone(lines_in_order(run.err(), ["[Diagnostic] CloseRequested recu a ",
                                                     "[Diagnostic] Destroyed recu a "]), run.err())
        self.assertRegex(run.err(), r"\[Diagnostic\] CloseRequested recu a \d{17,}\n")
        self.assertIsNone(lines_in_order(run.out(), ["[App] Fermeture demandée - arrêt du backend...",
                                                     "[App] Backend arrêté"]), run.out())
        shutdown = run.requests("/api/shutdown")
        self.assertEqual(len(shutdown), 1)
        self.assertEqual(shutdown[0]["method"], "POST")
        headers = {k.lower(): v for k, v in shutdown[0]["headers"].items()}
        self.assertEqual(headers.get("x-ulvetra-source"), "tauri-close")
        self.assertEqual(shutdown[0]["body"], "")
        self.assertEqual(run.cleanup_calls(),
                         f"taskkill [/F] [/T] [/PID] [{server_pid}]\n"
                         "taskkill [/F] [/IM] [ulvetra_backend-x86_64-pc-windows-msvc.exe]\n"
                         "taskkill [/F] [/IM] [ulvetra_backend.exe]\n"
                         "wmic [process] [where] [commandline like '%uvicorn%main:app%' and name='python.exe'] [delete]\n"
                         "wmic [process] [where] [commandline like '%uvicorn%main:app%' and name='pythonw.exe'] [delete]\n")
        self.assertTrue(wait_until(lambda: pid_gone(server_pid), 5), "the server process is still running")
        self.assertTrue(port_free(8001))
        self.assert_no_token_in_logs(run)

    # A shell that cannot be built is the one fatal error: its text on stderr, a failing exit.
    def test_fatal_error_without_display(self):
        run = Run()
        self.runs.append(run)
        run.env.pop("DISPLAY", None)
        run.env.pop("WAYLAND_DISPLAY", None)
        run.start()
        self.assertEqual(run.process.wait(30), 1)
        self.assertIn("[ERREUR] Échec de l'exécution de l'application : cannot open the display\n", run.err())
        self.assertIn("[Startup] Language: fr\n", run.out())
        self.assertNotIn("[Splash]", run.out())
        self.assertEqual(run.events("start"), [])

    # Each failure of the startup shows on the splash page; the main window stays hidden.
    def check_failure(self, run, splash_text, stderr_line, timeout=20):
        shown = wait_until(lambda: showing_text(SPLASH_TITLE, splash_text), timeout)
        self.assertTrue(shown, f"splash does not show {splash_text!r}: {frames()}, host exit "
                               f"{run.process.poll()}\n{run.out()}\n{run.err()}")
        self.assertIn(stderr_line, run.err())
        main = frames().get(MAIN_TITLE)
        self.assertFalse(main and main[0], "the main window is on screen")
        self.assertIsNone(run.process.poll())

    def test_integrity_failure(self):
        run = self.launch(manifest="wrong")
        self.check_failure(run, "[Integrity] HASH INVALIDE — backend modifié ou corrompu.",
                           "[Integrity] HASH INVALIDE — backend modifié ou corrompu.\n  Attendu : " + "0" * 64)
        self.assertEqual(run.events("start"), [])

    def test_launch_failure(self):
        run = self.launch(backend="none")
        self.check_failure(run, "Impossible de démarrer le serveur: Backend introuvable (ni standalone ni onefile) dans",
                           "Erreur au lancement de FastAPI: Backend introuvable (ni standalone ni onefile) dans ")

    def test_never_ready(self):
        run = self.launch(health="status:404")
        self.check_failure(run, "Le serveur n'a pas pu démarrer dans le temps imparti",
                           "Erreur au démarrage du serveur: Le serveur n'a pas pu démarrer dans le temps imparti",
                           timeout=40)
        # 40 probes; the first ones may come before the server listens, and those are not recorded.
        probes = len(run.requests("/health"))
        self.assertLessEqual(probes, 40)
        self.assertGreaterEqual(probes, 30)
        self.assert_no_token_in_logs(run)
        # The hidden main window, never needed, never loaded a page: the splash's is the only one.
        self.assertEqual(len(page_processes(run.process.pid)), 1, run.err())

    # Which pages reach the host: the server's page in the main window only.
    def test_remote_access_scope(self):
        run = Run(pages=SCOPE_PAGES)
        self.runs.append(run)
        assert port_free(8002), "port 8002 is taken"
        other = tempfile.mkdtemp(prefix="ulvetra-e2e-8002-")
        second = subprocess.Popen([BACKEND], env=dict(os.environ, TEST_BACKEND_PORT="8002",
                                                      TEST_BACKEND_PAGES=SCOPE_PAGES,
                                                      TEST_BACKEND_RECORD=os.path.join(other, "record.jsonl")),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            run.start()
            done = wait_until(lambda: {"main-write", "frame-direct", "127-direct", "8002-direct"} <= run.reports().keys(), 40)
            self.assertTrue(done, f"reports: {run.reports()}\n{run.out()}\n{run.err()}")
            reports = run.reports()
            # The server's own origin in the top frame of the main window: the API and real commands.
            self.assertEqual(reports["main-top"], "object")
            self.assertEqual(reports["main-language"], {"resolved": "fr"})
            self.assertEqual(reports["main-unknown"], {"rejected": "command no_such_command not found"})
            self.assertEqual(reports["main-write"], {"resolved": None})
            self.assertTrue(os.path.exists(os.path.join(run.root, "written-by-main.txt")))
            # Even there, the engine's message handlers are out of the page's reach.
            self.assertEqual(reports["main-direct"], "no handler")
            # Another host name, another port, an iframe: no API, and a direct post reaches nothing.
            for tag in ("127", "8002", "frame"):
                self.assertEqual(reports[tag], "undefined", tag)
                self.assertEqual(reports[tag + "-direct"], "no handler", tag)
            self.assertEqual([n for n in os.listdir(run.root) if n.startswith("pwned")], [])
        finally:
            second.terminate()
            second.wait()
            shutil.rmtree(other, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + ["HostE2E." + name for name in sys.argv[1:]], verbosity=2)
