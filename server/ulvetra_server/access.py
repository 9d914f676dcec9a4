"""Outside API clients: who asked for access, who was let in, and the access mode.

A client program asks on POST /api/clients/request-access and gets an identifier to show its user
and a secret key. A person sees the request in the host's window (the /api/local routes, relayed
by the host with its token) and grants or refuses it; with "remember" the grant outlives the run.
The key is kept only as its SHA-256 digest, in memory and in the remembered-clients file.
"""
from __future__ import annotations

import hashlib
import hmac
import json
import os
import secrets
import threading
import time
from dataclasses import asdict, dataclass
from pathlib import Path
from typing import Callable, Dict, List, Optional

# ask: new clients wait for a person; authorized_only: only clients already let in;
# disabled: the outside API answers nobody.
MODES = ("ask", "authorized_only", "disabled")
DEFAULT_MODE = "ask"

MAX_PENDING = 32  # requests beyond this are refused until some are resolved
PENDING_LIFETIME_S = 600.0
MAX_NAME_LENGTH = 80
REMEMBERED_FILE = "authorized_clients.json"


class AccessRefused(Exception):
    """A request for access that the mode or the pending limit turns away."""


@dataclass
class Client:
    client_id: str
    name: str
    key_sha256: str
    requested_at: float
    authorized_at: Optional[float] = None
    remember: bool = False

    def public(self) -> dict:
        """What the pages may see: never the key's digest."""
        shown = {"client_id": self.client_id, "name": self.name, "requested_at": self.requested_at}
        if self.authorized_at is not None:
            shown.update(authorized_at=self.authorized_at, remember=self.remember)
        return shown


def _digest(key: str) -> str:
    return hashlib.sha256(key.encode("utf-8")).hexdigest()


def default_data_folder(edition: str, environ=os.environ) -> Path:
    """Per-user data, looked for as the host looks for its own: LOCALAPPDATA, APPDATA, then XDG."""
    for name in ("LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME"):
        if environ.get(name):
            return Path(environ[name]) / "ulvetra-server" / edition
    return Path.home() / ".local" / "share" / "ulvetra-server" / edition


class AccessControl:
    def __init__(self, data_folder: Optional[Path], clock: Callable[[], float] = time.time):
        self._lock = threading.Lock()
        self._clock = clock
        self._file = data_folder / REMEMBERED_FILE if data_folder else None
        self._pending: Dict[str, Client] = {}
        self._authorized: Dict[str, Client] = {}
        self._denied: set = set()
        self.mode = DEFAULT_MODE
        self._load_remembered()

    # ---- The outside client's side -------------------------------------------------------

    def request_access(self, name: str) -> tuple:
        """A new pending client: (client_id, key). The key is shown once, to the asker only."""
        name = " ".join(str(name).split())[:MAX_NAME_LENGTH] or "unnamed client"
        with self._lock:
            self._expire_pending()
            if self.mode != "ask":
                raise AccessRefused(f"access mode is {self.mode}: no new clients")
            if len(self._pending) >= MAX_PENDING:
                raise AccessRefused("too many clients are waiting; try again later")
            client_id = "client-" + secrets.token_hex(4)
            key = secrets.token_urlsafe(32)
            self._pending[client_id] = Client(client_id, name, _digest(key), self._clock())
            return client_id, key

    def status(self, client_id: str) -> str:
        with self._lock:
            self._expire_pending()
            if client_id in self._authorized:
                return "authorized"
            if client_id in self._pending:
                return "pending"
            return "denied" if client_id in self._denied else "unknown"

    def client_for_key(self, key: Optional[str]) -> Optional[Client]:
        """The authorized client holding this key, unless the API is disabled."""
        if not key:
            return None
        wanted = _digest(key)
        with self._lock:
            if self.mode == "disabled":
                return None
            for client in self._authorized.values():
                if hmac.compare_digest(client.key_sha256, wanted):
                    return client
        return None

    # ---- The host's side (the /api/local routes) ----------------------------------------

    def pending(self) -> List[dict]:
        with self._lock:
            self._expire_pending()
            return [c.public() for c in self._pending.values()]

    def authorized(self) -> List[dict]:
        with self._lock:
            return [c.public() for c in self._authorized.values()]

    def resolve(self, client_id: str, authorized: bool, remember: bool) -> bool:
        """Grants or refuses a pending client; KeyError when none waits under that id."""
        with self._lock:
            self._expire_pending()
            client = self._pending.pop(client_id)
            if not authorized:
                self._denied.add(client_id)
                return False
            client.authorized_at = self._clock()
            client.remember = remember
            self._authorized[client_id] = client
            if remember:
                self._save_remembered()
            return True

    def revoke(self, client_id: str) -> bool:
        with self._lock:
            client = self._authorized.pop(client_id, None)
            if client is None:
                return False
            self._denied.add(client_id)
            if client.remember:
                self._save_remembered()
            return True

    def set_mode(self, mode: str) -> bool:
        if mode not in MODES:
            return False
        with self._lock:
            self.mode = mode
        return True

    # ---- Inside -------------------------------------------------------------------------

    def _expire_pending(self) -> None:
        oldest = self._clock() - PENDING_LIFETIME_S
        for client_id in [i for i, c in self._pending.items() if c.requested_at < oldest]:
            del self._pending[client_id]

    def _load_remembered(self) -> None:
        if not self._file or not self._file.is_file():
            return
        try:
            rows = json.loads(self._file.read_text(encoding="utf-8"))["clients"]
            for row in rows:
                client = Client(**row)
                self._authorized[client.client_id] = client
        except (OSError, ValueError, KeyError, TypeError) as error:
            # A damaged file lets nobody in; the person authorizes the clients again.
            print(f"[Server] remembered clients not read ({self._file}): {error}", flush=True)
            self._authorized.clear()

    def _save_remembered(self) -> None:
        if not self._file:
            return
        rows = [asdict(c) for c in self._authorized.values() if c.remember]
        try:
            self._file.parent.mkdir(parents=True, exist_ok=True)
            temporary = self._file.with_suffix(".tmp")
            # Owner-only: the file lets programs into the user's data.
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                json.dump({"clients": rows}, f, indent=1)
            os.replace(temporary, self._file)
        except OSError as error:
            print(f"[Server] remembered clients not saved ({self._file}): {error}", flush=True)
