/*
 * Encodes records with libtirpc's xdrmem stream and the rpcgen-built
 * xdr_xdr_record, one record a line, and decodes each back.
 * Input lines: I U H UH FBITS DBITS B SHEX OHEX (integers in decimal, the
 * real bits and the texts in hexadecimal, "-" for an empty text).
 * Output lines: the encoding in hexadecimal, or "error" when the encoder
 * refused or the decoded record differs.
 */
#include <inttypes.h>
#include <rpc/rpc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer.h"

static unsigned from_hex(const char *h, char *out) {
  if (strcmp(h, "-") == 0) return 0;
  unsigned n = 0;
  for (; h[0] && h[1]; h += 2) {
    unsigned v;
    sscanf(h, "%2x", &v);
    out[n++] = (char)v;
  }
  return n;
}

int main(void) {
  static char line[4 * PEER_MAXTEXT + 256], sh[2 * PEER_MAXTEXT + 2], oh[2 * PEER_MAXTEXT + 2];
  static char s[PEER_MAXTEXT + 1], o[PEER_MAXTEXT];
  static char buf[3 * PEER_MAXTEXT];
  while (fgets(line, sizeof line, stdin) != NULL) {
    xdr_record r;
    memset(&r, 0, sizeof r);
    long long i, h;
    unsigned long long u, uh, db;
    unsigned fb, b;
    if (sscanf(line, "%lld %llu %lld %llu %x %llx %u %s %s", &i, &u, &h, &uh, &fb, &db, &b, sh, oh) != 9) {
      printf("error\n");
      continue;
    }
    r.i = (int)i;
    r.u = (u_int)u;
    r.h = h;
    r.uh = uh;
    memcpy(&r.f, &fb, 4);
    memcpy(&r.d, &db, 8);
    r.b = (bool_t)b;
    unsigned sn = from_hex(sh, s);
    s[sn] = 0;
    r.s = s;
    r.o.o_len = from_hex(oh, o);
    r.o.o_val = o;
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    if (!xdr_xdr_record(&x, &r)) {
      printf("error\n");
      continue;
    }
    unsigned n = xdr_getpos(&x);
    xdr_destroy(&x);
    xdr_record back;
    memset(&back, 0, sizeof back);
    xdrmem_create(&x, buf, n, XDR_DECODE);
    int same = xdr_xdr_record(&x, &back) && back.i == r.i && back.u == r.u && back.h == r.h && back.uh == r.uh &&
               memcmp(&back.f, &r.f, 4) == 0 && memcmp(&back.d, &r.d, 8) == 0 && back.b == r.b &&
               strcmp(back.s, r.s) == 0 && back.o.o_len == r.o.o_len &&
               (r.o.o_len == 0 || memcmp(back.o.o_val, o, r.o.o_len) == 0);
    xdr_destroy(&x);
    xdr_free((xdrproc_t)xdr_xdr_record, (char *)&back);
    if (!same) {
      printf("error\n");
      continue;
    }
    for (unsigned k = 0; k < n; k++) printf("%02x", (unsigned char)buf[k]);
    printf("\n");
  }
  return 0;
}
