#!/usr/bin/python3
"""The Windows package under Wine, as a user installs it: `msiexec /i <msi> /qn` puts every file of
the package under %LOCALAPPDATA%\\Programs\\<install_dir>, the Start-menu shortcut and the uninstall
entry in place, without asking for an administrator; `msiexec /x <msi> /qn` takes them all away.

    msi_test.py <wine-run> <package.msi> <package-contents.json>

Runs inside scripts/wine-session (WINEPREFIX set), like the other Windows tests."""
import hashlib
import json
import os
import subprocess
import sys
import unittest

WINE_RUN, MSI, CONTENTS = sys.argv[1:4]
UNINSTALL_KEYS = ["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                  "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"]


def wine(*args, check=True):
    # Wine's shell would copy the shortcut into this machine's own menus.
    env = dict(os.environ, WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d")
    done = subprocess.run([WINE_RUN, *args], env=env, capture_output=True, text=True, errors="replace",
                          timeout=300)
    if check and done.returncode != 0:
        raise AssertionError(f"{args}: status {done.returncode}\n{done.stdout}\n{done.stderr}")
    return done


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unix_path(path):
    return wine("winepath", "-u", path).stdout.strip()


def registry_values(key):
    """The values of a key as {name: data}, or None when there is no such key."""
    done = wine("reg", "query", key, check=False)
    if done.returncode != 0:
        return None
    values = {}
    for line in done.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2] if len(parts) == 3 else ""
    return values


def msi_table(name):
    """Rows of one table of the package as lists of texts (msitools' export, header lines dropped)."""
    done = subprocess.run(["msiinfo", "export", MSI, name], capture_output=True, text=True, check=True)
    return [line.split("\t") for line in done.stdout.splitlines()[3:]]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(CONTENTS) as f:
            cls.contents = json.load(f)
        local = wine("cmd", "/c", "echo", "%LOCALAPPDATA%").stdout.strip()
        roaming = wine("cmd", "/c", "echo", "%APPDATA%").stdout.strip()
        cls.folder = unix_path(f"{local}\\Programs\\{cls.contents['install_dir']}")
        cls.shortcut = unix_path(f"{roaming}\\Microsoft\\Windows\\Start Menu\\Programs\\"
                                 f"{cls.contents['product_name']}.lnk")
        cls.uninstall = [f"{key}\\{cls.contents['product_code']}" for key in UNINSTALL_KEYS]
        # A copy left by an earlier, interrupted run would hide what this install does.
        wine("msiexec", "/x", windows_path(MSI), "/qn", check=False)

    def test_per_user_by_design(self):
        properties = {row[0]: row[1] for row in msi_table("Property") if len(row) > 1}
        self.assertNotIn("ALLUSERS", properties, "no ALLUSERS: a per-user installation")
        directories = {row[0]: row for row in msi_table("Directory")}
        self.assertEqual(directories["INSTALLDIR"][1:], ["UserProgramsFolder", self.contents["install_dir"]])
        self.assertEqual(directories["UserProgramsFolder"][1:], ["LocalAppDataFolder", "Programs"])
        shortcut = [row for row in msi_table("MsiShortcutProperty")]
        self.assertEqual(shortcut, [["AppUserModelId", "ApplicationShortcut", "System.AppUserModel.ID",
                                     self.contents["app_id"]]])

    def test_install_then_uninstall(self):
        files = self.contents["files"]
        wine("msiexec", "/i", windows_path(MSI), "/qn")
        try:
            self.assertEqual(sorted(os.listdir(self.folder)), sorted(files))
            for name, source in files.items():
                with open(os.path.join(self.folder, name), "rb") as installed, open(source, "rb") as built:
                    self.assertEqual(installed.read(), built.read(), name)
            with open(os.path.join(self.folder, "backend.manifest.json")) as f:
                manifest = json.load(f)
            server = os.path.join(self.folder, "ulvetra_backend-x86_64-pc-windows-msvc.exe")
            self.assertEqual(manifest["sha256"], sha256(server), "the digest covers the installed server")
            with open(server, "rb") as f:
                self.assertEqual(f.read(2), b"MZ", "a Windows program, not a script")
            with open(os.path.join(self.folder, "edition_manifest.json")) as f:
                self.assertEqual(json.load(f)["display_name"], self.contents["product_name"])
            if self.contents["host_file"] not in files:
                print(f"msi_test: the package carries no host ({self.contents['host_file']}): "
                      "this build has no Windows engine", file=sys.stderr)

            with open(self.shortcut, "rb") as f:
                link = f.read()
            self.assertEqual(link[:4], b"\x4c\x00\x00\x00", "a shell link")
            target = self.contents["host_file"]
            self.assertTrue(target.encode() in link or target.encode("utf-16-le") in link, "it starts the host")

            entries = [registry_values(key) for key in self.uninstall]
            entries = [entry for entry in entries if entry is not None]
            self.assertEqual(len(entries), 1, "one uninstall entry")
            self.assertEqual(entries[0]["DisplayName"], self.contents["product_name"])
            self.assertIn(f"/X{self.contents['product_code']}", entries[0]["UninstallString"])
            self.assertIsNotNone(registry_values(f"HKCU\\{self.contents['registry_key']}"))
        finally:
            wine("msiexec", "/x", windows_path(MSI), "/qn")
        self.assertFalse(os.path.exists(self.folder), "the installation folder is gone")
        self.assertFalse(os.path.exists(self.shortcut), "the shortcut is gone")
        self.assertEqual([registry_values(key) for key in self.uninstall], [None, None])
        self.assertIsNone(registry_values(f"HKCU\\{self.contents['registry_key']}"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
