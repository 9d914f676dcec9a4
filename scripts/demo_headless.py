#!/usr/bin/python3
"""The demo without a display, run by scripts/demo inside scripts/xvfb-session: starts the
installed host, photographs the splash page, waits for the hand-over to the reference server's
page, clicks one native menu item, photographs the notification the page shows, closes the main
window and checks that nothing is left running.

    demo_headless.py <application folder> <output folder> <close-window program>

Writes <output>/splash.png, <output>/main.png and <output>/demo.png (the two side by side).
Every failure ends with "demo: FAILED: <cause>" followed by what the host said, and status 1."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from installed_host import (MAIN_TITLE, SPLASH_SIZE, Host, click_menu, close_window, port_open,  # noqa: E402
                            processes_under, screenshot, viewable_on_x, wait_until, window_shows, x_geometry)

MENU_ITEM = "À propos d'Ulvetra"
NOTIFICATION = "Menu : menuHandlers.about()"


def splash_title(app_dir):
    """The splash window's title: the edition's display name (the default profile's without one)."""
    try:
        with open(os.path.join(app_dir, "edition_manifest.json"), encoding="utf-8") as f:
            return json.load(f)["display_name"]
    except (OSError, ValueError, KeyError):
        return "Ulvetra"


NOTIFICATION_COLOUR = "#3B6BC7"  # app.css: --info, the box of an information notification


def notification_on_screen(picture, region):
    """Whether the region of the picture holds a notification box (thousands of its pixels)."""
    pixels = subprocess.run(["convert", picture, "-crop", region, "+repage", "-depth", "8", "txt:-"],
                            capture_output=True, text=True).stdout
    return pixels.upper().count(NOTIFICATION_COLOUR) > 3000


def main(app_dir, output, close_program):
    host = Host(app_dir, root=os.path.join(output, "run"))

    def fail(cause):
        print(f"demo: FAILED: {cause}", file=sys.stderr)
        print(f"demo: --- {host.describe()}" if host.process else "demo: the host never started", file=sys.stderr)
        host.stop()
        return 1

    host.start()
    title = splash_title(app_dir)
    splash = wait_until(lambda: viewable_on_x(title, SPLASH_SIZE), 30, step=0.02)
    if not splash:
        return fail(f"no splash window {title!r} within 30 s")
    x, y, width, height = x_geometry(splash)
    splash_box = f"{width + 80}x{height + 80}+{max(x - 40, 0)}+{max(y - 40, 0)}"
    # Photographs while the splash stays, keeping the last one taken while it still showed: by
    # then its page has painted and shows the start-up's progress.
    kept = os.path.join(output, "splash.png")
    for n in range(50):
        shot = os.path.join(output, f"splash-{n}.png")
        screenshot(shot)
        if not viewable_on_x(title, SPLASH_SIZE):
            os.remove(shot)
            break
        os.replace(shot, kept)
    if not os.path.exists(kept):
        return fail("the splash window closed before it could be photographed")
    colours = subprocess.run(["convert", kept, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-format", "%k",
                              "info:"], capture_output=True, text=True).stdout.strip()
    painted = "its page painted" if colours != "1" else \
        "in its page's colour: the web engine had not painted the page yet when the server was ready"
    print(f"demo: splash window shown ({title!r}), {painted}")

    if not wait_until(lambda: window_shows(host, MAIN_TITLE, "Serveur d’analyse de référence"), 40):
        return fail("no hand-over to the server's page within 40 s")
    print("demo: the main window shows the reference server's page")
    try:
        click_menu(host, MENU_ITEM)
    except AssertionError as error:
        return fail(f"the menu item {MENU_ITEM!r} cannot be clicked: {error}")
    if not wait_until(lambda: window_shows(host, MAIN_TITLE, NOTIFICATION), 15):
        return fail(f"the page did not show {NOTIFICATION!r} after the click on {MENU_ITEM!r}")
    print(f"demo: clicked {MENU_ITEM!r}; the page shows {NOTIFICATION!r}")
    # The web process paints a moment after the page has changed: photograph until the
    # notification's box is on the screen, at the bottom right of the main window.
    main = viewable_on_x(MAIN_TITLE)
    x, y, width, height = x_geometry(main)
    corner = f"520x240+{x + width - 540}+{y + height - 260}"
    shot = os.path.join(output, "main.png")
    if not wait_until(lambda: notification_on_screen(screenshot(shot), corner), 20, step=0.5):
        return fail("the notification never showed on the screen")

    closed = close_window(close_program, MAIN_TITLE)
    if closed.returncode != 0:
        return fail(f"the main window could not be closed: {closed.stderr.strip()}")
    try:
        status = host.process.wait(30)
    except subprocess.TimeoutExpired:
        return fail("the host did not end within 30 s after its window closed")
    if status != 0:
        return fail(f"the host exited with status {status} after its window closed")
    left = wait_until(lambda: not processes_under(app_dir), 5) or processes_under(app_dir)
    if left is not True:
        return fail(f"processes left running after the host ended: {left}")
    if port_open():
        return fail("port 8001 is still open after the host ended")

    # One picture: the splash page as loaded, then the main window with the notification.
    subprocess.run(["convert", "(", os.path.join(output, "splash.png"), "-crop", splash_box, "+repage", ")",
                    os.path.join(output, "main.png"), "-background", "#000000", "-gravity", "center",
                    "+append", os.path.join(output, "demo.png")], check=True)
    print("demo: the host ended with status 0 and no process is left")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
