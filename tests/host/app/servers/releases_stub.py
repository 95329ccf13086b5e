#!/usr/bin/env python3
"""A loopback stand-in for the code host's releases API, for the update check.

Usage: releases_stub.py [TLS_FOLDER]. Prints "PORTS <http> <https>" (https is
0 without a folder; with one, a test authority and a certificate for
127.0.0.1 are made there with openssl unless already there, the authority in
TLS_FOLDER/ca.pem).
Runs until killed. Routes (both ports):
  /serve/<path>      200 with the file at /<path>
  /status/<n>        status n, body "{}"
  /size/<n>          200, a JSON object padded with blanks to n bytes
  /stall             headers, one byte, then nothing for 60 s
  /headers           200, the request's Accept and User-Agent, one per line
  /to-http/<rest>    302 to http://127.0.0.1:<http>/<rest>
  /to-https/<rest>   302 to https://127.0.0.1:<https>/<rest>
  /loop/<n>          302 to /loop/<n+1> (endless)
"""
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time

ports = {"http": 0, "https": 0}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, to):
        self.send(302, b"", [("Location", to)])

    def do_GET(self):
        p = self.path
        if p.startswith("/serve/"):
            try:
                with open("/" + p[len("/serve/"):], "rb") as f:
                    self.send(200, f.read(), [("Content-Type", "application/json")])
            except OSError:
                self.send(404, b"{}")
        elif p.startswith("/status/"):
            self.send(int(p[len("/status/"):]), b"{}")
        elif p.startswith("/size/"):
            n = int(p[len("/size/"):])
            body = b'{"tag_name":"v0.0.1"}'
            self.send(200, body + b" " * (n - len(body)))
        elif p == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"[")
            self.wfile.flush()
            time.sleep(60)
        elif p == "/headers":
            text = "%s\n%s\n" % (self.headers.get("Accept"), self.headers.get("User-Agent"))
            self.send(200, text.encode())
        elif p.startswith("/to-http/"):
            self.redirect("http://127.0.0.1:%d/%s" % (ports["http"], p[len("/to-http/"):]))
        elif p.startswith("/to-https/"):
            self.redirect("https://127.0.0.1:%d/%s" % (ports["https"], p[len("/to-https/"):]))
        elif p.startswith("/loop/"):
            self.redirect("/loop/%d" % (int(p[len("/loop/"):]) + 1))
        else:
            self.send(404, b"{}")


def make_tls(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "ext.cnf")
    if not os.path.exists(crt):
        make_files(run, ca_key, ca_crt, key, csr, crt, ext)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    return ctx


def make_files(run, ca_key, ca_crt, key, csr, crt, ext):
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_crt, "-days", "2",
        "-subj", "/CN=KX3 update test authority")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-out", crt, "-days", "2",
        "-extfile", ext)


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ports["http"] = plain.server_address[1]
    serve(plain)
    if len(sys.argv) == 2:
        os.makedirs(sys.argv[1], exist_ok=True)
        ctx = make_tls(sys.argv[1])
        secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        secure.socket = ctx.wrap_socket(secure.socket, server_side=True)
        ports["https"] = secure.server_address[1]
        serve(secure)
    print("PORTS %d %d" % (ports["http"], ports["https"]), flush=True)
    threading.Event().wait()


main()
