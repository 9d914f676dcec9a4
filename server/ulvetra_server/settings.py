"""What the host hands the server: three environment variables, no arguments."""
from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Mapping, Optional

# The server's fixed address: the host probes, relays and stops it there.
HOST = "127.0.0.1"
PORT = 8001
# The Host headers a request may carry; anything else is refused (DNS rebinding).
ALLOWED_HOST_NAMES = ("localhost", "127.0.0.1")

ENV_SECURITY_TOKEN = "ULVETRA_SECURITY_TOKEN"
ENV_NETWORK_MODE = "ULVETRA_NETWORK_MODE"
ENV_EDITION = "ULVETRA_EDITION"

DEFAULT_NETWORK_MODE = "standard"
DEFAULT_EDITION = "ulvetra"


@dataclass(frozen=True)
class Settings:
    # None when the server runs without a host: every /api/local request is then refused.
    security_token: Optional[str]
    network_mode: str = DEFAULT_NETWORK_MODE
    edition: str = DEFAULT_EDITION

    @classmethod
    def from_environment(cls, environ: Mapping[str, str] = os.environ) -> "Settings":
        token = environ.get(ENV_SECURITY_TOKEN) or None
        return cls(
            security_token=token,
            network_mode=environ.get(ENV_NETWORK_MODE) or DEFAULT_NETWORK_MODE,
            edition=environ.get(ENV_EDITION) or DEFAULT_EDITION,
        )
