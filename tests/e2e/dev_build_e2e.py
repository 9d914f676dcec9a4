"""What a server author sees of a page in the development build (-DULVETRA_DEV_BUILD=ON): its
console messages and uncaught errors on the host's standard error as "[Console] " lines, one line
each, and is_dev_mode true; a release build shows none of them and answers false."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from menu_host import Host  # noqa: E402

HOST = os.environ["ULVETRA_E2E_HOST"]
BACKEND = os.environ["ULVETRA_E2E_BACKEND"]
DEV_BUILD = os.environ["ULVETRA_E2E_DEV_BUILD"] in ("1", "ON", "TRUE", "YES")

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>dev build probe</title></head>
<body><h1>Dev build probe</h1>
<script>
function report(path) { fetch(path).catch(function () {}); }
console.log('probe log', {answer: 42});
console.warn('probe warning\\nsecond line');
Promise.reject(new Error('probe rejection'));
setTimeout(function () { undefinedFunctionOfTheProbe(); }, 0);
window.ulvetraHost.invoke('is_dev_mode').then(function (v) { report('/dev-mode/' + v); });
</script></body></html>
"""

EXPECTED = [
    '[Console] log http://localhost:8001/: probe log {"answer":42}\n',
    "[Console] warn http://localhost:8001/: probe warning\\nsecond line\n",
    "[Console] unhandled-rejection http://localhost:8001/: Error: probe rejection",
    "[Console] uncaught http://localhost:8001/:",
    "undefinedFunctionOfTheProbe",
]


def test_console_and_dev_mode_follow_the_build():
    host = Host(HOST, BACKEND, edition="ulvetra", page=PAGE)
    try:
        answer = "/dev-mode/%s" % ("true" if DEV_BUILD else "false")
        host.wait_for(answer, lambda: host.requested(answer), 60)
        if DEV_BUILD:
            host.wait_for("the console lines", lambda: all(e in host.stderr() for e in EXPECTED), 15)
            lines = [l for l in host.stderr().splitlines() if l.startswith("[Console] ")]
            assert not any("probe" in l for l in host.stdout().splitlines()), host.stdout()
            assert len([l for l in lines if "probe warning" in l]) == 1, lines
        else:
            err, out = host.stderr(), host.stdout()
            assert "[Console]" not in err + out, err + out
            assert "probe" not in err + out, err + out
    finally:
        host.cleanup()


if __name__ == "__main__":
    globals()[sys.argv[1]]()
    print("1 passed, 0 failed")
