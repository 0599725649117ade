// The network database: the host's look-ups keep their results in static
// storage, so one look-up runs at a time (the netdb lock, and the library
// lock around the host call), a failed one is tried again after a yield, and
// every caller gets a deep copy of its own.
#include <netdb.h>

#include <cstring>

#include "KRT_Emu.h"
#include "KRT_IO.h"
#include "KRT_MM.h"
#include "KRT_ThCrSec.h"

int KRT_EmuHDnetdb_lastTries = 0;

namespace {
KRT_Th_ML netdbLock;
int staticHErrno;  // when the thread has no per-thread record
constexpr int kTries = 11;

template <typename T>
T *NewRecord() {
  return static_cast<T *>(KRT_MM_Alloc(sizeof(T), 0, 1));
}

// A null-terminated list of string copies; null stays null.
bool CopyList(char **from, char ***to) {
  *to = nullptr;
  if (from == nullptr) return true;
  size_t n = 0;
  while (from[n]) n++;
  auto **v = static_cast<char **>(KRT_MM_Alloc((n + 1) * sizeof(char *), 0, 1));
  if (v == nullptr) return false;
  for (size_t i = 0; i < n; i++)
    if ((v[i] = KRT_strdup(from[i])) == nullptr) return false;
  *to = v;
  return true;
}

bool CopyName(const char *from, char **to) {
  *to = nullptr;
  if (from == nullptr) return true;
  return (*to = KRT_strdup(from)) != nullptr;
}

void *CopyHost(void *p) {
  auto *h = static_cast<hostent *>(p);
  auto *c = NewRecord<hostent>();
  if (c == nullptr || !CopyName(h->h_name, &c->h_name) || !CopyList(h->h_aliases, &c->h_aliases)) return nullptr;
  c->h_addrtype = h->h_addrtype;
  c->h_length = h->h_length;
  if (h->h_addr_list != nullptr) {
    size_t n = 0;
    while (h->h_addr_list[n]) n++;
    auto **v = static_cast<char **>(KRT_MM_Alloc((n + 1) * sizeof(char *), 0, 1));
    if (v == nullptr) return nullptr;
    for (size_t i = 0; i < n; i++) {
      v[i] = static_cast<char *>(KRT_MM_Alloc((size_t)h->h_length, 1, 0));
      if (v[i] == nullptr) return nullptr;
      memcpy(v[i], h->h_addr_list[i], (size_t)h->h_length);
    }
    c->h_addr_list = v;
  }
  return c;
}

void *CopyNet(void *p) {
  auto *n = static_cast<netent *>(p);
  auto *c = NewRecord<netent>();
  if (c == nullptr || !CopyName(n->n_name, &c->n_name) || !CopyList(n->n_aliases, &c->n_aliases)) return nullptr;
  c->n_addrtype = n->n_addrtype;
  c->n_net = n->n_net;
  return c;
}

void *CopyServ(void *p) {
  auto *s = static_cast<servent *>(p);
  auto *c = NewRecord<servent>();
  if (c == nullptr || !CopyName(s->s_name, &c->s_name) || !CopyList(s->s_aliases, &c->s_aliases) ||
      !CopyName(s->s_proto, &c->s_proto))
    return nullptr;
  c->s_port = s->s_port;
  return c;
}

void *CopyProto(void *p) {
  auto *s = static_cast<protoent *>(p);
  auto *c = NewRecord<protoent>();
  if (c == nullptr || !CopyName(s->p_name, &c->p_name) || !CopyList(s->p_aliases, &c->p_aliases)) return nullptr;
  c->p_proto = s->p_proto;
  return c;
}

// One look-up: the host call (a lambda over the arguments) under the netdb
// lock and the library lock, retried after a yield up to 11 times in all.
// The call may wait for a name service, so the processor is given to other
// threads meanwhile.
template <typename Call>
void *DoHostOp(Call call, void *(*copy)(void *), bool keepHErrno) {
  KRT_EmuHDnetdb_lastTries = 0;
  for (int tries = 1;; tries++) {
    KRT_Th_ML_Acquire(&netdbLock);
    KRT_ThCrSec_EnterLib(nullptr);
    KRT_IOThPvt_BeginHostWait();
    void *r = call();
    int herr = h_errno;
    KRT_IOThPvt_EndHostWait();
    KRT_ThCrSec_ExitLib(nullptr);
    KRT_EmuHDnetdb_lastTries = tries;
    if (r != nullptr) {
      void *c = copy(r);
      KRT_Th_ML_Release(&netdbLock);
      return c;
    }
    KRT_Th_ML_Release(&netdbLock);
    if (keepHErrno) *KRT_Get_h_errno_address() = herr;
    if (tries >= kTries) return nullptr;
    KRT_Th_T_YieldTo(nullptr);
  }
}
}  // namespace

int *KRT_Get_h_errno_address() {
  KRT_EmuData_RData *r = KRT_EmuData_RGet();
  return r ? &r->hErrno : &staticHErrno;
}

struct hostent *KRT_gethostbyname(const char *name) {
  return static_cast<hostent *>(DoHostOp([&] { return (void *)gethostbyname(name); }, &CopyHost, true));
}
struct hostent *KRT_gethostbyaddr(const void *addr, socklen_t len, int type) {
  return static_cast<hostent *>(
      DoHostOp([&] { return (void *)gethostbyaddr(addr, len, type); }, &CopyHost, true));
}
struct netent *KRT_getnetbyname(const char *name) {
  return static_cast<netent *>(DoHostOp([&] { return (void *)getnetbyname(name); }, &CopyNet, false));
}
struct netent *KRT_getnetbyaddr(uint32_t net, int type) {
  return static_cast<netent *>(DoHostOp([&] { return (void *)getnetbyaddr(net, type); }, &CopyNet, false));
}
struct servent *KRT_getservbyname(const char *name, const char *proto) {
  return static_cast<servent *>(
      DoHostOp([&] { return (void *)getservbyname(name, proto); }, &CopyServ, false));
}
struct servent *KRT_getservbyport(int port, const char *proto) {
  return static_cast<servent *>(
      DoHostOp([&] { return (void *)getservbyport(port, proto); }, &CopyServ, false));
}
struct protoent *KRT_getprotobyname(const char *name) {
  return static_cast<protoent *>(DoHostOp([&] { return (void *)getprotobyname(name); }, &CopyProto, false));
}
struct protoent *KRT_getprotobynumber(int number) {
  return static_cast<protoent *>(
      DoHostOp([&] { return (void *)getprotobynumber(number); }, &CopyProto, false));
}
