"""The server's package from the source tree, and an application under FastAPI's test client."""
import os
import sys
import threading
import time

import pytest
from fastapi.testclient import TestClient

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from ulvetra_server.access import AccessControl  # noqa: E402
from ulvetra_server.app import create_app  # noqa: E402
from ulvetra_server.reference_data import load_standards  # noqa: E402
from ulvetra_server.settings import Settings  # noqa: E402

TOKEN = "Zq3-w8kP_v7NmYtR2xL5cB9dF1gH4jK6sA0eU8iO2pQ"  # 43 characters, like the host's
ORIGIN = "http://localhost:8001"


class Server:
    """One application with its test client, what it was asked to stop, and its reference load
    held until `release()` when `held=True`."""

    def __init__(self, tmp_path, token=TOKEN, held=False, clock=time.time, edition="ulvetra_essential"):
        self.gate = threading.Event()
        if not held:
            self.gate.set()
        self.shutdowns = []
        self.access = AccessControl(tmp_path / "data", clock=clock)

        def load():
            self.gate.wait(10)
            return load_standards()

        self.app = create_app(Settings(security_token=token, network_mode="offline", edition=edition),
                              self.access, request_shutdown=lambda: self.shutdowns.append(time.monotonic()),
                              load_reference=load)
        self.client = TestClient(self.app, base_url=ORIGIN)
        self.client.__enter__()  # runs the start-up event

    def release(self):
        self.gate.set()

    def wait_ready(self, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.client.get("/health").status_code == 200:
                return True
            time.sleep(0.01)
        return False

    def close(self):
        self.gate.set()
        self.client.__exit__(None, None, None)


@pytest.fixture
def make_server(tmp_path):
    made = []

    def make(**kwargs):
        server = Server(tmp_path, **kwargs)
        made.append(server)
        return server

    yield make
    for server in made:
        server.close()


@pytest.fixture
def server(make_server):
    s = make_server()
    assert s.wait_ready()
    return s
