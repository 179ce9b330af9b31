#!/usr/bin/env python3
"""A small HTTPS server for the updater's tests, on 127.0.0.1 only.

It serves a fixed set of routes from a JSON file, with its own test
certificate authority, and stops by itself when the process that started
it ends, or after --seconds at the latest.

  release_server.py certs DIR
      Makes DIR/ca.pem (the authority to trust), DIR/server.pem and
      DIR/server.key (for 127.0.0.1 and localhost).
  release_server.py serve --config routes.json --certs DIR [--port-file F]
                          [--log requests.jsonl] [--seconds 60]
  release_server.py --control-port P (certs ... | serve ...)
      First connects to 127.0.0.1:P, where the test that started it
      listens, and reports there: "done" once the certificates are made, the
      server's port once it serves.  The server then stops when the test
      closes its side (or ends), and closes the connection once stopped.
      For a test that cannot wait for or end the process itself (a Windows
      program under Wine, which runs this script as a Unix process but hands
      back no handle to it).

routes.json: {"<path with query>": route, ...}; a route has
  status (200), headers ({}), body (text) or body_file (path),
  content_length (announce another length), close_after (send only this
  many body bytes, then close), chunk and delay (send the body in chunks of
  `chunk` bytes with `delay` seconds between them), location (a redirect
  target; "{port}" is replaced by the server's port).
Every request is appended to the log as one JSON line: path and headers.
"""

import argparse
import http.server
import json
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time


def make_certs(folder):
    os.makedirs(folder, exist_ok=True)

    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    ca_key = os.path.join(folder, "ca.key")
    ca = os.path.join(folder, "ca.pem")
    key = os.path.join(folder, "server.key")
    csr = os.path.join(folder, "server.csr")
    cert = os.path.join(folder, "server.pem")
    ext = os.path.join(folder, "server.ext")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
        "-days", "2", "-subj", "/CN=Corvane test authority")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
        "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
        "-out", cert, "-days", "2", "-extfile", ext)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    routes = {}
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.log_path:
            with self.log_lock, open(self.log_path, "a") as f:
                f.write(json.dumps({"path": self.path,
                                    "headers": {k.lower(): v for k, v in self.headers.items()}})
                        + "\n")
        route = self.routes.get(self.path)
        if route is None:
            route = {"status": 404, "body": "not found"}
        body = route.get("body", "").encode()
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        status = route.get("status", 200)
        self.send_response(status)
        port = self.server.server_address[1]
        if route.get("port_in_body"):
            body = body.replace(b"{port}", str(port).encode())
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if "location" in route:
            self.send_header("Location", route["location"].replace("{port}", str(port)))
        length = route.get("content_length", len(body))
        if length is not None:
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        if "close_after" in route:
            body = body[:route["close_after"]]
        chunk = route.get("chunk")
        try:
            if chunk:
                for i in range(0, len(body), chunk):
                    self.wfile.write(body[i:i + chunk])
                    self.wfile.flush()
                    time.sleep(route.get("delay", 0))
            else:
                self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        if length is None or "close_after" in route:
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def stop_with_parent(server, parent):
    # The test that started the server ends it; should the test itself die,
    # the server is handed to another parent and stops too.
    while os.getppid() == parent:
        time.sleep(0.5)
    server.shutdown()


def stop_when_closed(server, control):
    # The test ends the server by closing its side of the connection; its
    # own end closes it too.
    try:
        while control.recv(4096):
            pass
    except OSError:
        pass
    server.shutdown()


def serve(args, control):
    with open(args.config) as f:
        Handler.routes = json.load(f)
    Handler.log_path = args.log
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.certs, "server.pem"),
                            os.path.join(args.certs, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    limit = threading.Timer(args.seconds, server.shutdown)
    limit.daemon = True
    limit.start()
    if control:
        threading.Thread(target=stop_when_closed, args=(server, control), daemon=True).start()
    else:
        threading.Thread(target=stop_with_parent, args=(server, os.getppid()),
                         daemon=True).start()
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    if control:
        control.sendall(b"%d\n" % port)
    server.serve_forever()
    server.server_close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--control-port", type=int)
    sub = parser.add_subparsers(dest="command", required=True)
    certs = sub.add_parser("certs")
    certs.add_argument("folder")
    s = sub.add_parser("serve")
    s.add_argument("--config", required=True)
    s.add_argument("--certs", required=True)
    s.add_argument("--port-file")
    s.add_argument("--log")
    s.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()
    control = None
    if args.control_port is not None:
        control = socket.create_connection(("127.0.0.1", args.control_port))
    try:
        if args.command == "certs":
            make_certs(args.folder)
            if control:
                control.sendall(b"done\n")
        else:
            serve(args, control)
    finally:
        if control:
            control.close()


if __name__ == "__main__":
    sys.exit(main())
