#!/bin/sh
# Starts rpcbind, waits until it answers, runs the command and stops it.
#   run_with_rpcbind.sh private|host COMMAND [ARGS...]
where="$1"; shift
if [ "$where" = private ]; then
  ip link set lo up || exit 1
  mount -t tmpfs tmpfs /run || exit 1
fi
rpcbind -f -w -i -r &
pm=$!
i=0
until rpcinfo -p 127.0.0.1 > /dev/null 2>&1; do
  i=$((i + 1))
  if [ $i -gt 50 ] || ! kill -0 $pm 2>/dev/null; then
    kill $pm 2>/dev/null
    RASTELLE_PORTMAPPER_MISSING="rpcbind did not start" exec "$@"
  fi
  sleep 0.1
done
RASTELLE_PORTMAPPER="$where" "$@"
rc=$?
kill $pm 2>/dev/null
wait $pm 2>/dev/null
exit $rc
