#!/usr/bin/env bash
# The remote command shell on the loopback interface: a listener refused
# without a password; one with a password, bound to 127.0.0.1 only, on a
# port the system chooses; telnet (driven by expect) admitted with the
# password, running a command and seeing the prompt; a wrong password; the
# line ends of a raw peer and code 4; the client command of a second
# rastelle relaying a command file, sending its password only when asked
# and the working directory as one quoted argument; refused logins failing
# the client's line (a wrong password, none in a script, none set), the
# client asking for the password at a terminal; the connection limit; a
# peer that hangs up ends its command; a listener on every address.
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
bad() { echo "FAIL $*"; fail=1; }
for tool in python3 expect telnet; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done

# The server: a shell reading commands from a fifo.
mkfifo "$D/in"
(cd "$D" && timeout 600 "$rastelle" <"$D/in" >"$D/out" 2>&1) &
server=$!
exec 3>"$D/in"
say() { printf '%s\n' "$*" >&3; }
# Every wait for the server is bounded only to end a hang: on a loaded machine
# its answers take many times what they take alone.
await() {  # pattern [seconds]: waits until the server's output matches
  for _ in $(seq $((${2:-60} * 10))); do grep -q -- "$1" "$D/out" && return 0; sleep 0.1; done
  return 1
}

say 'NetCommanderOn 0'
say 'Echo marker1'
await marker1 || bad "server did not start: $(cat "$D/out")"
grep -q 'NetCommanderOn: set a password first' "$D/out" || bad "no password: $(cat "$D/out")"
grep -q 'Connection command' "$D/out" && bad "listener without a password"
say 'NetCommanderOn 0 -lock pw'
await 'Connection command: NetCommander :[0-9]* TCP' || bad "no listener: $(cat "$D/out")"
port=$(sed -n 's/.*Connection command: NetCommander :\([0-9]*\) TCP.*/\1/p' "$D/out" | head -1)
[ -n "$port" ] || { echo "FAIL no port"; exit 1; }

# The listener is announced in the web registry (when this host has an
# address of its own).
myaddr=$(python3 -c 'import socket
s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)
s.connect(("192.0.2.1",9)); print(s.getsockname()[0])' 2>/dev/null)
if [ -n "$myaddr" ] && [ "$myaddr" != 0.0.0.0 ]; then
  for _ in $(seq 600); do grep -q "telnet://$myaddr:$port/" "$HOME/.morva/web/index.html" 2>/dev/null && break; sleep 0.1; done
  grep -q "telnet://$myaddr:$port/" "$HOME/.morva/web/index.html" 2>/dev/null || bad "no web registry entry"
fi

# Only the loopback address 127.0.0.1 listens.
python3 - "$port" <<'EOF' || bad "127.0.0.2 was not refused"
import socket, sys
try:
    socket.create_connection(('127.0.0.2', int(sys.argv[1])), timeout=5)
    sys.exit(1)
except ConnectionRefusedError:
    sys.exit(0)
EOF

# telnet: the password, the user name, a command, the prompt, code 4.
expect -c "
set timeout 60
spawn telnet 127.0.0.1 $port
expect \"Password:\" {} timeout { exit 2 }
send \"pw\\r\"
expect \"User name is\" {} timeout { exit 3 }
expect \":$port % \" {} timeout { exit 4 }
send \"Echo hi\\r\"
expect -re \"\\n *hi\\r?\\n\" {} timeout { exit 5 }
expect \":$port % \" {} timeout { exit 6 }
send \"\\004\"
expect eof {} timeout { exit 7 }
" >"$D/telnet.log" 2>&1 || bad "telnet session ($?): $(cat "$D/telnet.log")"

# A raw peer (python): a wrong password gets no user name and is closed;
# the right one, then line ends of every kind, then code 4.
cat >"$D/peer.py" <<'EOF'
import socket, sys, time
port, data = int(sys.argv[1]), sys.argv[2].encode().decode('unicode_escape').encode('latin-1')
s = socket.create_connection(('127.0.0.1', port), timeout=60)
got = b''
while not got.endswith(b'Password:'):
    d = s.recv(100)
    if not d: break
    got += d
start = time.time()
s.sendall(data)
while True:
    d = s.recv(4096)
    if not d: break
    got += d
sys.stdout.write(got.decode('latin-1'))
sys.stderr.write('%.2f\n' % (time.time() - start))
EOF
out=$(python3 "$D/peer.py" "$port" 'bad\n' 2>"$D/t")
case "$out" in Password:) ;; *) bad "wrong password: $out" ;; esac
awk '{ if ($1 < 0.9) exit 1 }' "$D/t" || bad "a wrong password was answered at once: $(cat "$D/t")"
# A password line without end, longer than any password, is refused as it
# comes, never gathered until the peer stops.
out=$(python3 "$D/peer.py" "$port" "$(head -c 20000 /dev/zero | tr '\0' x)" 2>"$D/t")
case "$out" in Password:) ;; *) bad "endless password line: $out $(cat "$D/t")" ;; esac
out=$(python3 "$D/peer.py" "$port" 'pw\r\nEcho a\r\nEcho b\n\rEcho c\rEcho d\nEcho e\r\rEcho f\n\x04' 2>/dev/null)
prompts=$(printf '%s' "$out" | grep -o ":$port % " | wc -l)
[ "$prompts" = 8 ] || bad "line ends: $prompts prompts in: $out"
for w in a b c d e f; do printf '%s\n' "$out" | grep -q "% *$w\$" || bad "line ends: no $w in: $out"; done

# The client: a second rastelle relays its command file; the end of the
# file ends the relaying with EOF and no failure.
client() { (cd "$D" && printf '%b' "$1" | timeout 60 "$rastelle" 2>&1); }
out=$(client "NetCommander :$port -lock pw\nEcho relayed\n")
case "$out" in *relayed*EOF*) ;; *) bad "client: $out" ;; esac
case "$out" in *[Ff]ailed*) bad "client failed: $out" ;; esac

# A refused login fails the client's line with its reason, before the client
# reads its input: the next line runs here (a refusal was "EOF" and success,
# and without -lock the next line went as the password).
# name | input | status | in the output | not in the output
while IFS='|' read -r name input want has hasnot; do
  out=$(client "$input")
  got=$?
  [ "$got" = "$want" ] || bad "client $name: status $got, not $want: $out"
  printf '%s\n' "$out" | grep -qF -- "$has" || bad "client $name: no \"$has\": $out"
  [ -z "$hasnot" ] || ! printf '%s\n' "$out" | grep -qF -- "$hasnot" || bad "client $name: \"$hasnot\": $out"
done <<EOF2
wrong password|NetCommander :$port -lock bad\nEcho after\n|1|NetCommander: login refused: the listener did not take the password|:$port %
no -lock in a script|NetCommander :$port\npw\nEcho after\n|1|NetCommander: the listener asks for a password: give it with -lock password|:$port %
next line runs here|NetCommander :$port -lock bad\nEcho after\n|1|Commander %  after|
right password|NetCommander :$port -lock pw\nEcho relayed\n|0|relayed|failed
EOF2

# At a terminal the client asks for the password itself, without echoing it;
# a wrong one is refused there too (the client once waited for 256 typed
# characters before it relayed any).
cat >"$D/client.exp" <<'EOF2'
set timeout 60
set port [lindex $argv 1]
spawn [lindex $argv 0]
expect "Commander % " {} timeout { exit 2 }
send "NetCommander :$port\r"
expect "Password:" {} timeout { exit 3 }
send "pw\r"
expect -re "(.*)User name is" {} timeout { exit 4 }
if {[string first "pw" $expect_out(1,string)] >= 0} { exit 5 }
expect ":$port % " {} timeout { exit 6 }
send "Echo hi\r"
expect -re "\n *hi\r?\n" {} timeout { exit 7 }
expect ":$port % " {} timeout { exit 8 }
send "\004"
expect "EOF" {} timeout { exit 9 }
expect "Commander % " {} timeout { exit 10 }
send "NetCommander :$port\r"
expect "Password:" {} timeout { exit 11 }
send "bad\r"
expect "NetCommander: login refused" {} timeout { exit 12 }
expect "Commander % " {} timeout { exit 13 }
send "\004"
expect "KRT cmd loop" {} timeout { exit 14 }
send "\004"
expect eof {} timeout { exit 15 }
EOF2
(cd "$D" && expect "$D/client.exp" "$rastelle" "$port") >"$D/client.log" 2>&1 ||
  bad "client at a terminal ($?): $(cat "$D/client.log")"

# The working directory arrives as one quoted argument.
mkdir -p "$D/a b; Echo x"
out=$(client "CD \"$D/a b; Echo x\"\nNetCommander :$port -lock pw\nPWD\n")
printf '%s\n' "$out" | grep -q "a b; Echo x" || bad "working directory: $out"
printf '%s\n' "$out" | grep -qx 'x' && bad "working directory split: $out"

# A server that does not ask for a password never sees it.
python3 - >"$D/fake" 2>&1 <<'EOF' &
import socket, time
l = socket.socket(); l.bind(('127.0.0.1', 0)); l.listen(1)
print(l.getsockname()[1], flush=True)
c, _ = l.accept(); c.sendall(b'Hello\n'); c.settimeout(60)
got = b''
end = time.time() + 60
try:
    while time.time() < end:
        d = c.recv(100)
        if not d: break
        got += d
except socket.timeout:
    pass
print('GOT', got, flush=True)
c.close()
EOF
fake=$!
for _ in $(seq 600); do [ -s "$D/fake" ] && break; sleep 0.1; done
fport=$(head -1 "$D/fake")
client "NetCommander :$fport -lock secretpw\nEcho z\n" >/dev/null
wait "$fake"
grep -q secretpw "$D/fake" && bad "password sent unasked: $(cat "$D/fake")"
grep -q 'Echo z' "$D/fake" || bad "fake server: $(cat "$D/fake")"

# At most 16 connections at once, but peers that never send a password
# lock nobody out: with 16 of them held, 4 from each of 127.0.0.2 to
# 127.0.0.5, a 17th logs in (16 such peers once refused every login for a
# minute); the oldest of them is within its grace and stays.  A peer holds
# at most 4 dialogues: a 5th from 127.0.0.2 is closed at once.  With 16
# sessions logged in, the 17th is closed at once.
python3 - "$port" <<'EOF' || bad "connection limit"
import socket, sys, time
port = int(sys.argv[1])
def connect(source):
    return socket.create_connection(('127.0.0.1', port), timeout=60, source_address=(source, 0))
def admitted(c):
    c.sendall(b'pw\n')
    got = b''
    while b'User name is' not in got:
        d = c.recv(4096)
        if not d: break
        got += d
    assert b'User name is' in got, got
    return c
def login(timeout):
    c = socket.create_connection(('127.0.0.1', port), timeout=timeout)
    assert c.recv(100) == b'Password:'
    return admitted(c)
held = []
for i in range(16):
    s = connect('127.0.0.%d' % (2 + i // 4))
    assert s.recv(100) == b'Password:'
    held.append(s)
fifth = connect('127.0.0.2')
assert fifth.recv(100) == b'', 'a peer held more than 4 dialogues'
s = login(60)
held[0].settimeout(1)
try:
    held[0].recv(100)
    assert False, 'an idle peer within its grace was ended'
except socket.timeout:
    pass
s.close()
for h in held: h.close()
# The server counts a closed peer out once it has seen the close: until then
# a login may still find every place taken and be closed at once.
def login_when_free():
    end = time.time() + 60
    while True:
        c = socket.create_connection(('127.0.0.1', port), timeout=60)
        if c.recv(100) == b'Password:' or time.time() > end:
            break
        c.close()
        time.sleep(0.2)
    return admitted(c)
sessions = [login_when_free() for i in range(16)]
s = socket.create_connection(('127.0.0.1', port), timeout=60)
sys.exit(0 if s.recv(100) == b'' else 1)
EOF

# Each failure in a row pauses twice as long, on the failing connection:
# three at once end after 1, 2 and 4 s (they once all ended after one
# second).
python3 - "$port" <<'EOF' || bad "password guessing not slowed"
import socket, sys, threading, time
port = int(sys.argv[1])
ends = []
def guess():
    s = socket.create_connection(('127.0.0.1', port), timeout=60)
    got = b''
    while not got.endswith(b'Password:'):
        got += s.recv(100)
    s.sendall(b'wrong\n')
    s.recv(100)
    ends.append(time.time())
start = time.time()
ts = [threading.Thread(target=guess, daemon=True) for _ in range(3)]
for t in ts: t.start()
for t in ts: t.join(60)
sys.exit(0 if len(ends) == 3 and max(ends) - start >= 3.5 else 1)
EOF

# A peer that hangs up while its command runs ends the command, as a
# terminal's hang-up does: the rest of its line never runs (the command once
# ran on to its end).
python3 - "$port" "$D" <<'EOF' || bad "a command outlived its connection"
import os, socket, sys, time
port, d = int(sys.argv[1]), sys.argv[2]
s = socket.create_connection(('127.0.0.1', port), timeout=10)
assert s.recv(100) == b'Password:'
s.sendall(b'pw\nSleep 3; Echo late > ' + d.encode() + b'/late.txt\n')
got = b''
while b'User name is' not in got:
    got += s.recv(100)
time.sleep(0.5)
s.close()
time.sleep(5)
sys.exit(1 if os.path.exists(d + '/late.txt') else 0)
EOF

# A listener on every address says so: the address it listens on (the host
# names such a socket by an address of its own, which was printed) and a
# warning; it takes connections on 127.0.0.2, and its connection command
# works.  While no password is set, a client is told so and fails.
say 'NetCommanderOn 0.0.0.0:0'
await 'Connection command: NetCommander \[0\.0\.0\.0\]:[0-9]* TCP' || bad "every address: $(cat "$D/out")"
grep -A1 'Connection command: NetCommander \[0\.0\.0\.0\]' "$D/out" | grep -q '^Warning: this listener takes connections on every address' ||
  bad "every address, no warning: $(cat "$D/out")"
every=$(sed -n 's/.*Connection command: NetCommander \[0\.0\.0\.0\]:\([0-9]*\) TCP.*/\1/p' "$D/out" | head -1)
if [ -n "$every" ]; then
  python3 -c 'import socket, sys; socket.create_connection(("127.0.0.2", int(sys.argv[1])), timeout=30).close()' "$every" ||
    bad "every address: 127.0.0.2 refused"
  out=$(client "NetCommander [0.0.0.0]:$every -lock pw\nEcho everywhere\n")
  case "$out" in *everywhere*EOF*) ;; *) bad "every address, connection command: $out" ;; esac
fi
say 'NetCommanderLock'
say 'Echo marker3'
await marker3 || bad "server: $(cat "$D/out")"
out=$(client "NetCommander :$port -lock pw\nEcho after\n")
status=$?
[ "$status" = 1 ] || bad "no password set: status $status: $out"
printf '%s\n' "$out" | grep -qF 'NetCommander: login refused: no password is set for this listener' || bad "no password set: $out"

say 'NetCommanderListeners'
say 'NetCommanderOff'
say 'NetCommanderListeners'
say 'Echo marker2'
await marker2 || bad "server: $(cat "$D/out")"
[ "$(grep -c "^.*:$port TCP (ARPA)" "$D/out")" = 1 ] || bad "listeners: $(cat "$D/out")"

# ExitWorld in a connection ends the server with -1 like at its own prompt,
# after connections that ended before it (a clean-up of the connection's
# thread raised while the exit unwound it, which ended the program in a panic).
say 'NetCommanderOn 0 -lock pw2'
for _ in $(seq 600); do [ "$(grep -c 'Connection command: NetCommander :' "$D/out")" = 2 ] && break; sleep 0.1; done
port=$(sed -n 's/.*Connection command: NetCommander :\([0-9]*\) TCP.*/\1/p' "$D/out" | tail -1)
python3 - "$port" <<'EOF' || bad "sessions before ExitWorld"
import socket, sys, time
port = int(sys.argv[1])
# The first session ends once its command has answered (the prompt after
# it), the second when the server ends.
for line, prompts in ((b'pw2\nEcho one\n', 2), (b'pw2\nExitWorld\n', None)):
    s = socket.create_connection(('127.0.0.1', port), timeout=60)
    assert s.recv(100) == b'Password:'
    s.sendall(line)
    got = b''
    while prompts is None or got.count(b':%d %% ' % port) < prompts:
        d = s.recv(4096)
        if not d: break
        got += d
    s.close()
EOF
exec 3>&-
wait "$server"
status=$?
[ "$status" = 255 ] || bad "ExitWorld in a connection: status $status: $(tail -3 "$D/out")"
grep -q PANIC "$D/out" && bad "panic: $(tail -3 "$D/out")"
exit $fail
