#!/usr/bin/env python3
"""A static HTTPS file server for the demo: Python's own file server behind TLS.

    https_static_server.py ROOT CERT KEY [--delay PATH=SECONDS ...]

Serves ROOT on 127.0.0.1 at a free port and prints "port N" once it listens.
--delay holds the answer to one path back for a while, so that a person (or
the screenshot loop) can see the page that waits for it.
"""
import argparse
import functools
import http.server
import ssl
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("cert")
    parser.add_argument("key")
    parser.add_argument("--delay", action="append", default=[])
    args = parser.parse_args()
    delays = {}
    for item in args.delay:
        path, seconds = item.rsplit("=", 1)
        delays[path] = float(seconds)

    class Handler(http.server.SimpleHTTPRequestHandler):
        def do_GET(self):
            time.sleep(delays.get(self.path, 0))
            super().do_GET()

        def log_message(self, fmt, *a):
            sys.stderr.write("server: " + (fmt % a) + "\n")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(Handler, directory=args.root))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
