"""The main window under a Wayland compositor (weston, headless, software rendering): GTK draws it
with client-side decorations and a shadow in transparent margins around its frame; those margins
must show the desktop through the shadow, not an opaque band of the window's background colour."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from menu_host import Host  # noqa: E402

HOST = os.environ["ULVETRA_E2E_HOST"]
BACKEND = os.environ["ULVETRA_E2E_BACKEND"]
SCREEN_W, SCREEN_H = 1920, 1200
PAGE_W = 1400  # the main window's inner width
PANEL_H = 40  # weston's panel on top, with its white clock and icon


def read_screenshot(path):
    """Width, height and the RGB bytes of the PNG, through ImageMagick."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    parts = data.split(b"\n", 3)
    width, height = map(int, parts[1].split())
    return width, height, parts[3]


def white_box(width, rgb):
    """The bounding box of the near-white pixels: the page, the menu bar and, if it is there, the
    band of the window's background colour around them."""
    left = top = None
    right = bottom = -1
    for y in range(PANEL_H, len(rgb) // (3 * width)):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        white = [x for x in range(width) if min(row[3 * x], row[3 * x + 1], row[3 * x + 2]) >= 240]
        if not white:
            continue
        top = y if top is None else top
        bottom = y
        left = white[0] if left is None else min(left, white[0])
        right = max(right, white[-1])
    return (left, top, right, bottom) if top is not None else None


def start_weston(runtime):
    socket = "ulvetra-e2e"
    log = open(os.path.join(runtime, "weston.log"), "w")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--use-pixman",
                               "--width=%d" % SCREEN_W, "--height=%d" % SCREEN_H, "--socket=" + socket,
                               "--debug", "--idle-time=0"], env=env, stdout=log, stderr=log,
                              stdin=subprocess.DEVNULL)
    end = time.time() + 20
    while time.time() < end and not os.path.exists(os.path.join(runtime, socket)):
        time.sleep(0.1)
    assert os.path.exists(os.path.join(runtime, socket)), "weston did not start"
    return weston, socket


def screenshot(runtime, socket, folder):
    for old in glob.glob(os.path.join(folder, "wayland-screenshot-*.png")):
        os.remove(old)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=socket)
    subprocess.run(["weston-screenshooter"], cwd=folder, env=env, check=True, timeout=30)
    return glob.glob(os.path.join(folder, "wayland-screenshot-*.png"))[0]


def test_no_band_around_the_main_window():
    runtime = tempfile.mkdtemp(prefix="ulvetra-wayland-e2e-")
    os.chmod(runtime, 0o700)
    weston, socket = start_weston(runtime)
    saved = {k: os.environ.get(k) for k in ("XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "GDK_BACKEND")}
    os.environ.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=socket, GDK_BACKEND="wayland")
    host = None
    try:
        host = Host(HOST, BACKEND, edition="ulvetra")
        host.wait_for("the server's page", lambda: host.requested("/page-loaded"), 60)
        time.sleep(2)  # the main window shown and drawn after the hand-over
        shot = screenshot(runtime, socket, runtime)
        width, height, rgb = read_screenshot(shot)
        box = white_box(width, rgb)
        assert box is not None, "no main window on screen: " + shot
        left, top, right, bottom = box
        seen = right - left + 1
        # The frame adds a pixel or two a side; the shadow's margins are some 20 px a side.
        assert PAGE_W <= seen <= PAGE_W + 6, "white from x=%d to x=%d (%d px) for a %d px page" % (
            left, right, seen, PAGE_W)
        # Below the window the desktop shows through the shadow, darker than the page.
        at = (min(bottom + 6, height - 1) * width + (left + right) // 2) * 3
        r, g, b = rgb[at], rgb[at + 1], rgb[at + 2]
        assert r + g + b < 3 * 200, "opaque light pixel (%d, %d, %d) under the window" % (r, g, b)
    finally:
        if host is not None:
            host.cleanup()
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        weston.terminate()
        try:
            weston.wait(10)
        except subprocess.TimeoutExpired:
            weston.kill()
            weston.wait()
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    globals()[sys.argv[1]]()
    print("1 passed, 0 failed")
