#!/usr/bin/python3
"""A user's journey on the installed host with the reference analysis server, under Xvfb:

  start, the splash page, the integrity check, the hand-over to the server's page; a menu click
  and its notification; command round trips (the stored language, a text file written and read
  back); an outside API client asking for access, authorized on the page, then revoked; the
  second page through the menu and back; the language switch; closing the window, with no process
  left. Then a second installation whose
  server file was changed after packaging: the start stops at the splash page with the mismatch.

Run one case by name: journey_e2e.py <case>. ULVETRA_E2E_BUILD is the build folder to install
from; with ULVETRA_JOURNEY_SCREENSHOTS=<folder> the steps are photographed into that folder."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installed_host import (MAIN_TITLE, SPLASH_SIZE, Host, close_window, click_menu, install, port_open,  # noqa: E402
                            press, processes_under, screenshot, type_into, viewable_on_x, wait_until,
                            window_shows, window_text)
from port_lock import take_port_lock  # noqa: E402

BUILD = os.environ["ULVETRA_E2E_BUILD"]
CLOSE_WINDOW = os.environ["ULVETRA_E2E_CLOSE_WINDOW"]
SPLASH_FRAMES = os.environ["ULVETRA_E2E_SPLASH_FRAMES"]
SHOTS = os.environ.get("ULVETRA_JOURNEY_SCREENSHOTS")
LAYOUT = os.environ.get("ULVETRA_E2E_SERVER_LAYOUT", "onefile")
SPLASH_TITLE = "Ulvetra"  # the default profile's display name: the installation has no edition file
API = "http://127.0.0.1:8001"


def client_request(method, path, body=None, key=None):
    """A request of an outside API client: (status, JSON reply)."""
    headers = {"Content-Type": "application/json"}
    if key:
        headers["Authorization"] = "Bearer " + key
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(API + path, data=data, headers=headers, method=method)
    try:
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.status, json.loads(reply.read())
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read() or b"null")


class Journey(unittest.TestCase):
    def setUp(self):
        self.lock = take_port_lock()
        self.assertTrue(wait_until(lambda: not port_open(), 30), "port 8001 is taken by another program")
        self.root = tempfile.mkdtemp(prefix="ulvetra-journey-")
        self.app_dir = install(BUILD, os.path.join(self.root, "app"))
        self.host = None

    def tearDown(self):
        if self.host:
            self.host.stop()
        wait_until(lambda: not port_open(), 10)
        shutil.rmtree(self.root, ignore_errors=True)
        self.lock.close()

    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            screenshot(os.path.join(SHOTS, name + ".png"))

    def wait_page(self, needle, what, timeout=20):
        self.assertTrue(wait_until(lambda: window_shows(self.host, MAIN_TITLE, needle), timeout),
                        f"{what}: the page does not show {needle!r}\n{window_text(self.host, MAIN_TITLE)}\n"
                        f"{self.host.describe()}")

    def test_journey(self):
        # The splash window's pixels from the moment it is mapped, until the hand-over.
        frames = subprocess.Popen([SPLASH_FRAMES, SPLASH_TITLE, "500", "400", "40"], stdout=subprocess.PIPE, text=True)
        host = self.host = Host(self.app_dir, root=os.path.join(self.root, "run")).start()

        # The splash window while the server starts, then the server's page in the main window.
        self.assertTrue(wait_until(lambda: viewable_on_x(SPLASH_TITLE, SPLASH_SIZE), 30, step=0.02), host.describe())
        self.assertIn("[Splash] Chargement : splash_ulvetra.html\n", host.out())
        self.assertTrue(wait_until(lambda: window_shows(host, MAIN_TITLE, "Serveur d’analyse de référence")
                                   and not window_text(host, SPLASH_TITLE), 40), host.describe())
        out = host.out()
        if LAYOUT == "onefile":
            self.assertRegex(out, r"\[Integrity\] Backend vérifié : [0-9a-f]{16}\n")
            self.assertIn("[FastAPI] Mode ONEFILE detecte: ", out)
        else:  # the check looks for one-file names only
            self.assertIn("[Integrity] Binaire non trouvé pour vérification", host.err())
            self.assertIn("[FastAPI] Mode STANDALONE detecte: ", out)
        self.assertIn("[Server] ready: ", out)
        # Before its page paints, the splash window shows the page's own colour: never the theme's
        # grey, nor the black of a window the toolkit has not drawn yet.
        seen = frames.communicate(timeout=60)[0]
        self.assertRegex(seen, r"mapped_ms=\d+ ", seen)
        flat = re.search(r"flat_ms=(\S*)", seen).group(1)
        self.assertNotIn("#f6f5f4", flat, seen)
        self.assertNotIn("#000000", flat, seen)
        server = [pid for pid, command in processes_under(self.app_dir).items() if "ulvetra_backend" in command]
        self.assertEqual(len(server), 1, processes_under(self.app_dir))
        with open(f"/proc/{server[0]}/environ", "rb") as f:
            env = dict(item.split("=", 1) for item in f.read().decode().split("\0") if "=" in item)
        self.assertRegex(env["ULVETRA_SECURITY_TOKEN"], r"^[A-Za-z0-9_-]{43}$")
        self.assertEqual((env["ULVETRA_NETWORK_MODE"], env["ULVETRA_EDITION"]), ("standard", "ulvetra"))
        token = env["ULVETRA_SECURITY_TOKEN"]

        # A command round trip at load: the page shows the language the host stores (French).
        self.wait_page("Langue enregistrée par l’hôte : fr", "get_app_language")

        # A menu click: the host logs it and the page's handler shows what it was asked.
        click_menu(host, "À propos d'Ulvetra")
        self.wait_page("Menu : menuHandlers.about()", "the menu's notification")
        self.wait_page("Ulvetra (ulvetra)", "current_edition_info behind the About item")
        self.assertIn("Menu: À propos\n", host.out())
        self.shot("1-menu-notification")

        # A text file written by the page and read back after it changed on disk.
        path = os.path.join(self.root, "notes.txt")
        type_into(host, MAIN_TITLE, pyatspi.ROLE_ENTRY, "Ou un chemin :", path)
        type_into(host, MAIN_TITLE, pyatspi.ROLE_ENTRY, "Texte", "δ13C = -25.1 per mil")
        press(host, MAIN_TITLE, "Écrire")
        self.wait_page("Fichier écrit : " + path, "write_text_file")
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), "δ13C = -25.1 per mil")
        with open(path, "w", encoding="utf-8") as f:
            f.write("changed on disk")
        press(host, MAIN_TITLE, "Lire")
        self.wait_page("Fichier lu : " + path + " (15 caractères)", "read_text_file")

        # An outside client asks; the person authorizes it on the page; then revokes it.
        status, asked = client_request("POST", "/api/clients/request-access", {"name": "journey notebook"})
        self.assertEqual(status, 202, asked)
        client_id, key = asked["client_id"], asked["key"]
        self.assertEqual(client_request("GET", "/api/v1/standards", key=key)[0], 401)
        self.wait_page(f"journey notebook ({client_id})", "the pending client")
        self.shot("2-api-client-asking")
        press(host, MAIN_TITLE, "Autoriser")
        self.wait_page(f"Client {client_id} autorisé", "the authorization")
        self.assertEqual(client_request("GET", f"/api/clients/{client_id}/status")[1]["status"], "authorized")
        status, standards = client_request("GET", "/api/v1/standards", key=key)
        self.assertEqual((status, standards["client_id"]), (200, client_id))
        press(host, MAIN_TITLE, "Révoquer")
        self.wait_page(f"Client {client_id} révoqué", "the revocation")
        self.assertEqual(client_request("GET", "/api/v1/standards", key=key)[0], 401)

        # The second page through the menu: a value the server computes, then back to the first.
        click_menu(host, "Ulvetra Quellix")
        self.wait_page("Valeur delta d’un échantillon", "the /advanced_analysis page")
        press(host, MAIN_TITLE, "Calculer")
        self.wait_page("‰ (par rapport à VSMOW)", "the delta value from /api/delta")
        click_menu(host, "Quitter Quellix")
        self.wait_page("Langue enregistrée par l’hôte : fr", "the main page again")

        # The language switch: stored by the host, read back, the page in English.
        press(host, MAIN_TITLE, "English")
        self.wait_page("Language stored by the host: en", "set_app_language then get_app_language")
        self.wait_page("Reference analysis server", "the page's English texts")
        self.assertEqual(host.config()["language"], "en")
        self.shot("3-english")

        # Closing the window: the server is asked to stop, stops by itself, nothing is left.
        closed = close_window(CLOSE_WINDOW, MAIN_TITLE)
        self.assertEqual(closed.returncode, 0, closed.stderr)
        self.assertEqual(host.process.wait(30), 0, host.describe())
        out = host.out()
        self.assertIn("[App] Fermeture demandée - arrêt du backend...\n", out)
        self.assertIn("[Server] shutdown requested by the host\n", out)
        self.assertIn("[Server] stopped\n", out)
        self.assertIn("[App] Backend arrêté\n", out)
        self.assertTrue(wait_until(lambda: not processes_under(self.app_dir), 5), processes_under(self.app_dir))
        self.assertFalse(port_open())
        # The token never reaches a log line: the server's own lines are in the host's output.
        self.assertNotIn(token, out + host.err())

    def test_standalone_layout(self):
        # The other layout, beside the host on its own: started from its folder, unchecked.
        app_dir = install(BUILD, os.path.join(self.root, "standalone"), components=["host", "server_standalone"])
        backend = os.path.join(app_dir, "binaries", "backend")
        self.assertFalse(os.path.exists(os.path.join(app_dir, "backend.manifest.json")))
        host = self.host = Host(app_dir, root=os.path.join(self.root, "run")).start()
        self.assertTrue(wait_until(lambda: window_shows(host, MAIN_TITLE, "Serveur d’analyse de référence"), 60),
                        host.describe())
        self.assertIn("[Integrity] Binaire non trouvé pour vérification — délégué à start_fastapi_server\n", host.err())
        self.assertIn(f'[FastAPI] Mode STANDALONE detecte: "{backend}"\n', host.out())
        server = [pid for pid, c in processes_under(app_dir).items() if "ulvetra_backend" in c]
        self.assertEqual(len(server), 1)
        self.assertEqual(os.readlink(f"/proc/{server[0]}/cwd"), backend)
        self.assertEqual(close_window(CLOSE_WINDOW, MAIN_TITLE).returncode, 0)
        self.assertEqual(host.process.wait(30), 0, host.describe())
        self.assertIn("[Server] stopped\n", host.out())
        self.assertTrue(wait_until(lambda: not processes_under(app_dir), 5), processes_under(app_dir))

    def test_tampered_server_stops_at_the_splash(self):
        server_file = os.path.join(self.app_dir, "ulvetra_backend-x86_64-pc-windows-msvc.exe")
        with open(os.path.join(self.app_dir, "backend.manifest.json")) as f:
            shipped = json.load(f)["sha256"]
        with open(server_file, "ab") as f:
            f.write(b"\n# changed after packaging\n")
        host = self.host = Host(self.app_dir, root=os.path.join(self.root, "run")).start()

        message = "[Integrity] HASH INVALIDE — backend modifié ou corrompu."
        self.assertTrue(wait_until(lambda: window_shows(host, SPLASH_TITLE, message), 30), host.describe())
        self.assertTrue(window_shows(host, SPLASH_TITLE, "Attendu : " + shipped), window_text(host, SPLASH_TITLE))
        # The page has painted the message by the time it is read back through the accessibility bus.
        time.sleep(2)
        self.shot("4-tampered-server")
        self.assertIn(message + "\n  Attendu : " + shipped + "\n  Calculé : ", host.err())
        self.assertIsNone(window_text(host, MAIN_TITLE), "the main window is on screen")
        time.sleep(1)  # nothing starts later either
        self.assertEqual([c for c in processes_under(self.app_dir).values() if "ulvetra_backend" in c], [])
        self.assertFalse(port_open())
        self.assertIsNone(host.process.poll())

        # Closing the splash after the failed start ends the host.
        self.assertEqual(close_window(CLOSE_WINDOW, SPLASH_TITLE).returncode, 0)
        self.assertIsNotNone(wait_until(lambda: host.process.poll() is not None, 30), host.describe())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + ["Journey." + name for name in sys.argv[1:]], verbosity=2)
