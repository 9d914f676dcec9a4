"""Port 8001 is the analysis server's fixed port, so every run of the host, from any build folder
(tests, screenshots, benchmarks), takes turns on it through one lock file. Within one process the
lock may be taken again (a test holds it for another program on the port, then starts a host):
it is let go when every holder has closed its hold."""
import fcntl
import time

PORT = 8001
PORT_LOCK = "/tmp/ulvetra-e2e-port8001.lock"

_held = {"file": None, "holders": 0}


class PortHold:
    """One holder's share of the lock; close() gives it back, once."""

    def __init__(self):
        self.open = True

    def close(self):
        if not self.open:
            return
        self.open = False
        _held["holders"] -= 1
        if _held["holders"] == 0:
            _held["file"].close()
            _held["file"] = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def take_port_lock(timeout=900):
    """Blocks until this process holds the port; the lock lasts until the returned hold is closed."""
    if _held["file"] is None:
        handle = open(PORT_LOCK, "w")
        deadline = time.monotonic() + timeout
        while True:
            try:
                fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    handle.close()
                    raise
                time.sleep(0.5)
        _held["file"] = handle
    _held["holders"] += 1
    return PortHold()
