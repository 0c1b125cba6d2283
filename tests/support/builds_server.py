#!/usr/bin/env python3
"""A loopback builds server for tests, demos and benchmarks.

Serves the files of one folder over HTTP or HTTPS on 127.0.0.1, logs every
request it sees, and injects faults on request, per path.

    builds_server.py --root DIR [--log FILE] [--faults FILE]
                     [--cert PEM --key PEM] [--port N] [--proxy-login USER:PASSWORD]

Once it listens it prints its port on a line of its own to standard output.
It ends when its standard input closes (so it never outlives the test that
started it) or on SIGTERM.

--log FILE: one JSON object per line, written before any byte of the answer:
    {"event": "request", "method": "GET", "path": "/versions",
     "headers": {"User-Agent": "...", ...}}
    {"event": "tls_error", "error": "..."}       (a failed TLS handshake)

It also stands in for an HTTP proxy: a request in absolute form
("GET http://host/path") is served from the same folder, and CONNECT
host:port opens a tunnel to that address on loopback (logged as
{"event": "request", "method": "CONNECT", "path": "host:port", ...}).
--proxy-login USER:PASSWORD makes it a proxy that wants that login: every
request without a matching "Proxy-Authorization: Basic ..." header gets
407 with "Proxy-Authenticate: Basic", as squid or tinyproxy answer. A
"status" fault for the path "host:port" refuses CONNECT to it with that
status, as a proxy that forbids the address does.

--faults FILE: a JSON object from URL path (decoded, without the query) to a
fault, read again for every request, so a test may change it at any time
(replace it atomically). Fields of a fault, all optional:
    "status": N            answer with status N and a short body
    "redirect": URL        answer 302 with this Location ("redirect_status": N)
    "reset_before_reply": true   reset the connection without any answer
    "reset_after": N       announce the whole body, send N bytes of it, then
                           reset the connection (RST)
    "short_body": N        announce the whole body, send N bytes, close cleanly
    "stall_after": N       send N bytes of the body (-1: nothing at all, not
                           even the status line), then stay silent for
                           "stall_seconds" (default 30) and close
    "no_content_length": true   send the body without Content-Length and end
                           it by closing the connection
    "content_length": TEXT send this Content-Length value instead
    "drip_bytes": N, "drip_interval": S   send the body in pieces of N bytes,
                           one every S seconds
    "drip_headers": true   send the status line and headers that way instead
                           (with a 200-byte header line among them); the body
                           follows at once
    "times": N             apply the fault to the first N requests of the path
                           only; later requests are served normally
"""

import argparse
import base64
import json
import os
import select
import socket
import ssl
import stat
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class BuildsServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, root, log_path, faults_path, ssl_context, proxy_login=None):
        super().__init__(address, Handler)
        self.proxy_login = proxy_login
        self.root = os.path.realpath(root)
        self.log_path = log_path
        self.faults_path = faults_path
        self.ssl_context = ssl_context
        self.lock = threading.Lock()
        self.fault_uses = {}

    def log_event(self, entry):
        if not self.log_path:
            return
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(line)
                f.flush()

    def fault_for(self, path):
        """The fault to apply to this request of `path`, or None."""
        if not self.faults_path:
            return None
        try:
            with open(self.faults_path, encoding="utf-8") as f:
                faults = json.load(f)
        except (OSError, ValueError):
            return None
        fault = faults.get(path)
        if not fault:
            return None
        with self.lock:
            used = self.fault_uses.get(path, 0)
            self.fault_uses[path] = used + 1
        times = fault.get("times", -1)
        if times >= 0 and used >= times:
            return None
        return fault

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, in the connection's own thread, so a
        # client that fails it does not hold up the accepting loop.
        if self.ssl_context is not None:
            try:
                request = self.ssl_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.log_event({"event": "tls_error", "error": str(e)})
                request.close()
                return
        try:
            self.RequestHandlerClass(request, client_address, self)
        finally:
            if self.ssl_context is not None:
                # close_notify first, so that a body ended by closing the
                # connection does not look cut off to the client.
                try:
                    request.settimeout(1)
                    request.unwrap()
                except (OSError, ValueError):
                    pass
                request.close()

    def handle_error(self, request, client_address):
        # A client that went away (time-out, cancel, reset) is normal here.
        kind = sys.exc_info()[0]
        if kind and issubclass(kind, (ConnectionError, ssl.SSLError, TimeoutError)):
            return
        super().handle_error(request, client_address)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VelmoraTestServer/1.0"

    def log_message(self, format, *args):  # the log file says it all
        pass

    def proxy_login_missing(self):
        """Answers 407 and returns True when the proxy wants a login that
        this request does not carry."""
        login = self.server.proxy_login
        if login is None:
            return False
        expected = "Basic " + base64.b64encode(login.encode("utf-8")).decode("ascii")
        if self.headers.get("Proxy-Authorization", "") == expected:
            return False
        body = b"proxy login required\n"
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="velmora-test"')
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        return True

    def do_CONNECT(self):
        self.server.log_event({"event": "request", "method": "CONNECT", "path": self.path,
                               "headers": {k: v for k, v in self.headers.items()}})
        if self.proxy_login_missing():
            return
        fault = self.server.fault_for(self.path) or {}
        if "status" in fault:
            self.send_status(fault["status"])
            return
        host, _, port = self.path.rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except (OSError, ValueError):
            self.send_status(502)
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    break
                for sock in readable:
                    data = sock.recv(1 << 16)
                    if not data:
                        return
                    (upstream if sock is self.connection else self.connection).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()

    def do_GET(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        self.server.log_event({"event": "request", "method": "GET", "path": path,
                               "headers": {k: v for k, v in self.headers.items()}})
        if self.proxy_login_missing():
            return
        fault = self.server.fault_for(path) or {}

        if fault.get("reset_before_reply"):
            self.reset()
            return
        stall_after = fault.get("stall_after")
        if stall_after is not None and stall_after < 0:
            self.stall(fault)
            return
        if "status" in fault:
            self.send_status(fault["status"])
            return
        if "redirect" in fault:
            self.send_response(fault.get("redirect_status", 302))
            self.send_header("Location", fault["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        file_path = self.resolve(path)
        if file_path is None:
            self.send_status(404)
            return
        size = os.path.getsize(file_path)
        if fault.get("drip_headers"):
            head = ("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                    "X-Padding: " + "p" * 200 + "\r\n"
                    "Content-Length: " + str(size) + "\r\n\r\n").encode("ascii")
            for start in range(0, len(head), fault.get("drip_bytes", 1)):
                self.wfile.write(head[start:start + fault.get("drip_bytes", 1)])
                self.wfile.flush()
                time.sleep(fault.get("drip_interval", 0.1))
            with open(file_path, "rb") as f:
                self.connection.sendfile(f)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if fault.get("no_content_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        elif "content_length" in fault:
            self.send_header("Content-Length", fault["content_length"])
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(file_path, "rb") as f:
            if "reset_after" in fault:
                self.send_part(f, fault["reset_after"])
                time.sleep(fault.get("reset_pause", 0.2))
                self.reset()
            elif "short_body" in fault:
                self.send_part(f, fault["short_body"])
                self.close_connection = True
            elif stall_after is not None:
                self.send_part(f, stall_after)
                self.stall(fault)
            elif "drip_bytes" in fault:
                while True:
                    piece = f.read(fault["drip_bytes"])
                    if not piece:
                        break
                    self.wfile.write(piece)
                    time.sleep(fault.get("drip_interval", 0.1))
            elif isinstance(self.connection, ssl.SSLSocket):
                # No sendfile through TLS: large writes keep the copy cheap.
                while True:
                    piece = f.read(1 << 20)
                    if not piece:
                        break
                    self.wfile.write(piece)
            else:
                self.connection.sendfile(f)
        if fault.get("no_content_length"):
            self.close_connection = True

    def resolve(self, path):
        root = self.server.root
        full = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if not (full == root or full.startswith(root + os.sep)) or not os.path.isfile(full):
            return None
        return full

    def send_status(self, code):
        body = f"status {code}\n".encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_part(self, f, count):
        left = count
        while left > 0:
            piece = f.read(min(left, 1 << 20))
            if not piece:
                break
            self.wfile.write(piece)
            left -= len(piece)

    def stall(self, fault):
        self.wfile.flush()
        time.sleep(fault.get("stall_seconds", 30))
        self.close_connection = True

    def reset(self):
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True


def main():
    parser = argparse.ArgumentParser(description="Loopback builds server with fault injection")
    parser.add_argument("--root", required=True)
    parser.add_argument("--log")
    parser.add_argument("--faults")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--proxy-login")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    server = BuildsServer(("127.0.0.1", args.port), args.root, args.log, args.faults, context,
                          args.proxy_login)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)

    # Ends with its parent: when standard input is a pipe from it, the pipe
    # closes when the parent exits; otherwise (started through Wine, input
    # empty) the parent's end shows as a new parent process id.
    parent = os.getppid()
    try:
        if stat.S_ISFIFO(os.fstat(0).st_mode):
            sys.stdin.buffer.read()
        else:
            while os.getppid() == parent:
                time.sleep(0.5)
    except KeyboardInterrupt:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
