"""The pages and their files, read from the package (which may be a zip archive, so no folder
is served: only the files named here exist)."""
from __future__ import annotations

from functools import lru_cache
from importlib import resources

from fastapi import HTTPException
from fastapi.responses import Response

FILES = {
    "index.html": "text/html",
    "advanced_analysis.html": "text/html",
    "app.css": "text/css",
    "app.js": "text/javascript",
    "menu_globals.js": "text/javascript",
    "advanced.js": "text/javascript",
}

# Pages run their own files only; the host's page API and its menu scripts are not page content
# and are not affected by this policy.
SECURITY_HEADERS = {
    "Content-Security-Policy": "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                               "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
    "Cache-Control": "no-cache",
}


@lru_cache(maxsize=None)
def _read(name: str) -> bytes:
    return (resources.files(__package__) / "web" / name).read_bytes()


def static_response(name: str) -> Response:
    if name not in FILES:
        raise HTTPException(status_code=404, detail="no such file")
    return Response(_read(name), media_type=FILES[name], headers=SECURITY_HEADERS)


def page_response(name: str) -> Response:
    return static_response(name)
