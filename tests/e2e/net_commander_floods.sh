#!/usr/bin/env bash
# The remote command shell under cheap floods and hang-ups.  The floods
# come from 127.0.0.2, the people from 127.0.0.1 (all of 127/8 is the
# loopback; the listener binds 127.0.0.1 and takes connections from any
# source address of it).  A peer holds at most 4 password dialogues: one
# more within their grace is closed, one after it ends the peer's own
# oldest, never a login being typed from another address (newcomers once
# ended every login before its password came); after 40 wrong passwords
# and during a flood of 20 connections a second, logins whose password
# comes 2 s after the prompt, as a person types it, all get in (the pauses
# once queued for the whole listener and shut the right password out for
# minutes; then the flood ended 9 of 10 such logins); a peer that hangs up
# with input sent ahead (the client's code 4, a line, more than 16 KB)
# ends its command, a print job too (they once ran on); input sent ahead
# of a command, far more than the hang-up watcher takes in, runs in order.
set -u
rastelle="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fail=0
D=$(mktemp -d)
server=
cleanup() {
  exec 3>&- 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$D"
}
trap cleanup EXIT
D=$(cd "$D" && pwd -P)
export HOME="$D/home"
mkdir -p "$HOME"
# A server that ended early is reported with its log, not by a write to a
# pipe that nobody reads any more.
trap '' PIPE
server_gone() {
  kill -0 "$server" 2>/dev/null && return 1
  echo "FAIL the server ended during the test; its log ends:"
  tail -40 "$D/out"
  fail=1
}
bad() {
  echo "FAIL $*"
  fail=1
  server_gone && exit 1
}
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 0; }

mkfifo "$D/in"
(cd "$D" && timeout 600 "$rastelle" <"$D/in" >"$D/out" 2>&1) &
server=$!
exec 3>"$D/in"
printf 'NetCommanderOn 0 -lock pw\n' >&3
for _ in $(seq 600); do grep -q 'Connection command: NetCommander :[0-9]* TCP' "$D/out" && break; sleep 0.1; done
port=$(sed -n 's/.*Connection command: NetCommander :\([0-9]*\) TCP.*/\1/p' "$D/out" | head -1)
[ -n "$port" ] || { echo "FAIL no listener: $(cat "$D/out")"; exit 1; }

cat >"$D/lib.py" <<'EOF'
import os, select, socket, sys, threading, time
port = int(sys.argv[1])
PERSON, FLOOD = '127.0.0.1', '127.0.0.2'  # source addresses
def connect(timeout=30, source=PERSON):
    return socket.create_connection(('127.0.0.1', port), timeout=timeout, source_address=(source, 0))
def until(s, mark, limit):
    # What the server sends until mark (or its close), within limit seconds.
    got, end = b'', time.time() + limit
    s.settimeout(limit)
    while mark not in got and time.time() < end:
        try:
            d = s.recv(4096)
        except socket.timeout:
            break
        if not d: break
        got += d
    return got
class Flood:
    # New connections from FLOOD at rate a second, each held open until the
    # server closes it; the peers that never send a password.
    def __init__(self, rate):
        self.rate, self.stop, self.open = rate, False, []
        self.connections = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
    def run(self):
        next_ = time.time()
        while not self.stop:
            try:
                self.open.append(connect(10, FLOOD))
                self.connections += 1
            except OSError:
                pass
            ready = select.select(self.open, [], [], 0)[0] if self.open else []
            for s in ready:
                try:
                    if s.recv(4096, socket.MSG_DONTWAIT) != b'': continue
                except (BlockingIOError, OSError):
                    continue
                s.close()
                self.open.remove(s)
            next_ += 1.0 / self.rate
            time.sleep(max(0, next_ - time.time()))
    def end(self):
        self.stop = True
        self.thread.join(30)
        for s in self.open: s.close()
def login_when_free(limit=60):
    # The server counts a closed peer out once it has seen the close.
    end = time.time() + limit
    while time.time() < end:
        c = connect()
        if until(c, b'Password:', 30).endswith(b'Password:'):
            return c
        c.close()
        time.sleep(0.2)
    raise SystemExit('no place for a login')
EOF

# A peer's 4 idle dialogues hold their places: a 5th from it within their
# grace is closed at once; a person's login from another address, its
# password typed after 2 s, gets in while that peer sends 20 newcomers a
# second; past their grace, a newcomer from the peer ends its own oldest.
timeout 300 python3 - "$port" "$D" <<'EOF' || bad "a peer's own dialogues, a login being typed"
import sys; sys.path.insert(0, sys.argv[2])
from lib import *
held = []
for i in range(4):
    held.append(connect(30, FLOOD))
    assert until(held[-1], b'Password:', 30) == b'Password:'
t0 = time.time()
fifth = connect(30, FLOOD)
assert until(fifth, b'Password:', 30) == b'', 'a peer held more than 4 dialogues'
person = connect()
assert until(person, b'Password:', 30) == b'Password:'
flood = Flood(20)
time.sleep(2)
person.sendall(b'pw\n')
got = until(person, b'User name is', 30)
flood.end()
assert b'User name is' in got, got
assert flood.connections > 0
time.sleep(max(0, t0 + 11 - time.time()))
newcomer = connect(30, FLOOD)
assert until(newcomer, b'Password:', 30) == b'Password:', 'a peer past its grace kept its places'
assert until(held[0], b'never', 30) == b'', 'the oldest dialogue of the peer stayed'
for s in held + [fifth, person, newcomer]: s.close()
EOF

# 40 tries with a wrong password (those beyond the peer's 4 dialogues are
# closed at once), then 20 newcomers a second from another address: ten
# logins, three at a time (fewer than a peer's dialogues), each typing its
# password 2 s after the prompt, are all admitted, each within 5 s of its
# password.
timeout 300 python3 - "$port" "$D" <<'EOF' || bad "logins during floods"
import sys; sys.path.insert(0, sys.argv[2])
from lib import *
for i in range(40):
    try:
        c = connect()
        if until(c, b'Password:', 30).endswith(b'Password:'):
            c.sendall(b'wrong%d\n' % i)
        c.close()
    except OSError:
        pass
    time.sleep(0.05)
flood = Flood(20)
time.sleep(2)  # the wrong passwords' pauses end once their peers have gone
results = {}
def login(i):
    try:
        c = connect()
        got = until(c, b'Password:', 30)
        start = time.time()
        if got.endswith(b'Password:'):
            time.sleep(2)
            start = time.time()
            c.sendall(b'pw\nEcho in%d\n' % i)
            got += until(c, b'in%d' % i, 30)
        results[i] = (b'User name is' in got and b'in%d' % i in got, time.time() - start, got)
        c.sendall(b'\x04')
        c.close()
    except OSError as e:
        results[i] = (False, 0, repr(e))
try:
    for first in range(0, 10, 3):
        ts = [threading.Thread(target=login, args=(i,)) for i in range(first, min(first + 3, 10))]
        for t in ts: t.start()
        for t in ts: t.join(120)
finally:
    flood.end()
ok = [i for i in range(10) if results.get(i, (False,))[0]]
print('logins in: %d of 10; seconds after the password:' % len(ok),
      ' '.join('%.2f' % results[i][1] for i in ok))
for i in range(10):
    if i not in ok: print('login', i, 'failed:', results.get(i))
assert len(ok) == 10 and max(results[i][1] for i in ok) < 5
EOF

# A peer that hangs up with input sent ahead ends its command: a sleep and
# print jobs (whose pages stop), behind code 4 and behind 80 KB of lines.
cat >"$D/long.ps" <<'EOF'
%!PS
1 1 200000 { pop /Times-Roman findfont 12 scalefont setfont 72 72 moveto (x) show showpage } for
EOF
timeout 300 python3 - "$port" "$D" <<'EOF' || bad "a command outlived its connection"
import sys; sys.path.insert(0, sys.argv[2])
from lib import *
d = sys.argv[2]
def job(pages):
    os.mkdir(d + '/' + pages)
    return b'DummyPrint -tiff %s/%s/p %s/long.ps' % (d.encode(), pages.encode(), d.encode())
cases = [  # command, input sent ahead, the pages directory of a print job
    (job('pages'), b'\x04', 'pages'),
    # More than the watcher once took in (16 KB) before it saw the end.
    (job('pages2'), b'Echo more\n' * 8000, 'pages2'),
    (b'Sleep 3; Echo late > ' + d.encode() + b'/late.txt', b'Echo more\n', None),
]
# The sessions run at once; each hangs up once its command runs: the
# sleep after half a second, a print job once its first page is out.
sessions = []
for command, ahead, pages in cases:
    s = login_when_free()
    s.sendall(b'pw\n' + command + b'\n' + ahead)
    assert b'User name is' in until(s, b'User name is', 30)
    sessions.append(s)
time.sleep(0.5)
sessions[-1].close()
for s, (command, ahead, pages) in zip(sessions[:-1], cases):
    for _ in range(600):
        if os.listdir(d + '/' + pages): break
        time.sleep(0.1)
    s.close()
time.sleep(3)
counts = [len(os.listdir(d + '/' + pages)) if pages else 0 for _, _, pages in cases]
time.sleep(3)
failed = False
for n1, (command, ahead, pages) in zip(counts, cases):
    if pages is None:
        if os.path.exists(d + '/late.txt'):
            print('ran on:', command); failed = True
        continue
    n2 = len(os.listdir(d + '/' + pages))
    if n2 != n1 or n1 == 0:
        print('pages after the hang-up, %d bytes sent ahead:' % len(ahead), n1, n2); failed = True
sys.exit(1 if failed else 0)
EOF

# Input sent ahead of a command (1.5 MB: many of the watcher's pieces and
# more than it takes in) runs in order once the command ends.
timeout 300 python3 - "$port" "$D" <<'EOF' || bad "input sent ahead"
import re, sys; sys.path.insert(0, sys.argv[2])
from lib import *
n = 1500
s = login_when_free()
got = []
def reader():
    while True:
        d = s.recv(65536)
        if not d: break
        got.append(d)
t = threading.Thread(target=reader)
t.start()
s.sendall(b'pw\nSleep 2\n' + b''.join(b'Echo %05d%s\n' % (i, b'x' * 990) for i in range(n)) + b'Echo done\n\x04')
t.join(120)
s.close()
out = b''.join(got)
lines = [int(m) for m in re.findall(rb'(\d{5})x{990}', out)]
assert lines == list(range(n)) and b'done' in out, (len(lines), out[-200:])
EOF

server_gone && exit 1
printf 'Echo marker\n' >&3
for _ in $(seq 600); do grep -q marker "$D/out" && break; sleep 0.1; done
server_gone && exit 1
grep -q PANIC "$D/out" && bad "panic: $(tail -40 "$D/out")"
exit $fail
