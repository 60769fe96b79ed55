#!/usr/bin/env python3
"""A loopback stand-in for the member service (TRIVO), for the k5 tests.

Makes its own certificate authority and server certificate with `openssl req` in --folder
(ca.pem is what the tests trust), listens on 127.0.0.1 at a free port over TLS and prints
"READY <port>" once it accepts. Every request is recorded; GET /_requests answers the record.
"""
import argparse
import gzip
import hashlib
import http.server
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse


def make_certificates(folder):
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=lumo-k5 member test authority",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign")
    with open(os.path.join(folder, "leaf.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("req", *ec, "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "leaf.pem", "-days", "2", "-extfile", "leaf.ext")


class State:
    lock = threading.Lock()
    requests = []
    asset_digest_upper = False
    video = b""
    audio = b""
    big = ""
    sessions = {}
    labels = {}
    # Runs set up by the job tests: id -> {"run", "states", "step", "artifacts", "take"}.
    runs = {}
    listing = {"data": []}
    catalogue = {"data": []}
    # The model list and the next chat completion replies, set by a test through /_control/...;
    # without a reply set, a chat completion echoes the request.
    models = {"data": [{"id": "other-model"}, {"id": "Qwen3.8-27B-Instruct"}]}
    chat = []
    # The member's asset listing as the staging tests set it.
    assets = {"data": []}
    # Recipe details the tests set, by recipe id.
    details = {}
    # Runs created by POST /v1/runs, by idempotency key; every create is logged in `creates`.
    created = {}
    creates = []
    # How the next creates answer: "ok", "drop" (recorded, then the connection is closed
    # without a reply), or a status; the states and artifacts a created run goes through.
    create_plan = {"mode": "ok", "states": [{"status": "queued"}, {"status": "succeeded"}],
                   "artifacts": [{"kind": "videos", "node_id": "214", "sha256": "$video"}]}
    preview = {"ready": True}
    # Resumable uploads of the analysis: sessions by id, chunks held by their SHA-256, and how
    # the next replies bend ("offset" to announce, "receipt_offset", "kind", "deleted_at").
    uploads = {}
    held_chunks = {}
    upload_plan = {}
    # The analysis: the connection catalogue, and jobs by id as the tests set them up.
    connections = {"data": []}
    analysis_jobs = {}
    # Jobs by idempotency key (a repeated key answers its job); how the next creates fail
    # ("fail": how many, "keep": the job is made before the failure answers); the status the
    # job listing answers instead of the list (none: the list).
    analysis_keys = {}
    analysis_create_plan = {}
    analysis_listing_status = None
    cancel_reply = None
    # Seconds every member reply waits (the benchmarks' service time).
    delay = 0.0
    # A held preview or create ("hold") waits here until /_control/release.
    gate = threading.Event()
    hold_preview = False
    # The next catalogue request takes the catalogue as it is on arrival, then waits at the gate.
    hold_catalogue = False
    # A held model list waits on `gate` until /_control/release (the review tests change the
    # member credential meanwhile).
    hold_models = False
    # The next request of this method and path (query aside) waits on `gate` until
    # /_control/release: {"method": ..., "path": ...} set by /_control/hold, or None.
    hold_next = None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Headers and body leave in separate writes; Nagle would hold the body for the peer's
        # delayed acknowledgement (40 ms a reply).
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *arguments):
        pass

    def record(self, body):
        with State.lock:
            State.requests.append({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_sha256": hashlib.sha256(body).hexdigest(),
                "body_length": len(body),
                "json": self.small_json(body),
                "received": time.time(),
            })

    def small_json(self, body):
        """A small JSON request body as it was sent, for the tests that read what went out."""
        if len(body) > 65536 or "json" not in self.headers.get("Content-Type", ""):
            return None
        try:
            return json.loads(body)
        except ValueError:
            return None

    def reply(self, status, payload, content_type="application/json", extra=None):
        body = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        return self.rfile.read(length) if length else b""

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    def do_OPTIONS(self):
        self.handle_any()

    def do_get(self):
        self.handle_any()

    def handle_any(self):
        body = self.read_body()
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        if path == "/_requests":
            with State.lock:
                return self.reply(200, {"requests": State.requests})
        self.record(body)
        if path == "/_control/asset-digest-upper":
            State.asset_digest_upper = True
            return self.reply(200, {"ok": True})
        if path == "/_control/models":
            with State.lock:
                State.models = json.loads(body)
            return self.reply(200, {"ok": True})
        if path == "/_control/chat":
            with State.lock:
                State.chat = json.loads(body)["replies"]
            return self.reply(200, {"ok": True})
        if path == "/_control/hold-models":
            with State.lock:
                State.gate.clear()
                State.hold_models = True
            return self.reply(200, {"ok": True})
        if path == "/v1/models":
            with State.lock:
                hold = State.hold_models
            if hold:
                State.gate.wait(120)
            with State.lock:
                return self.reply(200, State.models)
        if path == "/v1/chat/completions" and self.command == "POST":
            with State.lock:
                answer = State.chat.pop(0) if State.chat else None
            if answer is not None:
                return self.reply(200, answer)
        if path == "/_control/asset-digest-exact":
            State.asset_digest_upper = False
            return self.reply(200, {"ok": True})
        if path == "/_creates":
            with State.lock:
                return self.reply(200, {"creates": State.creates})
        if path == "/_control/create":
            with State.lock:
                State.create_plan = dict(State.create_plan, **json.loads(body))
                if State.create_plan.get("mode") == "hold":
                    State.gate.clear()
            return self.reply(200, {"ok": True})
        if path == "/_control/preview":
            with State.lock:
                State.preview = json.loads(body)
            return self.reply(200, {"ok": True})
        if path == "/_control/cancel":
            with State.lock:
                State.cancel_reply = json.loads(body).get("reply")
            return self.reply(200, {"ok": True})
        if path == "/_control/hold-preview":
            with State.lock:
                State.gate.clear()
                State.hold_preview = True
            return self.reply(200, {"ok": True})
        if path == "/_control/hold-catalogue":
            with State.lock:
                State.gate.clear()
                State.hold_catalogue = True
            return self.reply(200, {"ok": True})
        if path == "/_control/hold":
            with State.lock:
                State.gate.clear()
                State.hold_next = json.loads(body)
            return self.reply(200, {"ok": True})
        if path == "/_control/release":
            with State.lock:
                State.hold_preview = False
                State.hold_models = False
                State.hold_next = None
                State.gate.set()
            return self.reply(200, {"ok": True})
        if path == "/_control/delay":
            with State.lock:
                State.delay = float(json.loads(body)["seconds"])
            return self.reply(200, {"ok": True})
        if path.startswith("/_control/"):
            return self.control(path[len("/_control/"):], body)
        with State.lock:
            held = State.hold_next
            hold = held is not None and held.get("method") == self.command and \
                held.get("path") == path
            if hold:
                State.hold_next = None
        if hold:
            # Recorded already: the test sees it arrive, then changes what it likes meanwhile.
            State.gate.wait(120)
        if State.delay:
            time.sleep(State.delay)
        if path == "/auth/me":
            return self.me()
        if path == "/v1/workflows":
            with State.lock:
                catalogue = State.catalogue
                hold = State.hold_catalogue
                State.hold_catalogue = False
            if hold:
                State.gate.wait(120)
            return self.reply(200, catalogue)
        if path == "/v1/runs" and self.command == "POST":
            return self.create_run(body)
        if path == "/v1/runs":
            with State.lock:
                listing = State.listing
                if isinstance(listing, dict) and isinstance(listing.get("data"), list):
                    # The runs created here are listed after those the test set.
                    listing = dict(listing, data=listing["data"] + [
                        State.runs[run]["run"] for run in State.created.values()])
                return self.reply(200, listing)
        match = re.fullmatch(r"/v1/runs/(run_[A-Za-z0-9_-]+)/cancel", path)
        if match and match.group(1) in State.runs and self.command == "POST":
            return self.cancel_run(match.group(1))
        match = re.fullmatch(r"/v1/workflows/([^/]+)/runtime-controls/preview", path)
        if match and self.command == "POST":
            with State.lock:
                preview = dict(State.preview)
                hold = State.hold_preview
            if hold:
                State.gate.wait(120)
            return self.reply(preview.pop("_status", 200), preview)
        match = re.fullmatch(r"/v1/runs/(run_[A-Za-z0-9_-]+)(/result)?", path)
        if match and match.group(1) in State.runs:
            return self.run(match.group(1), bool(match.group(2)))
        if path == "/v1/workbench/diagnostics":
            return self.diagnostics()
        if path in ("/v1/workbench/status", "/v1/chat/completions", "/v1/echo"):
            cookies = self.cookies()
            if "trivo_session" in cookies and not self.signed_in(cookies):
                return self.reply(401, {"error": "no such session"})
            return self.reply(200, {
                "status": "ready",
                "method": self.command,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
            })
        if path == "/auth/login":
            return self.login(body, query)
        if path == "/studio/k5":
            return self.reply(200, b"<html><body><h1>TRIVO studio</h1></body></html>",
                              content_type="text/html; charset=utf-8")
        if path == "/auth/status":
            return self.auth_status()
        match = re.fullmatch(r"/v1/status/(\d+)", path)
        if match:
            status = int(match.group(1))
            if status == 204:
                self.send_response(204)
                self.end_headers()
                return
            extra = {"Location": "/v1/workbench/status"} if 300 <= status < 400 else None
            return self.reply(status, {"error": "refused", "detail": "a JSON object"}, extra=extra)
        if path == "/v1/array":
            return self.reply(200, [])
        if path == "/v1/bare":
            return self.reply(200, b"3")
        if path == "/v1/redirect":
            return self.reply(302, b"", extra={"Location": "/v1/workbench/status"})
        match = re.fullmatch(r"/v1/workflows/([^/]+)", path)
        if match:
            recipe = match.group(1)
            version = query.get("version", [""])[0]
            detail = {"id": recipe, "version": version, "workbench_visible": True,
                      "available_for_execution": True, "contract": {"inputs": []}}
            if recipe == "hidden":
                detail["workbench_visible"] = False
            if recipe == "wrongversion":
                detail["version"] = "9.9.9"
            if recipe == "notrunnable":
                detail["available_for_execution"] = "true"
            with State.lock:
                detail = State.details.get(recipe, detail)
            return self.reply(200, detail)
        if path == "/v1/assets" and self.command == "GET":
            with State.lock:
                return self.reply(200, State.assets)
        if path == "/v1/assets" and self.command == "POST":
            kind = self.headers.get("Content-Type", "").split("/")[0]
            digest = hashlib.sha256(body).hexdigest()
            if State.asset_digest_upper:
                digest = digest.upper()
            return self.reply(200, {"id": "ast_" + digest[:12], "kind": kind, "sha256": digest})
        if path == "/v1/model-connections":
            with State.lock:
                return self.reply(200, State.connections)
        if path.startswith("/v1/analysis/jobs"):
            return self.analysis_job(path, body)
        if path.startswith("/v1/asset-uploads"):
            return self.asset_upload(path, query, body)
        match = re.fullmatch(r"/v1/runs/([^/]+)/artifacts/(\d+)/download", path)
        if match:
            return self.artifact(match.group(1))
        return self.reply(404, {"error": "no such path"})

    def cookies(self):
        found = {}
        for part in self.headers.get("Cookie", "").split(";"):
            name, _, value = part.strip().partition("=")
            if name and name not in found:
                found[name] = value
        return found

    def signed_in(self, cookies):
        with State.lock:
            csrf = State.sessions.get(cookies.get("trivo_session", ""))
        return csrf is not None and csrf == cookies.get("trivo_session_csrf")

    def login(self, body, query):
        """The service's own sign-in page: a form, and on the right password the two Secure
        session cookies and a redirect to the studio."""
        if self.command != "POST":
            page = ('<html><head><meta charset="utf-8"><title>TRIVO</title></head><body>'
                    '<form id="login" method="post" action="/auth/login?return_to=%s">'
                    '<input id="user" name="user" autofocus>'
                    '<input id="password" name="password" type="password">'
                    '<button id="go" type="submit">Sign in</button></form></body></html>'
                    % urllib.parse.quote(query.get("return_to", ["/"])[0], safe=""))
            return self.reply(200, page.encode(), content_type="text/html; charset=utf-8")
        form = urllib.parse.parse_qs(body.decode("utf-8", "replace"))
        if form.get("password", [""])[0] != "secret":
            return self.reply(403, b"<html><body>Wrong password</body></html>",
                              content_type="text/html; charset=utf-8")
        token = "tok" + os.urandom(12).hex()
        csrf = "csrf" + os.urandom(12).hex()
        with State.lock:
            State.sessions[token] = csrf
            State.labels[token] = form.get("user", [""])[0]
        self.send_response(303)
        self.send_header("Location", query.get("return_to", ["/studio/k5"])[0])
        self.send_header("Set-Cookie",
                         "trivo_session=%s; Secure; HttpOnly; Path=/; Max-Age=3600" % token)
        self.send_header("Set-Cookie", "trivo_session_csrf=%s; Secure; Path=/" % csrf)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def auth_status(self):
        """A session the login page issued is signed in. Session cookies named "case-..."
        pick the replies of the watch's tests."""
        cookies = self.cookies()
        token = cookies.get("trivo_session", "")
        csrf = cookies.get("trivo_session_csrf", "")
        if not token.startswith("case-"):
            if not self.signed_in(cookies):
                return self.reply(200, {"authenticated": False})
            with State.lock:
                label = State.labels.get(token, "")
            return self.reply(200, {"authenticated": True, "csrf_token": csrf,
                                    "user": {"display_name": label, "username": "member"}})
        case = token[len("case-"):]
        if case.startswith("slow"):
            time.sleep(1.0)
        if case == "drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if case == "500":
            return self.reply(500, {"authenticated": True, "csrf_token": csrf})
        if case == "302":
            return self.reply(302, b"", extra={"Location": "/auth/status"})
        if case == "notjson":
            return self.reply(200, b"{authenticated")
        if case == "array":
            return self.reply(200, [])
        reply = {"authenticated": True, "csrf_token": csrf}
        if case == "nocsrf":
            del reply["csrf_token"]
        if case == "mismatch":
            reply["csrf_token"] = csrf + "x"
        if case == "notauth":
            reply["authenticated"] = "true"
        if case == "both":
            reply["user"] = {"display_name": "Display", "username": "user1"}
        if case == "username":
            reply["user"] = {"username": "user1"}
        if case == "displaynumber":
            reply["user"] = {"display_name": 7}
        return self.reply(200, reply)

    def diagnostics(self):
        """The member's failure report; a member key "diag-..." picks the case."""
        key = self.headers.get("Authorization", "").removeprefix("Bearer ")
        case = key.removeprefix("diag-")
        if case == "slow":
            time.sleep(1.0)
        if case == "500":
            return self.reply(500, {"error": "down"})
        if case == "array":
            return self.reply(200, [])
        failures = [{"failed_at": "2026-12-15T10:%02d:00Z" % i, "workflow_id": "wf_%d" % i,
                     "code": "E%d" % i, "detail": {"path": "a/b"}} for i in range(12)]
        report = {"scope": "member", "generated_at": "2026-12-15T10:20:30.250Z",
                  "failures": failures,
                  "request_failures": [{"at": "x"}, {"at": "y"}, {"at": "z"}]}
        if case == "truncated":
            report["request_failures_truncated"] = True
            report["failures_truncated"] = False
        if case == "stringflag":
            report["failures_truncated"] = "true"
        if case == "partial":
            report["failures"] = [{"failed_at": "2026-12-15", "code": "E1"},
                                  {"failed_at": "2026-12-14", "code": 5}, {}]
        if case == "badscope":
            report["scope"] = "team"
        if case == "nofailures":
            del report["failures"]
        if case == "baddate":
            report["generated_at"] = "yesterday"
        return self.reply(200, report)

    def control(self, what, body):
        """The job tests' set-up: a run's state machine, the run listing, the catalogue."""
        value = json.loads(body or b"{}")
        with State.lock:
            if what == "run":
                State.runs[value["id"]] = {"run": value.get("run", {}),
                                           "states": value.get("states", []), "step": 0,
                                           "artifacts": value.get("artifacts", []),
                                           "take": value.get("take", "whole")}
            elif what == "listing":
                State.listing = value
            elif what == "catalogue":
                State.catalogue = value
            elif what == "assets":
                State.assets = value
            elif what == "connections":
                State.connections = value
            elif what == "analysis-job":
                State.analysis_jobs[value["id"]] = value
            elif what == "analysis-create":
                State.analysis_create_plan = value
            elif what == "analysis-listing":
                State.analysis_listing_status = value.get("status")
            elif what == "upload":
                State.upload_plan = value
            elif what == "detail":
                State.details[value["id"]] = value
            else:
                return self.reply(404, {"error": "no such control"})
        return self.reply(200, {"ok": True})

    def analysis_job(self, path, body):
        """Creates a queued job, reads a job or its report, lists the jobs."""
        with State.lock:
            if path == "/v1/analysis/jobs" and self.command == "POST":
                request = json.loads(body)
                plan = State.analysis_create_plan
                failing = plan.get("fail", 0) > 0
                if failing:
                    plan["fail"] -= 1
                    if not plan.get("keep"):
                        return self.reply(503, {"error": "busy"})
                key = request.get("idempotency_key")
                job_id = State.analysis_keys.get(key)
                if job_id is None:
                    job_id = "ana_%d" % (len(State.analysis_jobs) + 1)
                    while job_id in State.analysis_jobs:
                        job_id += "x"
                    State.analysis_jobs[job_id] = {"id": job_id,
                                                   "asset_id": request["asset_id"],
                                                   "status": "queued"}
                    State.analysis_keys[key] = job_id
                if failing:
                    return self.reply(503, {"error": "busy"})
                return self.reply(200, State.analysis_jobs[job_id])
            if path == "/v1/analysis/jobs" and State.analysis_listing_status:
                return self.reply(State.analysis_listing_status, {"error": "listing"})
            if path == "/v1/analysis/jobs":
                return self.reply(200, {"data": list(State.analysis_jobs.values()) +
                                        [{"id": "job_other"}, {"name": "no id"}]})
            match = re.fullmatch(r"/v1/analysis/jobs/([^/]+)(/report)?", path)
            job = State.analysis_jobs.get(match.group(1)) if match else None
            if job is None:
                return self.reply(404, {"error": "no such job"})
            if match.group(2):
                return self.reply(200, {"id": job.get("report_id", job["id"]),
                                        "result": job.get("result", {})})
            return self.reply(200, job)

    def asset_upload(self, path, query, body):
        """Opens a session at the first chunk not yet held, takes verified chunks, completes."""
        chunk = 8 * 1024 * 1024
        with State.lock:
            plan = dict(State.upload_plan)
            if path == "/v1/asset-uploads" and self.command == "POST":
                request = json.loads(body)
                hashes = request["hashes"]
                held = 0
                while held < len(hashes) and hashes[held] in State.held_chunks:
                    held += 1
                offset = min(held * chunk, request["size"])
                upload_id = "up_%d" % (len(State.uploads) + 1)
                State.uploads[upload_id] = {"hashes": hashes, "size": request["size"]}
                reply = {"id": upload_id, "offset": plan.get("offset", offset)}
                if plan.get("offset") == "missing":
                    del reply["offset"]
                return self.reply(200, reply)
            match = re.fullmatch(r"/v1/asset-uploads/(up_[A-Za-z0-9_-]+)(/complete)?", path)
            upload = State.uploads.get(match.group(1)) if match else None
            if upload is None:
                return self.reply(404, {"error": "no such upload"})
            if match.group(2) and self.command == "POST":
                parts = [State.held_chunks.get(h) for h in upload["hashes"]]
                if any(part is None for part in parts):
                    return self.reply(409, {"error": "chunks missing"})
                digest = hashlib.sha256(b"".join(parts)).hexdigest()
                asset = {"id": "ast_" + digest[:12], "kind": plan.get("kind", "video"),
                         "sha256": plan.get("sha256", digest)}
                if "deleted_at" in plan:
                    asset["deleted_at"] = plan["deleted_at"]
                return self.reply(200, asset)
            if self.command != "PUT":
                return self.reply(405, {"error": "method"})
            offset = int(query.get("offset", ["-1"])[0])
            digest = hashlib.sha256(body).hexdigest()
            if offset % chunk or upload["hashes"][offset // chunk] != digest:
                return self.reply(409, {"error": "chunk does not match"})
            State.held_chunks[digest] = body
            return self.reply(200, {"id": match.group(1),
                                    "offset": plan.get("receipt_offset", offset + len(body))})

    def create_run(self, body):
        """A run per idempotency key: a repeated key answers the run it made."""
        key = self.headers.get("Idempotency-Key", "")
        request = json.loads(body or b"{}")
        with State.lock:
            plan = State.create_plan
            mode = plan.get("mode", "ok")
            if isinstance(mode, int):
                return self.reply(mode, {"error": "refused"})
            run_id = State.created.get(key)
            if run_id is None:
                run_id = "run_c%d" % len(State.creates)
                State.creates.append({"key": key, "id": run_id})
                run = {"id": run_id, "idempotency_key": key,
                       "workflow_id": request.get("workflow_id"),
                       "workflow_version": request.get("workflow_version"), "status": "queued"}
                State.runs[run_id] = {"run": run, "states": plan.get("states", []), "step": 0,
                                      "artifacts": plan.get("artifacts", []), "take": "whole"}
                State.created[key] = run_id
            reply = dict(State.runs[run_id]["run"])
            if plan.get("reply") is not None:
                reply = plan["reply"]
        if mode == "hold":
            # The run exists; its answer waits for the test.
            State.gate.wait(120)
        if mode == "drop":
            # The run exists; its answer never arrives.
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return None
        try:
            return self.reply(200, reply)
        except (OSError, ssl.SSLError):
            # The client went away while the answer was held (a killed process).
            self.close_connection = True
            return None

    def cancel_run(self, run_id):
        with State.lock:
            if State.cancel_reply is not None:
                return self.reply(200, State.cancel_reply)
            entry = State.runs[run_id]
            entry["run"]["cancel_requested"] = True
            entry["states"] = [{"status": "cancelled", "cancel_requested": True}]
            entry["step"] = 0
            reply = dict(entry["run"], status="running", cancel_requested=True)
        return self.reply(200, reply)

    def me(self):
        """The account behind a member key: "member-<id>" has that external id,
        "principal-<n>" only the number n, "stringid" a text id, "nouser" no user."""
        key = self.headers.get("Authorization", "").removeprefix("Bearer ")
        if key.startswith("member-"):
            return self.reply(200, {"user": {"id": 7, "external_id": key[len("member-"):]}})
        if key.startswith("principal-"):
            return self.reply(200, {"user": {"id": int(key[len("principal-"):]),
                                             "external_id": ""}})
        if key == "stringid":
            return self.reply(200, {"user": {"id": "42", "external_id": "x"}})
        if key == "nouser":
            return self.reply(200, {"account": {}})
        return self.reply(200, {"user": {"id": 1, "external_id": key}})

    def run(self, run_id, result):
        """One step of the run's states per GET (the last one repeats); the result lists
        its artifacts, "$video" standing for the digest of the served take."""
        with State.lock:
            entry = State.runs[run_id]
            if result:
                digest = hashlib.sha256(State.video).hexdigest()
                if entry["take"] == "digest":
                    digest = "0" * 64
                artifacts = [dict(a, sha256=digest) if a.get("sha256") == "$video" else a
                             for a in entry["artifacts"]]
                return self.reply(200, {"id": run_id, "artifacts": artifacts})
            states = entry["states"] or [{}]
            state = states[min(entry["step"], len(states) - 1)]
            entry["step"] += 1
            reply = dict(entry["run"])
            reply.update(state)
            return self.reply(200, reply)

    def artifact(self, run):
        with State.lock:
            take = State.runs[run]["take"] if run in State.runs else None
        if take == "big" and State.big:
            return self.stream_file(State.big)
        if take == "truncated":
            run = "run_short"
        if run == "run_redirect":
            return self.reply(302, b"", extra={
                "Location": "/v1/runs/run_whole/artifacts/0/download"})
        if run == "run_missing":
            return self.reply(404, {"error": "no such artifact"})
        if run == "run_big" and State.big:
            return self.stream_file(State.big)
        data = State.audio if run == "run_audio" else State.video
        if run == "run_short":
            # States the whole length, sends one byte less and closes.
            self.send_response(200)
            self.send_header("Content-Type", "video/mp4")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:-1])
            self.wfile.flush()
            self.close_connection = True
            return
        if run == "run_nolength":
            self.send_response(200)
            self.send_header("Content-Type", "video/mp4")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            self.close_connection = True
            return
        if run == "run_gzip" and "gzip" in self.headers.get("Accept-Encoding", ""):
            # Compressed on the fly, its length unknown beforehand: nothing to compare with.
            self.send_response(200)
            self.send_header("Content-Type", "video/mp4")
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(gzip.compress(data[:-1]))
            self.wfile.flush()
            self.close_connection = True
            return
        return self.reply(200, data, content_type="video/mp4")


    def stream_file(self, path):
        # A large original goes out a mebibyte at a time, never whole in memory.
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(path, "rb") as f:
            while True:
                piece = f.read(1048576)
                if not piece:
                    break
                self.wfile.write(piece)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--video", required=True)
    parser.add_argument("--audio", required=True)
    parser.add_argument("--big", default="", help="a large original served as run_big")
    arguments = parser.parse_args()
    make_certificates(arguments.folder)
    with open(arguments.video, "rb") as f:
        State.video = f.read()
    with open(arguments.audio, "rb") as f:
        State.audio = f.read()
    State.big = arguments.big
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(arguments.folder, "leaf.pem"),
                            os.path.join(arguments.folder, "leaf.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY %d" % server.server_address[1], flush=True)
    # Ends with its parent: the test closes our standard input.
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
