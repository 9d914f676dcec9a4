#!/usr/bin/python3
"""End-to-end tests of what a page leaves behind and what it may make the host do: service
workers across runs, downloads, the web process's confinement, the bounds of a page's calls and
dialogs. The real host under Xvfb with the test backend; run one case by name: leftovers_e2e.py <case>."""

import json
import os
import signal
import subprocess
import sys
import time
import unittest

from host_e2e import HOST, Run, port_free, wait_until
from host_e2e import host_app
from pagefns_e2e import act, dialog_on_screen, find, modal_to_the_main_window, press, reports, showing

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "leftovers_pages")
WORKER_PAGE_REFUSED = "this page may not call the host"


def end_host(run):
    """Ends the host of this run (SIGTERM, as a session would) and waits for the port."""
    run.process.send_signal(signal.SIGTERM)
    run.process.wait(20)
    assert wait_until(lambda: port_free(8001), 20), "the server outlived its host"


def descendants(pid):
    """Every process below pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (FileNotFoundError, ProcessLookupError, IndexError):
                continue
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return line.split(":", 1)[1].strip()
    return None


def button_on_screen(label):
    """A push button of this label in any of the host's windows on screen."""
    app = host_app()
    for i in range(app.childCount if app is not None else 0):
        frame = app.getChildAtIndex(i)
        try:
            if frame is not None and showing(frame):
                button = find(frame, lambda a: a.getRoleName() == "push button" and a.name == label and showing(a))
                if button is not None:
                    return button
        except Exception:
            continue
    return None


def alert_showing(text):
    """The host's alert on screen whose label starts with this text, and that label."""
    app = host_app()
    for i in range(app.childCount if app is not None else 0):
        frame = app.getChildAtIndex(i)
        try:
            if frame is None or frame.getRoleName() != "alert" or not showing(frame):
                continue
            label = find(frame, lambda a: a.getRoleName() == "label" and (a.name or "").startswith(text))
            if label is not None:
                return frame, label
        except Exception:
            continue
    return None


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(d, n), folder) for d, _, names in os.walk(folder) for n in names)


def built_with_address_sanitizer(program):
    """Whether the program loads AddressSanitizer's runtime."""
    return "libasan" in subprocess.run(["ldd", program], capture_output=True, text=True).stdout


class LeftoversE2E(unittest.TestCase):
    def setUp(self):
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.stop()

    def start(self, case, **settings):
        run = Run(pages=PAGES)
        self.runs.append(run)
        self.write_case(run, case, **settings)
        return run

    def write_case(self, run, case, **settings):
        with open(os.path.join(run.root, "case.json"), "w") as f:
            json.dump({"case": case, **settings}, f)

    def wait_report(self, run, key, timeout=60):
        self.assertTrue(wait_until(lambda: key in reports(run), timeout), f"no {key!r}: {reports(run)}\n{run.err()}")
        return reports(run)[key]

    # A worker registered in one run answers the window's next navigation, and that page is not
    # admitted; at the next start it is gone, with the Cache Storage it filled, and the server's
    # own page is shown, admitted. Local storage stays.
    def test_service_worker_does_not_outlive_the_run(self):
        run = self.start("worker", phase=1)
        run.start()
        self.assertEqual(self.wait_report(run, "registered"), {"controlled": False})
        worker_page = self.wait_report(run, "worker-page")
        self.assertEqual(worker_page, {"api": "object", "call": {"rejected": WORKER_PAGE_REFUSED}})
        self.assertIn("[Diagnostic] a page served by a service worker is not admitted: http://localhost:8001",
                      run.err())
        end_host(run)
        self.write_case(run, "worker", phase=2)
        run.start()
        self.assertEqual(self.wait_report(run, "second-run"),
                         {"controlled": False, "registrations": 0, "caches": [], "local": "yes"})
        self.assertNotIn("service worker", run.err())

    # The admitted page's downloads go through a save dialog modal to the window, in the user's
    # download folder, under the suggested name without its leading dot. Cancel writes nothing;
    # an existing file is replaced only after the dialog's own confirmation. A frame of another
    # origin and a page that is not admitted download nothing, and no dialog shows.
    def test_downloads_go_through_the_save_dialog(self):
        run = self.start("download")
        home = run.env["HOME"]
        downloads = os.path.join(home, "Downloads")
        os.makedirs(downloads)
        existing = os.path.join(downloads, "report.csv")
        with open(existing, "w") as f:
            f.write("old")
        self.write_case(run, "download", root=run.root, refused="http://127.0.0.1:8001")
        run.start()

        dialog = wait_until(lambda: dialog_on_screen("file chooser", "Save File"), 60)
        self.assertIsNotNone(dialog, f"no save dialog: {reports(run)}\n{run.err()}")
        self.assertTrue(wait_until(lambda: modal_to_the_main_window("Save File"), 10), "not modal to the window")
        name = find(dialog, lambda a: a.getRoleName() == "text" and showing(a))
        self.assertEqual(name.queryText().getText(0, -1), "thesis-final.docx")
        press(dialog, "Cancel")
        self.assertTrue(wait_until(lambda: dialog_on_screen("file chooser", "Save File") is None, 10))
        time.sleep(1)
        self.assertEqual(files_below(downloads), ["report.csv"], "a cancelled download wrote something")
        self.assertEqual([f for f in files_below(run.root) if "thesis" in f], [])

        open(os.path.join(run.root, "go-2"), "w").close()
        dialog = wait_until(lambda: dialog_on_screen("file chooser", "Save File"), 30)
        self.assertIsNotNone(dialog, f"no second save dialog: {reports(run)}\n{run.err()}")
        name = find(dialog, lambda a: a.getRoleName() == "text" and showing(a))
        self.assertEqual(name.queryText().getText(0, -1), "report.csv")
        press(dialog, "Save")
        # GTK's own question before replacing the file there.
        replace = wait_until(lambda: button_on_screen("Replace"), 20)
        self.assertIsNotNone(replace, "no confirmation before replacing the file")
        with open(existing) as f:
            self.assertEqual(f.read(), "old", "replaced before the confirmation")
        act(replace, "click")

        def replaced():
            with open(existing) as f:
                return f.read() == "new"
        self.assertTrue(wait_until(replaced, 20), f"report.csv not replaced: {files_below(home)}\n{run.err()}")
        self.assertEqual(files_below(downloads), ["report.csv"], "the download left a file of its own")

        def clicked():
            return [json.loads(e["body"])["value"] for e in run.requests("/report")
                    if e["path"] == "/report" and json.loads(e["body"] or "{}").get("key") == "refused-clicked"]
        open(os.path.join(run.root, "go-3"), "w").close()
        self.assertTrue(wait_until(lambda: "?frame" in clicked(), 30), f"{clicked()}\n{run.err()}")
        open(os.path.join(run.root, "go-4"), "w").close()
        self.assertTrue(wait_until(lambda: "?top" in clicked(), 30), f"{clicked()}\n{run.err()}")
        time.sleep(2)
        self.assertIsNone(dialog_on_screen("file chooser", "Save File"), "a refused download asked the user")
        self.assertEqual(files_below(downloads), ["report.csv"])
        self.assertEqual([f for f in files_below(run.root) if "refused" in f], [])

    # The web process runs in WebKit's sandbox: its system calls filtered (Seccomp mode 2), in
    # namespaces of its own.
    def test_web_process_is_confined(self):
        run = self.start("pending", calls=0)
        run.start()
        self.wait_report(run, "pending")
        web = [pid for pid in descendants(run.process.pid)
               if open(f"/proc/{pid}/comm").read().strip().startswith("WebKitWebProces")]
        self.assertTrue(web, "no web process below the host")
        for pid in web:
            self.assertEqual(status(pid, "Seccomp"), "2", f"web process {pid} is not filtered")
            self.assertNotEqual(os.readlink(f"/proc/{pid}/ns/pid"), os.readlink(f"/proc/{run.process.pid}/ns/pid"))
        self.assertNotIn("runs without its sandbox", run.err())

    # Thousands of calls of 1 MiB while a command holds the commands' thread: the host takes a
    # bounded share, refuses the rest with a text that says so, and its memory stays bounded.
    def test_waiting_calls_are_bounded(self):
        run = self.start("pending", calls=2000)
        # A reply of 40 bytes, one a second: the command waits on it long after the page's calls came.
        run.env["TEST_BACKEND_LOCAL_BODY"] = "drip"
        run.env["TEST_BACKEND_LOCAL_REPLY"] = json.dumps({"mode": "x" * 26})
        run.start()
        counts = self.wait_report(run, "pending", 120)
        bound = ("too many host calls waiting: a page may have at most 512 calls and 67108864 bytes of calls "
                 "waiting for an answer")
        self.assertEqual(set(counts), {"resolved", bound}, counts)
        self.assertEqual(sum(counts.values()), 2000)
        # At most 512 wait behind the slow command; some more may be taken as the commands' thread
        # answers the first of them.
        self.assertGreater(counts[bound], 1000, counts)
        self.assertEqual(self.wait_report(run, "after"), {"resolved": "fr"})
        peak_kib = int(status(run.process.pid, "VmHWM").split()[0])
        print(f"the host's peak: {peak_kib} KiB; {counts}", file=sys.stderr)
        # AddressSanitizer keeps freed memory in quarantine and adds its shadow: the peak of such a
        # build says nothing of the bound, which the counts above still show.
        if not built_with_address_sanitizer(HOST):
            self.assertLess(peak_kib, 700 * 1024, f"the host peaked at {peak_kib} KiB")

    # A message of 3 MiB shows cut to its first 8 KiB, and OK closes it.
    def test_long_message_is_cut(self):
        run = self.start("dialog")
        run.start()
        self.wait_report(run, "asked")
        found = wait_until(lambda: alert_showing("Ligne de mesures"), 60)
        self.assertIsNotNone(found, run.err())
        dialog, label = found
        shown = label.name
        self.assertLessEqual(len(shown.encode()), 8192 + 3)
        self.assertGreater(len(shown.encode()), 1000)
        self.assertTrue(shown.endswith("…"), shown[-20:])
        # The accessibility tree can show the dialog before the X server has its modal state.
        self.assertTrue(wait_until(lambda: modal_to_the_main_window("Long message"), 10), "not modal to the window")
        press(dialog, "OK")
        self.assertEqual(self.wait_report(run, "message"), {"resolved": None})


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + ["LeftoversE2E." + name for name in sys.argv[1:]], verbosity=2,
                  warnings=False)
