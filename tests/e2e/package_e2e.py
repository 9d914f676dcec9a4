#!/usr/bin/python3
"""The Debian package: built with cpack from the build folder, its metadata and desktop files
checked, unpacked with dpkg-deb -x into a scratch folder, and the host run from there under Xvfb
through the whole start-up and the close.

    package_e2e.py   (ULVETRA_E2E_BUILD: the build folder; ULVETRA_E2E_CLOSE_WINDOW)"""
import glob
import gzip
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installed_host import MAIN_TITLE, Host, close_window, port_open, processes_under, wait_until, window_shows  # noqa: E402
from port_lock import take_port_lock  # noqa: E402

BUILD = os.environ["ULVETRA_E2E_BUILD"]
CLOSE_WINDOW = os.environ["ULVETRA_E2E_CLOSE_WINDOW"]
LAYOUT = os.environ.get("ULVETRA_E2E_SERVER_LAYOUT", "onefile")
PREFIX = "opt/ulvetra-essential"
MAINTAINER = "Ulvetra Package Test <package-test@ulvetra.example>"


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done.stdout


class Package(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="ulvetra-package-")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_package_installs_the_host_beside_its_server_and_runs_from_where_it_is_unpacked(self):
        config = os.path.join(BUILD, "CPackConfig.cmake")
        # No maintainer, no package: a placeholder would ship.
        refused = subprocess.run(["cpack", "--config", config, "-B", os.path.join(self.scratch, "refused"),
                                  "-D", "CPACK_PACKAGE_CONTACT="], capture_output=True, text=True)
        self.assertNotEqual(refused.returncode, 0, refused.stdout)
        self.assertIn("The package's maintainer is", refused.stdout + refused.stderr)
        self.assertFalse(glob.glob(os.path.join(self.scratch, "refused", "*.deb")))

        run("cpack", "--config", config, "-B", self.scratch, "-D", "CPACK_PACKAGE_CONTACT=" + MAINTAINER)
        debs = glob.glob(os.path.join(self.scratch, "*.deb"))
        self.assertEqual(len(debs), 1, os.listdir(self.scratch))
        deb = debs[0]
        self.assertRegex(os.path.basename(deb), r"^ulvetra-essential_1\.2\.0_amd64\.deb$")

        self.assertEqual(run("dpkg-deb", "--field", deb, "Maintainer").strip(), MAINTAINER)
        # Neither errors nor warnings; the one tag kept (/opt) is overridden with its reason.
        run("lintian", "--fail-on", "error,warning", deb)
        # dpkg would install it on this machine: its dependencies are all there.
        run("dpkg", "--dry-run", "-i", deb)

        depends = run("dpkg-deb", "--field", deb, "Depends")
        # What dpkg-shlibdeps found for the host, what the server needs and the web process's sandbox.
        for package in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6", "python3-fastapi", "python3-uvicorn", "python3",
                        "bubblewrap", "xdg-dbus-proxy"):
            self.assertRegex(depends, r"(^|, )" + package + r"( \(|,|$)", depends)

        root = os.path.join(self.scratch, "root")
        run("dpkg-deb", "-x", deb, root)
        files = {os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs}
        expected = {f"{PREFIX}/ulvetra_essential",
                    "usr/share/applications/com.ulvetra.app.desktop",
                    "usr/share/icons/hicolor/256x256/apps/com.ulvetra.app.png",
                    "usr/share/metainfo/com.ulvetra.app.metainfo.xml",
                    f"{PREFIX}/edition_manifest.json",
                    "usr/share/doc/ulvetra-essential/copyright",
                    "usr/share/doc/ulvetra-essential/changelog.gz",
                    "usr/share/lintian/overrides/ulvetra-essential"}
        if LAYOUT == "onefile":
            expected |= {f"{PREFIX}/ulvetra_backend-x86_64-pc-windows-msvc.exe", f"{PREFIX}/backend.manifest.json"}
        else:
            backend = f"{PREFIX}/binaries/backend/"
            expected.add(backend + "ulvetra_backend-x86_64-pc-windows-msvc.exe")
            expected |= {f for f in files if f.startswith(backend + "ulvetra_server/")}
            self.assertIn(backend + "ulvetra_server/app.py", files)
        self.assertEqual(files, expected)
        with open(os.path.join(root, "usr/share/doc/ulvetra-essential/copyright")) as f:
            self.assertIn("Upstream-Contact: " + MAINTAINER + "\n", f.read())
        with gzip.open(os.path.join(root, "usr/share/doc/ulvetra-essential/changelog.gz"), "rt") as f:
            changelog = f.read()
        self.assertTrue(changelog.startswith("ulvetra-essential (1.2.0) "), changelog)
        self.assertIn("\n -- " + MAINTAINER + "  ", changelog)
        self.assertFalse([f for f in files if "__pycache__" in f])
        desktop = os.path.join(root, "usr/share/applications/com.ulvetra.app.desktop")
        run("desktop-file-validate", desktop)
        with open(desktop) as f:
            self.assertIn("Exec=/opt/ulvetra-essential/ulvetra_essential\n", f.read())
        run("appstreamcli", "validate", "--no-net", os.path.join(root, "usr/share/metainfo/com.ulvetra.app.metainfo.xml"))
        with open(os.path.join(root, "usr/share/icons/hicolor/256x256/apps/com.ulvetra.app.png"), "rb") as f:
            head = f.read(24)
        self.assertEqual((head[:8], struct.unpack(">II", head[16:24])), (b"\x89PNG\r\n\x1a\n", (256, 256)))

        # The host from the unpacked folder: splash, integrity, hand-over, close, nothing left.
        app_dir = os.path.join(root, PREFIX)
        lock = take_port_lock()
        host = None
        try:
            self.assertTrue(wait_until(lambda: not port_open(), 30), "port 8001 is taken by another program")
            host = Host(app_dir, root=os.path.join(self.scratch, "run")).start()
            self.assertTrue(wait_until(lambda: window_shows(host, MAIN_TITLE, "Serveur d’analyse de référence"), 60),
                            host.describe())
            # The edition the package is named for, not the default profile.
            self.assertIn("[Edition] Profil charge : Ulvetra Essential (ulvetra_essential)\n", host.out())
            if LAYOUT == "onefile":
                self.assertRegex(host.out(), r"\[Integrity\] Backend vérifié : [0-9a-f]{16}\n")
            self.assertEqual(close_window(CLOSE_WINDOW, MAIN_TITLE).returncode, 0)
            self.assertEqual(host.process.wait(30), 0, host.describe())
            self.assertIn("[Server] stopped\n", host.out())
            self.assertTrue(wait_until(lambda: not processes_under(app_dir), 5), processes_under(app_dir))
            self.assertFalse(port_open())
        finally:
            if host:
                host.stop()
            lock.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
