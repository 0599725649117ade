#!/usr/bin/env python3
"""Helpers of the e2e scripts that drive rastelle's shell from Python: their
FAIL lines and verdict, print lines run in one process (the errors its
transcript names, or each document's part of it), and a run in a process
of its own measured (time, largest resident memory) against its twin."""
import os
import re
import subprocess
import sys
import time

_failed = False

def bad(why):
    """Prints a failure; finish() then fails the script."""
    global _failed
    print("FAIL", why)
    _failed = True

def failed():
    return _failed

def finish():
    """Ends the script: PASS, or FAIL (status 1) once bad() was called."""
    print("FAIL" if _failed else "PASS")
    sys.exit(1 if _failed else 0)

def print_lines(rastelle, lines, timeout=600):
    """Runs the shell lines (a list) in one rastelle process; prints "FAIL
    transcript: LINE" for each line of what it prints that names an error, a
    warning or an uncaught one; 1 when there was any, else 0."""
    transcript = subprocess.run([rastelle, "-noexec"], input=("\n".join(lines) + "\n").encode(), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=timeout).stdout.decode("latin-1")
    fail = 0
    for line in transcript.splitlines():
        if "rror" in line or "arning" in line or "Uncaught" in line:
            print("FAIL transcript: %s" % line)
            fail = 1
    return fail

def document_transcripts(rastelle, commands, timeout=800):
    """Runs the print commands (lines ending in a newline) in one rastelle
    process: each document's part of its transcript, from the document's
    "File:" line to the next prompt, by its file's name without ".ps"."""
    out = subprocess.run([rastelle, "-noexec"], input="".join(commands), capture_output=True, text=True,
                         encoding="latin-1", timeout=timeout).stdout
    transcripts = {}
    for m in re.finditer(r"File: \S*/([^/\s]+)\.ps \(PS[12]\)\n(.*?)(?=Commander %|\Z)", out, re.S):
        transcripts[m.group(1)] = m.group(2)
    return transcripts

def one_page_printed(t):
    """Whether t, a document's transcript (or None), is a print that ended
    well and made one page."""
    return t is not None and not re.search(r"uncaught|error|failed", t, re.I) and "(pages: 1," in t

def measured(rastelle, lines, stem, kill_after=None):
    """(seconds, largest resident KB, transcript, killed) of the shell lines
    (a text) in a rastelle process of their own, their input kept in
    stem.in and the transcript in stem.out.  With kill_after, a run still
    going after that many seconds is killed."""
    with open(stem + ".in", "w") as f:
        f.write(lines)
    t0 = time.monotonic()
    with open(stem + ".in") as i, open(stem + ".out", "w") as o:
        p = subprocess.Popen([rastelle, "-noexec"], stdin=i, stdout=o, stderr=subprocess.STDOUT)
    killed = False
    while True:
        pid, _, usage = os.wait4(p.pid, 0 if kill_after is None else os.WNOHANG)
        if pid != 0:
            break
        if time.monotonic() - t0 > kill_after and not killed:
            p.kill()
            killed = True
        time.sleep(0.005)
    took = time.monotonic() - t0
    p.returncode = 0  # reaped here
    return took, usage.ru_maxrss, open(stem + ".out", encoding="latin-1").read(), killed

def against_twin(page, twin, stuck=lambda a: False):
    """(a, b, slow): measured()'s answers of page() and of its twin twin(),
    and whether the page's run took more than 3 times its twin's time plus
    1 s (or stuck(a)).  A busy machine may stretch one run: a time past the
    bound counts only when a second pair of runs misses it too."""
    for attempt in (1, 2):
        a, b = page(), twin()
        slow = stuck(a) or a[0] > 3 * b[0] + 1.0
        if not slow:
            break
    return a, b, slow

def heavier(a, b):
    """Whether the page's run a took more than 3 times its twin b's largest
    resident memory plus 24 MB (memory does not depend on the machine's
    load: one run decides)."""
    return a[1] > 3 * b[1] + 24 * 1024

def refusal_runs(run, d, rows):
    """Each row (switches with OUT for the output, a document kind, ...)
    measured against its twin: "DummyPrint SWITCHES DOC ; Echo skipped" and
    a -tiff print of DOC after it, against the same lines printing DOC to
    -tiff at the default page, run(name, lines) making each run (a
    measured() answer).  Rows of (index, OUT, DOC, page's run, twin's run,
    slow), OUT being d/rI and DOC d/doc.KIND.  Every run comes before any
    check: a child's largest resident memory counts this process's own at
    the moment it starts."""
    runs = []
    for i, (switches, kind) in enumerate(row[:2] for row in rows):
        out, doc = os.path.join(d, "r%d" % i), os.path.join(d, "doc." + kind)
        page = "DummyPrint %s %s ; Echo skipped\nDummyPrint -tiff %s.next %s\n" % (switches.replace("OUT", out), doc,
                                                                                  out, doc)
        other = os.path.join(d, "t%d" % i)
        twin = "DummyPrint -tiff %s %s ; Echo skipped\nDummyPrint -tiff %s.next %s\n" % (other, doc, other, doc)
        a, b, slow = against_twin(lambda: run("r%d" % i, page), lambda: run("t%d" % i, twin))
        runs.append((i, out, doc, a, b, slow))
    return runs

def files(d, prefix):
    """The files of d named prefix or prefix.SOMETHING, sorted."""
    return sorted(f for f in os.listdir(d) if f == prefix or f.startswith(prefix + "."))

def refusal_said(label, t, lines, out, doc):
    """The refusal's lines (OUT and DOC standing for the output and the
    document) are lines of the transcript t, and nothing is uncaught."""
    for line in lines:
        line = line.replace("OUT", out).replace("DOC", doc)
        if ("\n" + line + "\n") not in t:
            bad("%s: no line %r:\n%s" % (label, line, t))
    if "ncaught" in t or "UNCAUGHT" in t:
        bad("%s: uncaught:\n%s" % (label, t))

def refused_as_they_should(d, rows, runs):
    """Each of refusal_runs()'s runs of the rows (switches, document kind,
    the refusal's lines) refused its page before drawing it: within its
    twin's time and memory bounds, its lines said, no "Done in" before the
    command failed, and no file but the next document's page."""
    for i, out, doc, a, b, slow in runs:
        switches, _, lines = rows[i]
        label = "%s %s" % (switches, os.path.basename(doc))
        t = a[2]
        if slow:
            bad("%s: %.2f s, its twin %.2f s" % (label, a[0], b[0]))
        if heavier(a, b):
            bad("%s: %d KB, its twin %d KB" % (label, a[1], b[1]))
        refusal_said(label, t, lines, out, doc)
        if "Done in" in t.split("Skipped:")[0]:
            bad("%s: drawn before the refusal:\n%s" % (label, t))
        if "Skipped:  Echo skipped" not in t:
            bad("%s: the command did not fail:\n%s" % (label, t))
        if files(d, os.path.basename(out)) != [os.path.basename(out) + ".next.p0001.tif"]:
            bad("%s: files %s" % (label, files(d, os.path.basename(out))))
