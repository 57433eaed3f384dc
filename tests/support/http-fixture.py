#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A loopback HTTP(S) server for tests: serves the routes of FOLDER/routes.json
# ({"/path": {"file": NAME, "type": MIME, "status": CODE, "disposition": TEXT}})
# from files in FOLDER, counts requests per path into FOLDER/hits.json, and
# prints "PORT <n>" once listening. With --tls CERT KEY it speaks HTTPS.
import http.server
import json
import os
import ssl
import sys
import threading

folder = sys.argv[1]
with open(os.path.join(folder, "routes.json")) as f:
    routes = json.load(f)
hits = {}
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        with lock:
            hits[path] = hits.get(path, 0) + 1
            with open(os.path.join(folder, "hits.json.tmp"), "w") as f:
                json.dump(hits, f)
            os.replace(os.path.join(folder, "hits.json.tmp"), os.path.join(folder, "hits.json"))
        route = routes.get(path)
        if route is None:
            self.send_error(404)
            return
        with open(os.path.join(folder, route["file"]), "rb") as f:
            body = f.read()
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", route["type"])
        self.send_header("Content-Length", str(len(body)))
        if "disposition" in route:
            self.send_header("Content-Disposition", route["disposition"])
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if len(sys.argv) >= 5 and sys.argv[2] == "--tls":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
