#!/usr/bin/python3
"""End-to-end tests of the real host under Xvfb facing faults: a server that dies, hangs or sends
broken replies, and a machine without clean-up programs, with unwritable or damaged settings, or
that kills the host in the middle of a save. Each time the host keeps its time bounds, says what
happened, keeps its windows answering and leaves no server process behind. A server page
(faults_pages/) runs the commands the test puts in plan.json and answers through files.
Run one case by name: faults_e2e.py <case>."""

import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import threading
import time
import unittest

from host_e2e import (MAIN_TITLE, SPLASH_TITLE, Run, frames, page_processes, pid_gone, port_free, press_button,
                      showing_text, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "faults_pages")
PAGE_TEXT = "Faults probe"
LOCAL_API = "http://127.0.0.1:8001/api/local/"
ACCESS_CONFIG_URL = LOCAL_API + "api-access-config"
PENDING_URL = LOCAL_API + "pending-authorizations"

# The backend shutdown: the request's 2 s bound, the 500 ms pause, and room for the forced end,
# the five clean-up programs and the window's teardown.
CLOSE_BOUND = 2.0 + 0.5 + 1.5
# A health probe that gets no answer is given up after 5 s, then comes the 500 ms pause.
PROBE_GAP_BOUND = 5.0 + 0.5 + 0.75
# The pending-authorizations request's overall deadline, with a margin.
PENDING_BOUND = 5.0 + 2.0
RSS_BOUND = 1 << 30
# An event's round trip through the host while a command waits.
PING_BOUND_MS = 1000
A11Y_BOUND = 2.0


def status_field(pid, name):
    """A size from /proc/<pid>/status in bytes (VmRSS, VmHWM), or None once the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1]) * 1024
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


class MemoryWatch:
    """Samples the host's resident size; a host that passes the bound is killed before it can take
    the machine down with it, and the test then fails on the peak seen."""

    def __init__(self, pid, bound=RSS_BOUND):
        self.pid, self.bound, self.peak, self.killed = pid, bound, 0, False
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.stopping.wait(0.05):
            rss = status_field(self.pid, "VmRSS")
            if rss is None:
                return
            self.peak = max(self.peak, rss)
            if rss > self.bound:
                self.killed = True
                os.kill(self.pid, signal.SIGKILL)
                return

    def stop(self):
        self.stopping.set()
        self.thread.join()
        hwm = status_field(self.pid, "VmHWM")
        return max(self.peak, hwm or 0)


def is_read_error(text, url):
    """A rejection for a reply that could not be read whole: the URL, then the read failure (not
    the JSON reader's complaint about a short text)."""
    return isinstance(text, str) and text.startswith(url + ": ") \
        and any(word in text.lower() for word in ("read", "over 10 mib", "broke off")) \
        and "parse" not in text.lower()


def without_file_permission_override(run):
    """Root passes permission checks; the host then runs without that capability, so read-only
    folders refuse its writes as they refuse anybody else's."""
    if os.geteuid() == 0:
        caps = "-dac_override,-dac_read_search"
        run.command_prefix = ["setpriv", "--inh-caps=" + caps, "--bounding-set=" + caps, "--"]


def hive_path(run):
    return os.path.join(run.env["XDG_CONFIG_HOME"], "ulvetra", "registry", "HKEY_CURRENT_USER.json")


def config_path(run):
    return os.path.join(run.env["LOCALAPPDATA"], "Ulvetra", "config.json")


def write_hive(run, language):
    os.makedirs(os.path.dirname(hive_path(run)), exist_ok=True)
    with open(hive_path(run), "w") as f:
        json.dump({"Software": {}, "Software\\Ulvetra": {"Language": {"type": "REG_SZ", "data": language}}}, f,
                  indent=2)


def write_config(run, language, network_mode):
    os.makedirs(os.path.dirname(config_path(run)), exist_ok=True)
    with open(config_path(run), "w") as f:
        json.dump({"language": language, "network_mode": network_mode}, f)


class FaultsE2E(unittest.TestCase):
    def setUp(self):
        self.runs = []
        self.restore = []

    def tearDown(self):
        for path, mode in self.restore:
            os.chmod(path, mode)
        while self.runs:
            self.finish(self.runs[-1])

    def finish(self, run):
        """Ends the run, and the processes its server left behind, by their recorded pids."""
        self.end_strays(run)
        run.stop()
        self.runs.remove(run)

    def end_strays(self, run):
        for event in run.events("spawned"):
            try:
                os.kill(event["pid"], signal.SIGKILL)
            except ProcessLookupError:
                pass

    def next_round(self, run):
        """Readies a run to start again, keeping its installation and its hold on the port: a
        run that asked for the port lock again would wait behind every other engineer's tests."""
        if run.process and run.process.poll() is None:
            run.process.kill()
            run.process.wait()
        self.end_strays(run)
        for name in os.listdir(run.root):
            if name.startswith("answer-") or name == os.path.basename(run.record):
                os.remove(os.path.join(run.root, name))

    # ---- Helpers ------------------------------------------------------------------------------

    def launch(self, steps=(), loop=None, env=None, health="ok", prepare=None, run=None):
        if run is None:
            run = Run(pages=PAGES, health=health)
            self.runs.append(run)
        else:
            self.next_round(run)
        run.env.update(env or {})
        with open(os.path.join(run.root, "plan.json"), "w") as f:
            json.dump({"steps": list(steps), "loop": loop}, f)
        if prepare:
            prepare(run)
        return run.start()

    def read_only(self, path):
        mode = stat.S_IMODE(os.stat(path).st_mode)
        self.restore.append((path, mode))
        os.chmod(path, 0o555)

    def diagnosis(self, run):
        return f"windows: {frames()}\nhost exit: {run.process.poll()}\nstdout:\n{run.out()}\nstderr:\n{run.err()}\n" \
               f"server record:\n" + "\n".join(json.dumps(e) for e in run.events() if e.get("event") != "request")

    def wait_handed_over(self, run, timeout=60):
        shown = wait_until(lambda: showing_text(MAIN_TITLE, PAGE_TEXT), timeout)
        self.assertTrue(shown, "no hand-over\n" + self.diagnosis(run))

    def answers(self, run):
        found = {}
        for name in os.listdir(run.root):
            if name.startswith("answer-") and name.endswith(".json"):
                try:
                    with open(os.path.join(run.root, name)) as f:
                        found[name[len("answer-"):-len(".json")]] = json.load(f)
                except ValueError:
                    continue  # being written
        return found

    def wait_answers(self, run, timeout=30):
        done = wait_until(lambda: "done" in self.answers(run) or run.process.poll() is not None, timeout)
        self.assertTrue(done and "done" in self.answers(run),
                        f"answers: {self.answers(run)}\n" + self.diagnosis(run))
        return self.answers(run)

    def assert_windows_answer_while_waiting(self, answer):
        self.assertIsNotNone(answer["ping_ms"], f"no event came back through the host: {answer}")
        self.assertLess(answer["ping_ms"], PING_BOUND_MS, answer)

    def assert_a11y_answers(self, title, text):
        started = time.monotonic()
        shown = showing_text(title, text)
        took = time.monotonic() - started
        self.assertTrue(shown, f"{title!r} does not show {text!r}: {frames()}")
        self.assertLess(took, A11Y_BOUND, "the accessibility tree answered late")

    def server_pids(self, run):
        return [e["pid"] for e in run.events("start")] + [e["pid"] for e in run.events("spawned")]

    def assert_no_server_left(self, run):
        pids = self.server_pids(run)
        self.assertTrue(pids, "the server never started\n" + self.diagnosis(run))
        self.assertTrue(wait_until(lambda: all(pid_gone(p) for p in pids), 5),
                        f"server processes still running: {[p for p in pids if not pid_gone(p)]}\n"
                        + self.diagnosis(run))
        self.assertTrue(wait_until(lambda: port_free(8001), 5), "port 8001 is still taken")

    def close_and_time(self, run, title=MAIN_TITLE):
        """Asks the window to close; the host's exit status and how long it took to end."""
        started = time.monotonic()
        closed = run.close(title)
        self.assertEqual(closed.returncode, 0, f"no window {title!r}: {closed.stderr}\n" + self.diagnosis(run))
        try:
            status = run.process.wait(CLOSE_BOUND + 10)
        except subprocess.TimeoutExpired:
            self.fail(f"the host did not end after its window {title!r} closed\n" + self.diagnosis(run))
        return status, time.monotonic() - started

    def assert_closed_within_bound(self, run, title=MAIN_TITLE):
        status, took = self.close_and_time(run, title)
        self.assertEqual(status, 0, self.diagnosis(run))
        self.assertLess(took, CLOSE_BOUND, f"closing took {took:.2f} s\n" + self.diagnosis(run))
        self.assertIn("[App] Fermeture demandée - arrêt du backend...\n", run.out())
        self.assertIn("[App] Backend arrêté\n", run.out())
        self.assert_no_server_left(run)
        return took

    # ---- The server fails ---------------------------------------------------------------------

    # The server exits 4 s after it was found ready, once its page is up; the relays that follow
    # find nobody.
    def test_server_dies_after_hand_over(self):
        run = self.launch(env={"TEST_BACKEND_EXIT_AFTER_READY_MS": "4000"}, steps=[
            {"key": "config", "command": "get_api_access_config", "after_file": "server-gone"},
            {"key": "pending", "command": "get_pending_authorizations"},
            {"key": "mode", "command": "set_api_access_mode", "args": {"mode": "open"}},
        ])
        self.wait_handed_over(run)
        server = run.events("start")[0]["pid"]
        self.assertTrue(wait_until(lambda: pid_gone(server), 10), "the server did not exit")
        ended = "[FastAPI] Le serveur s'est arrêté (code de sortie 0)"
        self.assertTrue(wait_until(lambda: ended in run.err(), 10), run.err())
        # Nobody can take the origin over: both loopback addresses of the port are held by the host.
        for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            for reuse in (False, True):
                with socket.socket(family) as other:
                    if family == socket.AF_INET6:
                        other.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                    if reuse:
                        other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                        other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
                    with self.assertRaises(OSError, msg=f"{address}:8001 could be bound (reuse {reuse})"):
                        other.bind((address, 8001))
        # The page polls the host every 100 ms: from the death on, none of its calls gets through,
        # so the relays it would make next never leave with the token.
        time.sleep(1)
        reached = run.out().count("[Command]")
        with open(os.path.join(run.root, "server-gone"), "w") as f:
            f.write("yes")
        time.sleep(3)
        self.assertEqual(run.out().count("[Command]"), reached, "the dead server's page still reached the host")
        self.assertEqual(run.requests("/api/local/"), [], "a relay reached the server before it died")
        self.assertEqual(self.answers(run), {}, "the page could write through the host")
        self.assertEqual(run.err().count("Le serveur s'est arrêté"), 1, run.err())
        self.assert_closed_within_bound(run)

    # A server killed under its page: the main window tells it, in the configured language, and its
    # restart button brings a new server, started with a new token, and its page back.
    def test_server_killed_then_restarted_from_the_page(self):
        run = self.launch()
        self.wait_handed_over(run)
        first = run.events("start")[0]
        os.kill(first["pid"], signal.SIGKILL)
        self.assertTrue(wait_until(lambda: "[FastAPI] Le serveur s'est arrêté (signal 9)" in run.err(), 10),
                        self.diagnosis(run))
        stopped = wait_until(lambda: showing_text(MAIN_TITLE, "Le serveur d'analyse s'est arrêté")
                             and showing_text(MAIN_TITLE, "(signal 9)"), 20)
        self.assertTrue(stopped, "no page telling the server stopped\n" + self.diagnosis(run))
        self.assertTrue(press_button(MAIN_TITLE, "Redémarrer le serveur"), frames())
        self.assertTrue(wait_until(lambda: len(run.events("start")) >= 2, 30), self.diagnosis(run))
        second = run.events("start")[1]
        token = "ULVETRA_SECURITY_TOKEN"
        self.assertEqual(len(second["env"][token]), 43)
        self.assertNotEqual(second["env"][token], first["env"][token], "the restart kept the old token")
        self.wait_handed_over(run)
        self.assertEqual(run.out().count("[Security] Token de securite genere"), 2, run.out())
        self.assertEqual(run.err().count("Le serveur s'est arrêté"), 1, run.err())
        self.assert_closed_within_bound(run)

    # The close button of that page closes the window as its close box does: no process is left.
    def test_server_killed_then_closed_from_the_page(self):
        run = self.launch()
        self.wait_handed_over(run)
        os.kill(run.events("start")[0]["pid"], signal.SIGKILL)
        self.assertTrue(wait_until(lambda: showing_text(MAIN_TITLE, "Le serveur d'analyse s'est arrêté"), 20),
                        self.diagnosis(run))
        self.assertTrue(press_button(MAIN_TITLE, "Fermer"), frames())
        try:
            self.assertEqual(run.process.wait(CLOSE_BOUND + 10), 0, self.diagnosis(run))
        except subprocess.TimeoutExpired:
            self.fail("the host did not end after the page's close button\n" + self.diagnosis(run))
        self.assertIn("[App] Fermeture demandée - arrêt du backend...\n", run.out())
        self.assert_no_server_left(run)

    def web_processes(self, run):
        return page_processes(run.process.pid)

    def kill_web_processes(self, run):
        pids = self.web_processes(run)
        self.assertTrue(pids, "the host has no page process\n" + self.diagnosis(run))
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: all(pid not in self.web_processes(run) for pid in pids), 10))

    # The main window's page process is killed: the page comes back by itself, asked of the server
    # again; killed again within the minute, the host's page offers a reload, which brings it back.
    def test_page_process_killed(self):
        run = self.launch()
        self.wait_handed_over(run)
        def page_loads():
            return len([e for e in run.events("request") if e.get("path") in ("/", "/index.html")])
        loads = page_loads()
        self.kill_web_processes(run)
        self.assertTrue(wait_until(lambda: page_loads() > loads, 20),
                        "the page was not asked for again\n" + self.diagnosis(run))
        self.wait_handed_over(run, timeout=20)
        self.kill_web_processes(run)
        stopped = wait_until(lambda: showing_text(MAIN_TITLE, "La page a cessé de fonctionner"), 20)
        self.assertTrue(stopped, "no page offering a reload\n" + self.diagnosis(run))
        self.assertTrue(wait_until(lambda: press_button(MAIN_TITLE, "Recharger la page"), 5), frames())
        self.wait_handed_over(run, timeout=20)
        self.assert_closed_within_bound(run)

    # A server that answers /health and never serves its page (held unanswered, or its connection
    # closed): the main window shows the error page within the 30 s bound, not a blank window.
    def test_page_never_served(self):
        for root, shown, bound in (("hang", "Elle n'est pas arrivée dans les 30 secondes", 30 + 10),
                                   ("close", "La page n'a pas pu être chargée", 15)):
            with self.subTest(root=root):
                run = self.launch(env={"TEST_BACKEND_ROOT": root}, run=self.runs[-1] if self.runs else None)
                started = time.monotonic()
                self.assertTrue(wait_until(lambda: showing_text(MAIN_TITLE, shown), bound),
                                f"no error page after {time.monotonic() - started:.1f} s\n" + self.diagnosis(run))
                if root != "close":
                    continue
                # Its retry asks the server for the page again.
                asked = len([e for e in run.events("request") if e.get("path") == "/"])
                self.assertTrue(press_button(MAIN_TITLE, "Réessayer"), frames())
                self.assertTrue(wait_until(lambda: len([e for e in run.events("request") if e.get("path") == "/"])
                                           > asked, 10), self.diagnosis(run))
        self.assert_closed_within_bound(run)

    # The server takes the shutdown request and never answers: the host waits 2 s, then ends it.
    def test_server_hangs_on_shutdown(self):
        run = self.launch(env={"TEST_BACKEND_SHUTDOWN": "hang"})
        self.wait_handed_over(run)
        took = self.assert_closed_within_bound(run)
        self.assertEqual(len(run.requests("/api/shutdown")), 1)
        # It was the request's own time-out, not a lost request, that let the close go on.
        self.assertGreater(took, 2.0 + 0.5 - 0.2, f"closing took only {took:.2f} s")

    # Probes are accepted and never answered: each one gives up in time, and the splash keeps
    # answering while they wait.
    def test_health_accepted_never_answered(self):
        run = self.launch(health="hang")

        def probe_times():
            return [e["time_ms"] / 1000 for e in run.requests("/health")]

        # Meanwhile the splash is read through the accessibility tree: each reading must come back
        # at once, and the probe numbers the host sends must show (the page's own messages replace
        # them at its next 2.5 s tick, so each shows for a moment only).
        numbers, slowest, seen = set(), 0.0, False
        deadline = time.monotonic() + 4 * PROBE_GAP_BOUND + 30
        while len(probe_times()) < 4 and time.monotonic() < deadline:
            started = time.monotonic()
            shown = frames().get(SPLASH_TITLE)
            if seen:  # the first readings also wait for the accessibility bus to start
                slowest = max(slowest, time.monotonic() - started)
            if shown and shown[0]:
                seen = True
                numbers.update(int(n) for n in re.findall(r"Démarrage du serveur\.\.\. \((\d+)/40\)", shown[1]))
            time.sleep(0.2)
        times = probe_times()
        self.assertGreaterEqual(len(times), 4, f"probes seen: {times}\n" + self.diagnosis(run))
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertTrue(all(gap < PROBE_GAP_BOUND for gap in gaps), f"gaps between probes: {gaps}")
        self.assertLess(slowest, A11Y_BOUND, "the accessibility tree answered late")
        self.assertGreaterEqual(len(numbers - {1}), 2, f"probe numbers seen on the splash: {numbers}")
        main = frames().get(MAIN_TITLE)
        self.assertFalse(main and main[0], "the main window is on screen")
        self.assertIsNone(run.process.poll())

    # ---- Broken replies on the relays ---------------------------------------------------------

    RELAY_FAULTS = {
        # 11 MiB of valid JSON, a mebibyte over the 10 MiB limit: a read error, memory stays small.
        "big_body": {"body": "big", "steps": [("config", "get_api_access_config", ACCESS_CONFIG_URL),
                                                ("pending", "get_pending_authorizations", PENDING_URL)],
                     "expect": "read error"},
        # The announced length is never reached: the connection closes half-way through the body.
        "truncated_body": {"body": "truncate", "steps": [("config", "get_api_access_config", ACCESS_CONFIG_URL),
                                                         ("pending", "get_pending_authorizations", PENDING_URL)],
                           "expect": "read error"},
        # Header lines without end: the client stops at its header limits.
        "header_flood": {"body": "flood", "steps": [("config", "get_api_access_config", ACCESS_CONFIG_URL)],
                         "expect": "rejected"},
        # One byte a second: the pending request's overall deadline answers the page in time.
        "dripping_body": {"body": "drip", "steps": [("pending", "get_pending_authorizations", PENDING_URL)],
                          "expect": "in time"},
    }

    def check_relay_fault(self, case):
        # Long enough that dripping it takes a minute; cut in half, it is not JSON.
        reply = json.dumps({"pending": [{"client_id": "drip-" + "d" * 20, "name": "Slow"}]})
        steps = [{"key": key, "command": command} for key, command, _ in case["steps"]]
        run = self.launch(steps=steps, env={"TEST_BACKEND_LOCAL_BODY": case["body"],
                                            "TEST_BACKEND_LOCAL_REPLY": reply})
        self.wait_handed_over(run)
        memory = MemoryWatch(run.process.pid)
        try:
            # While the first relay waits on the server, the main window still answers.
            if wait_until(lambda: run.requests("/api/local/") or "done" in self.answers(run), 20) \
                    and "done" not in self.answers(run):
                self.assert_a11y_answers(MAIN_TITLE, PAGE_TEXT)
            bound = PENDING_BOUND + 5 if case["expect"] == "in time" else 20
            finished = wait_until(lambda: "done" in self.answers(run) or memory.killed
                                  or run.process.poll() is not None, bound)
        finally:
            peak = memory.stop()
        self.assertFalse(memory.killed, f"the host grew past {RSS_BOUND >> 20} MiB and was killed")
        self.assertTrue(finished and "done" in self.answers(run),
                        f"no answer within {bound} s (resident {peak >> 20} MiB), answers: {self.answers(run)}\n"
                        + self.diagnosis(run))
        self.assertLess(peak, RSS_BOUND, f"peak resident size {peak >> 20} MiB")
        answers = self.answers(run)
        for key, _, url in case["steps"]:
            answer = answers[key]
            if case["expect"] == "read error":
                self.assertTrue(is_read_error(answer.get("rejected"), url), f"{key}: {answer}")
            elif case["expect"] == "rejected":
                self.assertIsInstance(answer.get("rejected"), str, f"{key}: {answer}")
                self.assertTrue(answer["rejected"].startswith(url + ": "), f"{key}: {answer}")
            else:
                self.assertLess(answer["ms"], PENDING_BOUND * 1000, f"{key}: {answer}")
            self.assert_windows_answer_while_waiting(answer)
        self.assert_closed_within_bound(run)

    # ---- The machine fails --------------------------------------------------------------------

    # Nothing named taskkill or wmic anywhere on PATH: the clean-up programs fail to start, the
    # close goes on.
    def test_no_cleanup_programs_on_path(self):
        def drop_stubs(run):
            shutil.rmtree(run.stubs)
            run.env["PATH"] = os.pathsep.join(p for p in run.env["PATH"].split(os.pathsep) if p != run.stubs)
            for name in ("taskkill", "wmic"):
                self.assertIsNone(shutil.which(name, path=run.env["PATH"]), name)

        run = self.launch(prepare=drop_stubs)
        self.wait_handed_over(run)
        self.assert_closed_within_bound(run)
        self.assertEqual(run.cleanup_calls(), "")

    CONFIG_FAULTS = {
        # The configuration folder exists and refuses new files.
        "config_folder_read_only": ("folder", "Failed to write config: "),
        # The base folder refuses the configuration folder itself.
        "config_parent_read_only": ("parent", "Failed to create config directory: "),
        # A folder stands where config.json should be.
        "config_file_is_a_folder": ("file", "Failed to write config: "),
    }

    def check_config_fault(self, case):
        where, rejection = case

        def damage(run):
            base = os.path.join(run.root, "appdata")
            folder = os.path.join(base, "Ulvetra")
            os.makedirs(folder)
            run.env["LOCALAPPDATA"] = base
            if where == "folder":
                self.read_only(folder)
                without_file_permission_override(run)
            elif where == "parent":
                os.rmdir(folder)
                self.read_only(base)
                without_file_permission_override(run)
            else:
                os.mkdir(os.path.join(folder, "config.json"))

        run = self.launch(prepare=damage, steps=[
            {"key": "set", "command": "set_app_language", "args": {"language": "de"}},
            {"key": "get", "command": "get_app_language"},
        ])
        self.wait_handed_over(run)
        answers = self.wait_answers(run)
        self.assertTrue(str(answers["set"].get("rejected", "")).startswith(rejection), answers["set"])
        self.assertEqual(answers["get"].get("resolved"), "fr", answers["get"])
        out = run.out()
        self.assertIn("[Config] Aucun config.json, creation du defaut (fr)\n", out)
        self.assertIn("[Startup] Language: fr\n", out)
        self.assertNotIn("[Config] Saved language: ", out)
        self.assertEqual(run.events("start")[0]["env"]["ULVETRA_NETWORK_MODE"], "standard")
        self.assertEqual(os.path.isdir(config_path(run)), where == "file")
        self.assertFalse(os.path.isfile(config_path(run)))
        self.assert_closed_within_bound(run)

    # A hive that is not one whole document (cut off, or a whole one holding "Language" with bytes
    # after it): the registry cannot be opened, so config.json decides, and a save leaves the hive
    # as it is.
    def test_corrupt_registry_hive(self):
        valid = json.dumps({"Software": {}, "Software\\Ulvetra": {"Language": {"type": "REG_SZ", "data": "de"}}},
                           indent=2)
        run = None
        for name, damaged in (("cut off", valid[:len(valid) * 2 // 3]), ("trailing bytes", valid + "\n}\0")):
            with self.subTest(name):
                def prepare(run):
                    write_config(run, "en", "lab")
                    os.makedirs(os.path.dirname(hive_path(run)), exist_ok=True)
                    with open(hive_path(run), "w") as f:
                        f.write(damaged)

                run = self.launch(prepare=prepare, run=run, steps=[
                    {"key": "get", "command": "get_app_language"},
                    {"key": "set", "command": "set_app_language", "args": {"language": "it"}},
                ])
                self.wait_handed_over(run)
                answers = self.wait_answers(run)
                self.assertEqual(answers["get"].get("resolved"), "en")
                self.assertEqual(answers["set"].get("resolved"), "it")
                out = run.out()
                self.assertIn("[Config] Loaded language: en\n", out)
                self.assertNotIn("[Config] Loaded from registry", out)
                self.assertIn("[Startup] Language: en\n", out)
                self.assertEqual(run.events("start")[0]["env"]["ULVETRA_NETWORK_MODE"], "lab")
                with open(config_path(run)) as f:
                    self.assertEqual(json.load(f), {"language": "it", "network_mode": "lab"})
                with open(hive_path(run)) as f:
                    self.assertEqual(f.read(), damaged)
                self.assert_closed_within_bound(run)

    # A folder named edition_manifest.json: the default profile, said on stderr.
    def test_edition_manifest_is_a_folder(self):
        def prepare(run):
            path = os.path.join(run.app, "edition_manifest.json")
            os.remove(path)
            os.mkdir(path)

        run = self.launch(prepare=prepare, health="fail:10:503",
                          steps=[{"key": "edition", "command": "current_edition_info"}])
        self.assertTrue(wait_until(lambda: showing_text("Ulvetra", "Ulvetra"), 30),
                        "no splash titled Ulvetra\n" + self.diagnosis(run))
        self.wait_handed_over(run)
        answers = self.wait_answers(run)
        path = os.path.join(run.app, "edition_manifest.json")
        prefix = f"[Edition] Lecture {path} impossible : "
        lines = [line for line in run.err().splitlines() if line.startswith(prefix)]
        self.assertEqual(len(lines), 1, run.err())
        self.assertTrue(lines[0].endswith(", fallback Ulvetra") and len(lines[0]) > len(prefix + ", fallback Ulvetra"),
                        lines[0])
        self.assertIn("[Splash] Chargement : splash_ulvetra.html\n", run.out())
        self.assertEqual(run.events("start")[0]["env"]["ULVETRA_EDITION"], "ulvetra")
        self.assertEqual(answers["edition"].get("resolved"),
                         {"id": "ulvetra", "display_name": "Ulvetra", "family": "generalist",
                          "accent_color_hex": "#0F3474", "is_current": True})
        self.assert_closed_within_bound(run)

    # ---- Killed in the middle of a save -------------------------------------------------------

    def assert_settings_whole(self, run, label):
        with open(config_path(run)) as f:
            text = f.read()
        try:
            config = json.loads(text)
        except ValueError as e:
            self.fail(f"{label}: config.json is not one JSON document ({e}): {text!r}")
        self.assertEqual(sorted(config), ["language", "network_mode"], f"{label}: {text!r}")
        self.assertTrue(all(isinstance(v, str) for v in config.values()), f"{label}: {text!r}")
        with open(hive_path(run)) as f:
            hive = json.load(f)
        self.assertEqual(hive["Software\\Ulvetra"]["Language"]["type"], "REG_SZ", label)

    # A start-up with "Language" in the registry saves after each of its three loads; the first
    # save rewrites config.json and the hive whenever they are not already in the host's own
    # layout, which each round makes sure of. A long network mode makes that save take a while.
    # The host is killed just after the first load said where its record came from, that is
    # while that save runs, a millisecond later each round.
    def test_sigkill_during_startup_saves(self):
        run = Run(pages=PAGES)
        self.runs.append(run)
        interrupted = 0
        for i in range(30):
            write_hive(run, "en")
            write_config(run, "en", "lab-" + "x" * 900_000)
            delay = 0.001 * i
            run.start()
            loaded = wait_until(lambda: run.out().count("[Config] Loaded from registry") >= 1, 30, step=0.001)
            self.assertTrue(loaded, f"round {i}: no load\n" + self.diagnosis(run))
            time.sleep(delay)
            run.process.kill()
            run.process.wait()
            out = run.out()
            interrupted += out.count("[Config] Loaded from registry") > out.count("[Config] Saved language: ")
            self.assert_settings_whole(run, f"round {i}: killed {delay * 1000:.0f} ms after the first load")
            for pid in self.server_pids(run):
                self.assertTrue(wait_until(lambda: pid_gone(pid), 5), f"server {pid} outlived its host")
        # Some kills came before the save they followed had finished.
        self.assertGreater(interrupted, 0, "no kill landed inside a save")

    # A server page changes the language in a tight loop while the host is killed.
    def test_sigkill_during_language_loop(self):
        run = Run(pages=PAGES)
        self.runs.append(run)
        with open(os.path.join(run.root, "plan.json"), "w") as f:
            json.dump({"steps": [], "loop": {"command": "set_app_language", "key": "language",
                                             "values": ["en", "fr-" + "x" * 300, ""]}}, f)
        for i, delay in enumerate((0.0, 0.05, 0.13, 0.29, 0.61)):
            run.start()
            looping = wait_until(lambda: run.out().count("[Command] set_app_language") >= 3, 60)
            self.assertTrue(looping, "the page does not loop\n" + self.diagnosis(run))
            time.sleep(delay)
            run.process.kill()
            run.process.wait()
            self.assert_settings_whole(run, f"kill {i}, {delay} s into the loop")
            for pid in self.server_pids(run):
                self.assertTrue(wait_until(lambda: pid_gone(pid), 5), f"server {pid} outlived its host")
            self.next_round(run)

    # ---- The host ends the server in every way it ends ----------------------------------------

    # The server's helper processes (same process group and session) go with it.
    def test_server_tree_ended_on_close(self):
        run = self.launch(env={"TEST_BACKEND_SPAWN": "tree"})
        self.wait_handed_over(run)
        self.assertEqual(sorted(e["role"] for e in run.events("spawned")), ["child", "grandchild"])
        self.assert_closed_within_bound(run)

    # A signal to end the host stops the server the way closing the window does.
    def test_end_signals_stop_the_server(self):
        run = None
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig.name):
                run = self.launch(env={"TEST_BACKEND_SPAWN": "tree"}, run=run)
                self.wait_handed_over(run)
                started = time.monotonic()
                run.process.send_signal(sig)
                try:
                    run.process.wait(CLOSE_BOUND + 10)
                except subprocess.TimeoutExpired:
                    self.fail(f"the host did not end on {sig.name}\n" + self.diagnosis(run))
                took = time.monotonic() - started
                self.assertLess(took, CLOSE_BOUND, f"{sig.name}: ending took {took:.2f} s")
                self.assertIn("[App] Backend arrêté\n", run.out(), self.diagnosis(run))
                self.assertEqual(len(run.requests("/api/shutdown")), 1, self.diagnosis(run))
                self.assert_no_server_left(run)

    # The splash closed while the server is still being waited for: the server is stopped and
    # the host ends, instead of running on without a window.
    def test_closing_splash_before_hand_over_stops_the_server(self):
        run = self.launch(health="hang")
        self.assertTrue(wait_until(lambda: showing_text(SPLASH_TITLE, "Brelvan"), 30), "no splash\n" + self.diagnosis(run))
        self.assertTrue(wait_until(lambda: run.requests("/health"), 10), self.diagnosis(run))
        self.assert_closed_within_bound(run, SPLASH_TITLE)
        self.assertEqual(len(run.requests("/api/shutdown")), 1)


def add_cases(table, check, prefix=""):
    for name, case in table.items():
        setattr(FaultsE2E, f"test_{prefix}{name}", lambda self, case=case: check(self, case))


add_cases(FaultsE2E.RELAY_FAULTS, FaultsE2E.check_relay_fault, "relay_")
add_cases(FaultsE2E.CONFIG_FAULTS, FaultsE2E.check_config_fault)

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + ["FaultsE2E." + name for name in sys.argv[1:]], verbosity=2)
