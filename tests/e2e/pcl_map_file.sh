#!/usr/bin/env bash
# The PCL nub's map file under hostile use, through DummyPrint and the
# stand-in interpreter: the file the page bitmap goes through is made new
# (owner only, with the nub's mark) or reused only when it is a map file of
# the nub's own; a symbolic link planted under the map path, a file of
# another user, a file others may write or any other file of the user is
# refused with a one-line reason and left as it was byte for byte, and so
# is a map path through another user's directory link.  Run as
# root the planted link and the foreign file belong to nobody; elsewhere
# those cases are skipped with a message.  A PCL job in a process that runs
# no programs (-noexec) ends with one line that says so.
set -u
rastelle="$1"
fail=0
bad() { echo "FAIL $*"; fail=1; }
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 0; }
pcltest="$(cd "$(dirname "$rastelle")" && pwd)/src/PCLNub/pcltest"
[ -x "$pcltest" ] || { bad "no stand-in at $pcltest"; exit 1; }
D=$(mktemp -d /tmp/pclmap.XXXXXX)
trap 'rm -rf "$D"' EXIT
mkdir -p "$D/root/pcltest/bin" "$D/out" "$D/shared"
chmod 1777 "$D/shared"
ln -s "$pcltest" "$D/root/pcltest/bin/pcl"
# One page: a raster of a few rows.
printf '\033E\033*t300R\033*r1A\033*b2W\377\377\033*b2W\377\000\033*rB\014' >"$D/doc.pcl"
run() {  # map path, rastelle's switches -> the transcript from the first prompt on
  printf 'PCL.defaults.silent -PCL5e.root %s/root/ -PCL5e.trans "./pcltest/bin/pcl -pVers=2 -exitOnDone" -map %s\nDummyPrint -format PCL5e -tiff %s/out/p %s/doc.pcl\nEcho next\n' \
    "$D" "$1" "$D" "$D" | timeout 60 "$rastelle" $2 2>&1 | sed -n '/^\[\[COMMANDER_INITIAL_COMMAND=\]\]$/,$p'
}
root=0
[ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1 && root=1

# A new map file: owner only, and reused by the next job.
out=$(run "$D/shared/map" "")
case "$out" in *"Done in "*"(pages: 1,"*"Commander %  next"*) ;; *) bad "new map file: $out" ;; esac
[ "$(stat -c %a "$D/shared/map")" = 600 ] || bad "new map file: mode $(stat -c %a "$D/shared/map")"
out=$(run "$D/shared/map" "")
case "$out" in *"(pages: 1,"*) ;; *) bad "map file reused: $out" ;; esac

# Refused map files: name, how it is made, the reason given.  Each is made
# anew over a copy of a precious file that must stay as it was.
echo "the file the map path must never reach" >"$D/precious"
chmod 644 "$D/precious"
cp "$D/precious" "$D/precious.want"
while IFS='|' read -r name needsRoot make why; do
  [ -n "$name" ] || continue
  if [ "$needsRoot" = root ] && [ $root = 0 ]; then
    echo "SKIP $name: needs root and the user nobody"
    continue
  fi
  rm -f "$D/shared/m"
  (cd "$D" && eval "$make")
  out=$(run "$D/shared/m" "")
  case "$out" in *"** PCL5e, AcquireMapFile failed: the map file $D/shared/m $why"*"Commander %  next"*) ;;
    *) bad "$name: $out" ;; esac
  [ "$(printf '%s\n' "$out" | grep -c 'AcquireMapFile failed')" = 1 ] || bad "$name: the reason more than once: $out"
  case "$out" in *UNCAUGHT*|*"(pages: 1,"*) bad "$name: $out" ;; esac
  cmp -s "$D/precious" "$D/precious.want" || bad "$name: the file changed"
  [ -L "$D/shared/m" ] || cmp -s "$D/shared/m" "$D/precious.want" || bad "$name: the refused map file changed"
done <<'EOF'
planted link|root|ln -s "$PWD/precious" shared/m && chown -h nobody shared/m|is a symbolic link
own link||ln -s "$PWD/precious" shared/m|is a symbolic link
file of another user|root|cp precious shared/m && chmod 600 shared/m && chown nobody shared/m|belongs to another user
file others may write||cp precious shared/m && chmod 622 shared/m|may be written by others
a file of the user||cp precious shared/m && chmod 600 shared/m|is not a map file of this system
a second name of a file||ln precious shared/m && chmod 600 precious|has other names
EOF
chmod 644 "$D/precious"

# A directory link on the map path: another user's is refused and nothing
# is made where it points; the user's own is followed.
mkdir "$D/elsewhere"
ln -s "$D/elsewhere" "$D/shared/mine"
out=$(run "$D/shared/mine/map" "")
case "$out" in *"(pages: 1,"*"Commander %  next"*) ;; *) bad "own directory link: $out" ;; esac
[ -f "$D/elsewhere/map" ] || bad "own directory link: no map file made through it"
if [ $root = 1 ]; then
  rm -f "$D/elsewhere/map"
  ln -s "$D/elsewhere" "$D/shared/dl"
  chown -h nobody "$D/shared/dl"
  out=$(run "$D/shared/dl/newmap" "")
  case "$out" in *"** PCL5e, AcquireMapFile failed: the map file $D/shared/dl/newmap goes through a link of another user"*"Commander %  next"*) ;;
    *) bad "planted directory link: $out" ;; esac
  [ -z "$(ls -A "$D/elsewhere")" ] || bad "planted directory link: made $(ls -A "$D/elsewhere")"
else
  echo "SKIP planted directory link: needs root and the user nobody"
fi

# No programs run: the job ends with one line saying why.
out=$(run "$D/shared/map" -noexec)
case "$out" in *"** PCL5e, the PCL interpreter cannot be started: this process runs no programs (-noexec)"*"the document ended with an error"*"Commander %  next"*) ;;
  *) bad "-noexec: $out" ;; esac
case "$out" in *UNCAUGHT*|*"Uncaught"*|*"PCL fork error"*) bad "-noexec: $out" ;; esac
exit $fail
