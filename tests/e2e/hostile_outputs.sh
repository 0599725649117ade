#!/usr/bin/env bash
# Page outputs under hostile and careless use, through DummyPrint:
#  - an output that is a symbolic link is written through to the file the
#    link ends at, and the link stays; a link that another user planted is
#    not followed, wherever it stands (run as root: the link belongs to
#    nobody);
#  - a pipe, a device or a socket as an output (directly or through a link,
#    /dev/stdout among them) is refused with a message naming it, before any
#    page, and the program does not wait for a reader;
#  - an output whose write fails, or whose job a signal ends, leaves the file
#    it was to replace under its name byte for byte, and nothing else;
#  - an output that is the document printed is refused at once.
set -u
rastelle="$1"
fail=0
bad() { echo "FAIL $*"; fail=1; }
# All lower case: the versioned view's host names are.
D=/tmp/hostile.$$.$RANDOM
mkdir -m 700 "$D" || exit 1
trap 'rm -rf "$D"' EXIT
D=$(cd "$D" && pwd -P)
run() {  # lines -> the transcript from the first prompt on
  printf '%b' "$1" | timeout -k 5 60 "$rastelle" -noexec 2>&1 | sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,$p'
}
printf '%%!PS\n72 72 moveto 300 500 lineto 10 setlinewidth stroke showpage\n' >"$D/doc.ps"
# Every file of a directory but the ones named: leftovers of an output.
others() {
  local dir=$1 f
  shift
  for f in "$dir"/* "$dir"/.[!.]*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    case " $* " in *" ${f##*/} "*) ;; *) printf '%s ' "${f##*/}" ;; esac
  done
}

# 1. Through links: a relative link to a link to the target; the target is
#    replaced (its old content kept under "~"), the links stay links.
mkdir "$D/l" "$D/l/sub"
echo "old target" >"$D/l/sub/target.ps"
ln -s target.ps "$D/l/sub/near.ps"
ln -s sub/near.ps "$D/l/link.ps"
for sw in -ps -ip; do
  out=$(run "DummyPrint $sw $D/l/link.ps $D/doc.ps\n")
  [ -L "$D/l/link.ps" ] && [ -L "$D/l/sub/near.ps" ] || bad "$sw through a link: the link was replaced: $(ls -l "$D/l")"
  case $sw in
    -ps) head -c 14 "$D/l/sub/target.ps" | grep -q '^%!PS-Adobe-3.0' || bad "$sw through a link: target not written: $out" ;;
    -ip) head -c 11 "$D/l/sub/target.ps" | grep -q '^Interpress/' || bad "$sw through a link: target not written: $out" ;;
  esac
  [ -z "$(others "$D/l" link.ps sub)" ] || bad "$sw through a link: left $(others "$D/l" link.ps sub)"
done
[ "$(cat "$D/l/sub/target.ps~" | head -c 11)" = "%!PS-Adobe-" ] || bad "through a link: the backup is not the previous output"

# A link that another user planted is not followed, wherever it stands: in a
# shared directory, sticky or not, in that user's own directory, or as a
# directory on the way; the file it points at stays as it was.  Links of
# root and of the user who prints are followed.
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
  chmod 755 "$D"
  echo "root's file" >"$D/precious"
  cp "$D/precious" "$D/precious.want"
  mkdir -m 1777 "$D/sticky"
  mkdir -m 0777 "$D/open"
  mkdir -m 0770 "$D/group" && chgrp nogroup "$D/group"
  mkdir "$D/theirs" && chown nobody "$D/theirs"
  mkdir "$D/realdir"
  for dir in sticky open group theirs; do
    runuser -u nobody -- ln -s "$D/precious" "$D/$dir/out.ps"
    runuser -u nobody -- ln -s "$D/precious" "$D/$dir/out.p0001.tif"
    runuser -u nobody -- ln -s "$D/realdir" "$D/$dir/dir"
  done
  # view (- the plain one), directory, switch, output, the file named in the
  # message (the versioned view's new versions, the directories it would make
  # and their case markers included)
  while read -r view dir sw name file; do
    [ "$view" = - ] && view=
    out=$(run "DummyPrint $sw $view$D/$dir/$name $D/doc.ps\nEcho next\n")
    case "$out" in *"Will not write through a link of another user: $D/$dir/$file"*"Commander %  next"*) ;;
      *) bad "planted link $view $dir $sw $name: $out" ;; esac
    cmp -s "$D/precious" "$D/precious.want" || bad "planted link $view $dir $sw $name: its target changed"
  done <<'EOF2'
- sticky -ps out.ps out.ps
- open -ps out.ps out.ps
- open -ip out.ps out.ps
- open -tiff out out.p0001.tif
- group -ps out.ps out.ps
- theirs -ps out.ps out.ps
- theirs -ip out.ps out.ps
- open -ps dir/new.ps dir/new.ps
- theirs -tiff dir/p dir/p.p0001.tif
/vux open -ps dir/new.ps dir/new.ps
/vux sticky -ip dir/new.ip dir/new.ip
/vux theirs -tiff dir/p dir/p.p0001.tif
/vux open -ps dir/Made/new.ps dir/Made/new.ps
EOF2
  [ -z "$(ls -A "$D/realdir")" ] || bad "planted directory link: written through: $(ls -A "$D/realdir")"
  # Nor is an existing version appended to through one.
  echo "root's version" >"$D/realdir/log.~1~"
  out=$(run "Echo more >> /vux$D/open/dir/log\nEcho next\n")
  case "$out" in *"Will not write through a link of another user: $D/open/dir/log"*"Commander %  next"*) ;;
    *) bad "planted link /vux append: $out" ;; esac
  [ "$(cat "$D/realdir/log.~1~")" = "root's version" ] || bad "planted link /vux append: written through"
  # Printing as nobody: its own link and root's link are written through.
  mkdir -m 0777 "$D/asnobody"
  runuser -u nobody -- ln -s "$D/theirs/own.ps" "$D/asnobody/own.ps"
  ln -s "$D/theirs" "$D/asnobody/rootdir"
  cp "$D/doc.ps" "$D/theirs/doc.ps"
  runuser -u nobody -- ln -s "$D/theirs" "$D/asnobody/owndir"
  for name in own.ps rootdir/viaroot.ps /vux:owndir/vown.ps /vux:rootdir/vroot.ps; do
    case $name in /vux:*) view=/vux name=${name#/vux:} ;; *) view= ;; esac
    out=$(printf 'DummyPrint -ps %s %s\nEcho next\n' "$view$D/asnobody/$name" "$D/theirs/doc.ps" |
      runuser -u nobody -- timeout -k 5 60 "$rastelle" -noexec 2>&1)
    case "$out" in *"Done in "*"Commander %  next"*) ;; *) bad "as nobody through $view $name: $out" ;; esac
  done
  head -c 14 "$D/theirs/own.ps" | grep -q '^%!PS-Adobe-3.0' || bad "as nobody: its own link not written through"
  head -c 14 "$D/theirs/viaroot.ps" | grep -q '^%!PS-Adobe-3.0' || bad "as nobody: root's link not written through"
  for f in vown.ps.~1~ vroot.ps.~1~; do
    head -c 14 "$D/theirs/$f" | grep -q '^%!PS-Adobe-3.0' || bad "as nobody under /vux: $f not written through the link"
  done
else
  echo "SKIP planted link: needs root and the user nobody to plant another user's link"
fi

# 2. Pipes, devices and sockets are refused, named, at once: no page, no
#    wait for a reader, and the node stays what it was.
mkdir "$D/n"
mkfifo "$D/n/fifo"
ln -s fifo "$D/n/tofifo"
ln -s /dev/null "$D/n/tonull"
python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$D/n/sock"
# name, what the message says it is
while read -r name what; do
  for sw in -ps -ip; do
    out=$(run "DummyPrint $sw $name $D/doc.ps\nEcho next\n")
    case "$out" in *"Could not write $name: $what"*"Commander %  next"*) ;;
      *) bad "$sw $name: $out" ;; esac
    case "$out" in *"File: "*) bad "$sw $name: the document was opened: $out" ;; esac
  done
done <<EOF
$D/n/fifo a pipe
$D/n/tofifo a pipe
$D/n/tonull a device
/dev/stdout a pipe
$D/n/sock a socket
EOF
[ -p "$D/n/fifo" ] && [ -L "$D/n/tonull" ] && [ -S "$D/n/sock" ] || bad "a node changed: $(ls -l "$D/n")"
[ -z "$(others "$D/n" fifo tofifo tonull sock)" ] || bad "nodes: left $(others "$D/n" fifo tofifo tonull sock)"

# 3. A write that fails (the file-size limit) leaves the old output as it was.
mkdir "$D/w"
python3 -c '
import sys
with open(sys.argv[1], "w") as f:
    f.write("%!PS\n")
    for p in range(40):
        for y in range(0, 700, 12):
            f.write("%d %d moveto 500 %d lineto\n" % (30 + p, 40 + y, 60 + y))
        f.write("stroke showpage\n")' "$D/many.ps"
for sw in -ps -ip; do
  head -c 3000 /dev/urandom >"$D/w/old$sw"
  cp "$D/w/old$sw" "$D/w/out$sw"
  out=$( (ulimit -f 64; run "DummyPrint $sw $D/w/out$sw $D/many.ps\nEcho next\n") )
  case "$out" in *"Write failed for $D/w/out$sw (EFBIG"*"Commander %  next"*) ;; *) bad "$sw write failed: $out" ;; esac
  cmp -s "$D/w/old$sw" "$D/w/out$sw" || bad "$sw write failed: the old output changed"
  [ -z "$(others "$D/w" old-ps out-ps old-ip out-ip)" ] || bad "$sw write failed: left $(others "$D/w" old-ps out-ps old-ip out-ip)"
done

# 4. A signal in the middle of a job (its first page written, the job
#    printing a mark and going on for ever) ends the program; the old output
#    is under its name as it was, and nothing else is left.
printf '%%!PS\n72 72 moveto 300 500 lineto stroke showpage\n(job in its second page) print flush\n{ } loop\n' \
  >"$D/endless.ps"
mkdir "$D/s"
for c in "-ps TERM" "-ip INT" "-ps INT" "-ip TERM"; do
  set -- $c
  sw=$1 sig=$2
  head -c 3000 /dev/urandom >"$D/s/old"
  cp "$D/s/old" "$D/s/out"
  printf 'DummyPrint %s %s/s/out %s/endless.ps\nEcho after the job\n' "$sw" "$D" "$D" >"$D/in"
  : >"$D/log"
  "$rastelle" -noexec <"$D/in" >>"$D/log" 2>&1 &
  pid=$!
  for ((i = 0; i < 600; i++)); do
    grep -q 'job in its second page' "$D/log" && break
    sleep 0.1
  done
  grep -q 'job in its second page' "$D/log" || bad "$sw $sig: the job did not reach its second page: $(tail -c 300 "$D/log")"
  kill -"$sig" $pid
  for ((i = 0; i < 600; i++)); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 $pid 2>/dev/null; then
    bad "$sw $sig: still running a minute after the signal"
    kill -KILL $pid
  fi
  wait $pid
  status=$?
  [ $status = 255 ] || bad "$sw $sig: status $status: $(tail -c 300 "$D/log")"
  cmp -s "$D/s/old" "$D/s/out" || bad "$sw $sig: the old output changed"
  [ -z "$(others "$D/s" old out)" ] || bad "$sw $sig: left $(others "$D/s" old out)"
done

# 5. An output that is the document printed, by its name or through a link:
#    refused before the document is read, and the document stays whole.
mkdir "$D/d"
cp "$D/doc.ps" "$D/d/self.ps"
ln -s self.ps "$D/d/link.ps"
for names in "self.ps self.ps" "link.ps self.ps" "self.ps link.ps"; do
  set -- $names
  out=$(run "DummyPrint -ps $D/d/$1 $D/d/$2\nEcho next\n")
  case "$out" in *"Could not open $D/d/$2: it is the -ps output"*"Commander %  next"*) ;;
    *) bad "output is the document ($names): $out" ;; esac
  cmp -s "$D/doc.ps" "$D/d/self.ps" || bad "output is the document ($names): the document changed"
  [ -z "$(others "$D/d" self.ps link.ps)" ] || bad "output is the document ($names): left $(others "$D/d" self.ps link.ps)"
done
exit $fail
