#!/usr/bin/env python3
"""A local HTTP and HTTPS server for the tests of the online services.

usage: http_test_server.py <folder> <certificate.pem> <key.pem>

Listens on 127.0.0.1 on two free ports, plain HTTP and HTTPS, and writes
"<http port> <https port>" to <folder>/ports once both listen. Every request is
answered from <folder>/routes.json, read again for each request: an object
whose keys are paths (without the query) and whose values say how to answer:

  status         status code (200)
  reason         reason phrase (the standard one)
  headers        [[name, value], ...] sent besides
  body           the body, Base64 ("")
  no_length      no Content-Length: the body ends when the connection closes
  ranges         "Accept-Ranges: bytes", and "Range: bytes=N-" gets 206
  delay_seconds  pause before the status line
  stall_after    send that many body bytes, then pause stall_seconds (60)
  head_status    the status of a HEAD request (status)
  head_length    the length a HEAD answer announces; -1: none (the body's)
  repeat         the body is sent that many times over (1), made here
  trickle_rate   > 0: the body goes out a byte at a time, that many bytes a
                 second (after stall_after, if any)

A path without a route answers 404. Every request is appended to
<folder>/requests.jsonl as {"method", "path", "headers" (lower-case names),
"body" (Base64)}. The server ends when the process that started it ends.
"""
import base64
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

folder, cert_file, key_file = sys.argv[1], sys.argv[2], sys.argv[3]
log_lock = threading.Lock()


def load_routes():
    try:
        with open(os.path.join(folder, "routes.json"), "rb") as f:
            return json.loads(f.read())
    except (OSError, ValueError):
        return {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer(True)

    def do_POST(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)

    def record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": base64.b64encode(body).decode(),
        }
        with log_lock:
            with open(os.path.join(folder, "requests.jsonl"), "a") as f:
                f.write(json.dumps(entry) + "\n")

    def answer(self, with_body):
        length = int(self.headers.get("Content-Length") or 0)
        self.record(self.rfile.read(length) if length else b"")
        spec = load_routes().get(self.path.split("?")[0])
        if spec is None:
            spec = {"status": 404, "body": base64.b64encode(b"not found").decode()}
        time.sleep(spec.get("delay_seconds", 0))
        body = base64.b64decode(spec.get("body", ""))
        repeat = spec.get("repeat", 1)
        status = spec.get("status", 200)
        if not with_body and "head_status" in spec:
            status = spec["head_status"]
        extra = list(spec.get("headers", []))
        ranged = spec.get("ranges", False)
        if ranged:
            extra.append(["Accept-Ranges", "bytes"])
            wanted = self.headers.get("Range", "")
            if wanted.startswith("bytes=") and status == 200:
                start = int(wanted[6:].split("-")[0])
                total = len(body)
                if start >= total:
                    status, body = 416, b""
                    extra.append(["Content-Range", "bytes */%d" % total])
                else:
                    status = 206
                    extra.append(["Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body))])
                    body = body[start:]
        self.send_response(status, spec.get("reason"))
        for name, value in extra:
            self.send_header(name, value)
        if spec.get("no_length", False):
            self.send_header("Connection", "close")
            self.close_connection = True
        elif not with_body and "head_length" in spec:
            if spec["head_length"] >= 0:
                self.send_header("Content-Length", str(spec["head_length"]))
        else:
            self.send_header("Content-Length", str(len(body) * repeat))
        self.end_headers()
        if not with_body:
            return
        stall_after = spec.get("stall_after", -1)
        if stall_after >= 0:
            self.wfile.write(body[:stall_after])
            self.wfile.flush()
            time.sleep(spec.get("stall_seconds", 60))
            body = body[stall_after:]
        rate = spec.get("trickle_rate", 0)
        if rate > 0:
            # Ends when the body is out or the client has gone.
            for _ in range(repeat):
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(1.0 / rate)
            return
        for _ in range(repeat):
            self.wfile.write(body)
        self.wfile.flush()


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    parent = os.getppid()
    plain = Server(("127.0.0.1", 0), Handler)
    secure = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)
    # The handshake happens on the request's own thread, at its first read.
    secure.socket = context.wrap_socket(secure.socket, server_side=True, do_handshake_on_connect=False)
    for server in (plain, secure):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = os.path.join(folder, "ports")
    with open(ports + ".tmp", "w") as f:
        f.write("%d %d\n" % (plain.server_address[1], secure.server_address[1]))
    os.rename(ports + ".tmp", ports)
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


main()
