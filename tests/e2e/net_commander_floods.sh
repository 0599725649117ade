#!/usr/bin/env bash
# The remote command shell under cheap floods and hang-ups: a login being
# typed survives a flood of newcomers (they once ended every login before
# its password came), while an idle peer past its grace still gives way;
# after 40 wrong passwords and during a flood of 20 connections a second,
# logins with the right password get in at once (the pauses once queued
# for the whole listener and shut the right password out for minutes); a
# peer that hangs up with input sent ahead (the client's code 4, a line
# typed ahead) ends its command, a print job too (both once ran on).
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
def connect(timeout=30):
    return socket.create_connection(('127.0.0.1', port), timeout=timeout)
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
    # New connections at rate a second, each held open until the server
    # closes it; the peers that never send a password.
    def __init__(self, rate):
        self.rate, self.stop, self.open = rate, False, []
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
    def run(self):
        next_ = time.time()
        while not self.stop:
            try:
                self.open.append(connect(10))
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

# A person's login, its password typed after 2 s, with 15 idle peers held
# and 20 newcomers a second meanwhile; past their grace, a newcomer ends the
# oldest idle peer.
timeout 300 python3 - "$port" "$D" <<'EOF' || bad "a login being typed was ended for newcomers"
import sys; sys.path.insert(0, sys.argv[2])
from lib import *
held = []
for i in range(15):
    held.append(connect())
    assert until(held[-1], b'Password:', 30) == b'Password:'
t0 = time.time()
person = connect()
assert until(person, b'Password:', 30) == b'Password:'
flood = Flood(20)
time.sleep(2)
person.sendall(b'pw\n')
got = until(person, b'User name is', 30)
flood.end()
assert b'User name is' in got, got
time.sleep(max(0, t0 + 11 - time.time()))
newcomer = connect()
assert until(held[0], b'never', 30) == b'', 'an idle peer past its grace stayed'
for s in held + [person, newcomer]: s.close()
EOF

# 40 wrong passwords, then 20 newcomers a second: ten logins in a row, each
# admitted within 5 s.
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
time.sleep(1)
times = []
try:
    for i in range(10):
        start = time.time()
        c = connect()
        got = until(c, b'Password:', 30)
        if got.endswith(b'Password:'):
            c.sendall(b'pw\nEcho in%d\n' % i)
            got += until(c, b'in%d' % i, 30)
        times.append(time.time() - start)
        assert b'User name is' in got and b'in%d' % i in got, (i, got)
        c.sendall(b'\x04')
        c.close()
finally:
    flood.end()
print('login seconds:', ' '.join('%.2f' % t for t in times))
assert max(times) < 5, times
EOF

# A peer that hangs up with input sent ahead ends its command: a sleep and
# a print job (whose pages stop).
cat >"$D/long.ps" <<'EOF'
%!PS
1 1 200000 { pop /Times-Roman findfont 12 scalefont setfont 72 72 moveto (x) show showpage } for
EOF
timeout 300 python3 - "$port" "$D" <<'EOF' || bad "a command outlived its connection"
import sys; sys.path.insert(0, sys.argv[2])
from lib import *
d = sys.argv[2]
os.mkdir(d + '/pages')
cases = [  # command, input sent ahead, whether it ran on
    (b'Sleep 3; Echo late > ' + d.encode() + b'/late.txt', b'Echo more\n',
     lambda: os.path.exists(d + '/late.txt')),
    (b'DummyPrint -tiff ' + d.encode() + b'/pages/p ' + d.encode() + b'/long.ps', b'\x04', None),
]
failed = False
for command, ahead, ran_on in cases:
    s = login_when_free()
    s.sendall(b'pw\n' + command + b'\n' + ahead)
    assert b'User name is' in until(s, b'User name is', 30)
    if ran_on is None:
        for _ in range(600):
            if os.listdir(d + '/pages'): break
            time.sleep(0.1)
        s.close()
        time.sleep(3)
        n1 = len(os.listdir(d + '/pages'))
        time.sleep(3)
        n2 = len(os.listdir(d + '/pages'))
        if n2 != n1 or n1 == 0:
            print('pages after the hang-up:', n1, n2); failed = True
    else:
        time.sleep(0.5)
        s.close()
        time.sleep(5)
        if ran_on():
            print('ran on:', command); failed = True
sys.exit(1 if failed else 0)
EOF

server_gone && exit 1
printf 'Echo marker\n' >&3
for _ in $(seq 600); do grep -q marker "$D/out" && break; sleep 0.1; done
server_gone && exit 1
grep -q PANIC "$D/out" && bad "panic: $(tail -40 "$D/out")"
exit $fail
