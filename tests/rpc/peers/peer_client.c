/*
 * A libtirpc client for the tests and the benchmark, calling the echo
 * service (program 0x20000099 version 1) on 127.0.0.1.
 *   peer_client echo udp|tcp PORT SIZE...
 *     echoes SIZE bytes for each SIZE, checks each answer, prints "ok".
 *   peer_client bench udp|tcp PORT null|echo1k MILLIS
 *     calls for MILLIS ms, each answer checked, prints "calls N".
 * PORT 0: found through the port mapper.
 */
#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "peer.h"

static CLIENT *open_client(const char *transport, unsigned port) {
  if (port == 0) return clnt_create("127.0.0.1", ECHO_PROG, ECHO_VERS, transport);
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int sock = RPC_ANYSOCK;
  if (strcmp(transport, "udp") == 0) {
    struct timeval wait = {0, 200000};
    return clntudp_create(&to, ECHO_PROG, ECHO_VERS, wait, &sock);
  }
  return clnttcp_create(&to, ECHO_PROG, ECHO_VERS, &sock, 0, 0);
}

static int echo(CLIENT *c, const char *data, unsigned n) {
  echo_text arg, res;
  arg.echo_text_len = n;
  arg.echo_text_val = (char *)data;
  memset(&res, 0, sizeof res);
  if (echo_1(arg, &res, c) != RPC_SUCCESS) {
    clnt_perror(c, "echo");
    return 0;
  }
  int same = res.echo_text_len == n && (n == 0 || memcmp(res.echo_text_val, data, n) == 0);
  xdr_free((xdrproc_t)xdr_echo_text, (char *)&res);
  if (!same) fprintf(stderr, "echo of %u bytes came back different\n", n);
  return same;
}

static int null_call(CLIENT *c) {
  struct timeval t = {5, 0};
  if (clnt_call(c, NULLPROC, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL, t) != RPC_SUCCESS) {
    clnt_perror(c, "null");
    return 0;
  }
  return 1;
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  if (argc < 5) return 2;
  const char *mode = argv[1], *transport = argv[2];
  unsigned port = (unsigned)strtoul(argv[3], NULL, 10);
  CLIENT *c = open_client(transport, port);
  if (c == NULL) {
    clnt_pcreateerror("peer_client");
    return 1;
  }
  struct timeval t = {5, 0};
  clnt_control(c, CLSET_TIMEOUT, (char *)&t);
  static char data[PEER_MAXTEXT];
  for (unsigned i = 0; i < sizeof data; i++) data[i] = (char)(i * 7 + 3);
  if (strcmp(mode, "echo") == 0) {
    for (int i = 4; i < argc; i++) {
      unsigned n = (unsigned)strtoul(argv[i], NULL, 10);
      if (n > sizeof data || !echo(c, data, n)) return 1;
    }
    printf("ok\n");
  } else if (strcmp(mode, "bench") == 0 && argc == 6) {
    int is_null = strcmp(argv[4], "null") == 0;
    double until = now_ms() + atof(argv[5]);
    long calls = 0;
    while (now_ms() < until) {
      for (int k = 0; k < 16; k++) {
        if (!(is_null ? null_call(c) : echo(c, data, 1024))) return 1;
        calls++;
      }
    }
    printf("calls %ld\n", calls);
  } else {
    return 2;
  }
  clnt_destroy(c);
  return 0;
}
