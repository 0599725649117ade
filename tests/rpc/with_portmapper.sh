#!/bin/sh
# Runs a test binary with a port mapper of its own answering on
# 127.0.0.1:111.  First choice: rpcbind in private network and mount
# namespaces (port 111 and /run are the test's); else a port mapper already
# answering on the loopback; else, as root with port 111 free, rpcbind on
# the host for the test's life.  When none can be had the binary runs with
# RASTELLE_PORTMAPPER_MISSING set and its tests skip, naming what was
# missing.
#   with_portmapper.sh [--none] BINARY [ARGS...]
# --none: a private network namespace with no port mapper at all.
none=0
if [ "$1" = "--none" ]; then none=1; shift; fi
here="$(cd "$(dirname "$0")" && pwd)"
if [ "$none" = 1 ]; then
  if unshare -nm true 2>/dev/null; then
    exec unshare -nm sh -c 'ip link set lo up && RASTELLE_PORTMAPPER=none exec "$@"' sh "$@"
  fi
  RASTELLE_PORTMAPPER_MISSING="no private network namespace (unshare -nm refused)" exec "$@"
fi
if ! command -v rpcbind > /dev/null 2>&1 || ! command -v rpcinfo > /dev/null 2>&1; then
  RASTELLE_PORTMAPPER_MISSING="rpcbind and rpcinfo are not installed" exec "$@"
fi
if unshare -nm true 2>/dev/null; then
  exec unshare -nm sh "$here/run_with_rpcbind.sh" private "$@"
fi
if rpcinfo -p 127.0.0.1 > /dev/null 2>&1; then
  RASTELLE_PORTMAPPER=shared exec "$@"
fi
if [ "$(id -u)" = 0 ]; then
  exec sh "$here/run_with_rpcbind.sh" host "$@"
fi
RASTELLE_PORTMAPPER_MISSING="no private namespace, no port mapper on 127.0.0.1:111, not root" exec "$@"
