#!/usr/bin/env python3
"""Sessions at once against one emulator, each running mixed statements as a script would.

Starts vaultemu with a seed of one user and one safe per session, INITs and logs on every
session, then runs, for --seconds, each session's statements one `dorix` process after another
(lists, details, a small store and retrieve, opening a safe). Every statement's time
is kept; a statement that passes --stall seconds has the stacks of its `dorix`, of its session
server and of the emulator taken with gdb into the output folder, once per statement. At the end
it prints the count, the slowest statements and the percentiles, and every stall.

    python3 bench/load_road.py --build build --sessions 60 --seconds 90 --out /tmp/load-out
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

STATEMENTS = [
    ("SAFESLIST", lambda s: ["SAFESLIST", "OUTPUT (NAME)"]),
    ("SAFEDETAILS", lambda s: ["SAFEDETAILS", "SAFE=" + s, "OUTPUT (DESCRIPTION, LOCATION)"]),
    ("SAFESLISTALL", lambda s: ["SAFESLIST", "OUTPUT (ALL)"]),
    ("FILESLIST", lambda s: ["FILESLIST", "SAFE=" + s, "FOLDER=Root", "OUTPUT (NAME)"]),
    ("FINDFILES", lambda s: ["FINDFILES", "SAFE=" + s, "FILEPATTERN=*.txt", "OUTPUT (NAME)"]),
    ("STOREFILE", lambda s: ["STOREFILE", "SAFE=" + s, "FOLDER=Root", "FILE=load.txt",
                             "LOCALFOLDER=.", "LOCALFILE=load.txt"]),
    ("RETRIEVEFILE", lambda s: ["RETRIEVEFILE", "SAFE=" + s, "FOLDER=Root", "FILE=load.txt",
                                "LOCALFOLDER=out"]),
    ("OPENSAFE", lambda s: ["OPENSAFE", "SAFE=" + s]),
]


def stacks(pid, path):
    with open(path, "ab") as out:
        out.write(("=== pid %d at %s\n" % (pid, time.strftime("%H:%M:%S"))).encode())
        out.flush()
        subprocess.run(["gdb", "-batch", "-p", str(pid), "-ex", "thread apply all bt"],
                       stdout=out, stderr=subprocess.STDOUT, timeout=120)


def session_server_pid(session_id):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if b"STARTSESSION" in cmd and ("DORIXSESSIONID=" + session_id).encode() in env:
            return int(entry)
    return None


class Session:
    def __init__(self, n, root, build, port):
        self.n = n
        self.user = "u%d" % n
        self.safe = "S%d" % n
        self.id = "load%dx%d" % (os.getpid(), n)
        self.work = os.path.join(root, "w%d" % n)
        os.makedirs(os.path.join(self.work, "out"))
        with open(os.path.join(self.work, "load.txt"), "w") as f:
            f.write("load %d\n" % n * 20)
        with open(os.path.join(self.work, "password"), "w") as f:
            f.write("Load-Pw-%d\n" % n)
        self.env = dict(os.environ)
        self.env.update({"XDG_RUNTIME_DIR": os.path.join(root, "run"),
                         "XDG_STATE_HOME": os.path.join(root, "state"),
                         "DORIXSESSIONID": self.id})
        self.dorix = os.path.join(build, "dorix", "dorix")
        self.port = port
        self.current = None  # (name, process, start)
        self.times = []
        self.failures = []

    def run(self, args, stdin=None, name=None):
        with open(stdin or os.devnull, "rb") as inp:
            p = subprocess.Popen([self.dorix] + args, cwd=self.work, env=self.env, stdin=inp,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.current = (name or args[0], p, time.monotonic())
            out, err = p.communicate()
            start = self.current[2]
            self.current = None
        return p.returncode, time.monotonic() - start, err

    def begin(self):
        for args, stdin in ((["INIT"], None),
                            (["DEFINE", "VAULT=Load", "ADDRESS=127.0.0.1", "PORT=%d" % self.port],
                             None),
                            (["LOGON", "VAULT=Load", "USER=" + self.user],
                             os.path.join(self.work, "password")),
                            (["OPENSAFE", "SAFE=" + self.safe], None),
                            (STATEMENTS[5][1](self.safe), None)):
            rc, _, err = self.run(args, stdin)
            if rc != 0:
                raise RuntimeError("%s %s: %s" % (self.user, args[0], err.decode(errors="replace")))

    def loop(self, until, rnd):
        while time.monotonic() < until:
            name, make = rnd.choice(STATEMENTS)
            rc, took, err = self.run(make(self.safe), name=name)
            self.times.append((took, name))
            if rc != 0:
                self.failures.append((name, rc, err.decode(errors="replace").strip()[:300]))

    def end(self):
        self.run(["TERM"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--sessions", type=int, default=60)
    ap.add_argument("--seconds", type=float, default=90)
    ap.add_argument("--stall", type=float, default=10)
    ap.add_argument("--out", default=None, help="folder for the stacks of stalls")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    out = args.out or tempfile.mkdtemp(prefix="load-out-")
    os.makedirs(out, exist_ok=True)
    root = tempfile.mkdtemp(prefix="loadroad-")
    for sub in ("run", "state", "vault"):
        os.makedirs(os.path.join(root, sub), mode=0o700)
    seed = []
    for n in range(args.sessions):
        seed += ["user u%d password=Load-Pw-%d" % (n, n), "safe S%d" % n,
                 "owner S%d u%d permissions=all" % (n, n),
                 "file S%d \"Root\\seed%d.txt\" content=x by=u%d" % (n, n, n)]
    with open(os.path.join(root, "seed"), "w") as f:
        f.write("\n".join(seed) + "\n")
    emu = subprocess.Popen([os.path.join(build, "emulator", "vaultemu"), "--state",
                            os.path.join(root, "vault"), "--seed", os.path.join(root, "seed")],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = emu.stdout.readline().decode()
    port = int(line.split()[3].rsplit(":", 1)[1])
    sessions = [Session(n, root, build, port) for n in range(args.sessions)]
    stalls = []
    try:
        for s in sessions:
            s.begin()
        with open("/proc/loadavg") as f:
            load_start = f.read().split()[0]
        until = time.monotonic() + args.seconds
        threads = [threading.Thread(target=s.loop, args=(until, random.Random(s.n)))
                   for s in sessions]
        started = time.monotonic()
        for t in threads:
            t.start()
        dumped = set()
        while any(t.is_alive() for t in threads):
            time.sleep(1)
            for s in sessions:
                cur = s.current
                if cur is None or id(cur[1]) in dumped:
                    continue
                name, p, start = cur
                if time.monotonic() - start < args.stall:
                    continue
                dumped.add(id(cur[1]))
                path = os.path.join(out, "stall-%s-%s-%d.txt" % (s.user, name, int(time.time())))
                print("stall: %s %s %.1f s, stacks in %s" % (s.user, name,
                                                             time.monotonic() - start, path),
                      flush=True)
                stalls.append((s.user, name, path))
                for pid in (p.pid, session_server_pid(s.id), emu.pid):
                    if pid is not None:
                        try:
                            stacks(pid, path)
                        except (OSError, subprocess.SubprocessError) as e:
                            print("no stacks of %d: %s" % (pid, e))
        elapsed = time.monotonic() - started
        with open("/proc/loadavg") as f:
            load_end = f.read().split()[0]
    finally:
        for s in sessions:
            try:
                s.end()
            except OSError:
                pass
        emu.send_signal(signal.SIGTERM)
        emu.wait()
        shutil.rmtree(root, ignore_errors=True)
    times = sorted(t for s in sessions for t in s.times)
    failures = [f for s in sessions for f in s.failures]
    n = len(times)
    pct = lambda q: times[min(n - 1, int(q * n))][0]
    print("sessions %d, %.0f s, load %s to %s: %d statements (%.0f a second), %d failed" %
          (args.sessions, elapsed, load_start, load_end, n, n / elapsed, len(failures)))
    if n:
        print("median %.3f s, 99%% %.3f s, 99.99%% %.3f s, slowest: %s" %
              (pct(0.5), pct(0.99), pct(0.9999),
               ", ".join("%s %.2f s" % (name, t) for t, name in times[-5:])))
    for f in failures[:10]:
        print("failed: %s %d %s" % f)
    for s in stalls:
        print("stall: %s %s %s" % s)
    return 1 if stalls else 0


if __name__ == "__main__":
    sys.exit(main())
