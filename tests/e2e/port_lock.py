"""Port 8001 is the analysis server's fixed port, so every run of the host, from any build folder
(tests, screenshots, benchmarks), takes turns on it through one lock file."""
import fcntl
import time

PORT = 8001
PORT_LOCK = "/tmp/ulvetra-e2e-port8001.lock"


def take_port_lock(timeout=900):
    """Blocks until this process holds the port; the lock lasts as long as the returned file."""
    handle = open(PORT_LOCK, "w")
    deadline = time.monotonic() + timeout
    while True:
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return handle
        except BlockingIOError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.5)
