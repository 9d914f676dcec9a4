#!/usr/bin/python3
"""End-to-end tests of the shell's page functions: a server page in the real host under Xvfb
calls window.ulvetraHost's groups and reports each answer to the test backend. The test leaves
case.json in the host's working folder, which names the page's case (pagefns_pages/<case>.js) and
its inputs. Run one case by name: pagefns_e2e.py <case>."""

import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

import pyatspi

from host_e2e import BACKEND, MAIN_TITLE, Run, host_app, port_free, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pagefns_pages")


def reports(run):
    """The answers the page posted back, as {key: value}."""
    return {r["key"]: r["value"] for r in map(json.loads, (e["body"] for e in run.requests("/report") if e["path"] == "/report"))}


def sample():
    """The bytes fs.js writes first: NUL, 0xFF and invalid UTF-8, then a pattern."""
    head = bytes([0, 0, 0xFF, 0xFE, 0xC3, 0x28, 0xED, 0xA0, 0x80, 0x0A, 0x0D, 0x00])
    return head + bytes((i * 7 + 3) & 255 for i in range(4096))


def cut_while_read(pid, path, past, done, deadline=120):
    """Cuts the file to 1000 bytes, in place, once the host holds it open and has read past `past`
    bytes of it: the read is then under way, with parts streaming and parts still to come. Sets
    `done` when it has."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            return
        for fd in fds:
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") != path:
                    continue
                with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                    position = int(f.readline().split()[1])
            except (OSError, ValueError, IndexError):
                continue
            if position > past:
                os.truncate(path, 1000)
                done.set()
                return
        time.sleep(0.002)


def feed_fifo(path, pieces, deadline=60):
    """Writes the pieces to the FIFO a little apart once a reader holds it open, and closes it.
    The writer waits in open(2), so a reader finds a writer there, and no end, from its first
    read. The host opens it twice (a look at what it is, then the read), so a writer whose pieces
    met no reader starts again."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        fd = os.open(path, os.O_WRONLY)
        try:
            time.sleep(0.3)
            for piece in pieces:
                os.write(fd, piece)
                time.sleep(0.2)
            return
        except BrokenPipeError:
            continue
        finally:
            os.close(fd)


def big_pattern():
    return bytes((i * 31 + (i >> 12)) & 255 for i in range(16 << 20))


def os_error(code):
    return f"{os.strerror(code)} (os error {code})"


def png(width, height, colour_at):
    """An RGB PNG file's bytes; colour_at(x, y) gives each pixel."""
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in colour_at(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def screen_counts(colours):
    """How many pixels of the screen have each of these colours."""
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    root = Gdk.get_default_root_window()
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    data, stride, channels = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
    counts = dict.fromkeys(colours, 0)
    for y in range(shot.get_height()):
        row = data[y * stride:y * stride + shot.get_width() * channels]
        for pixel in zip(row[0::channels], row[1::channels], row[2::channels]):
            if pixel in counts:
                counts[pixel] += 1
    return counts


def screen_size():
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    root = Gdk.get_default_root_window()
    return root.get_width(), root.get_height()


def find(acc, predicate, depth=0):
    """The first accessible below acc, depth first, that satisfies the predicate."""
    try:
        if predicate(acc):
            return acc
    except Exception:
        return None
    if depth < 40:
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is not None:
                found = find(child, predicate, depth + 1)
                if found is not None:
                    return found
    return None


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def dialog_on_screen(role, name):
    """The host's top-level dialog of this role (a file chooser, an alert) once it is on screen,
    found by its accessible name or, for an alert, which GTK names by its kind, by a text in it."""
    app = host_app()
    if app is None:
        return None
    for i in range(app.childCount):
        frame = app.getChildAtIndex(i)
        try:
            if frame is None or frame.getRoleName() != role or not showing(frame):
                continue
            if frame.name == name or (role == "alert" and find(frame, lambda a: a.name == name)):
                return frame
        except Exception:
            continue
    return None


def act(acc, name):
    """Does the accessible's action of that name, as a click or a double click would."""
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == name:
            return action.doAction(i)
    raise AssertionError(f"{acc.getRoleName()} {acc.name!r} has no action {name!r}")


def press(dialog, label):
    button = find(dialog, lambda a: a.getRoleName() == "push button" and a.name == label and showing(a))
    assert button is not None, f"no button {label!r} in {dialog.name!r}"
    act(button, "click")


def modal_to_the_main_window(title):
    """Whether an X window of this title is transient for the main window and marked modal."""
    listing = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    titles = {int(m.group(1), 16): m.group(2) for m in re.finditer(r'^\s+(0x[0-9a-f]+) "(.*)":', listing, re.M)}
    for window, name in titles.items():
        props = subprocess.run(["xprop", "-id", hex(window), "WM_TRANSIENT_FOR", "_NET_WM_STATE"],
                               capture_output=True, text=True).stdout
        parent = re.search(r"window id # (0x[0-9a-f]+)", props)
        if name == title and parent and titles.get(int(parent.group(1), 16)) == MAIN_TITLE \
                and "_NET_WM_STATE_MODAL" in props:
            return True
    return False


def window_geometry(title):
    """(x, y, width, height) of the X window with this title, as the X server has it."""
    out = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True, check=True).stdout
    values = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


class PageFunctionsE2E(unittest.TestCase):
    def setUp(self):
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.stop()

    def start(self, case, **settings):
        run = Run(pages=PAGES)
        self.runs.append(run)
        with open(os.path.join(run.root, "case.json"), "w") as f:
            json.dump({"case": case, **settings}, f)
        return run

    def finished(self, run, timeout=90):
        done = wait_until(lambda: "done" in reports(run), timeout)
        self.assertTrue(done, f"reports: {reports(run)}\n{run.out()}\n{run.err()}")
        found = reports(run)
        self.assertNotIn("error", found)
        return found

    def test_file_system_round_trip(self):
        run = self.start("fs")
        folder = os.path.join(run.root, "files")
        os.makedirs(folder)
        run.settings_dir = folder
        theirs = os.urandom(16 << 20)
        with open(os.path.join(folder, "from test.bin"), "wb") as f:
            f.write(theirs)
        with open(os.path.join(folder, "texte é.txt"), "wb") as f:
            f.write("\ufeffpremière ligne\r\nfin\0".encode())
        os.symlink("array.bin", os.path.join(folder, "lien"))
        fifo = os.path.join(run.root, "tube")
        os.mkfifo(fifo)
        fed = os.path.join(run.root, "tube écrit")
        os.mkfifo(fed)
        feeder = threading.Thread(target=feed_fifo, args=(fed, [b"premi\xc3", b"\xa8re ", b"fin"]), daemon=True)
        feeder.start()
        cut = os.path.join(folder, "coupé en lisant.bin")
        with open(cut, "wb") as f:
            f.truncate(64 << 20)
        with open(os.path.join(run.root, "case.json"), "w") as f:
            json.dump({"case": "fs", "dir": folder, "bigFromTest": os.path.join(folder, "from test.bin"),
                       "fifo": fifo, "fed": fed, "cutWhileRead": cut}, f)
        run.start()
        was_cut = threading.Event()
        cutter = threading.Thread(target=cut_while_read, args=(run.process.pid, cut, 16 << 20, was_cut), daemon=True)
        cutter.start()
        r = self.finished(run, 120)
        at = lambda name: os.path.join(folder, name)
        quoted = lambda name: json.dumps(at(name), ensure_ascii=False)

        def on_disk(name):
            with open(at(name), "rb") as f:
                return f.read()

        # Bytes cross intact both ways, NUL, 0xFF and invalid UTF-8 among them.
        self.assertEqual(r["write-bytes"], {"resolved": None})
        self.assertEqual(on_disk("données brutes é.bin"), sample())
        self.assertEqual(r["read-bytes"], {"type": "Uint8Array", "equal": True})
        self.assertEqual(r["write-array"], {"resolved": None})
        self.assertEqual(on_disk("array.bin"), bytes([0, 255, 128, 0]))
        self.assertEqual(r["read-array"], [0, 255, 128, 0])
        not_bytes = "must be a Uint8Array, an ArrayBuffer or an array of byte values (0 to 255)"
        self.assertEqual(r["write-bad-data"], {"rejected": "fs.writeFile's data: " + not_bytes})
        self.assertEqual(r["write-bad-array"], {"rejected": "fs.writeFile's data: " + not_bytes})
        self.assertFalse(os.path.exists(at("bad.bin")))
        # 16 MiB written by the page and read back; 16 MiB of the test's read by the page.
        self.assertEqual(r["write-big"], {"resolved": None})
        self.assertEqual(hashlib.sha256(on_disk("big.bin")).hexdigest(), hashlib.sha256(big_pattern()).hexdigest())
        self.assertEqual(r["read-big"], {"length": 16 << 20, "equal": True})
        self.assertEqual(r["read-test-big"], {"length": 16 << 20, "sha256": hashlib.sha256(theirs).hexdigest()})

        # Text: UTF-8 unchanged, a byte-order mark kept; invalid UTF-8 rejected.
        self.assertEqual(r["read-text"], {"resolved": "\ufeffpremière ligne\r\nfin\0"})
        self.assertEqual(r["read-text-invalid"],
                         {"rejected": f"cannot read {quoted('données brutes é.bin')}: stream did not contain valid UTF-8"})
        self.assertEqual(r["read-text-big"], "same")
        # A file cut short while its parts stream: neither a hang nor a short buffer.
        self.assertEqual(r["read-cut-while-read"],
                         {"rejected": f"cannot read {quoted('coupé en lisant.bin')}: the file changed while it was read"})
        self.assertTrue(was_cut.is_set(), "the file was cut while the page read it")
        for case, name in (("read-text-big-invalid", "grand cassé.txt"), ("read-text-big-cut", "grand coupé.txt")):
            self.assertEqual(r[case], {"rejected": f"cannot read {quoted(name)}: stream did not contain valid UTF-8"})
        self.assertEqual(r["write-text"], {"resolved": None})
        self.assertEqual(on_disk("écrit.txt"), "ligne é\r\n😀\0fin".encode())
        self.assertEqual(r["write-text-surrogate"],
                         {"rejected": "fs.writeTextFile's text: holds a lone surrogate, which is not Unicode text"})
        self.assertEqual(r["write-text-not-text"], {"rejected": "fs.writeTextFile's text: must be a string"})
        self.assertFalse(os.path.exists(at("lone.txt")))

        # A FIFO with nobody at its other end never holds the file calls.
        self.assertEqual(r["read-fifo"], {"resolved": ""})
        self.assertEqual(r["write-fifo"], {"rejected": f"cannot write {json.dumps(fifo)}: {os_error(6)}"})
        # One whose writer is slow is read as it comes, to the writer's end.
        self.assertEqual(r["read-fifo-fed"], {"resolved": "première fin"})

        # Failures carry the system's text and the path.
        self.assertEqual(r["read-missing"], {"rejected": f"cannot read {quoted('absent.bin')}: {os_error(2)}"})
        self.assertEqual(r["read-folder"], {"rejected": f"cannot read {json.dumps(folder)}: {os_error(21)}"})
        self.assertEqual(r["write-no-folder"],
                         {"rejected": f"cannot write {quoted('no/such/folder.bin')}: {os_error(2)}"})
        self.assertEqual(r["read-no-path"], {"rejected": "fs.readFile missing required argument path"})
        self.assertEqual(r["read-number"],
                         {"rejected": "fs.readFile's path: invalid type: integer `5`, expected a string"})

        # Folders, copies, renames and removals, and what they leave on disk.
        self.assertEqual(r["mkdir-recursive"], {"resolved": None})
        self.assertEqual(r["mkdir-again"], {"rejected": f"cannot create the folder {quoted('a/b/c')}: {os_error(17)}"})
        self.assertEqual(r["mkdir-no-parent"], {"rejected": f"cannot create the folder {quoted('x/y')}: {os_error(2)}"})
        self.assertEqual(r["mkdir-bad-option"],
                         {"rejected": "fs.mkdir's recursive option: invalid type: string \"yes\", expected a boolean"})
        self.assertEqual(r["copy"], {"resolved": None})
        self.assertEqual(r["copy-missing"],
                         {"rejected": f"cannot copy {quoted('absent.bin')} to {quoted('a/x.bin')}: {os_error(2)}"})
        self.assertEqual(r["rename"], {"resolved": None})
        entry = lambda name, kind: {"name": name, "isFile": kind == "file", "isDirectory": kind == "dir",
                                    "isSymlink": kind == "link"}
        self.assertEqual(r["read-dir"], {"resolved": [
            entry("a", "dir"), entry("array.bin", "file"), entry("big.bin", "file"),
            entry("données brutes é.bin", "file"), entry("from test.bin", "file"), entry("lien", "link"),
            entry("texte é.txt", "file"), entry("écrit.txt", "file")]})
        self.assertEqual(r["read-dir-a"], {"resolved": [entry("b", "dir")]})
        self.assertEqual(r["read-dir-file"], {"rejected": f"cannot list {quoted('array.bin')}: {os_error(20)}"})
        self.assertEqual(r["exists"], [True, False, True, False])
        self.assertEqual(r["delete-file-folder"], {"rejected": f"cannot remove {quoted('a')}: {os_error(21)}"})
        self.assertEqual(r["delete-file"], {"resolved": None})
        self.assertEqual(r["delete-file-missing"],
                         {"rejected": f"cannot remove {quoted('a/b/renommé.bin')}: {os_error(2)}"})
        self.assertEqual(r["delete-dir-not-empty"],
                         {"rejected": f"cannot remove the folder {quoted('a')}: {os_error(39)}"})
        self.assertEqual(r["delete-dir-file"],
                         {"rejected": f"cannot remove the folder {quoted('array.bin')}: {os_error(20)}"})
        self.assertEqual(r["delete-dir-recursive"], {"resolved": None})
        self.assertEqual(r["exists-after"], False)
        self.assertFalse(os.path.exists(at("a")))
        self.assertTrue(os.path.exists(at("array.bin")), "a file was removed as a folder")


    # An image of the disk in an <img>, its pixels on the screen; what the scheme answers.
    def test_file_url_serves_an_image_and_its_type(self):
        run = self.start("fileurl")
        left, right = (201, 31, 47), (23, 119, 211)
        image = png(400, 300, lambda x, y: left if x < 200 else right)
        files = os.path.join(run.root, "images é")
        os.makedirs(files)
        with open(os.path.join(files, "carte 1.png"), "wb") as f:
            f.write(image)
        with open(os.path.join(files, "sans extension"), "wb") as f:
            f.write(image)
        with open(os.path.join(files, "notes.txt"), "w") as f:
            f.write("notes\n")
        with open(os.path.join(files, "global.js"), "w") as f:
            f.write("window.leaked = 'global.js';\n")
        large = os.urandom(9 << 20)  # above what is answered from memory
        with open(os.path.join(files, "large.bin"), "wb") as f:
            f.write(large)
        with open(os.path.join(run.root, "case.json"), "w") as f:
            json.dump({"case": "fileurl", "image": os.path.join(files, "carte 1.png"),
                       "large": os.path.join(files, "large.bin"),
                       "text": os.path.join(files, "notes.txt"), "sniffed": os.path.join(files, "sans extension"),
                       "missing": os.path.join(files, "absent.png"), "js": os.path.join(files, "global.js")}, f)
        run.start()
        self.assertTrue(wait_until(lambda: "shown" in reports(run), 60),
                        f"reports: {reports(run)}\n{run.out()}\n{run.err()}")
        # The page is on screen: the image's two halves, 200 x 300 pixels each.
        counts = wait_until(lambda: (lambda c: c if min(c.values()) >= 60000 else None)(screen_counts([left, right])),
                            20, step=1)
        self.assertTrue(counts, f"the image's colours on the screen: {screen_counts([left, right])}")
        self.assertLessEqual(max(counts.values()), 61000, counts)
        r = reports(run)
        self.assertRegex(r["url"], r"^ulvetra-file://localhost/[0-9a-f]{64}/%2F.*images%20%C3%A9%2Fcarte%201\.png$")
        self.assertEqual(r["image"], {"width": 400, "height": 300})
        signature = list(image[:8])
        self.assertEqual(r["fetch"], {"status": 200, "type": "image/png", "range": None, "length": len(image),
                                      "head": signature})
        self.assertEqual(r["range"], {"status": 206, "type": "image/png", "range": f"bytes 0-7/{len(image)}",
                                      "length": 8, "head": signature})
        self.assertEqual(r["range-past-end"]["status"], 416)
        self.assertEqual(r["range-past-end"]["range"], f"bytes */{len(image)}")
        self.assertEqual(r["text-type"], "text/plain")
        self.assertEqual(r["sniffed-type"], "image/png")
        self.assertEqual(r["missing"]["status"], 404)
        self.assertEqual(r["forged"], {"failed": "TypeError: Load failed"})
        # A URL opens only the file it was made for: edited to name another, it opens nothing.
        self.assertEqual(r["edited-fetch"], {"failed": "TypeError: Load failed"})
        self.assertEqual(r["edited-script"], "refused")
        self.assertEqual(r["own-script"], {"ran": "global.js"})
        self.assertTrue(r["relative"])
        checksum = 0
        for byte in large:
            checksum = (checksum * 31 + byte) & 0xFFFFFFFF
        self.assertEqual(r["large"], {"status": 200, "length": len(large), "checksum": checksum})
        self.assertEqual(r["edited-large"], {"failed": "TypeError: Load failed"})

    # On a full disk every write over a file fails with the system's own text and leaves the old
    # file whole, with nothing beside it; a device that never ends is read up to a bound.
    def test_writes_over_a_file_on_a_full_disk_keep_it(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        run = self.start("fulldisk")
        disk = os.path.join(run.root, "disk")
        os.makedirs(disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk], check=True)
        try:
            old = "ancien contenu, à garder\n" * 100
            target = os.path.join(disk, "mesures.csv")
            with open(target, "w") as f:
                f.write(old)
            try:
                with open(os.path.join(disk, "filler"), "wb") as f:
                    f.write(b"\0" * (2 << 20))
            except OSError:
                pass
            source = os.path.join(run.root, "source.csv")
            size = 1 << 20
            with open(source, "wb") as f:
                f.write(b"s" * size)
            with open(os.path.join(run.root, "case.json"), "w") as f:
                json.dump({"case": "fulldisk", "target": target, "source": source, "size": size}, f)
            run.start()
            r = self.finished(run, 120)
            full = os_error(28)
            quoted = json.dumps(target)
            self.assertEqual(r["command"], {"rejected": "Failed to write file: " + full})
            self.assertEqual(r["writeTextFile"], {"rejected": f"cannot write {quoted}: {full}"})
            self.assertEqual(r["writeFile"], {"rejected": f"cannot write {quoted}: {full}"})
            self.assertEqual(r["copyFile"], {"rejected": f"cannot copy {json.dumps(source)} to {quoted}: {full}"})
            self.assertEqual(r["after"], old)
            with open(target) as f:
                self.assertEqual(f.read(), old)
            self.assertEqual(sorted(os.listdir(disk)), ["filler", "mesures.csv"])
            self.assertEqual(r["dev-zero"], {"rejected": 'cannot read "/dev/zero": ' + os_error(27)})
        finally:
            if run.process and run.process.poll() is None:
                run.process.terminate()
                run.process.wait(15)
            subprocess.run(["umount", disk], check=False)

    # The opener's rule as a table; a stub default handler records what the desktop gave it. The
    # phone links' handler names no program, so the desktop has none for them.
    def test_open_link_rule(self):
        accepted = ["https://example.org/a?b=1#c", "http://example.org", "mailto:lab@example.org",
                    "https://example.org/$(touch pwned);`touch pwned2`|x&y 'z'"]
        failing = ["tel:0123456789"]
        refused = ["file:///etc/passwd", "javascript:alert(1)", "https://", "https://e", "ftp://example.org/x",
                   "HTTPS://example.org", "tel:+33123456", " https://example.org", "ulvetra-file://localhost/x",
                   "smb://host/share", "mailto:", "data:text/html,x"]
        run = self.start("links", links=accepted + failing + refused)
        home = run.env["XDG_DATA_HOME"]
        record = os.path.join(run.root, "opened.jsonl")
        recorder = os.path.join(run.root, "recorder.py")
        with open(recorder, "w") as f:
            f.write("import json, sys\n"
                    f"with open({record!r}, 'a') as f:\n"
                    "    f.write(json.dumps(sys.argv[1:]) + '\\n')\n")
        os.makedirs(os.path.join(home, "applications"), exist_ok=True)
        handlers = {"ulvetra-test-opener": (f"/usr/bin/python3 {recorder}", ["https", "http", "mailto"]),
                    "ulvetra-test-dialer": ("/nonexistent/dialer", ["tel"])}
        for name, (program, schemes) in handlers.items():
            with open(os.path.join(home, "applications", name + ".desktop"), "w") as f:
                f.write(f"[Desktop Entry]\nType=Application\nName={name}\nNoDisplay=true\nExec={program} %u\n"
                        "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        with open(os.path.join(run.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(f"x-scheme-handler/{s}={name}.desktop\n"
                                                       for name, (_, schemes) in handlers.items() for s in schemes))
        run.start()
        r = self.finished(run)
        rule = r"^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+"
        outcomes = r["links"]
        self.assertEqual(outcomes[:len(accepted)], [{"resolved": None}] * len(accepted))
        could_not = outcomes[len(accepted)]["rejected"]
        self.assertTrue(could_not.startswith('system.openLink could not open "tel:0123456789": '), could_not)
        self.assertGreater(len(could_not), len('system.openLink could not open "tel:0123456789": '), could_not)
        self.assertEqual(outcomes[len(accepted) + 1:], [
            {"rejected": f"system.openLink refuses {json.dumps(link)}: only links matching {rule} are opened"}
            for link in refused] + [{"rejected": "system.openLink missing required argument url"},
                                    {"rejected": "system.openLink's url: invalid type: map, expected a string"}])

        def opened():
            if not os.path.exists(record):
                return []
            with open(record) as f:
                return [json.loads(line) for line in f]
        self.assertTrue(wait_until(lambda: len(opened()) >= len(accepted), 20), opened())
        # Each accepted link reached the handler as one argument, unchanged; nothing else did.
        self.assertEqual(sorted(opened()), sorted([link] for link in accepted))
        self.assertEqual([n for n in os.listdir(run.root) if n.startswith("pwned")], [])

    # Every member called from a server page: the disabled ones' one text, the constant answers.
    def test_disabled_members_and_application_information(self):
        run = self.start("members")
        run.start()
        r = self.finished(run)
        members = r["members"]
        self.assertEqual(members["app.name"], {"resolved": "ulvetra_essential"})
        self.assertEqual(members["app.version"], {"resolved": "1.2.0"})
        self.assertEqual(members["app.shellVersion"], {"resolved": "1.0.0"})
        self.assertEqual(members["notification.permission"], {"resolved": "denied"})
        self.assertEqual(members["notification.requestPermission"], {"resolved": "denied"})
        self.assertEqual(members["window.state"]["resolved"]["title"], MAIN_TITLE)
        self.assertIsInstance(members["window.monitors"]["resolved"], list)
        disabled = {name for name, answer in members.items() if answer != "not called" and
                    name not in ("app.name", "app.version", "app.shellVersion", "notification.permission",
                                 "notification.requestPermission", "window.state", "window.monitors")}
        for name in ("window.close", "window.show", "window.hide", "window.minimize", "window.maximize",
                     "window.setSize", "window.setPosition", "window.setTitle", "window.setFullscreen",
                     "window.create", "app.show", "app.hide", "process.run", "process.startBundled"):
            self.assertIn(name, disabled)
        for name in disabled:
            self.assertEqual(members[name], {"rejected": f"{name} is not enabled in this host"}, name)
        groups = {name.split(".")[0] for name in members}
        self.assertEqual(groups, {"event", "fs", "dialog", "system", "app", "window", "process", "notification"})
        self.assertEqual(sorted(r["top-level"]), sorted(["invoke", *groups]))
        # A command named like a page function is a command, and no such command exists.
        self.assertEqual(r["command-like-a-function"], {"rejected": "command fs.readFile not found"})
        self.assertEqual(r["command-named-like-a-group"], {"rejected": "command window.close not found"})
        # listen, the returned function that stops it, emit.
        self.assertEqual(r["events"], [{"n": 1}])
        # None of them touched the window: it is still on screen, at its size.
        self.assertEqual(members["window.state"]["resolved"]["visible"], True)

    def check_window_queries(self, run, scale):
        run.start()
        r = self.finished(run)
        state = r["state"]
        # Before the window is shown (the hand-over shows it 800 ms after the page is asked for), its
        # page already has the size it will have.
        first = r["first-state"]
        self.assertEqual(first["innerSize"], {"width": 1400 * scale, "height": 900 * scale})
        self.assertEqual(first["outerSize"], state["outerSize"])
        x, y, width, height = window_geometry(MAIN_TITLE)
        self.assertEqual(state["innerSize"], {"width": 1400 * scale, "height": 900 * scale})
        # No window manager here: the frame is the window itself, the menu bar above the page.
        self.assertEqual(state["outerSize"], {"width": width, "height": height})
        self.assertEqual(state["outerSize"]["width"], 1400 * scale)
        self.assertGreater(state["outerSize"]["height"], 900 * scale)
        self.assertEqual(state["position"], {"x": x, "y": y})
        self.assertEqual(state["scaleFactor"], scale)
        self.assertEqual(r["device-pixel-ratio"], scale)
        frame = next(f for f in (host_app().getChildAtIndex(i) for i in range(host_app().childCount))
                     if f is not None and f.name == MAIN_TITLE)
        self.assertEqual(state["focused"], frame.getState().contains(pyatspi.STATE_ACTIVE))
        flags = {k: state[k] for k in ("maximized", "minimized", "fullscreen", "decorated", "resizable", "visible",
                                       "title")}
        self.assertEqual(flags, {"maximized": False, "minimized": False, "fullscreen": False, "decorated": True,
                                 "resizable": True, "visible": True, "title": MAIN_TITLE})
        screen_width, screen_height = screen_size()
        monitors = r["monitors"]
        self.assertEqual(len(monitors), 1, monitors)
        self.assertEqual({k: monitors[0][k] for k in ("size", "position", "scaleFactor", "primary")},
                         {"size": {"width": screen_width, "height": screen_height}, "position": {"x": 0, "y": 0},
                          "scaleFactor": scale, "primary": True})
        self.assertIsInstance(monitors[0]["name"], str)
        return state

    # The window table's 1400 x 900, in physical pixels.
    def test_window_queries(self):
        state = self.check_window_queries(self.start("window"), 1)
        self.assertEqual(state["theme"], "light")

    # Physical pixels are logical ones times the scale factor; a dark theme is told as such.
    def test_window_queries_at_double_scale_with_a_dark_theme(self):
        run = self.start("window")
        run.env["GDK_SCALE"] = "2"
        run.env["GTK_THEME"] = "Adwaita:dark"
        state = self.check_window_queries(run, 2)
        self.assertEqual(state["theme"], "dark")


    # Outside the scope nothing of the page functions exists or answers, and no file is served,
    # even to a page that knows a file's URL: an iframe of another origin, the same server under
    # another name, another port. An HTML file shown from the disk runs no script.
    def test_scope_keeps_the_functions_and_the_files_to_the_admitted_page(self):
        run = self.start("scope")
        secret = os.path.join(run.root, "secret.txt")
        with open(secret, "w") as f:
            f.write("contenu secret")
        image = os.path.join(run.root, "image.png")
        with open(image, "wb") as f:
            f.write(png(4, 4, lambda x, y: (0, 128, 0)))
        page = os.path.join(run.root, "page.html")
        with open(page, "w") as f:
            f.write("<!DOCTYPE html><script>fetch('http://localhost:8001/report', {method: 'POST', mode: 'no-cors', "
                    "body: JSON.stringify({key: 'sandboxed-script-ran', value: location.href})});</script>")
        with open(os.path.join(run.root, "case.json"), "w") as f:
            json.dump({"case": "scope", "secret": secret, "image": image, "page": page, "second": "http://localhost:8002"}, f)
        self.assertTrue(port_free(8002), "port 8002 is taken")
        other = tempfile.mkdtemp(prefix="ulvetra-e2e-8002-")
        second = subprocess.Popen([BACKEND], env=dict(os.environ, TEST_BACKEND_PORT="8002", TEST_BACKEND_PAGES=PAGES,
                                                      TEST_BACKEND_RECORD=os.path.join(other, "record.jsonl")),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            run.start()
            self.assertTrue(wait_until(lambda: "8002" in reports(run), 60),
                            f"reports: {reports(run)}\n{run.out()}\n{run.err()}")
        finally:
            second.terminate()
            second.wait()
            shutil.rmtree(other, ignore_errors=True)
        r = reports(run)
        self.assertEqual(r["main"], {"status": 200, "text": "contenu secret"})
        self.assertEqual(r["page-headers"], {"type": "text/html", "policy": "sandbox"})
        self.assertTrue(r["page-frame-loaded"])
        self.assertNotIn("sandboxed-script-ran", r)
        for tag in ("frame", "127", "8002"):
            self.assertEqual({k: v for k, v in r[tag].items() if k != "image"},
                             {"api": "undefined", "handlers": "undefined", "raw": "no answer", "fetch": "failed",
                              "guessed": "refused"}, tag)
        # An image the admitted page's frame is handed shows, but its pixels cannot be read.
        self.assertEqual(r["frame"]["image"], "tainted")
        self.assertEqual(r["127"]["image"], "refused")
        self.assertEqual(r["8002"]["image"], "refused")


    # ---- Dialogs, answered through the accessibility bus as a user would ----------------------

    def start_dialog(self, which):
        run = self.start("dialog")
        folder = os.path.join(run.root, "files")
        os.makedirs(folder)
        for name in ("mesures.csv", "autre.txt"):
            with open(os.path.join(folder, name), "w") as f:
                f.write("1,2\n")
        with open(os.path.join(run.root, "case.json"), "w") as f:
            json.dump({"case": "dialog", "which": which, "dir": folder}, f)
        run.start()
        return run, folder

    def wait_dialog(self, run, title, role="file chooser", name=None):
        dialog = wait_until(lambda: dialog_on_screen(role, name or title), 60)
        self.assertIsNotNone(dialog, f"no dialog {title!r}: reports {reports(run)}\n{run.err()}")
        self.assertTrue(wait_until(lambda: modal_to_the_main_window(title), 10),
                        f"{title!r} is not modal to the main window")
        return dialog

    def wait_report(self, run, key, timeout=30):
        self.assertTrue(wait_until(lambda: key in reports(run), timeout), f"no {key!r}: {reports(run)}\n{run.err()}")
        return reports(run)[key]

    # Open: a file chosen in the list (its filter shows only .csv), then a second dialog cancelled.
    def test_dialog_open(self):
        run, folder = self.start_dialog("open")
        dialog = self.wait_dialog(run, "Choisir des mesures")
        files = lambda: find(dialog, lambda a: a.getRoleName() == "table" and a.name == "Files")
        cell = wait_until(lambda: find(files(), lambda a: a.getRoleName() == "table cell" and a.name == "mesures.csv"), 20)
        self.assertIsNotNone(cell, "mesures.csv is not in the list")
        self.assertIsNone(find(files(), lambda a: a.name == "autre.txt"), "the filter let autre.txt through")
        act(cell, "activate")
        self.assertEqual(self.wait_report(run, "open"), {"resolved": os.path.join(folder, "mesures.csv")})
        press(self.wait_dialog(run, "Choisir encore"), "Cancel")
        self.assertEqual(self.wait_report(run, "open-cancelled"), {"resolved": None})

    # Save: a name typed in the dialog's name field, Save pressed, and the page writes there.
    def test_dialog_save(self):
        run, folder = self.start_dialog("save")
        dialog = self.wait_dialog(run, "Enregistrer le rapport")
        name = find(dialog, lambda a: a.getRoleName() == "text" and showing(a))
        self.assertEqual(name.queryText().getText(0, -1), "rapport.txt", "the default path's name is proposed")
        name.queryEditableText().setTextContents("rapport final é.txt")
        press(dialog, "Save")
        chosen = os.path.join(folder, "rapport final é.txt")
        self.assertEqual(self.wait_report(run, "save"), {"resolved": chosen})
        self.assertEqual(self.wait_report(run, "written"), {"resolved": None})
        with open(chosen) as f:
            self.assertEqual(f.read(), "rapport")

    # Message: while it is up, a command and an event still make their round trips; OK closes it.
    def test_dialog_message_leaves_the_host_answering(self):
        run, _ = self.start_dialog("message")
        dialog = self.wait_dialog(run, "Ulvetra", "alert", "Analyse terminée")
        self.assertEqual(dialog.name, "Warning", "a warning is shown as one")
        self.assertEqual(self.wait_report(run, "command-meanwhile"), {"resolved": "fr"})
        self.assertEqual(self.wait_report(run, "event-meanwhile"), "still answering")
        self.assertNotIn("message", reports(run))
        press(dialog, "OK")
        self.assertEqual(self.wait_report(run, "message"), {"resolved": None})

    # Ask: Yes and No, Yes pressed.
    def test_dialog_ask(self):
        run, _ = self.start_dialog("ask")
        dialog = self.wait_dialog(run, "Question", "alert", "Supprimer les anciennes mesures ?")
        self.assertIsNotNone(find(dialog, lambda a: a.getRoleName() == "push button" and a.name == "No"))
        press(dialog, "Yes")
        self.assertEqual(self.wait_report(run, "ask"), {"resolved": True})

    # Confirm: OK and Cancel, Cancel pressed; without a title the window's title is the dialog's.
    def test_dialog_confirm(self):
        run, _ = self.start_dialog("confirm")
        dialog = self.wait_dialog(run, MAIN_TITLE, "alert", "Relancer le calcul ?")
        self.assertIsNotNone(find(dialog, lambda a: a.getRoleName() == "push button" and a.name == "OK"))
        press(dialog, "Cancel")
        self.assertEqual(self.wait_report(run, "confirm"), {"resolved": False})


if __name__ == "__main__":
    # Python's own warning filters: the GObject and accessibility bindings' warnings of their old
    # ways say nothing of these tests.
    unittest.main(argv=[sys.argv[0]] + ["PageFunctionsE2E." + name for name in sys.argv[1:]], verbosity=2,
                  warnings=False)
