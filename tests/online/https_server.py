"""Loopback HTTPS server for the online client's tests.

usage: https_server.py ROUTES LOG NAME[@PORT]=CERT:KEY [NAME[@PORT]=CERT:KEY ...]

Serves the routes of the JSON file ROUTES on one 127.0.0.1 port per certificate, plus a "silent"
port that accepts connections and never says anything. Prints one JSON line with the ports, then
serves until killed. Each request is appended to LOG as one JSON line (port, method, path).
"""
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

routes_file, log_file = sys.argv[1], sys.argv[2]
with open(routes_file, encoding="utf-8") as f:
    ROUTES = json.load(f)
PORTS = {}
LOG_LOCK = threading.Lock()


def fill(text):
    for name, port in PORTS.items():
        text = text.replace("{port:%s}" % name, str(port))
    return text


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def handle_one(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with LOG_LOCK, open(log_file, "a", encoding="utf-8") as log:
            log.write(json.dumps({"port": self.server.server_address[1], "method": method, "path": self.path}) + "\n")
        route = ROUTES.get(self.path.split("?")[0])
        if route is None:
            route = {"status": 404, "body": '{"message": "no route"}'}
        action = route.get("action")
        if action == "hang":
            time.sleep(60)
            return
        if action == "echo":
            data = json.dumps({"method": method, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                               "body": body.decode("utf-8", "replace")}).encode()
            route = {"status": 200, "raw": data}
        if action == "redirect":
            self.send_response(route.get("status", 302))
            self.send_header("Location", fill(route["location"]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = route.get("raw")
        if data is None and "file" in route:  # a large body, read from disk at each request
            with open(route["file"], "rb") as f:
                data = f.read()
        if data is None:
            data = bytes.fromhex(route["hex"]) if "hex" in route else route.get("body", "").encode("utf-8")
        if action == "range":  # honours "Range: bytes=N-" as a file server does
            wanted = self.headers.get("Range", "")
            if wanted.startswith("bytes=") and wanted.endswith("-") and wanted[6:-1].isdigit():
                start = int(wanted[6:-1])
                if start >= len(data) and data:
                    route, data = {"status": 416}, b""
                else:
                    route, data = {"status": 206}, data[start:]
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", route.get("type", "application/json"))
        if action == "reset":
            self.send_header("Content-Length", str(len(data) + 1000))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            time.sleep(0.3)  # let the client read the status and the first bytes before the reset
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
            return
        if route.get("status", 200) != 204:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if route.get("status", 200) != 204:
            self.wfile.write(data)

    def do_GET(self):
        self.handle_one("GET")

    def do_POST(self):
        self.handle_one("POST")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


servers = []
for entry in sys.argv[3:]:
    name, files = entry.split("=", 1)
    name, _, fixed_port = name.partition("@")  # a fixed port, for a client that accepts only 443
    cert, key = files.split(":", 1)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", int(fixed_port or 0)), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    PORTS[name] = server.server_address[1]
    servers.append(server)

silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
silent.bind(("127.0.0.1", 0))
silent.listen(16)
PORTS["silent"] = silent.getsockname()[1]
held = []


def hold():
    while True:
        conn, _ = silent.accept()
        held.append(conn)


threading.Thread(target=hold, daemon=True).start()
for server in servers:
    threading.Thread(target=server.serve_forever, daemon=True).start()
print(json.dumps(PORTS), flush=True)
parent = os.getppid()
while os.getppid() == parent:  # the test that started us is gone: stop as well
    time.sleep(0.5)
