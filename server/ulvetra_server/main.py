"""The application object for a developer's run: `uvicorn ulvetra_server.main:app --port 8001`
from the server/ folder. The host starts the one-file build instead (serve.py)."""
import os
import signal

from .access import AccessControl, default_data_folder
from .app import create_app
from .settings import Settings

settings = Settings.from_environment()
# Uvicorn ends gracefully on SIGTERM, whichever way it was started.
app = create_app(settings, AccessControl(default_data_folder(settings.edition)),
                 request_shutdown=lambda: os.kill(os.getpid(), signal.SIGTERM))
