"""A click on a native menu item, through the accessibility interface, reaches the page handler
of the server's page; the quit item stops the server and ends the host with exit code 0."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from menu_host import Host, port_in_use  # noqa: E402


def process_gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] == "Z"  # a zombie has ended
    except OSError:
        return True


def main(host_exe, backend_exe):
    host = Host(host_exe, backend_exe, edition="ulvetra")
    try:
        host.wait_for("the server's page in the main window", lambda: host.requested("/page-loaded"), 60)
        host.wait_menu_bar("Fichier")

        # Plain items without check marks or shortcuts; the edit entries with the usual ones.
        entries = {a.name: a for a in host.menu_entries()}
        kinds = {a.getRoleName() for a in entries.values()}
        assert kinds == {"menu", "menu item"}, kinds
        def shortcut(label):
            return entries[label].queryAction().getKeyBinding(0).split(";")[-1]
        for label, keys in (("Couper", "<Primary>x"), ("Copier", "<Primary>c"), ("Coller", "<Primary>v"),
                            ("Tout sélectionner", "<Primary>a"), ("Depuis CSV", ""), ("Enregistrer", ""),
                            ("Quitter", "")):
            assert shortcut(label) == keys, "%s: %r" % (label, shortcut(label))

        # An item whose label key differs from its id: the label is shown, the id dispatched.
        host.activate("Depuis CSV")
        host.wait_for("the importCSV handler", lambda: host.requested("/menu-called/menuHandlers/importCSV"), 15)
        assert "Menu: Import CSV\n" in host.stdout(), host.stdout()

        # The native edit entries act on the web view alone and never reach the click handler.
        # The page's text box has the focus: Select All then Cut empties it.
        host.activate("Tout sélectionner")
        host.activate("Couper")
        host.wait_for("the text box emptied by Cut", lambda: host.requested("/note/"), 15)
        assert host.stdout().count("Menu: ") == 1, host.stdout()

        host.activate("Quitter")
        host.wait_for("the host to end", lambda: host.proc.poll() is not None, 30)
        assert host.proc.returncode == 0, "exit code %r\n%s" % (host.proc.returncode, host.stderr())
        out = host.stdout()
        assert "Menu: Quitter\n" in out, out
        assert host.requested("/api/shutdown"), "the server was never asked to stop"
        pids = host.backend_pids()
        assert pids, "the server never started"
        end = time.time() + 5
        while time.time() < end and not all(process_gone(p) for p in pids):
            time.sleep(0.1)
        assert all(process_gone(p) for p in pids), "a server process outlived the host"
        end = time.time() + 5
        while time.time() < end and port_in_use():
            time.sleep(0.1)
        assert not port_in_use(), "port 8001 is still held after quit"
    finally:
        host.cleanup()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
