"""The reference analysis server: every route the host relies on, and the pages it shows.

Routes the host calls:
  GET  /health                               200 once ready, 503 while the start-up work runs
  GET  /                                     the main page; /advanced_analysis the second one
  POST /api/shutdown                         with X-Ulvetra-Token: answers, then the server stops
  GET  /api/local/pending-authorizations     \
  POST /api/local/authorize-client            | the host's relays, each with X-Ulvetra-Token;
  GET  /api/local/api-access-config           | 403 when the token differs
  POST /api/local/api-access-config           |
  DELETE /api/local/authorized-client/{id}   /
Routes of outside API clients: /api/clients/... (ask for access) and /api/v1/... (the API).
Routes of the pages: /static/..., /api/info, /api/standards, /api/delta.
"""
from __future__ import annotations

import asyncio
import hmac
from typing import Callable, Dict, Optional

from fastapi import Depends, FastAPI, Header, HTTPException, Request
from fastapi.responses import JSONResponse, Response
from pydantic import BaseModel, Field
from starlette.background import BackgroundTask
from starlette.middleware.trustedhost import TrustedHostMiddleware

from . import __version__
from .access import MODES, AccessControl, AccessRefused
from .pages import page_response, static_response
from .reference_data import Standard, delta_per_mil, load_standards
from .settings import ALLOWED_HOST_NAMES, PORT, Settings

TOKEN_HEADER = "X-Ulvetra-Token"
SOURCE_HEADER = "X-Ulvetra-Source"
SHUTDOWN_SOURCE = "tauri-close"


class ExactPortMiddleware:
    """Starlette's TrustedHostMiddleware checks the host name only; this pins the port as well,
    so that the Host header is exactly "localhost:8001" or "127.0.0.1:8001"."""

    def __init__(self, app, port: int):
        self.app = app
        self.allowed = {f"{name}:{port}" for name in ALLOWED_HOST_NAMES}

    async def __call__(self, scope, receive, send):
        if scope["type"] in ("http", "websocket"):
            host = dict(scope["headers"]).get(b"host", b"").decode("latin-1").lower()
            if host not in self.allowed:
                await Response("Invalid host header", status_code=400, media_type="text/plain")(scope, receive, send)
                return
        await self.app(scope, receive, send)


# ---- Request bodies ------------------------------------------------------------------------

class AuthorizeClient(BaseModel):
    client_id: str
    authorized: bool
    remember: bool = False


class AccessMode(BaseModel):
    mode: str


class AccessRequest(BaseModel):
    name: str = Field("", max_length=200)


class DeltaRequest(BaseModel):
    standard: str
    sample_ratio: float = Field(..., gt=0)


def create_app(settings: Settings, access: AccessControl,
               request_shutdown: Callable[[], None] = lambda: None,
               load_reference: Callable[[], Dict[str, Standard]] = load_standards) -> FastAPI:
    """The application; `request_shutdown` is called once the shutdown answer has been sent."""
    app = FastAPI(title="Ulvetra reference analysis server", version=__version__,
                  docs_url=None, redoc_url=None, openapi_url=None)
    app.add_middleware(ExactPortMiddleware, port=PORT)
    app.add_middleware(TrustedHostMiddleware, allowed_hosts=list(ALLOWED_HOST_NAMES))
    state: dict = {"standards": None}

    @app.on_event("startup")
    async def start_up_work() -> None:
        # The port is open from here on; /health says 503 until the reference data are loaded.
        async def load() -> None:
            state["standards"] = await asyncio.get_running_loop().run_in_executor(None, load_reference)
            print(f"[Server] ready: {len(state['standards'])} reference standards, "
                  f"edition {settings.edition}, network mode {settings.network_mode}", flush=True)
        state["loading"] = asyncio.create_task(load())

    def require_host_token(x_ulvetra_token: Optional[str] = Header(None)) -> None:
        expected = settings.security_token
        given = x_ulvetra_token or ""
        # compare_digest takes as long for a near miss as for a far one.
        if expected is None or not hmac.compare_digest(given.encode("utf-8"), expected.encode("utf-8")):
            raise HTTPException(status_code=403, detail="invalid or missing X-Ulvetra-Token")

    def ready_standards() -> Dict[str, Standard]:
        if state["standards"] is None:
            raise HTTPException(status_code=503, detail="the server is starting")
        return state["standards"]

    # ---- Readiness and stop ----------------------------------------------------------------

    @app.get("/health")
    def health() -> JSONResponse:
        if state["standards"] is None:
            return JSONResponse({"status": "starting"}, status_code=503)
        return JSONResponse({"status": "ok"})

    @app.post("/api/shutdown", dependencies=[Depends(require_host_token)])
    def shutdown(x_ulvetra_source: Optional[str] = Header(None)) -> JSONResponse:
        # A custom header cannot be sent cross-site without a preflight, which this server never
        # allows: a web page in a browser cannot stop the server. The token keeps out the other
        # programs and users of the machine.
        if x_ulvetra_source != SHUTDOWN_SOURCE:
            raise HTTPException(status_code=403, detail=f"{SOURCE_HEADER} must be {SHUTDOWN_SOURCE}")
        print("[Server] shutdown requested by the host", flush=True)
        return JSONResponse({"status": "stopping"}, background=BackgroundTask(request_shutdown))

    # ---- The host's access-control relays ---------------------------------------------------

    local = [Depends(require_host_token)]

    @app.get("/api/local/pending-authorizations", dependencies=local)
    def pending_authorizations() -> dict:
        return {"pending": access.pending()}

    @app.post("/api/local/authorize-client", dependencies=local)
    def authorize_client(body: AuthorizeClient) -> dict:
        try:
            granted = access.resolve(body.client_id, body.authorized, body.remember)
        except KeyError:
            raise HTTPException(status_code=404, detail=f"no pending client {body.client_id}")
        return {"client_id": body.client_id, "authorized": granted, "remember": granted and body.remember}

    @app.get("/api/local/api-access-config", dependencies=local)
    def api_access_config() -> dict:
        return {"mode": access.mode, "modes": list(MODES), "authorized_clients": access.authorized()}

    @app.post("/api/local/api-access-config", dependencies=local)
    def set_api_access_config(body: AccessMode) -> dict:
        if not access.set_mode(body.mode):
            return {"success": False, "error": f"unknown mode {body.mode!r}", "modes": list(MODES)}
        return {"success": True, "mode": access.mode}

    @app.delete("/api/local/authorized-client/{client_id}", dependencies=local)
    def revoke_client(client_id: str) -> dict:
        return {"success": access.revoke(client_id), "client_id": client_id}

    # ---- Outside API clients ------------------------------------------------------------

    @app.post("/api/clients/request-access", status_code=202)
    def request_access(body: AccessRequest) -> dict:
        try:
            client_id, key = access.request_access(body.name)
        except AccessRefused as refused:
            raise HTTPException(status_code=403, detail=str(refused))
        return {"client_id": client_id, "key": key, "status": "pending"}

    @app.get("/api/clients/{client_id}/status")
    def client_status(client_id: str) -> dict:
        return {"client_id": client_id, "status": access.status(client_id)}

    @app.get("/api/v1/standards")
    def api_standards(authorization: Optional[str] = Header(None)) -> dict:
        key = authorization[len("Bearer "):] if authorization and authorization.startswith("Bearer ") else None
        client = access.client_for_key(key)
        if client is None:
            raise HTTPException(status_code=401, detail="not an authorized client",
                                headers={"WWW-Authenticate": "Bearer"})
        return {"client_id": client.client_id, "standards": [s.__dict__ for s in ready_standards().values()]}

    # ---- What the pages use ---------------------------------------------------------------

    @app.get("/api/info")
    def info() -> dict:
        return {"edition": settings.edition, "network_mode": settings.network_mode, "version": __version__,
                "host_token_given": settings.security_token is not None}

    @app.get("/api/standards")
    def standards() -> dict:
        return {"standards": [s.__dict__ for s in ready_standards().values()]}

    @app.post("/api/delta")
    def delta(body: DeltaRequest) -> dict:
        standard = ready_standards().get(body.standard)
        if standard is None:
            raise HTTPException(status_code=404, detail=f"no standard {body.standard}")
        return {"standard": standard.id, "ratio": standard.ratio,
                "delta_per_mil": delta_per_mil(body.sample_ratio, standard)}

    @app.get("/")
    def index() -> Response:
        return page_response("index.html")

    @app.get("/advanced_analysis")
    def advanced_analysis() -> Response:
        return page_response("advanced_analysis.html")

    @app.get("/static/{name}")
    def static(name: str) -> Response:
        return static_response(name)

    return app
