"""An outside API client asks for access, a person decides through the host's relays, and the
client's key opens the API only while the grant holds."""
import json
import os
import stat

import pytest

from conftest import TOKEN

HOST = {"X-Ulvetra-Token": TOKEN}


def ask(server, name="notebook"):
    reply = server.client.post("/api/clients/request-access", json={"name": name})
    assert reply.status_code == 202, reply.text
    return reply.json()


def api(server, key):
    return server.client.get("/api/v1/standards", headers={"Authorization": "Bearer " + key})


def status(server, client_id):
    return server.client.get(f"/api/clients/{client_id}/status").json()["status"]


def resolve(server, client_id, authorized, remember=False):
    return server.client.post("/api/local/authorize-client", headers=HOST,
                              json={"client_id": client_id, "authorized": authorized, "remember": remember})


def test_grant_then_revoke(server):
    asked = ask(server, "  Marie's\tnotebook ")
    assert asked["status"] == "pending"
    assert status(server, asked["client_id"]) == "pending"
    assert api(server, asked["key"]).status_code == 401

    pending = server.client.get("/api/local/pending-authorizations", headers=HOST).json()["pending"]
    assert [(c["client_id"], c["name"]) for c in pending] == [(asked["client_id"], "Marie's notebook")]
    assert "key" not in json.dumps(pending) and asked["key"] not in json.dumps(pending)

    granted = resolve(server, asked["client_id"], True)
    assert granted.json() == {"client_id": asked["client_id"], "authorized": True, "remember": False}
    assert status(server, asked["client_id"]) == "authorized"
    assert api(server, asked["key"]).json()["client_id"] == asked["client_id"]
    assert server.client.get("/api/local/pending-authorizations", headers=HOST).json() == {"pending": []}
    listed = server.client.get("/api/local/api-access-config", headers=HOST).json()["authorized_clients"]
    assert [c["client_id"] for c in listed] == [asked["client_id"]]

    revoked = server.client.delete(f"/api/local/authorized-client/{asked['client_id']}", headers=HOST)
    assert revoked.json()["success"] is True
    assert api(server, asked["key"]).status_code == 401
    assert status(server, asked["client_id"]) == "denied"
    # A second revoke finds nobody.
    assert server.client.delete(f"/api/local/authorized-client/{asked['client_id']}", headers=HOST).json()["success"] is False


def test_denied_and_unknown_clients(server):
    asked = ask(server)
    assert resolve(server, asked["client_id"], False).json()["authorized"] is False
    assert status(server, asked["client_id"]) == "denied"
    assert api(server, asked["key"]).status_code == 401
    # Decided once: a second answer finds no pending request.
    assert resolve(server, asked["client_id"], True).status_code == 404
    assert status(server, "client-00000000") == "unknown"


@pytest.mark.parametrize("header", ["", "Bearer", "Bearer ", "Basic abc", "bearer KEY", "Bearer KEY "])
def test_the_api_needs_an_authorized_key(server, header):
    asked = ask(server)
    resolve(server, asked["client_id"], True)
    header = header.replace("KEY", asked["key"])
    reply = server.client.get("/api/v1/standards", headers={"Authorization": header} if header else {})
    assert reply.status_code == 401
    assert reply.headers["www-authenticate"] == "Bearer"


def test_remembered_clients_outlive_the_run_and_their_file_holds_no_key(make_server, tmp_path):
    first = make_server()
    assert first.wait_ready()
    kept, passing = ask(first, "kept"), ask(first, "passing")
    resolve(first, kept["client_id"], True, remember=True)
    resolve(first, passing["client_id"], True, remember=False)

    saved = tmp_path / "data" / "authorized_clients.json"
    assert stat.S_IMODE(os.stat(saved).st_mode) == 0o600
    text = saved.read_text()
    assert kept["key"] not in text and passing["client_id"] not in text

    second = make_server()  # a new run, same user
    assert second.wait_ready()
    assert api(second, kept["key"]).status_code == 200
    assert api(second, passing["key"]).status_code == 401
    listed = second.client.get("/api/local/api-access-config", headers=HOST).json()["authorized_clients"]
    assert [(c["client_id"], c["remember"]) for c in listed] == [(kept["client_id"], True)]

    # Revoking a remembered client takes it out of the file as well.
    second.client.delete(f"/api/local/authorized-client/{kept['client_id']}", headers=HOST)
    third = make_server()
    assert third.wait_ready()
    assert api(third, kept["key"]).status_code == 401


@pytest.mark.parametrize("content", ["not json", '{"clients": [{"client_id": 1}]}', "[]"])
def test_a_damaged_remembered_file_lets_nobody_in(make_server, tmp_path, content):
    (tmp_path / "data").mkdir()
    (tmp_path / "data" / "authorized_clients.json").write_text(content)
    server = make_server()
    assert server.wait_ready()
    assert server.client.get("/api/local/api-access-config", headers=HOST).json()["authorized_clients"] == []


@pytest.mark.parametrize("mode, may_ask, granted_key_works", [
    ("ask", True, True),
    ("authorized_only", False, True),
    ("disabled", False, False),
])
def test_access_modes(server, mode, may_ask, granted_key_works):
    earlier = ask(server)
    resolve(server, earlier["client_id"], True)
    assert server.client.post("/api/local/api-access-config", headers=HOST, json={"mode": mode}).json()["success"]
    assert server.client.get("/api/local/api-access-config", headers=HOST).json()["mode"] == mode
    reply = server.client.post("/api/clients/request-access", json={"name": "late"})
    assert reply.status_code == (202 if may_ask else 403)
    assert (api(server, earlier["key"]).status_code == 200) is granted_key_works


def test_waiting_requests_are_bounded_and_expire(make_server):
    now = [1000.0]
    server = make_server(clock=lambda: now[0])
    assert server.wait_ready()
    for i in range(32):
        ask(server, f"c{i}")
    assert server.client.post("/api/clients/request-access", json={"name": "one too many"}).status_code == 403
    now[0] += 601  # ten minutes later nobody waits any more
    assert server.client.get("/api/local/pending-authorizations", headers=HOST).json() == {"pending": []}
    ask(server, "after")
