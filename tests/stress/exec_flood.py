#!/usr/bin/env python3
"""The exec server under a flood of its loopback port, with legitimate
requests in between, and a killed exec server.

    python3 tests/stress/exec_flood.py <rastelle> [--requests N] [--threads T] [--each C]

T threads (default 25) each hold C connections (default 4) to the exec
server's port that never send anything, connecting again as soon as the
server lets one go, while the shell runs N UnixCommand requests (default
200); every one must print its word.  Then the exec server is killed, and
the next requests must be served all the same (by a server started again).
The flooding side needs no privilege: only a connection to a loopback port.
"""
import argparse
import os
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time


def exec_server_of(pid):
    """The exec server's process id and listening port."""
    for _ in range(200):
        kids = []
        for task in os.listdir(f"/proc/{pid}/task"):  # a server started again is a child of another thread
            try:
                kids += open(f"/proc/{pid}/task/{task}/children").read().split()
            except OSError:
                pass
        for k in kids:
            try:
                if open(f"/proc/{k}/comm").read().strip() != "KRT_ExecServer":
                    continue
                inodes = set()
                for fd in os.listdir(f"/proc/{k}/fd"):
                    t = os.readlink(f"/proc/{k}/fd/{fd}")
                    if t.startswith("socket:["):
                        inodes.add(t[8:-1])
                for line in open(f"/proc/{k}/net/tcp").readlines()[1:]:
                    f = line.split()
                    if f[3] == "0A" and f[9] in inodes:
                        return int(k), int(f[1].split(":")[1], 16)
            except OSError:
                pass
        time.sleep(0.05)
    return None, None


class Shell:
    def __init__(self, rastelle, cwd):
        self.p = subprocess.Popen([os.path.abspath(rastelle)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, cwd=cwd, bufsize=0, env=dict(os.environ, PWD=cwd))
        self.buf = b""

    def run(self, line, want, timeout=20):
        self.p.stdin.write(line.encode() + b"\n")
        end = time.time() + timeout
        while want.encode() not in self.buf and time.time() < end:
            if not select.select([self.p.stdout], [], [], max(0.0, end - time.time()))[0]:
                break
            d = os.read(self.p.stdout.fileno(), 65536)
            if not d:
                break
            self.buf += d
        ok = want.encode() in self.buf
        self.buf = self.buf.split(want.encode(), 1)[-1] if ok else b""
        return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("rastelle")
    ap.add_argument("--requests", type=int, default=200)
    ap.add_argument("--threads", type=int, default=25)
    ap.add_argument("--each", type=int, default=4)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        sh = Shell(a.rastelle, tmp)
        sh.run("UnixCommand -n sh\nEcho ready1X", "ready1X")
        pid, port = exec_server_of(sh.p.pid)
        if port is None:
            print("no exec server found")
            return 1
        stop = threading.Event()
        made = [0]

        def flooder():
            held = []
            while not stop.is_set():
                for h in list(held):
                    try:
                        if h.recv(64) == b"":
                            held.remove(h)
                            h.close()
                    except BlockingIOError:
                        pass
                    except OSError:
                        held.remove(h)
                        h.close()
                while len(held) < a.each and not stop.is_set():
                    s = socket.socket()
                    s.setblocking(False)
                    try:
                        s.connect(("127.0.0.1", port))
                    except BlockingIOError:
                        pass
                    except OSError:
                        s.close()
                        time.sleep(0.01)
                        continue
                    held.append(s)
                    made[0] += 1
                time.sleep(0.01)
            for h in held:
                h.close()

        threads = [threading.Thread(target=flooder, daemon=True) for _ in range(a.threads)]
        for t in threads:
            t.start()
        time.sleep(1)
        t0 = time.time()
        served = sum(sh.run(f'sh -c "echo word{i}X"', f"word{i}X") for i in range(a.requests))
        stop.set()
        for t in threads:
            t.join(30)
        ok = served == a.requests
        print(f"flood of {a.threads} x {a.each} connections ({made[0]} made): {served} of {a.requests} "
              f"requests served in {time.time() - t0:.1f} s {'ok' if ok else 'FAIL'}")
        os.kill(pid, 9)
        time.sleep(0.2)
        again = sum(sh.run(f'sh -c "echo again{i}X"', f"again{i}X") for i in range(10))
        pid2, _ = exec_server_of(sh.p.pid)
        good = again == 10 and pid2 not in (None, pid)
        ok &= good
        print(f"killed exec server: {again} of 10 requests served after it, by server {pid2} "
              f"{'ok' if good else 'FAIL'}")
        sh.p.stdin.close()
        try:
            sh.p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            sh.p.kill()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
