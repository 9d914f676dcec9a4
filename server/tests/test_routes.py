"""The routes the host relies on, through FastAPI's test client: readiness, pages, the Host
header, the token of the /api/local routes and the shutdown request."""
import re

import pytest

from conftest import TOKEN

LOCAL_ROUTES = [
    ("GET", "/api/local/pending-authorizations", None),
    ("POST", "/api/local/authorize-client", {"client_id": "nobody", "authorized": True, "remember": False}),
    ("GET", "/api/local/api-access-config", None),
    ("POST", "/api/local/api-access-config", {"mode": "ask"}),
    ("DELETE", "/api/local/authorized-client/nobody", None),
]


def test_health_answers_200_only_once_the_start_up_work_is_done(make_server):
    server = make_server(held=True)
    starting = server.client.get("/health")
    assert (starting.status_code, starting.json()) == (503, {"status": "starting"})
    # Whatever needs the reference data waits for readiness too.
    assert server.client.get("/api/standards").status_code == 503
    server.release()
    assert server.wait_ready()
    assert server.client.get("/health").json() == {"status": "ok"}


@pytest.mark.parametrize("path", ["/", "/advanced_analysis"])
def test_pages_and_every_file_they_load_are_served(server, path):
    page = server.client.get(path)
    assert page.status_code == 200
    assert page.headers["content-type"] == "text/html; charset=utf-8"
    assert "script-src 'self'" in page.headers["content-security-policy"]
    files = re.findall(r'(?:src|href)="(/static/[^"]+)"', page.text)
    assert "/static/app.js" in files and "/static/menu_globals.js" in files
    for file in files:
        assert server.client.get(file).status_code == 200, file


@pytest.mark.parametrize("name", ["settings.py", "../settings.py", "..%2Fsettings.py", "web", "", "APP.JS"])
def test_only_the_listed_page_files_exist(server, name):
    assert server.client.get("/static/" + name).status_code == 404


@pytest.mark.parametrize("host, status", [
    ("localhost:8001", 200),
    ("127.0.0.1:8001", 200),
    ("localhost", 400),
    ("127.0.0.1", 400),
    ("localhost:8002", 400),
    ("localhost:80", 400),
    ("evil.example:8001", 400),   # a rebound name: the browser sends the attacker's host name
    ("localhost.evil.example:8001", 400),
    ("127.0.0.1.nip.io:8001", 400),
    ("[::1]:8001", 400),
    ("0.0.0.0:8001", 400),
    ("", 400),
])
def test_host_header_must_be_localhost_or_127_0_0_1_on_8001(server, host, status):
    for path in ("/health", "/", "/api/info"):
        assert server.client.get(path, headers={"Host": host}).status_code == status, (host, path)


@pytest.mark.parametrize("given", [
    None, "", TOKEN[:-1], TOKEN + "x", TOKEN[:-1] + ("A" if TOKEN[-1] != "A" else "B"), TOKEN.lower(),
    " " + TOKEN, "é" * 43,
])
@pytest.mark.parametrize("method, path, body", LOCAL_ROUTES)
def test_local_routes_refuse_any_other_token(server, method, path, body, given):
    headers = {} if given is None else {"X-Ulvetra-Token": given.encode("utf-8")}
    reply = server.client.request(method, path, json=body, headers=headers)
    assert reply.status_code == 403
    assert reply.json() == {"detail": "invalid or missing X-Ulvetra-Token"}


@pytest.mark.parametrize("method, path, body", LOCAL_ROUTES)
def test_local_routes_answer_the_host_token(server, method, path, body):
    reply = server.client.request(method, path, json=body, headers={"X-Ulvetra-Token": TOKEN})
    # The unknown client of authorize-client is the server's own 404, past the token check.
    assert reply.status_code == (404 if path.endswith("authorize-client") else 200), reply.text


@pytest.mark.parametrize("given", [None, "", "None"])
def test_a_server_started_without_a_token_answers_nobody_on_the_local_routes(make_server, given):
    server = make_server(token=None)
    assert server.wait_ready()
    headers = {} if given is None else {"X-Ulvetra-Token": given}
    assert server.client.get("/api/local/pending-authorizations", headers=headers).status_code == 403


def test_the_replies_carry_what_the_host_reads(server):
    host = {"X-Ulvetra-Token": TOKEN}
    assert server.client.get("/api/local/pending-authorizations", headers=host).json() == {"pending": []}
    config = server.client.get("/api/local/api-access-config", headers=host).json()
    assert config == {"mode": "ask", "modes": ["ask", "authorized_only", "disabled"], "authorized_clients": []}
    assert server.client.post("/api/local/api-access-config", json={"mode": "disabled"},
                              headers=host).json() == {"success": True, "mode": "disabled"}
    refused = server.client.post("/api/local/api-access-config", json={"mode": "everyone"}, headers=host).json()
    assert refused["success"] is False
    assert server.client.delete("/api/local/authorized-client/nobody", headers=host).json() == \
        {"success": False, "client_id": "nobody"}


@pytest.mark.parametrize("headers", [
    {},
    {"X-Ulvetra-Source": "browser", "X-Ulvetra-Token": TOKEN},
    {"X-Ulvetra-Source": "TAURI-CLOSE", "X-Ulvetra-Token": TOKEN},
    {"X-Ulvetra-Source": "tauri-close"},
    {"X-Ulvetra-Source": "tauri-close", "X-Ulvetra-Token": TOKEN[:-1]},
    {"X-Ulvetra-Source": "tauri-close", "X-Ulvetra-Token": TOKEN + "x"},
])
def test_shutdown_needs_the_host_header_and_the_token(server, headers):
    assert server.client.post("/api/shutdown", headers=headers).status_code == 403
    assert server.shutdowns == []


def test_shutdown_answers_then_stops(server):
    reply = server.client.post("/api/shutdown", headers={"X-Ulvetra-Source": "tauri-close", "X-Ulvetra-Token": TOKEN})
    assert (reply.status_code, reply.json()) == (200, {"status": "stopping"})
    assert len(server.shutdowns) == 1


def test_info_shows_what_the_host_passed(server):
    assert server.client.get("/api/info").json() == {
        "edition": "ulvetra_essential", "network_mode": "offline", "version": "1.2.0", "host_token_given": True}


@pytest.mark.parametrize("body, status, delta", [
    ({"standard": "VPDB", "sample_ratio": 0.0111802}, 200, 0.0),
    ({"standard": "VPDB", "sample_ratio": 0.0111802 * 0.975}, 200, -25.0),
    ({"standard": "SRM987", "sample_ratio": 0.710248 * 1.001}, 200, 1.0),
    ({"standard": "VPDB", "sample_ratio": 0}, 422, None),
    ({"standard": "VPDB", "sample_ratio": -1}, 422, None),
    ({"standard": "NOPE", "sample_ratio": 0.01}, 404, None),
])
def test_delta_values_against_the_reference_standards(server, body, status, delta):
    reply = server.client.post("/api/delta", json=body)
    assert reply.status_code == status
    if delta is not None:
        assert reply.json()["delta_per_mil"] == pytest.approx(delta, abs=1e-9)
