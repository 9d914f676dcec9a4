"""The configured language from the first moment on: the splash window's first frame that shows
text shows it in that language, and the menu's edit entries speak the menu's language, not the
desktop's (the test's desktop is English: no French locale is installed)."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from menu_host import Host  # noqa: E402

HOST = os.environ["ULVETRA_E2E_HOST"]
BACKEND = os.environ["ULVETRA_E2E_BACKEND"]
FRAMES = os.environ["ULVETRA_E2E_SPLASH_FRAMES"]
TITLE = "Ulvetra Test"  # the display name menu_host gives the edition
WIDTH, HEIGHT = 500, 400

# Where the dark ulvetra page shows texts that depend on the language and nothing that moves: the
# system tag, the subtitle, the meta row's left half and the footer's right half. The status
# line, the status dot and the progress track are left out: they change from frame to frame.
REGIONS = [(60, 60, 300, 100), (40, 180, 460, 210), (60, 236, 300, 260), (300, 362, 500, 392)]


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    assert parts[0] == b"P6", path
    width, height = map(int, parts[1].split())
    return width, height, parts[3]


def text_mask(path):
    """The pixels of the regions that are text: far brighter than the page's dark background."""
    width, _, rgb = read_ppm(path)
    mask = set()
    for left, top, right, bottom in REGIONS:
        for y in range(top, bottom):
            for x in range(left, right):
                i = (y * width + x) * 3
                if rgb[i] + rgb[i + 1] + rgb[i + 2] > 3 * 70:
                    mask.add((x, y))
    return mask


def distance(a, b):
    return len(a ^ b)


def splash_frames(language, folder):
    """Runs the host in that language with a server that is ready after 4 s; returns the text
    masks of the painted frames in order, and that of the last frame."""
    os.environ["TEST_BACKEND_HEALTH"] = "fail:8:503"
    host = Host(HOST, BACKEND, edition="ulvetra", language=language)
    try:
        watcher = subprocess.run([FRAMES, TITLE, str(WIDTH), str(HEIGHT), "20", folder],
                                 capture_output=True, text=True, timeout=60)
        assert watcher.returncode == 0, watcher.stdout + watcher.stderr
    finally:
        host.cleanup()
        os.environ.pop("TEST_BACKEND_HEALTH", None)
    painted = sorted(n for n in os.listdir(folder) if n.startswith("painted-"))
    assert painted, "the splash page never painted\n" + watcher.stdout
    return [text_mask(os.path.join(folder, n)) for n in painted], text_mask(os.path.join(folder, "last.ppm"))


def test_splash_first_frame_with_text_is_in_the_configured_language():
    runs = {}
    for language in ("fr", "en"):
        with tempfile.TemporaryDirectory(prefix="ulvetra-language-e2e-") as folder:
            runs[language] = splash_frames(language, folder)
    settled = {language: last for language, (_, last) in runs.items()}
    # The regions tell the languages apart: otherwise the check below could not fail.
    apart = distance(settled["fr"], settled["en"])
    assert apart > 200, "the two languages look alike in the regions (%d pixels)" % apart
    for language, (painted, _) in runs.items():
        other = "en" if language == "fr" else "fr"
        with_text = [m for m in painted if len(m) > 100]
        assert with_text, "%s: no painted frame showed text" % language
        first = with_text[0]
        near, far = distance(first, settled[language]), distance(first, settled[other])
        assert near * 4 < far, ("%s: the first frame with text is not in its language "
                                "(%d pixels off its own settled frame, %d off the other's)" % (language, near, far))


def test_edit_entries_follow_the_menu_language():
    cases = {
        "fr": ("Fichier", ["Couper", "Copier", "Coller", "Tout sélectionner"]),
        "en": ("File", ["Cut", "Copy", "Paste", "Select All"]),
    }
    for language, (file_menu, edit_entries) in cases.items():
        host = Host(HOST, BACKEND, edition="ulvetra", language=language)
        try:
            host.wait_for("the server's page", lambda: host.requested("/page-loaded"), 60)
            host.wait_menu_bar(file_menu)
            names = [a.name for a in host.menu_entries()]
            for label in edit_entries:
                assert names.count(label) == 1, "%s: %r not once in the menu: %r" % (language, label, names)
            other = cases["en" if language == "fr" else "fr"][1]
            stray = [label for label in other if label in names]
            assert not stray, "%s: entries of the other language: %r" % (language, stray)
        finally:
            host.cleanup()


if __name__ == "__main__":
    globals()[sys.argv[1]]()
    print("1 passed, 0 failed")
