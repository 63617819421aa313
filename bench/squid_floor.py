#!/usr/bin/env python3
"""squid's own cost for the tunnel's request pattern, with no vault behind it.

The keep-alive store of a 64 MiB file sends one POST per run of records (144,000 bytes at the
default 300 records per send, 960,000 at 2000), through an HTTP proxy two at most before their
answers, and each is answered with the 20-byte acknowledgement; the retrieve sends one 20-byte
POST per run, one at a time, and each is answered with the run (chunked, 16 KiB chunks, as the
emulator's front end answers). This program plays both against a small echo server on the loopback, straight to it
and through squid 5.7 as the forward proxy (the configuration tests/e2e/SquidPeer.h writes), and
prints the medians of the wall times and their ratio: the floor that squid itself sets for that
pattern, beside which tunnel_transfer_bench's squid rows are read.

    squid_floor.py [--rounds N] [--mib N] [--records N] [--ahead N] [--proxy squid|nginx|haproxy]

--ahead: the store's runs sent before their answers (2; the client sends 4 on other roads).
--proxy nginx, haproxy: that proxy's own floor for its road in tunnel_transfer_bench, with the
configuration tests/e2e/ReverseProxyPeers.h writes (nginx in Debian's nginx.conf shape with a bare
proxy_pass, haproxy in Debian's defaults) as the web server before the echo server, and the
requests in the form that road uses (USEONLYHTTP1=YES): each an HTTP/1.0 POST on a connection of
its own, one at a time, straight to the echo server and through the proxy.
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SQUID = "/usr/sbin/squid"
NGINX = "/usr/sbin/nginx"
HAPROXY = "/usr/sbin/haproxy"
ACK = b"\xab" * 20
CHUNK = 16 * 1024
AHEAD = 2


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_header(f):
    lines = []
    while True:
        line = f.readline()
        if not line:
            return None
        if line in (b"\r\n", b"\n"):
            return lines
        lines.append(line)


def content_length(lines):
    for line in lines:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value)
    return 0


def read_chunked(f):
    """The body of a chunked response (its header already read)."""
    size = 0
    while True:
        n = int(f.readline().split(b";")[0], 16)
        if n == 0:
            while f.readline() not in (b"\r\n", b"\n", b""):
                pass
            return size
        size += len(f.read(n))
        f.read(2)


def read_response(f, to_the_end=False):
    header = read_header(f)
    if header is None or not header[0].startswith(b"HTTP/1.1 200"):
        raise RuntimeError("bad response: %r" % (header and header[0]))
    if any(h.lower().startswith(b"transfer-encoding: chunked") for h in header):
        return read_chunked(f)
    if to_the_end and not any(h.lower().startswith(b"content-length") for h in header):
        return len(f.read())  # an HTTP/1.0 answer without a length runs to the close
    return len(f.read(content_length(header)))


class Echo:
    """Answers each POST: the store's acknowledgement, or (for a 20-byte body) one run."""

    def __init__(self, run_bytes):
        self.run = os.urandom(run_bytes)
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        # Threads that wait in accept: squid's new connection for each POST starts none. A
        # connection that stays after its answer (a proxy keeps it for later requests) gets a
        # thread of its own, so that the ones waiting in accept stay free.
        for _ in range(8):
            threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            conn, _ = self.sock.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.serve(conn, first_only=True)

    def serve(self, conn, first_only=False):
        f = conn.makefile("rb", buffering=256 * 1024)
        if first_only:
            if not self.answer(conn, f):
                conn.close()
                return
            threading.Thread(target=self.serve_rest, args=(conn, f), daemon=True).start()
            return
        self.serve_rest(conn, f)

    def serve_rest(self, conn, f):
        try:
            while self.answer(conn, f):
                pass
        finally:
            conn.close()

    def answer(self, conn, f):
        """Reads one POST and answers it; False when the connection ended."""
        try:
            header = read_header(f)
            if header is None:
                return False
            length = content_length(header)
            left = length
            while left > 0:
                got = f.read1(min(left, 256 * 1024))
                if not got:
                    return False
                left -= len(got)
            body = ACK if length != len(ACK) else self.run
            out = [b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"]
            for at in range(0, len(body), CHUNK):
                piece = body[at:at + CHUNK]
                out.append(b"%x\r\n" % len(piece) + piece + b"\r\n")
            out.append(b"0\r\n\r\n")
            conn.sendall(b"".join(out))
            return True
        except OSError:
            return False


def request(host, target, length):
    return (b"POST %s HTTP/1.1\r\nContent-Length: %d\r\nHost: %s\r\n"
            b"Connection: Keep-Alive\r\n\r\n" % (target, length, host))


def request10(host, target, length):
    return b"POST %s HTTP/1.0\r\nContent-Length: %d\r\nHost: %s\r\n\r\n" % (target, length, host)


def exchange10(port, target, host, body):
    """One HTTP/1.0 POST on a connection of its own: the answer's body length."""
    s = connect(port)
    f = s.makefile("rb", buffering=256 * 1024)
    s.sendall(request10(host, target, len(body)) + body)
    n = read_response(f, to_the_end=True)
    s.close()
    return n


def store10(port, target, host, runs, run_bytes):
    body = os.urandom(run_bytes)
    start = time.monotonic()
    for _ in range(runs):
        if exchange10(port, target, host, body) != len(ACK):
            raise RuntimeError("store: short answer")
    return time.monotonic() - start


def retrieve10(port, target, host, runs, run_bytes):
    start = time.monotonic()
    for _ in range(runs):
        if exchange10(port, target, host, ACK) != run_bytes:
            raise RuntimeError("retrieve: short run")
    return time.monotonic() - start


def connect(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def store(port, target, host, runs, run_bytes, ahead=AHEAD):
    """One POST per run, up to |ahead| sent before their answers."""
    body = os.urandom(run_bytes)
    s = connect(port)
    f = s.makefile("rb", buffering=64 * 1024)
    start = time.monotonic()
    sent = answered = 0
    while answered < runs:
        while sent < runs and sent - answered < ahead:
            s.sendall(request(host, target, run_bytes))
            s.sendall(body)
            sent += 1
        if read_response(f) != len(ACK):
            raise RuntimeError("store: short answer")
        answered += 1
    wall = time.monotonic() - start
    s.close()
    return wall


def retrieve(port, target, host, runs, run_bytes):
    """One 20-byte POST per run, the next once the run is in."""
    s = connect(port)
    f = s.makefile("rb", buffering=64 * 1024)
    start = time.monotonic()
    for _ in range(runs):
        s.sendall(request(host, target, len(ACK)) + ACK)
        if read_response(f) != run_bytes:
            raise RuntimeError("retrieve: short run")
    wall = time.monotonic() - start
    s.close()
    return wall


def cpu_seconds(pid):
    """The user and system time of process |pid| so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_listening(proc, port, name):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    sys.exit("%s did not start" % name)


def start_squid(folder, echo_port):
    port = free_port()
    conf = os.path.join(folder, "squid.conf")
    with open(conf, "w") as text:
        text.write(
            "http_port 127.0.0.1:%d\npid_filename none\ncache_log %s/cache.log\n"
            "access_log none\ncache deny all\nshutdown_lifetime 0 seconds\n"
            "pinger_enable off\nvisible_hostname localhost\ndns_nameservers 127.0.0.1\n"
            "acl vault dst 127.0.0.1/32\nacl vaultport port %d\n"
            "http_access allow vault vaultport\nhttp_access deny all\ncoredump_dir %s\n"
            % (port, folder, echo_port, folder))
    os.chmod(folder, 0o777)
    out = open(os.path.join(folder, "squid.out"), "w")
    proc = subprocess.Popen([SQUID, "-N", "-n", "nbfloor%d" % port, "-f", conf],
                            stdout=out, stderr=out)
    return wait_listening(proc, port, "squid")


def start_nginx(folder, echo_port):
    port = free_port()
    conf = os.path.join(folder, "nginx.conf")
    temp = "".join("  %s_temp_path %s/%s;\n" % (k, folder, k)
                   for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    with open(conf, "w") as text:
        text.write(
            ("user root;\n" if os.geteuid() == 0 else "")
            + "daemon off;\nmaster_process off;\nworker_processes 1;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
            "events {\n  worker_connections 768;\n}\nhttp {\n  sendfile on;\n  tcp_nopush on;\n"
            "  types_hash_max_size 2048;\n  default_type application/octet-stream;\n"
            "  access_log off;\n%s  server {\n    listen 127.0.0.1:%d;\n    location / {\n"
            "      proxy_pass http://127.0.0.1:%d;\n    }\n  }\n}\n"
            % (folder, folder, temp, port, echo_port))
    out = open(os.path.join(folder, "proxy.out"), "w")
    proc = subprocess.Popen([NGINX, "-p", folder, "-c", conf], stdout=out, stderr=out)
    return wait_listening(proc, port, "nginx")


def start_haproxy(folder, echo_port):
    port = free_port()
    conf = os.path.join(folder, "haproxy.cfg")
    with open(conf, "w") as text:
        text.write(
            "global\n  maxconn 256\ndefaults\n  mode http\n  option dontlognull\n"
            "  timeout connect 5000\n  timeout client 50000\n  timeout server 50000\n"
            "frontend web\n  bind 127.0.0.1:%d\n  default_backend vault\n"
            "backend vault\n  server front 127.0.0.1:%d\n" % (port, echo_port))
    out = open(os.path.join(folder, "proxy.out"), "w")
    proc = subprocess.Popen([HAPROXY, "-db", "-f", conf], stdout=out, stderr=out)
    return wait_listening(proc, port, "haproxy")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--records", type=int, default=300)
    parser.add_argument("--ahead", type=int, default=AHEAD, help="store runs sent unanswered")
    parser.add_argument("--proxy", choices=("squid", "nginx", "haproxy"), default="squid")
    args = parser.parse_args()
    run_bytes = args.records * 480
    runs = -(-(args.mib << 20) // run_bytes)
    echo = Echo(run_bytes)
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    folder = tempfile.mkdtemp(prefix="squidfloor-", dir=shm)
    start = {"squid": start_squid, "nginx": start_nginx, "haproxy": start_haproxy}[args.proxy]
    squid, squid_port = start(folder, echo.port)
    host = b"127.0.0.1:%d" % echo.port
    if args.proxy == "squid":
        direct = (echo.port, b"/proxy.html")
        proxied = (squid_port, b"http://" + host + b"/proxy.html")
        plays = (("store", lambda *a: store(*a, ahead=args.ahead)), ("retrieve", retrieve))
    else:
        direct = (echo.port, b"/proxy.html?ui=C1XXX1")
        proxied = (squid_port, b"/proxy.html?ui=C1XXX1")
        plays = (("store", store10), ("retrieve", retrieve10))
    try:
        print("%s, %d MiB, %d runs of %d bytes, %d rounds, load %.1f"
              % (args.proxy, args.mib, runs, run_bytes, args.rounds, os.getloadavg()[0]))
        for name, play in plays:
            walls = {"direct": [], "squid": []}
            ratios = []
            cpu = []
            for _ in range(args.rounds):
                d = play(direct[0], direct[1], host, runs, run_bytes)
                before = cpu_seconds(squid.pid)
                q = play(proxied[0], proxied[1], host, runs, run_bytes)
                cpu.append(cpu_seconds(squid.pid) - before)
                walls["direct"].append(d)
                walls["squid"].append(q)
                ratios.append(q / d)
            d = statistics.median(walls["direct"])
            q = statistics.median(walls["squid"])
            print("%-8s direct %.3f s, through %s %.3f s: %.2f; %.2f ms a run more, "
                  "its CPU %.3f s" % (name, d, args.proxy, q, statistics.median(ratios),
                                      (q - d) * 1000 / runs, statistics.median(cpu)))
    finally:
        squid.terminate()
        squid.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
