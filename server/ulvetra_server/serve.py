"""Runs the server the way the host starts it: no arguments, 127.0.0.1:8001, until asked to stop."""
from __future__ import annotations

import uvicorn

from . import __version__
from .access import AccessControl, default_data_folder
from .app import create_app
from .settings import HOST, PORT, Settings


def main() -> int:
    settings = Settings.from_environment()
    access = AccessControl(default_data_folder(settings.edition))
    server = None

    def stop() -> None:
        # Uvicorn's own graceful exit: open requests finish, the lifespan ends, the port closes.
        server.should_exit = True

    app = create_app(settings, access, request_shutdown=stop)
    server = uvicorn.Server(uvicorn.Config(app, host=HOST, port=PORT, lifespan="on", log_level="warning",
                                           access_log=False, proxy_headers=False, server_header=False))
    print(f"[Server] Ulvetra reference analysis server {__version__} on http://{HOST}:{PORT} "
          f"(edition {settings.edition}, network mode {settings.network_mode}, "
          f"host token {'given' if settings.security_token else 'missing'})", flush=True)
    server.run()
    print("[Server] stopped", flush=True)
    return 0 if server.started else 1
