#!/usr/bin/env python3
"""Memory of one long-running process: RSS at the end of a long run of shell
commands, and of print jobs, within a bound of the RSS after the first ones.

    python3 tests/stress/memory_flat.py <rastelle> [--commands N] [--jobs M] [--limit 0.10]

Commands (default 1000000) are a mix of blank lines, Echo lines and failing
lines; jobs (default 5000) are DummyPrint -tiff of a one-page text (in Courier, from
the URW fonts) into a temporary directory.  RSS is read from /proc after the first 1000 of each
(the warm-up) and at the end; the run fails when the end is more than the
limit (default 10%) above the warm-up value.  Commands go in blocks, each
followed by an Echo of a marker whose arrival tells that the block has run.

The collector's starting heap is set to 1 MB (GC_INITIAL_HEAP_SIZE, unless the
environment sets it): the default starting heap of 16 MB would fill its pages
over the first tens of thousands of commands whatever the program keeps, and
the measure is meant to see what the program keeps.  --warm-commands sets the
commands' warm-up (default 1000): in a sanitizer build the collector's heap
reaches its steady size only after some ten thousand commands and then stays
there (UBSan: 19.5 MB after 1000, 23.8 MB from 16000 to 300000).
"""
import argparse
import os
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


class Shell:
    def __init__(self, rastelle, cwd):
        self.p = subprocess.Popen([os.path.abspath(rastelle), "-noexec"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, cwd=cwd, bufsize=0,
                                  env=dict({"GC_INITIAL_HEAP_SIZE": "1M"}, **dict(os.environ, PWD=cwd)))
        self.buf = b""
        self.n = 0

    def run(self, lines):
        """Sends the lines and waits until they have all run."""
        self.n += 1
        mark = f"MARK{self.n}X"
        data = ("".join(lines) + f"Echo {mark}\n").encode()
        # Written beside the reading, so that neither pipe fills up.
        writer = threading.Thread(target=self.p.stdin.write, args=(data,))
        writer.start()
        want = f" {mark}".encode()
        while want not in self.buf:
            chunk = os.read(self.p.stdout.fileno(), 1 << 16)
            if not chunk:
                raise RuntimeError("rastelle ended early: " + self.buf[-500:].decode(errors="replace"))
            self.buf = (self.buf + chunk)[-4096:]
        self.buf = self.buf.split(want, 1)[1]
        writer.join()

    def close(self):
        self.p.stdin.close()
        try:
            self.p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.p.kill()
        for s in (self.p.stdout,):
            s.close()


def phase(name, sh, make_lines, total, block, limit, warm):
    done = 0
    first = None
    t0 = time.time()
    while done < total:
        n = min(block if done >= warm else warm - done, total - done)
        sh.run(make_lines(done, n))
        done += n
        if done == warm:
            first = rss_kb(sh.p.pid)
    last = rss_kb(sh.p.pid)
    if first is None:
        first = last
    growth = (last - first) / first
    ok = growth <= limit
    print(f"{name}: {total} in {time.time() - t0:.1f} s, RSS after {min(warm, total)}: {first} kB, "
          f"at the end: {last} kB ({growth * 100:+.1f}%) {'ok' if ok else 'FAIL'}")
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("rastelle")
    ap.add_argument("--commands", type=int, default=1000000)
    ap.add_argument("--jobs", type=int, default=5000)
    ap.add_argument("--limit", type=float, default=0.10)
    ap.add_argument("--warm-commands", type=int, default=1000, help="commands run before the first measure")
    ap.add_argument("--res", type=int, default=300, help="resolution of the print jobs")
    a = ap.parse_args()
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        if a.commands > 0:
            sh = Shell(a.rastelle, tmp)
            kinds = ["\n", "Echo some words here\n", "Fail x\n", "   \n"]
            ok &= phase("commands", sh, lambda start, n: [kinds[(start + i) % 4] for i in range(n)],
                        a.commands, 20000, a.limit, a.warm_commands)
            sh.close()
        if a.jobs > 0:
            with open(os.path.join(tmp, "doc.txt"), "w") as f:
                f.write("A page of text.\n" * 40)
            os.mkdir(os.path.join(tmp, "out"))
            font = "/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1"
            if not os.path.exists(font):
                print("print jobs: SKIP, " + font + " missing")
                return 0 if ok else 1
            os.makedirs(os.path.join(tmp, "fonts/zenth/ps"))
            os.symlink(font, os.path.join(tmp, "fonts/zenth/ps/courier.psf"))
            sh = Shell(a.rastelle, tmp)
            sh.run([f'ImagerSwitches -f "{tmp}/fonts/"\n'])
            line = f"DummyPrint -res {a.res} -tiff out/p doc.txt\n"
            ok &= phase("print jobs", sh, lambda start, n: [line] * n, a.jobs, 250, a.limit, 1000)
            sh.close()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
