"""Runs the real host in a throw-away installation, with the test backend as its analysis server,
and reaches its native menu through the accessibility bus as a user's pointer would."""
import hashlib
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

import pyatspi

from port_lock import PORT, take_port_lock

# The page the test backend serves at "/": every menu handler call is reported back to the
# backend as a request, which lands in its record file.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>menu test page</title></head>
<body><h1>Menu test page</h1>
<textarea id="note">e2e text</textarea>
<script>
function report(path) { fetch(path).catch(function () { new Image().src = path; }); }
function handlers(object) {
  return new Proxy({}, { get: function (_, name) {
    return function () { report('/menu-called/' + object + '/' + String(name)); };
  } });
}
window.menuHandlers = handlers('menuHandlers');
window.standardsMenuHandlers = handlers('standardsMenuHandlers');
window.dataMenuHandlers = handlers('dataMenuHandlers');
window.protectionMenuHandlers = handlers('protectionMenuHandlers');
var note = document.getElementById('note');
note.addEventListener('input', function () { report('/note/' + encodeURIComponent(note.value)); });
note.focus();
report('/page-loaded');
</script></body></html>
"""

def port_in_use(port=PORT):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


class Host:
    def __init__(self, host_exe, backend_exe, edition="ulvetra", language=None, page=PAGE):
        self.port_lock = take_port_lock()
        assert not port_in_use(), "port 8001 is already taken; the host needs it free"
        self.root = tempfile.mkdtemp(prefix="ulvetra-menu-e2e-")
        app = os.path.join(self.root, "app")
        pages = os.path.join(self.root, "pages")
        local = os.path.join(self.root, "local")
        for d in (app, pages, local, os.path.join(self.root, "home")):
            os.makedirs(d)
        shutil.copy2(host_exe, os.path.join(app, "ulvetra_essential"))
        backend = os.path.join(app, "ulvetra_backend.exe")
        shutil.copy2(backend_exe, backend)
        with open(backend, "rb") as f, open(os.path.join(app, "backend.manifest.json"), "w") as m:
            json.dump({"sha256": hashlib.sha256(f.read()).hexdigest()}, m)
        with open(os.path.join(app, "edition_manifest.json"), "w") as f:
            json.dump({"id": edition, "display_name": "Ulvetra Test", "backend_name": "ulvetra_backend"}, f)
        if language is not None:
            data = os.path.join(local, "Ulvetra")
            os.makedirs(data)
            with open(os.path.join(data, "config.json"), "w") as f:
                json.dump({"language": language, "network_mode": "standard"}, f)
        with open(os.path.join(pages, "index.html"), "w") as f:
            f.write(page)
        self.record = os.path.join(self.root, "record.jsonl")
        self.stdout_path = os.path.join(self.root, "host.out")
        self.stderr_path = os.path.join(self.root, "host.err")
        env = dict(os.environ)
        env.pop("NO_AT_BRIDGE", None)  # GTK must publish its widgets on the accessibility bus
        env.update({
            "HOME": os.path.join(self.root, "home"),
            "LOCALAPPDATA": local,
            "APPDATA": local,
            "XDG_CONFIG_HOME": os.path.join(self.root, "home", ".config"),
            "TEST_BACKEND_PAGES": pages,
            "TEST_BACKEND_RECORD": self.record,
        })
        self.proc = subprocess.Popen([os.path.join(app, "ulvetra_essential")], cwd=self.root, env=env,
                                     stdin=subprocess.DEVNULL, stdout=open(self.stdout_path, "w"),
                                     stderr=open(self.stderr_path, "w"))

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def events(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def requested(self, path):
        return any(e.get("event") == "request" and e.get("path") == path for e in self.events())

    def backend_pids(self):
        return [e["pid"] for e in self.events() if e.get("event") == "start"]

    def wait_for(self, what, check, timeout):
        end = time.time() + timeout
        while time.time() < end:
            if check():
                return
            if self.proc.poll() is not None and not check():
                break
            time.sleep(0.2)
        raise AssertionError("timed out waiting for %s\n--- stdout\n%s--- stderr\n%s" %
                             (what, self.stdout(), self.stderr()))

    def accessible_app(self, timeout=30):
        """The host's application object on the accessibility bus, found by process id."""
        end = time.time() + timeout
        while time.time() < end:
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                try:
                    if app is not None and app.get_process_id() == self.proc.pid:
                        return app
                except Exception:
                    pass
            time.sleep(0.3)
        raise AssertionError("the host never appeared on the accessibility bus")

    def menu_entries(self):
        """Every menu and menu item of the host's windows. Web content is not entered, and an
        object that vanishes while it is read (a closing window, an ending web process) is skipped."""
        roles = (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU, pyatspi.ROLE_CHECK_MENU_ITEM,
                 pyatspi.ROLE_RADIO_MENU_ITEM)
        skipped = (pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_EMBEDDED)
        found = []

        def walk(accessible):
            try:
                children = [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]
            except Exception:
                return
            for child in children:
                try:
                    role = child.getRole()
                except Exception:
                    continue
                if role in roles:
                    found.append(child)
                if role not in skipped:
                    walk(child)

        walk(self.accessible_app())
        return found

    def wait_menu_bar(self, title, timeout=30):
        """Waits until the main window shows its menu bar with the given top-level title."""
        def showing():
            try:
                return any(a.name == title and a.getState().contains(pyatspi.STATE_SHOWING)
                           for a in self.menu_entries())
            except Exception:
                return False
        self.wait_for("menu bar showing %r" % title, showing, timeout)

    def activate(self, label):
        """Does the default action of the one menu entry showing the label, as a click would."""
        found = [a for a in self.menu_entries() if a.name == label]
        assert len(found) == 1, "%d menu entries labelled %r" % (len(found), label)
        action = found[0].queryAction()
        assert action.nActions >= 1, "%r has no action" % label
        action.doAction(0)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        pids = self.backend_pids()
        for pid in pids:
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        # A kill is only asked for: the next host needs the server gone and its port free.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and (port_in_use() or any(os.path.exists(f"/proc/{pid}/fd/0")
                                                                    for pid in pids)):
            time.sleep(0.05)

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)
        self.port_lock.close()
