#!/usr/bin/env python3
"""The remote shell under hostile use, against one rastelle serving it.

    python3 tests/stress/remote_shell.py <rastelle> [--connections N] [--flood K] [--logins L]

1. N connections (default 10000) one after the other, each logging in,
   running Echo and closing: the server's RSS after the first 1000 and at the
   end, which must be within --limit (default 10%) of each other.  The
   collector's starting heap is 1 MB, as in memory_flat.py, so that the
   measure sees what the server keeps and not the first walk of its heap.
2. A flood: K peers (default 100: 25 threads of 4) from 127.0.0.2 that
   connect and never send a password, connecting again whenever they are
   ended, while L legitimate logins (default 100) from 127.0.0.1 come in
   between, each running a command: every one of those must succeed.
3. A hang-up: a session starts "Sleep 4; Echo late > late.txt" and its peer
   closes the connection; the command must end with it, so that late.txt
   never appears.
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def read_until(s, want, limit=1 << 20):
    got = b""
    while want not in got and len(got) < limit:
        d = s.recv(4096)
        if not d:
            break
        got += d
    return got


def login(port, password, timeout=60):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    if not read_until(s, b"Password:").endswith(b"Password:"):
        s.close()
        return None
    s.sendall(password + b"\n")
    if b"User name is" not in read_until(s, b"User name is"):
        s.close()
        return None
    return s


def command(s, line, mark):
    s.sendall(line + b"\n")
    return mark in read_until(s, mark)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("rastelle")
    ap.add_argument("--connections", type=int, default=10000)
    ap.add_argument("--flood", type=int, default=100)
    ap.add_argument("--logins", type=int, default=100)
    ap.add_argument("--limit", type=float, default=0.10)
    a = ap.parse_args()
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, PWD=tmp, HOME=tmp)
        env.setdefault("GC_INITIAL_HEAP_SIZE", "1M")
        p = subprocess.Popen([os.path.abspath(a.rastelle), "-noexec"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=tmp, env=env, bufsize=0)
        p.stdin.write(b"NetCommanderOn 0 -lock pw\n")
        out = b""
        while not re.search(rb"Connection command: NetCommander :\d+ TCP", out):
            d = os.read(p.stdout.fileno(), 4096)
            if not d:
                print("the server did not start: " + out.decode(errors="replace"))
                return 1
            out += d
        port = int(re.search(rb"Connection command: NetCommander :(\d+) TCP", out).group(1))
        # The server's output is drained so that it never blocks.
        threading.Thread(target=lambda: [None for _ in iter(lambda: os.read(p.stdout.fileno(), 65536), b"")],
                         daemon=True).start()

        # 1. Connections one after the other.
        first = None
        failed = 0
        t0 = time.time()
        for i in range(a.connections):
            s = login(port, b"pw")
            if s is None or not command(s, b"Echo one%dX" % i, b"one%dX" % i):
                failed += 1
            if s is not None:
                s.close()
            if i + 1 == min(1000, a.connections):
                time.sleep(0.5)
                first = rss_kb(p.pid)
        time.sleep(0.5)
        last = rss_kb(p.pid)
        growth = (last - first) / first
        good = growth <= a.limit and failed == 0
        ok &= good
        print(f"connections: {a.connections} in {time.time() - t0:.1f} s, {failed} failed, RSS after "
              f"{min(1000, a.connections)}: {first} kB, at the end: {last} kB ({growth * 100:+.1f}%) "
              f"{'ok' if good else 'FAIL'}")

        # 2. A flood of peers that never send a password, logins between them.
        stop = threading.Event()

        def flooder(n):
            held = []
            while not stop.is_set():
                held = [h for h in held if h.fileno() >= 0]
                while len(held) < n and not stop.is_set():
                    try:
                        held.append(socket.create_connection(("127.0.0.1", port), timeout=5,
                                                             source_address=("127.0.0.2", 0)))
                    except OSError:
                        time.sleep(0.05)
                for h in list(held):
                    h.setblocking(False)
                    try:
                        if h.recv(100) == b"":
                            h.close()
                    except BlockingIOError:
                        pass
                    except OSError:
                        h.close()
                time.sleep(0.05)
            for h in held:
                h.close()

        threads = [threading.Thread(target=flooder, args=(4,), daemon=True) for _ in range(a.flood // 4)]
        for t in threads:
            t.start()
        time.sleep(1)
        succeeded = 0
        t0 = time.time()
        for i in range(a.logins):
            try:
                s = login(port, b"pw")
                if s is not None and command(s, b"Echo two%dX" % i, b"two%dX" % i):
                    succeeded += 1
                if s is not None:
                    s.close()
            except OSError:
                pass
        stop.set()
        for t in threads:
            t.join(30)
        good = succeeded == a.logins
        ok &= good
        print(f"flood of {a.flood} idle peers: {succeeded} of {a.logins} logins succeeded in "
              f"{time.time() - t0:.1f} s {'ok' if good else 'FAIL'}")

        # 3. A peer that hangs up while its command runs.
        s = login(port, b"pw")
        late = os.path.join(tmp, "late.txt")
        if s is None:
            good = False
        else:
            s.sendall(b"Sleep 4; Echo late > " + late.encode() + b"\n")
            time.sleep(0.5)
            s.close()
            time.sleep(6)
            good = not os.path.exists(late)
            s = login(port, b"pw")
            good = good and s is not None and command(s, b"Echo threeX", b"threeX")
            if s is not None:
                s.close()
        ok &= good
        print(f"hang-up: {'the command ended with its connection' if good else 'FAIL: the command ran on'}")
        p.stdin.close()
        try:
            p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
