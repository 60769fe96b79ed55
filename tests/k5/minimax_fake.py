#!/usr/bin/env python3
"""A loopback stand-in for the official video API, for the k5 tests and benchmark.

Makes its own certificate authority and server certificate with `openssl req` in --folder
(ca.pem is what the tests trust; the certificate names 127.0.0.1 and localhost), and listens
over TLS on two free ports of 127.0.0.1, one per region. Prints "READY <china> <international>"
once both accept. Every request is logged with its headers (GET /_requests answers the log,
POST /_reset empties it and the script). POST /_script queues one scripted answer:
{"method", "path", "status", "body" (JSON) or "raw" (text), "headers", "close_after" (bytes of
the body to send before closing), "delay" (seconds to wait, after logging, before answering),
"drop" (true: the connection is closed without any reply)};
a scripted answer is used once, in order.

Without a script: POST /v1/files/upload answers a numeric file id, POST /v2/video_generation a
task id, GET /v2/query/video_generation/<id> a running task; GET /cdn/original.mp4 serves
--video, /cdn/hop?to=<url>&status=<3xx> redirects, /cdn/loop/<n> redirects to /cdn/loop/<n+1>.
"""
import argparse
import hashlib
import http.server
import json
import os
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
            "-subj", "/CN=lumo-k5 official test authority",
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
    scripts = []
    video = b""
    tasks = 0


def make_handler(region):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            super().setup()
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def log_message(self, *arguments):
            pass

        def handle_one_request(self):
            try:
                super().handle_one_request()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                self.close_connection = True

        def do_GET(self):
            self.handle_any()

        def do_POST(self):
            self.handle_any()

        def do_PUT(self):
            self.handle_any()

        def do_DELETE(self):
            self.handle_any()

        def reply(self, status, payload, extra=None, close_after=None,
                  content_type="application/json"):
            if isinstance(payload, bytes):
                body = payload
            elif isinstance(payload, str):
                body = payload.encode()
            else:
                body = json.dumps(payload).encode()
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for name, value in (extra or {}).items():
                self.send_header(name, value)
            self.end_headers()
            if close_after is not None:
                self.wfile.write(body[:close_after])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            self.wfile.write(body)

        def handle_any(self):
            length = int(self.headers.get("Content-Length", "0") or 0)
            body = self.rfile.read(length) if length else b""
            url = urllib.parse.urlsplit(self.path)
            path = url.path
            if path == "/_requests":
                with State.lock:
                    return self.reply(200, {"requests": State.requests})
            if path == "/_reset":
                with State.lock:
                    State.requests.clear()
                    State.scripts.clear()
                return self.reply(200, {"ok": True})
            if path == "/_script":
                with State.lock:
                    State.scripts.append(json.loads(body))
                return self.reply(200, {"ok": True})
            entry = {
                "region": region,
                "method": self.command,
                "path": self.path,
                "host": self.headers.get("Host", ""),
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_sha256": hashlib.sha256(body).hexdigest(),
                "body_length": len(body),
            }
            if len(body) <= 65536:
                entry["body"] = body.decode("utf-8", "replace")
            with State.lock:
                State.requests.append(entry)
                script = None
                for i, candidate in enumerate(State.scripts):
                    if candidate.get("method", self.command) == self.command and \
                            candidate.get("path") == path:
                        script = State.scripts.pop(i)
                        break
            if script is not None:
                if script.get("delay"):
                    # The request is logged already: a client that gave up or was killed
                    # meanwhile still counts as having sent it.
                    time.sleep(script["delay"])
                if script.get("drop"):
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return None
                payload = script["raw"] if "raw" in script else script.get("body", {})
                if script.get("video"):
                    payload = State.video
                return self.reply(script.get("status", 200), payload, script.get("headers"),
                                  script.get("close_after"),
                                  script.get("content_type", "application/json"))
            if path.startswith("/v1/") or path.startswith("/v2/"):
                authorization = self.headers.get("Authorization", "")
                if not authorization.startswith("Bearer ") or len(authorization) <= 7:
                    return self.reply(401, {"error": {"message": "missing key"}})
            if path == "/v1/files/upload" and self.command == "POST":
                digest = hashlib.sha256(body).hexdigest()
                return self.reply(200, {"base_resp": {"status_code": 0, "status_msg": "success"},
                                        "file": {"file_id": int(digest[:12], 16)}})
            if path == "/v2/video_generation" and self.command == "POST":
                with State.lock:
                    State.tasks += 1
                    number = State.tasks
                return self.reply(200, {"task_id": "task_%s_%d" % (region, number)})
            if path.startswith("/v2/query/video_generation/"):
                task = path.rsplit("/", 1)[1]
                return self.reply(200, {"task": {"id": task, "model": "MiniMax-Hailuo-02",
                                                  "status": "running"}})
            if path == "/cdn/original.mp4":
                return self.reply(200, State.video, content_type="video/mp4")
            if path == "/cdn/hop":
                query = urllib.parse.parse_qs(url.query)
                status = int(query.get("status", ["302"])[0])
                return self.reply(status, b"", {"Location": query["to"][0]})
            if path.startswith("/cdn/loop/"):
                n = int(path.rsplit("/", 1)[1])
                return self.reply(302, b"", {"Location": "/cdn/loop/%d" % (n + 1)})
            return self.reply(404, {"error": {"message": "no such path"}})

    return Handler


def serve(region, folder):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(region))
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "leaf.pem"), os.path.join(folder, "leaf.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--video", required=True)
    arguments = parser.parse_args()
    make_certificates(arguments.folder)
    with open(arguments.video, "rb") as f:
        State.video = f.read()
    china = serve("china", arguments.folder)
    international = serve("international", arguments.folder)
    print("READY %d %d" % (china.server_address[1], international.server_address[1]),
          flush=True)
    # Ends with its parent: the test closes our standard input.
    sys.stdin.read()
    china.shutdown()
    international.shutdown()


if __name__ == "__main__":
    main()
