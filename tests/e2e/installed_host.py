"""The host as a user has it: installed by `cmake --install` (or unpacked from its package) with the
reference analysis server, run with a private home, and seen and used through the accessibility
bus as a person would: windows, page texts, page buttons and fields, native menu items.

Used by journey_e2e.py, package_e2e.py and scripts/demo. Run under scripts/xvfb-session, holding
the port lock (port_lock.py) for as long as a host runs."""
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import time

import pyatspi

HOST_NAME = "ulvetra_essential"
MAIN_TITLE = "Ulvetra Essential"
PORT = 8001


def wait_until(check, timeout, step=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(step)
    return check()


def port_open(port=PORT):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def install(build_dir, prefix, components=()):
    """`cmake --install` of the build into prefix, the default installation or the components
    named; returns the application directory."""
    for component in components or [None]:
        subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix] +
                       (["--component", component] if component else []), check=True, stdout=subprocess.DEVNULL)
    return prefix


def processes_under(folder):
    """{pid: command line} of the processes whose command line names a file inside folder (the
    host, and the server run by its interpreter)."""
    found = {}
    folder = os.path.realpath(folder) + os.sep
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                words = f.read().decode(errors="replace").split("\0")
            with open(f"/proc/{entry}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue  # ended, waiting for its parent
        except OSError:
            continue
        if any(w.startswith(folder) for w in words):
            found[int(entry)] = " ".join(words).strip()
    return found


class Host:
    """One run of an installed host, with a private home and settings."""

    def __init__(self, app_dir, root=None, env=None):
        self.app_dir = app_dir
        self.root = root or tempfile.mkdtemp(prefix="ulvetra-run-")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home, exist_ok=True)
        self.env = dict(os.environ)
        self.env.pop("NO_AT_BRIDGE", None)  # GTK and WebKit must publish their widgets
        self.env.pop("APPDATA", None)
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "LOCALAPPDATA"):
            self.env[name] = self.home
        self.env.update(env or {})
        self.out_path = os.path.join(self.root, "host-stdout.txt")
        self.err_path = os.path.join(self.root, "host-stderr.txt")
        self.process = None

    def start(self):
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen([os.path.join(self.app_dir, HOST_NAME)], cwd=self.root, env=self.env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        return self

    def out(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def err(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def config(self):
        """The settings the host saved for this user (LOCALAPPDATA/<appdata_subdir>/config.json)."""
        path = os.path.join(self.home, "Ulvetra", "config.json")
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def ended(self):
        return self.process is not None and self.process.poll() is not None

    def describe(self):
        return (f"host {'exited ' + str(self.process.returncode) if self.ended() else 'running'}; windows: {frames(self)}"
                f"\n--- stdout\n{self.out()}--- stderr\n{self.err()}")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for pid in processes_under(self.app_dir):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


# ---- The accessibility tree -----------------------------------------------------------------

def application(host):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == host.process.pid:
                return app
        except Exception:
            continue
    return None


def children(accessible):
    try:
        return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]
    except Exception:
        return []


def frame(host, title):
    """The host's window with this title; the one on screen when two share it (the splash of an
    edition whose name is the main window's title, during the hand-over)."""
    app = application(host)
    matches = []
    for child in children(app) if app else []:
        try:
            if child is not None and child.name == title:
                matches.append(child)
        except Exception:
            continue
    shown = [m for m in matches if showing(m)]
    return (shown or matches or [None])[-1]


def showing(accessible):
    try:
        return accessible is not None and accessible.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def frames(host):
    app = application(host)
    found = {}
    for child in children(app) if app else []:
        try:
            found[child.name] = showing(child)
        except Exception:
            continue
    return found


def text_of(accessible, depth=0):
    """Every text below the object, joined by spaces, white space collapsed."""
    parts = []
    try:
        t = accessible.queryText()
        parts.append(t.getText(0, t.characterCount).replace("\ufffc", " "))
    except Exception:
        pass
    if depth < 60:
        for child in children(accessible):
            if child is not None:
                parts.append(text_of(child, depth + 1))
    return " ".join(" ".join(parts).split())


def window_text(host, title):
    """The text of a window on screen, or None when it is not shown."""
    shown = frame(host, title)
    return text_of(shown) if showing(shown) else None


def window_shows(host, title, needle):
    text = window_text(host, title)
    return text is not None and " ".join(needle.split()) in text


def find(accessible, role, name=None, pattern=None, depth=0):
    """The objects of a role below accessible, by exact name or by a regular expression on it."""
    found = []
    for child in children(accessible):
        if child is None:
            continue
        try:
            child_role, child_name = child.getRole(), child.name or ""
        except Exception:
            continue
        if child_role == role and (name is None or child_name == name) and \
                (pattern is None or re.search(pattern, child_name)):
            found.append(child)
        if depth < 60:
            found.extend(find(child, role, name, pattern, depth + 1))
    return found


def press(host, title, label, role=pyatspi.ROLE_PUSH_BUTTON, pattern=None):
    """Does the default action of the one object of the window with that label, as a click."""
    window = frame(host, title)
    matches = find(window, role, None if pattern else label, pattern) if window else []
    if len(matches) != 1:
        raise AssertionError(f"{len(matches)} objects labelled {label or pattern!r} in {title!r}")
    action = matches[0].queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "click", "activate", "jump"):
            return action.doAction(i)
    return action.doAction(0)


def type_into(host, title, role, label, text):
    """Focuses the one field of the window with that label and types the text into it, as keys
    (web fields offer no editable-text interface on the accessibility bus)."""
    window = frame(host, title)
    matches = find(window, role, label) if window else []
    if len(matches) != 1:
        raise AssertionError(f"{len(matches)} fields labelled {label!r} in {title!r}")
    field = matches[0]
    field.queryComponent().grabFocus()
    if not wait_until(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 5, step=0.05):
        raise AssertionError(f"the field {label!r} does not take the focus")
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)

    # The keys arrive later: the field must hold the whole text before the focus may move on.
    def typed():
        t = field.queryText()
        return t.getText(0, t.characterCount) == text

    if not wait_until(typed, 10, step=0.05):
        t = field.queryText()
        raise AssertionError(f"the field {label!r} holds {t.getText(0, t.characterCount)!r}, not {text!r}")


def menu_item(host, label):
    """The one native menu entry with this label (the page's content is not searched)."""
    roles = (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU)
    found = []

    def walk(accessible, depth=0):
        for child in children(accessible):
            try:
                role = child.getRole()
            except Exception:
                continue
            if role in roles and child.name == label:
                found.append(child)
            if role not in (pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_EMBEDDED) and depth < 30:
                walk(child, depth + 1)

    app = application(host)
    if app:
        walk(app)
    if len(found) != 1:
        raise AssertionError(f"{len(found)} menu entries labelled {label!r}")
    return found[0]


def click_menu(host, label):
    menu_item(host, label).queryAction().doAction(0)


SPLASH_SIZE = (500, 400)
X_WINDOW = re.compile(r'^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+', re.M)


def viewable_on_x(title, size=None):
    """The id of a viewable window of the X server with this title (and size), or None. Much
    quicker to ask than the accessibility bus, so a window on screen for a moment is still seen;
    the size tells the splash window from a main window of the same title."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for window, name, width, height in X_WINDOW.findall(tree):
        if name != title or (size and (int(width), int(height)) != size):
            continue
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        if "Map State: IsViewable" in info:
            return window
    return None


def x_geometry(window):
    """(x, y, width, height) of an X window on the screen."""
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    value = lambda label: int(re.search(label + r":\s+(-?\d+)", info).group(1))  # noqa: E731
    return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")


def screenshot(path):
    """The whole screen of the X server, as the person would see it."""
    subprocess.run(["import", "-window", "root", path], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return path


def close_window(close_program, title):
    """Asks the window manager's way (WM_DELETE_WINDOW) for the window to close."""
    return subprocess.run([close_program, title], capture_output=True, text=True)
