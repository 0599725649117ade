/*
 * A libtirpc server for the tests and the benchmark: the echo service and a
 * stand-in for the local service registry, over UDP and TCP.
 *   peer_server [-n] [-l LOG] [-7] PROGRAM...
 * PROGRAM: echo or registry.  -n: not registered with the port mapper.
 * -l: one line per registry call into LOG.  Prints "udp PORT" and
 * "tcp PORT" once it serves; SIGTERM unregisters and ends it.
 */
#include <rpc/pmap_clnt.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "peer.h"

/* Serves one or both of two RPC programs over one UDP and one TCP transport, with the registry
   kept in a fixed table in memory. main reads the options, creates the transports, registers the
   dispatchers declared here, prints the ports and enters svc_run. From there the dispatchers call
   the service routines, which fill a result and return TRUE even when they answer with an error
   code. The registry routines share the table regs, and note logs their calls. */
void echo_prog_1(struct svc_req *rqstp, SVCXPRT *transp);
void lr_prog_1(struct svc_req *rqstp, SVCXPRT *transp);

static FILE *log_file;
static int serve_echo, serve_registry, registered = 1;

/* Does nothing without a log. The flush after each call lets a reader see lines while the server
   runs, and nothing is left in the buffer when on_term leaves through _exit. */
static void note(const char *format, ...) {
  if (log_file == NULL) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(log_file, format, ap);
  va_end(ap);
  fflush(log_file);
}

/* ---- echo ---- */

bool_t echo_1_svc(echo_text arg, echo_text *result, struct svc_req *rq) {
  (void)rq;
  *result = arg; /* the argument lives until the reply has gone */
  return TRUE;
}
/* The echo result shares its memory with the argument, which is released on its own, so freeing it
   here would free it twice. */
int echo_prog_1_freeresult(SVCXPRT *transp, xdrproc_t xdr_result, caddr_t result) {
  (void)transp, (void)xdr_result, (void)result;
  return 1;
}

/* ---- the registry stand-in ---- */

#define MAX_REG 64
/* One slot of the table. Clearing used withdraws it, while the other fields keep their old values
   until the slot is taken again. */
struct reg {
  int used;
  lr_handle handle;
  char *name;
  unsigned lifetime;
  lr_props props;
};
static struct reg regs[MAX_REG];
static unsigned next_id = 1;

/* Deep copy in the same order, NULL being the empty list. The table needs its own copy because the
   decoded arguments do not outlive the call. */
static lr_props copy_props(lr_props p) {
  if (p == NULL) return NULL;
  lr_prop *c = calloc(1, sizeof *c);
  c->key = strdup(p->key);
  c->value = strdup(p->value);
  c->next = copy_props(p->next);
  return c;
}
static void note_props(lr_props p) {
  for (; p != NULL; p = p->next) note(" %s=%s", p->key, p->value);
}
/* All three words of the handle must match. The test of used matters, since a withdrawn slot still
   holds its last handle. */
static struct reg *find(lr_handle h) {
  for (int i = 0; i < MAX_REG; i++)
    if (regs[i].used && regs[i].handle.a == h.a && regs[i].handle.b == h.b && regs[i].handle.c == h.c)
      return &regs[i];
  return NULL;
}

bool_t lr_null_1_svc(void *result, struct svc_req *rq) {
  (void)result, (void)rq;
  note("null\n");
  return TRUE;
}
/* Takes the first free slot. Registering a name twice gives two slots with different handles. */
bool_t lr_register_1_svc(lr_register_args a, lr_register_res *result, struct svc_req *rq) {
  (void)rq;
  note("register %s %u%s", a.name, a.lifetime, a.props == NULL ? "" : "");
  note_props(a.props);
  note(" further %u\n", a.further);
  memset(result, 0, sizeof *result);
  for (int i = 0; i < MAX_REG; i++) {
    if (regs[i].used) continue;
    regs[i].used = 1;
    /* A fresh number for each registration keeps an old handle from matching a slot that was
       reused, and the process id below tells apart handles of different server processes. */
    regs[i].handle.a = next_id++;
    regs[i].handle.b = 0x5a5a5a5a;
    regs[i].handle.c = (unsigned)getpid();
    regs[i].name = strdup(a.name);
    regs[i].lifetime = a.lifetime;
    regs[i].props = copy_props(a.props);
    result->code = 0;
    result->lr_register_res_u.handle = regs[i].handle;
    return TRUE;
  }
  result->code = 2; /* full */
  return TRUE;
}
/* An unknown handle is answered with 7, a code the registry's clients read
 * as 3; a lifetime of 0 withdraws the registration. */
bool_t lr_refresh_1_svc(lr_refresh_args a, u_int *result, struct svc_req *rq) {
  (void)rq;
  /* For example, withdrawing handle 1 logs "refresh 1 0 -> 0", and doing it again logs "refresh 1
     0 -> 7", because find skips the slot by then. */
  struct reg *r = find(a.handle);
  *result = r == NULL ? 7 : 0;
  note("refresh %u %u -> %u\n", a.handle.a, a.lifetime, *result);
  if (r != NULL && a.lifetime == 0) r->used = 0;
  if (r != NULL) r->lifetime = a.lifetime;
  return TRUE;
}
bool_t lr_getnames_1_svc(lr_names_res *result, struct svc_req *rq) {
  (void)rq;
  note("getnames\n");
  result->code = 0;
  /* Room for the whole table, so n cannot overrun it. A name registered twice is listed twice. */
  lr_name *names = calloc(MAX_REG, sizeof *names);
  u_int n = 0;
  for (int i = 0; i < MAX_REG; i++)
    if (regs[i].used) names[n++] = regs[i].name;
  result->lr_names_res_u.names.names_len = n;
  result->lr_names_res_u.names.names_val = names;
  return TRUE;
}
bool_t lr_gethandles_1_svc(char *name, lr_handles_res *result, struct svc_req *rq) {
  (void)rq;
  note("gethandles %s\n", name);
  result->code = 0;
  lr_handle *hs = calloc(MAX_REG, sizeof *hs);
  u_int n = 0;
  for (int i = 0; i < MAX_REG; i++)
    if (regs[i].used && strcmp(regs[i].name, name) == 0) hs[n++] = regs[i].handle;
  result->lr_handles_res_u.ok.handles.handles_len = n;
  result->lr_handles_res_u.ok.handles.handles_val = hs;
  result->lr_handles_res_u.ok.further = 0;
  return TRUE;
}
bool_t lr_getregistration_1_svc(lr_handle h, lr_registration_res *result, struct svc_req *rq) {
  (void)rq;
  note("getregistration %u\n", h.a);
  struct reg *r = find(h);
  memset(result, 0, sizeof *result);
  if (r == NULL) {
    result->code = 1;
    return TRUE;
  }
  result->code = 0;
  /* The reply borrows the name and properties of the slot rather than copying them. */
  result->lr_registration_res_u.reg.name = r->name;
  result->lr_registration_res_u.reg.word = r->lifetime;
  result->lr_registration_res_u.reg.props = r->props;
  return TRUE;
}
/* Frees nothing: replies can point at strings and properties that regs still owns, and releasing
   them would leave the slot dangling. */
int lr_prog_1_freeresult(SVCXPRT *transp, xdrproc_t xdr_result, caddr_t result) {
  (void)transp, (void)xdr_result, (void)result;
  return 1;
}

/* ---- start and end ---- */

static void unregister(void) {
  if (!registered) return;
  if (serve_echo) pmap_unset(ECHO_PROG, ECHO_VERS);
  if (serve_registry) pmap_unset(LR_PROG, LR_VERS);
}
static void on_term(int sig) {
  (void)sig;
  unregister();
  _exit(0);
}

int main(int argc, char **argv) {
  int opt;
  while ((opt = getopt(argc, argv, "nl:")) != -1) {
    if (opt == 'n') registered = 0;
    else if (opt == 'l') log_file = fopen(optarg, "a");
    else return 2;
  }
  for (int i = optind; i < argc; i++) {
    if (strcmp(argv[i], "echo") == 0) serve_echo = 1;
    else if (strcmp(argv[i], "registry") == 0) serve_registry = 1;
    else return 2;
  }
  signal(SIGTERM, on_term);
  signal(SIGINT, on_term);
  SVCXPRT *udp = svcudp_create(RPC_ANYSOCK);
  SVCXPRT *tcp = svctcp_create(RPC_ANYSOCK, 0, 0);
  if (udp == NULL || tcp == NULL) {
    fprintf(stderr, "peer_server: cannot create the transports\n");
    return 1;
  }
  /* Protocol 0 makes svc_register skip the port mapper, so with -n clients must use the printed
     ports. */
  int udp_proto = registered ? IPPROTO_UDP : 0, tcp_proto = registered ? IPPROTO_TCP : 0;
  if (serve_echo) {
    /* Removes a mapping left by an earlier run, which would otherwise make the registration fail. */
    if (registered) pmap_unset(ECHO_PROG, ECHO_VERS);
    if (!svc_register(udp, ECHO_PROG, ECHO_VERS, echo_prog_1, udp_proto) ||
        !svc_register(tcp, ECHO_PROG, ECHO_VERS, echo_prog_1, tcp_proto)) {
      fprintf(stderr, "peer_server: cannot register the echo service\n");
      return 1;
    }
  }
  if (serve_registry) {
    if (registered) pmap_unset(LR_PROG, LR_VERS);
    if (!svc_register(udp, LR_PROG, LR_VERS, lr_prog_1, udp_proto)) {
      fprintf(stderr, "peer_server: cannot register the registry\n");
      return 1;
    }
  }
  printf("udp %u\ntcp %u\n", (unsigned)udp->xp_port, (unsigned)tcp->xp_port);
  /* Needed when stdout is a pipe: the text would stay buffered while svc_run waits for calls. */
  fflush(stdout);
  svc_run();
  /* svc_run does not return in normal service, so getting here counts as failure. */
  unregister();
  return 1;
}
