#!/usr/bin/env python3
# The runners pass what a job writes to standard output on as it is written:
# 64 MB written by writestring to (%stdout) and by print, in each mode of
# psrun (-stack and jobs) and ps2run (jobs), must arrive byte for byte (NULs
# included, before the runner's own line) while the runner's peak memory
# stays near that of an empty file's run (once a job's whole output was held
# until it ended: 100 MB of output took 275 MB).
#   stdout-memory.py PSRUN PS2RUN
import os, subprocess, sys, tempfile

psrun, ps2run = sys.argv[1], sys.argv[2]
blocks = 1024  # of 65535 bytes: 64 MB
chunk = bytes(range(256)) * 255 + bytes(range(255))  # 65535 bytes, NULs among them
programs = {
    "writestring": "/o (%%stdout) (w) file def /s 65535 string def 0 1 65534 { s exch dup 256 mod put } for\n"
                   "%d { o s writestring } repeat o flushfile\n" % blocks,
    "print": "/s 65535 string def 0 1 65534 { s exch dup 256 mod put } for %d { s print } repeat flush\n" % blocks,
}
modes = [("psrun -stack", [psrun, "-stack"], b"\n"), ("psrun jobs", [psrun], b""), ("ps2run jobs", [ps2run], b"")]


def run(cmd):
    """Whether the child wrote the banner (job mode), the blocks and then
    line_end, and its peak resident memory in KB.  The output is compared as
    it comes, never held: a child forked from a large process would count
    that size in its peak."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    data, matched, extra = b"", 0, b""
    while True:
        piece = p.stdout.read(1 << 16)
        if not piece:
            break
        data += piece
        if matched == 0 and not extra:
            at = data.find(chunk[:64])  # the job's bytes start after the runner's banner
            if at < 0:
                data = data[-64:]
                continue
            data = data[at:]
        while matched < blocks and len(data) >= len(chunk):
            if data[: len(chunk)] != chunk:
                extra = data[:64]
                break
            data = data[len(chunk):]
            matched += 1
        if extra:
            break
    rest = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    return (matched, (data + rest)[:64]), usage.ru_maxrss


failures = []
with tempfile.TemporaryDirectory() as d:
    empty = os.path.join(d, "empty.ps")
    open(empty, "w").close()
    for name, text in programs.items():
        path = os.path.join(d, name + ".ps")
        with open(path, "w") as f:
            f.write(text)
        for mode, cmd, line_end in modes:
            _, base = run(cmd + [empty])
            (matched, rest), peak = run(cmd + [path])
            # psrun -stack ends with the file's (empty) stack line.
            if matched != blocks or rest != line_end:
                failures.append("%s %s: %d blocks of %d as written, then %r (want %r)" %
                                (mode, name, matched, blocks, rest, line_end))
            # The output is four times what may be added to the empty run's peak.
            if peak - base > 16 * 1024:
                failures.append("%s %s: peak memory %d KB, the empty file's %d KB" % (mode, name, peak, base))
            print("%-13s %-11s %5d blocks, peak %6d KB (empty file %6d KB)" % (mode, name, matched, peak, base))
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
