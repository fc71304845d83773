#!/usr/bin/env python3
"""Loopback HTTP servers for the download tests: a scripted HTTP/1.1 server, and nginx, apache2
and tinyproxy started on free ports with their own configuration in a temporary folder.

Usage: httpfixture.py plain | static FOLDER | nginx USER PASS | apache USER PASS REALM | tinyproxy
Prints "PORT n" once the server accepts connections (or "MISSING program" and exits 2), then
runs until its standard input closes, and stops the server."""

import base64
import hashlib
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

EXTRA_PATH = "/usr/sbin:/sbin:/usr/local/sbin"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, seconds=15):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if process is not None and process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def find(program):
    return shutil.which(program, path=os.environ.get("PATH", "") + ":" + EXTRA_PATH)


def body_bytes(n):
    pattern = bytes(range(256)) * 256
    out = bytearray()
    while len(out) < n:
        out += pattern[: n - len(out)]
    return bytes(out)


def response(status, body=b"", headers=()):
    head = "HTTP/1.1 %s\r\n" % status
    for h in headers:
        head += h + "\r\n"
    if not any(h.lower().startswith(("content-length", "transfer-encoding")) for h in headers):
        head += "Content-Length: %d\r\n" % len(body)
    return head.encode() + b"\r\n" + body


def digest_check(head, challenge_nonce, realm, user, password):
    """True when the request's Digest answer is right for the MD5-sess challenge."""
    line = next((l for l in head.split("\r\n") if l.lower().startswith("authorization: digest ")), None)
    if line is None:
        return False
    params = {}
    for part in line[len("authorization: digest "):].split(", "):
        k, _, v = part.partition("=")
        params[k.strip()] = v.strip().strip('"')
    md5 = lambda s: hashlib.md5(s.encode()).hexdigest()
    if params.get("nonce") != challenge_nonce or params.get("username") != user:
        return False
    cnonce = params.get("cnonce", "")
    ha1 = md5("%s:%s:%s" % (md5("%s:%s:%s" % (user, realm, password)), challenge_nonce, cnonce))
    ha2 = md5("GET:%s" % params.get("uri", ""))
    want = md5("%s:%s:%s:%s:%s:%s" % (ha1, challenge_nonce, params.get("nc"), cnonce, params.get("qop"), ha2))
    return params.get("response") == want and params.get("qop") == "auth"


class Plain:
    """One thread per connection; the path picks the case."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.nonce = secrets.token_hex(8)
        self.blob = {}
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        buf = b""
        try:
            while True:
                while b"\r\n\r\n" not in buf:
                    data = conn.recv(4096)
                    if not data:
                        return
                    buf += data
                head, _, buf = buf.partition(b"\r\n\r\n")
                head = head.decode("latin-1") + "\r\n\r\n"
                target = head.split(" ")[1] if " " in head else "/"
                path = "/" + target.split("/", 3)[3] if target.startswith("http://") else target
                if not self.answer(conn, head, path):
                    return
        except OSError:
            pass
        finally:
            conn.close()

    def answer(self, conn, head, path):
        """Sends the case's answer; False closes the connection."""
        send = conn.sendall
        # A case name may lead a longer path, so a download site "host/empty" serves every file empty.
        for case in ("/empty", "/headerstall", "/drip"):
            if path.startswith(case + "/"):
                path = case
        if path.startswith("/echo"):
            send(response("200 OK", head.encode("latin-1")))
        elif path.startswith("/file/"):
            n = int(path[6:])
            if n not in self.blob:
                self.blob = {n: body_bytes(n)}
            send(response("200 OK", b"", ["Content-Length: %d" % n]))
            data = memoryview(self.blob[n])
            for i in range(0, n, 1 << 16):
                send(data[i:i + (1 << 16)])
        elif path == "/empty":
            send(response("200 OK", b""))
        elif path == "/chunked":
            send(response("200 OK", b"5\r\nhello\r\n0\r\n\r\n", ["Transfer-Encoding: chunked"]))
        elif path == "/chunked-ext":
            send(response("200 OK", b"3;name=v\r\nabc\r\n0000002\r\nde\r\n0\r\n\r\n", ["Transfer-Encoding: chunked"]))
        elif path == "/chunked-bad":
            send(response("200 OK", b"zz\r\nhello\r\n0\r\n\r\n", ["Transfer-Encoding: chunked"]))
        elif path == "/close":
            send(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the close")
            return False
        elif path == "/truncated":
            send(response("200 OK", b"", ["Content-Length: 1000"]) + body_bytes(600))
            return False
        elif path == "/continue":
            send(b"HTTP/1.1 100 Continue\r\n\r\n" + response("200 OK", b"ok"))
        elif path == "/bigheader":
            send(response("200 OK", b"x", ["X-Filler: " + "f" * 1100]))
        elif path == "/negative":
            send(response("200 OK", b"", ["Content-Length: -5"]) + b"abcde")
            return False
        elif path == "/notstatus":
            send(b"SPAM/1.1 200 OK\r\n\r\n")
            return False
        elif path == "/stall":
            send(response("200 OK", b"", ["Content-Length: 1000"]) + body_bytes(100))
            time.sleep(120)
            return False
        elif path == "/headerstall":
            time.sleep(120)
            return False
        elif path == "/drip":
            send(response("200 OK", b"", ["Content-Length: 3000"]))
            for _ in range(3):
                time.sleep(0.2)
                send(body_bytes(1000))
        elif path == "/redirect":
            send(response("302 Found", b"moved", ["Location: http://127.0.0.1/elsewhere"]))
        elif path == "/basic401":
            send(response("401 Unauthorized", b"no", ['WWW-Authenticate: Basic realm="r"']))
        elif path == "/proxyauth":
            # Stands in for a proxy that asks for Basic credentials (puser:ppass).
            want = "Basic " + base64.b64encode(b"puser:ppass").decode()
            if any(n.lower() == "proxy-authorization" and v.strip() == want
                   for n, _, v in (line.partition(":") for line in head.split("\r\n"))):
                send(response("200 OK", b"proxied"))
            else:
                send(response("407 Proxy Authentication Required", b"no", ['Proxy-Authenticate: Basic realm="p"']))
        elif path == "/wantdigest":
            send(response("401 Unauthorized", b"no", ['WWW-Authenticate: Digest realm="r", qop="auth", nonce="n"']))
        elif path.startswith("/digest-"):
            kind = path[8:]
            params = {
                "sess": 'realm="sess realm", qop="auth,auth-int", nonce="%s", algorithm=MD5-SESS, opaque="op"' % self.nonce,
                "sha": 'realm="r", qop="auth", nonce="n", algorithm=SHA-256',
                "noqop": 'realm="r", nonce="n"',
            }[kind]
            if "authorization: digest" in head.lower():
                ok = kind == "sess" and digest_check(head, self.nonce, "sess realm", "sessuser", "sesspass")
                send(response("200 OK", b"granted") if ok else response("401 Unauthorized", b"no",
                     ["WWW-Authenticate: Digest " + params]))
            else:
                send(response("401 Unauthorized", b"no", ["WWW-Authenticate: Digest " + params]))
        else:
            send(response("404 Not Found", b"missing"))
        return True


def run_child(args, port, cwd, name):
    process = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(cwd, name + ".stderr"), "w"))
    if not wait_for_port(port, process):
        process.kill()
        sys.stdout.write("FAILED %s did not start: %s\n" % (name, open(os.path.join(cwd, name + ".stderr")).read()))
        sys.stdout.flush()
        sys.exit(3)
    return process


def prepare(folder):
    os.chmod(folder, 0o755)  # servers that drop root still read their files
    os.makedirs(os.path.join(folder, "www", "private"), exist_ok=True)
    with open(os.path.join(folder, "www", "private", "secret.txt"), "w") as f:
        f.write("the secret text\n")
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
        for f in files:
            os.chmod(os.path.join(root, f), 0o644)


def start_nginx(folder, port, user, password):
    with open(os.path.join(folder, "htpasswd"), "w") as f:
        f.write("%s:{PLAIN}%s\n" % (user, password))
    conf = os.path.join(folder, "nginx.conf")
    root_user = "user nobody nogroup;\n" if os.geteuid() == 0 else ""
    with open(conf, "w") as f:
        f.write(root_user + """daemon off;
master_process off;
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {d}/body; proxy_temp_path {d}/proxy; fastcgi_temp_path {d}/fcgi;
    uwsgi_temp_path {d}/uwsgi; scgi_temp_path {d}/scgi;
    server {{
        listen 127.0.0.1:{p};
        root {d}/www;
        location /private/ {{ auth_basic "pell"; auth_basic_user_file {d}/htpasswd; }}
    }}
}}
""".format(d=folder, p=port))
    prepare(folder)
    return run_child([find("nginx"), "-p", folder, "-e", os.path.join(folder, "error.log"), "-c", conf],
                     port, folder, "nginx")


def start_apache(folder, port, user, password, realm):
    ha1 = hashlib.md5(("%s:%s:%s" % (user, realm, password)).encode()).hexdigest()
    with open(os.path.join(folder, "digest.pw"), "w") as f:
        f.write("%s:%s:%s\n" % (user, realm, ha1))
    mods = "/usr/lib/apache2/modules"
    conf = os.path.join(folder, "apache.conf")
    root_user = "User nobody\nGroup nogroup\n" if os.geteuid() == 0 else ""
    with open(conf, "w") as f:
        f.write(root_user + """ServerRoot {d}
ServerName 127.0.0.1
Listen 127.0.0.1:{p}
PidFile {d}/httpd.pid
ErrorLog {d}/error.log
DefaultRuntimeDir {d}
Mutex file:{d} default
LoadModule mpm_prefork_module {m}/mod_mpm_prefork.so
LoadModule authn_core_module {m}/mod_authn_core.so
LoadModule authn_file_module {m}/mod_authn_file.so
LoadModule authz_core_module {m}/mod_authz_core.so
LoadModule authz_user_module {m}/mod_authz_user.so
LoadModule auth_digest_module {m}/mod_auth_digest.so
DocumentRoot {d}/www
<Directory {d}/www/private>
    AuthType Digest
    AuthName "{r}"
    AuthDigestProvider file
    AuthUserFile {d}/digest.pw
    Require valid-user
</Directory>
""".format(d=folder, p=port, m=mods, r=realm))
    prepare(folder)
    return run_child([find("apache2"), "-X", "-f", conf], port, folder, "apache2")


def start_tinyproxy(folder, port):
    conf = os.path.join(folder, "tinyproxy.conf")
    root_user = "User nobody\nGroup nogroup\n" if os.geteuid() == 0 else ""
    with open(conf, "w") as f:
        f.write(root_user + """Port {p}
Listen 127.0.0.1
Timeout 30
LogFile "{d}/tinyproxy.log"
LogLevel Info
PidFile "{d}/tinyproxy.pid"
MaxClients 16
Allow 127.0.0.1
""".format(d=folder, p=port))
    prepare(folder)
    return run_child([find("tinyproxy"), "-d", "-c", conf], port, folder, "tinyproxy")


def main():
    kind = sys.argv[1]
    program = {"nginx": "nginx", "apache": "apache2", "tinyproxy": "tinyproxy"}.get(kind)
    if program and not find(program):
        sys.stdout.write("MISSING %s\n" % program)
        sys.stdout.flush()
        sys.exit(2)
    process = None
    folder = tempfile.mkdtemp(prefix="pell-http-")
    try:
        if kind == "plain":
            port = Plain().port
        else:
            port = free_port()
            if kind == "nginx":
                process = start_nginx(folder, port, sys.argv[2], sys.argv[3])
            elif kind == "apache":
                process = start_apache(folder, port, sys.argv[2], sys.argv[3], sys.argv[4])
            elif kind == "static":
                process = run_child([sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                                     "--directory", sys.argv[2], str(port)], port, folder, "http.server")
            else:
                process = start_tinyproxy(folder, port)
        sys.stdout.write("PORT %d\n" % port)
        sys.stdout.flush()
        sys.stdin.read()  # until the test closes the pipe
    finally:
        if process is not None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
