"""Port 8001 is the analysis server's fixed port, so every run of the host, from any build folder
(tests, screenshots, benchmarks), takes turns on it through one lock file."""
import fcntl
import time

PORT = 8001
PORT_LOCK = "/tmp/ulvetra-e2e-port8001.lock"


_held = None  # the locked file while this process holds the port
_holds = 0


class _Hold:
    """One taker's share of the lock; the file is unlocked when the last share is closed."""

    def __init__(self):
        self.closed = False

    def close(self):
        global _held, _holds
        if self.closed:
            return
        self.closed = True
        _holds -= 1
        if _holds == 0:
            _held.close()
            _held = None


def take_port_lock(timeout=900):
    """Blocks until this process holds the port; the lock lasts until the returned hold is closed.
    A process that already holds it (a test that binds the port for another program before it
    starts a host) takes it again at once."""
    global _held, _holds
    if _held is None:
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
        _held = handle
    _holds += 1
    return _Hold()
