// Kernel sockets: the socket class (the Unix-file class with its generic
// operation and clone replaced) and the socket entry points.
//
// Reads, writes, readiness waits, fcntl and close are the Unix-file class's
// own; the socket calls run under the entry lock and, like reads and writes,
// wait for readiness through the I/O daemon when the non-blocking host
// descriptor answers EAGAIN for a client in blocking mode.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "KRT_IO.h"
#include "KRT_IOPvt.h"
#include "KRT_MM.h"
#include "KRT_Sig.h"
#include "KRT_ThCrSec.h"
#include "KRT_ThPvt.h"
#include "KRT_VD.h"

KRT_IOGbl_Methods KRT_IOGblUFSSocket_methodsRep = {};
const KRT_IOGbl_Methods *const KRT_IOGblUFSSocket_methods = &KRT_IOGblUFSSocket_methodsRep;

namespace {
constexpr socklen_t kAddrLen = 16;  // an IPv4 socket address

KRT_Th_ML myAddrLock;
unsigned char myAddr[kAddrLen];

inline KRT_IOGblUFS_DE *U(KRT_IOGbl_DEPtr e) { return KRT_IOPvt_UFS(e); }
using Lib = KRT_IOPvt_Lib;
using EntryLock = KRT_IOPvt_EntryLock;

KRT_IOGblUFS_DE *NewEntry() {
  auto *u = static_cast<KRT_IOGblUFS_DE *>(KRT_MM_Alloc(sizeof(KRT_IOGblUFS_DE), 0, 1));
  if (u == nullptr) return nullptr;
  u->head.methods = KRT_IOGblUFSSocket_methods;
  KRT_Th_ML_Init(&u->lock);
  u->hfd = -EBADF;
  return u;
}

// A socket type with SOCK_NONBLOCK makes the client non-blocking; the host
// descriptor is non-blocking in any case.
void NoteTypeFlags(KRT_IOGbl_DEPtr e, int type) {
  if (type & SOCK_NONBLOCK) e->statusFlags |= O_NONBLOCK;
}

bool ClientBlocks(KRT_IOGbl_DEPtr e) { return !(e->statusFlags & O_NONBLOCK); }

// Runs call (host call answering -errno) with the entry lock held until it
// succeeds or fails for good.  waitEvents 0: retried at once while
// interrupted only; otherwise the retry rule, waiting for those poll events.
template <typename F>
KRT_Res Retrying(KRT_IOGbl_DEPtr e, int16_t waitEvents, const KRT_sigset_t *m, KRT_WakeTime w, F call) {
  for (;;) {
    int h = U(e)->hfd;
    if (h < 0) return -EBADF;
    KRT_Res r;
    {
      Lib lib;
      r = call(h);
    }
    if (r >= 0) return r;
    if (waitEvents == 0) {
      if (r == -EINTR) continue;
      return r;
    }
    if (r == -EINTR || (r == -EAGAIN && ClientBlocks(e))) {
      KRT_Res c = KRT_IOGblUFS_WaitGDEReady(e, waitEvents, m, w);
      if (c < 0) return c;
      continue;
    }
    return r;
  }
}

inline KRT_Res HostRes(ssize_t k) { return k < 0 ? -errno : (KRT_Res)std::min<ssize_t>(k, 0x7fffffff); }

inline size_t Cap(size_t n) { return std::min<size_t>(n, 0x7fffffff); }

// Copies a received address out: no more than the caller has room for, the
// host's length stored.
void CopyAddrOut(void *out, socklen_t *len, const unsigned char *buf, socklen_t room, socklen_t got) {
  if (out != nullptr) memcpy(out, buf, std::min({got, room, kAddrLen}));
  if (len != nullptr) *len = got;
}

KRT_Res DoName(KRT_IOGbl_DEPtr e, bool peer, void *addr, socklen_t *len, const KRT_sigset_t *m, KRT_WakeTime w) {
  if (addr == nullptr || len == nullptr) return -EFAULT;
  unsigned char buf[kAddrLen] = {};
  socklen_t room = std::min(*len, kAddrLen), got = 0;
  KRT_Res r = Retrying(e, 0, m, w, [&](int h) -> KRT_Res {
    got = room;
    int k = peer ? getpeername(h, reinterpret_cast<sockaddr *>(buf), &got)
                 : getsockname(h, reinterpret_cast<sockaddr *>(buf), &got);
    return HostRes(k);
  });
  if (r < 0) return r;
  // A socket bound to every interface is named by this host's address.
  sockaddr_in sin;
  memcpy(&sin, buf, sizeof sin);
  if (!peer && got == kAddrLen && sin.sin_family == AF_INET && sin.sin_port != 0 &&
      sin.sin_addr.s_addr == htonl(INADDR_ANY)) {
    unsigned char mine[kAddrLen];
    socklen_t ml = kAddrLen;
    r = KRT_IOGblUFSSocketImpl_GetMyIPAddress(mine, &ml);
    if (r < 0) return r;
    memcpy(buf + offsetof(sockaddr_in, sin_addr), mine + offsetof(sockaddr_in, sin_addr), sizeof sin.sin_addr);
  }
  CopyAddrOut(addr, len, buf, room, got);
  return 0;
}

KRT_Res DoConnect(KRT_IOGbl_DEPtr e, const void *addr, socklen_t len, const KRT_sigset_t *m, KRT_WakeTime w) {
  for (int attempt = 1;; ++attempt) {
    int h = U(e)->hfd;
    if (h < 0) return -EBADF;
    KRT_Res r;
    {
      Lib lib;
      r = HostRes(connect(h, static_cast<const sockaddr *>(addr), len));
    }
    if (r >= 0) return 0;
    bool wait = false;
    if (r == -EINPROGRESS || r == -EAGAIN) {
      if (!ClientBlocks(e)) return r;
      wait = true;
    } else if (r == -EINTR) {
      wait = true;
    } else if (r == -EALREADY || r == -EISCONN) {
      if (attempt == 1 || !ClientBlocks(e)) return r;
      // A later attempt of a blocking client: EISCONN means the connection
      // is made; EALREADY that it is still under way.
      if (r == -EISCONN) return 0;
      wait = true;
    }
    if (!wait) return r;
    KRT_Res c = KRT_IOGblUFS_WaitGDEReady(e, POLLOUT, m, w);
    if (c < 0) return c;
  }
}

KRT_Res SocketOp(KRT_IOGbl_DEPtr e, const KRT_sigset_t *m, KRT_WakeTime w, int32_t code, KRT_IOGbl_Args a) {
  constexpr int16_t kIn = POLLIN | POLLPRI, kOut = POLLOUT;
  switch (code) {
    case KRT_IO_opBind: {
      auto *addr = reinterpret_cast<const sockaddr *>(a[0]);
      auto len = (socklen_t)a[1];
      return Retrying(e, 0, m, w, [&](int h) { return HostRes(bind(h, addr, len)); });
    }
    case KRT_IO_opConnect:
      return DoConnect(e, reinterpret_cast<const void *>(a[0]), (socklen_t)a[1], m, w);
    case KRT_IO_opGetSockName:
    case KRT_IO_opGetPeerName:
      return DoName(e, code == KRT_IO_opGetPeerName, reinterpret_cast<void *>(a[0]),
                    reinterpret_cast<socklen_t *>(a[1]), m, w);
    case KRT_IO_opGetSockOpt: {
      int level = (int)a[0], opt = (int)a[1];
      void *val = reinterpret_cast<void *>(a[2]);
      auto *lenp = reinterpret_cast<socklen_t *>(a[3]);
      socklen_t len = lenp ? *lenp : 0;
      if (val == nullptr && len != 0) return -EFAULT;
      if (U(e)->hfd < 0) return -EBADF;
      if (val) KRT_VD_WriteProtectDisable(val, len);
      KRT_Res r;
      {
        Lib lib;
        r = HostRes(getsockopt(U(e)->hfd, level, opt, val, &len));
      }
      if (val) KRT_VD_WriteProtectEnable(val, len);
      if (r >= 0 && lenp) *lenp = len;
      return r;
    }
    case KRT_IO_opSetSockOpt: {
      int level = (int)a[0], opt = (int)a[1];
      auto *val = reinterpret_cast<const void *>(a[2]);
      auto len = (socklen_t)a[3];
      return Retrying(e, 0, m, w, [&](int h) { return HostRes(setsockopt(h, level, opt, val, len)); });
    }
    case KRT_IO_opListen: {
      int backlog = (int)a[0];
      for (;;) {
        KRT_Res r = Retrying(e, 0, m, w, [&](int h) { return HostRes(listen(h, backlog)); });
        if (r != -EAGAIN || !ClientBlocks(e)) return r;
      }
    }
    case KRT_IO_opShutdown: {
      int how = (int)a[0];
      return Retrying(e, 0, m, w, [&](int h) { return HostRes(shutdown(h, how)); });
    }
    case KRT_IO_opRecv: {
      void *buf = reinterpret_cast<void *>(a[0]);
      size_t len = Cap((size_t)a[1]);
      int flags = (int)a[2];
      bool lift = buf != nullptr && len > 0;
      if (lift) KRT_VD_WriteProtectDisable(buf, len);
      KRT_Res r = Retrying(e, kIn, m, w, [&](int h) { return HostRes(recv(h, buf, len, flags)); });
      if (lift) KRT_VD_WriteProtectEnable(buf, len);
      return r;
    }
    case KRT_IO_opRecvFrom: {
      void *buf = reinterpret_cast<void *>(a[0]);
      size_t len = Cap((size_t)a[1]);
      int flags = (int)a[2];
      void *from = reinterpret_cast<void *>(a[3]);
      auto *fromLen = reinterpret_cast<socklen_t *>(a[4]);
      if (from != nullptr && fromLen == nullptr) return -EFAULT;
      socklen_t room = fromLen ? std::min(*fromLen, kAddrLen) : kAddrLen, got = 0;
      unsigned char abuf[kAddrLen] = {};
      bool lift = buf != nullptr && len > 0;
      if (lift) KRT_VD_WriteProtectDisable(buf, len);
      KRT_Res r = Retrying(e, kIn, m, w, [&](int h) {
        got = room;
        return HostRes(recvfrom(h, buf, len, flags, reinterpret_cast<sockaddr *>(abuf), &got));
      });
      if (lift) KRT_VD_WriteProtectEnable(buf, len);
      if (r >= 0 && from != nullptr) CopyAddrOut(from, fromLen, abuf, room, got);
      return r;
    }
    case KRT_IO_opSend: {
      auto *buf = reinterpret_cast<const void *>(a[0]);
      size_t len = Cap((size_t)a[1]);
      int flags = (int)a[2];
      return Retrying(e, kOut, m, w, [&](int h) { return HostRes(send(h, buf, len, flags)); });
    }
    case KRT_IO_opSendTo: {
      auto *buf = reinterpret_cast<const void *>(a[0]);
      size_t len = Cap((size_t)a[1]);
      int flags = (int)a[2];
      auto *to = reinterpret_cast<const sockaddr *>(a[3]);
      auto toLen = (socklen_t)a[4];
      return Retrying(e, kOut, m, w, [&](int h) { return HostRes(sendto(h, buf, len, flags, to, toLen)); });
    }
    default:
      return -ENOSYS;
  }
}

KRT_Res KRT_IOGblUFSSocketImpl_GenericOp(KRT_IOGbl_DEPtr e, const KRT_sigset_t *m, KRT_WakeTime w, int32_t code,
                                         KRT_IOGbl_Args args) {
  KRT_Res r;
  {
    EntryLock el(e);
    r = SocketOp(e, m, w, code, args);
  }
  if (r == -ENOSYS) return KRT_IOGblUFS_methodsRep.genericOp(e, m, w, code, args);
  return r;
}

KRT_Res KRT_IOGblUFSSocketImpl_GenericClone(KRT_IOGbl_DEPtr e, const KRT_sigset_t *m, KRT_WakeTime w,
                                            KRT_IOGbl_DEPtr *newEntry, int32_t code, KRT_IOGbl_Args args) {
  if (code != KRT_IO_cloneAccept) return KRT_IOGblUFS_methodsRep.genericClone(e, m, w, newEntry, code, args);
  if (newEntry == nullptr) return -EFAULT;
  void *out = reinterpret_cast<void *>(args[0]);
  auto *outLen = reinterpret_cast<socklen_t *>(args[1]);
  KRT_IOGblUFS_DE *n = NewEntry();
  if (n == nullptr) return -ENOMEM;
  EntryLock el(e);
  KRT_Res r = KRT_IOGblUFS_ReserveHostFD(1);
  if (r < 0) return r;
  unsigned char abuf[kAddrLen] = {};
  socklen_t room = outLen ? std::min(*outLen, kAddrLen) : kAddrLen, got = 0;
  r = Retrying(e, POLLIN | POLLPRI, m, w, [&](int h) {
    got = room;
    return HostRes(accept(h, reinterpret_cast<sockaddr *>(abuf), &got));
  });
  if (r >= 0) {
    CopyAddrOut(out, outLen, abuf, room, got);
    r = KRT_IOGblUFS_InstallHostFD(r, &n->head);
  }
  if (r < 0) {
    KRT_IOGblUFS_ReserveHostFD(-1);
    return r;
  }
  *newEntry = &n->head;
  return 0;
}

// Makes the entry a local number of the caller's (slot found beforehand).
int32_t FillSlot(KRT_IOLcl_DEPtr slot, KRT_IOGbl_DEPtr e) {
  KRT_Th_ML_Acquire(&KRT_IOGbl_lock);
  slot->gfd = KRT_IOGbl_DEPtr_AssignGFD(e, 0);
  KRT_Th_ML_Release(&KRT_IOGbl_lock);
  slot->closeOnExec = 0;
  KRT_IOLcl_AdjustNOpen(1);
  return KRT_IOLcl_DEPtr_ToFD(slot);
}
}  // namespace

// ---- the class ----
KRT_Res KRT_IOGblUFSSocket_CreateForSocket(const KRT_sigset_t *, KRT_WakeTime, KRT_IOGbl_DEPtr *out, int family,
                                           int type, int protocol) {
  if (out == nullptr) return -EFAULT;
  KRT_IOGblUFS_DE *u = NewEntry();
  if (u == nullptr) return -ENOMEM;
  KRT_Res r = KRT_IOGblUFS_ReserveHostFD(1);
  if (r < 0) return r;
  do {
    Lib lib;
    r = HostRes(socket(family, type, protocol));
  } while (r == -EINTR);
  if (r >= 0) r = KRT_IOGblUFS_InstallHostFD(r, &u->head);
  if (r < 0) {
    KRT_IOGblUFS_ReserveHostFD(-1);
    return r;
  }
  NoteTypeFlags(&u->head, type);
  *out = &u->head;
  return 0;
}

KRT_Res KRT_IOGblUFSSocket_CreateForSocketPair(const KRT_sigset_t *, KRT_WakeTime, KRT_IOGbl_DEPtr *out1,
                                               KRT_IOGbl_DEPtr *out2, int family, int type, int protocol) {
  if (out1 == nullptr || out2 == nullptr) return -EFAULT;
  KRT_IOGblUFS_DE *a = NewEntry(), *b = NewEntry();
  if (a == nullptr || b == nullptr) return -ENOMEM;
  KRT_Res r = KRT_IOGblUFS_ReserveHostFD(2);
  if (r < 0) return r;
  int fds[2];
  do {
    Lib lib;
    r = HostRes(socketpair(family, type, protocol, fds));
  } while (r == -EINTR);
  if (r >= 0) r = KRT_IOGblUFS_InstallHostFDs(fds[0], fds[1], &a->head, &b->head);
  if (r < 0) {
    KRT_IOGblUFS_ReserveHostFD(-2);
    return r;
  }
  NoteTypeFlags(&a->head, type);
  NoteTypeFlags(&b->head, type);
  *out1 = &a->head;
  *out2 = &b->head;
  return 0;
}

KRT_Res KRT_IOGblUFSSocketImpl_GetMyIPAddress(void *addr, socklen_t *len) {
  if (len != nullptr && *len < kAddrLen) return -EINVAL;
  unsigned char copy[kAddrLen];
  KRT_Res r = 0;
  KRT_Th_ML_Acquire(&myAddrLock);
  {
    struct utsname un;
    struct addrinfo hints = {}, *res = nullptr;
    hints.ai_family = AF_INET;
    Lib lib;
    if (uname(&un) < 0) {
      r = -errno;
    } else if (getaddrinfo(un.nodename, nullptr, &hints, &res) != 0 || res == nullptr) {
      r = -EIO;
    } else {
      sockaddr_in sin = {};
      sin.sin_family = AF_INET;
      sin.sin_port = 0;
      sin.sin_addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
      memcpy(myAddr, &sin, kAddrLen);
    }
    if (res) freeaddrinfo(res);
  }
  memcpy(copy, myAddr, kAddrLen);
  KRT_Th_ML_Release(&myAddrLock);
  if (r < 0) return r;
  if (addr != nullptr) memcpy(addr, copy, kAddrLen);
  if (len != nullptr) *len = kAddrLen;
  return 0;
}

int KRT_IOGblUFSStream_HostFDForFD(int32_t n) { return KRT_IOGblUFS_HostFDForFD(n); }

KRT_Res KRT_IOGblUFSSocketImpl_Setup() {
  KRT_IOGblUFSSocket_methodsRep = {};
  KRT_IOGblUFSSocket_methodsRep.genericOp = KRT_IOGblUFSSocketImpl_GenericOp;
  KRT_IOGblUFSSocket_methodsRep.genericClone = KRT_IOGblUFSSocketImpl_GenericClone;
  KRT_Inherit(&KRT_IOGblUFSSocket_methodsRep, &KRT_IOGblUFS_methodsRep, sizeof(KRT_IOGbl_Methods));
  KRT_Th_ML_Init(&myAddrLock);
  return 0;
}

// ---- entry points ----
#define SOCK_ENTER(sigMask)             \
  KRT_IOPvt_Masked guard_(sigMask);     \
  const KRT_sigset_t *mask_ = guard_.m; \
  if (KRT_Res r_ = KRT_Th_CheckSigsPending(mask_)) return r_
#define SOCK_OP(n, ...)                                      \
  SOCK_ENTER(m);                                             \
  KRT_IOGbl_DEPtr e = KRT_IOGbl_DEPtr_FromFD(n);             \
  if (e == nullptr) return -EBADF;                           \
  return KRT_IOGbl_GenericOp(e, mask_, w, __VA_ARGS__)
#define W(x) (intptr_t)(x)

KRT_Res KRT_IOSocket_Create(int family, int type, int protocol, const KRT_sigset_t *m, KRT_WakeTime w) {
  SOCK_ENTER(m);
  KRT_IOLcl_DEPtr slot = KRT_IOLcl_FindUnusedDEPtr(nullptr);
  if (slot == nullptr) return -EMFILE;
  KRT_IOGbl_DEPtr e = nullptr;
  KRT_Res r = KRT_IOGblUFSSocket_CreateForSocket(mask_, w, &e, family, type, protocol);
  if (r < 0) return r;
  return FillSlot(slot, e);
}

KRT_Res KRT_IOSocket_CreatePair(int family, int type, int protocol, int32_t pair[2], const KRT_sigset_t *m,
                                KRT_WakeTime w) {
  SOCK_ENTER(m);
  if (pair == nullptr) return -EFAULT;
  KRT_IOLcl_DEPtr s0 = KRT_IOLcl_FindUnusedDEPtr(nullptr);
  KRT_IOLcl_DEPtr s1 = s0 ? KRT_IOLcl_FindUnusedDEPtr(s0) : nullptr;
  if (s1 == nullptr) return -ENFILE;
  KRT_IOGbl_DEPtr a = nullptr, b = nullptr;
  KRT_Res r = KRT_IOGblUFSSocket_CreateForSocketPair(mask_, w, &a, &b, family, type, protocol);
  if (r < 0) return r;
  pair[0] = FillSlot(s0, a);
  pair[1] = FillSlot(s1, b);
  return 0;
}

KRT_Res KRT_IOSocket_Accept(int32_t n, void *addr, socklen_t *len, const KRT_sigset_t *m, KRT_WakeTime w) {
  SOCK_ENTER(m);
  KRT_IOGbl_DEPtr e = KRT_IOGbl_DEPtr_FromFD(n);
  if (e == nullptr) return -EBADF;
  KRT_IOLcl_DEPtr slot = KRT_IOLcl_FindUnusedDEPtr(nullptr);
  if (slot == nullptr) return -EMFILE;
  KRT_IOGbl_DEPtr ne = nullptr;
  KRT_Res r = KRT_IOGbl_GenericClone(e, mask_, w, &ne, KRT_IO_cloneAccept, W(addr), W(len));
  if (r < 0) return r;
  return FillSlot(slot, ne);
}

KRT_Res KRT_IOSocket_Bind(int32_t n, const void *addr, socklen_t len, const KRT_sigset_t *m, KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opBind, W(addr), W(len));
}
KRT_Res KRT_IOSocket_Connect(int32_t n, const void *addr, socklen_t len, const KRT_sigset_t *m, KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opConnect, W(addr), W(len));
}
KRT_Res KRT_IOSocket_GetName(int32_t n, void *addr, socklen_t *len, const KRT_sigset_t *m, KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opGetSockName, W(addr), W(len));
}
KRT_Res KRT_IOSocket_GetPeerName(int32_t n, void *addr, socklen_t *len, const KRT_sigset_t *m, KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opGetPeerName, W(addr), W(len));
}
KRT_Res KRT_IOSocket_GetOpt(int32_t n, int level, int opt, void *val, socklen_t *len, const KRT_sigset_t *m,
                            KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opGetSockOpt, W(level), W(opt), W(val), W(len));
}
KRT_Res KRT_IOSocket_SetOpt(int32_t n, int level, int opt, const void *val, socklen_t len, const KRT_sigset_t *m,
                            KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opSetSockOpt, W(level), W(opt), W(val), W(len));
}
KRT_Res KRT_IOSocket_Listen(int32_t n, int backlog, const KRT_sigset_t *m, KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opListen, W(backlog));
}
KRT_Res KRT_IOSocket_Shutdown(int32_t n, int how, const KRT_sigset_t *m, KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opShutdown, W(how));
}
KRT_Res KRT_IOSocket_Recv(int32_t n, void *buf, size_t len, int flags, const KRT_sigset_t *m, KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opRecv, W(buf), W(len), W(flags));
}
KRT_Res KRT_IOSocket_RecvFrom(int32_t n, void *buf, size_t len, int flags, void *from, socklen_t *fromLen,
                              const KRT_sigset_t *m, KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opRecvFrom, W(buf), W(len), W(flags), W(from), W(fromLen));
}
KRT_Res KRT_IOSocket_RecvMsg(int32_t n, void *msg, int flags, const KRT_sigset_t *m, KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opRecvMsg, W(msg), W(flags));
}
KRT_Res KRT_IOSocket_Send(int32_t n, const void *buf, size_t len, int flags, const KRT_sigset_t *m,
                          KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opSend, W(buf), W(len), W(flags));
}
KRT_Res KRT_IOSocket_SendTo(int32_t n, const void *buf, size_t len, int flags, const void *to, socklen_t toLen,
                            const KRT_sigset_t *m, KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opSendTo, W(buf), W(len), W(flags), W(to), W(toLen));
}
KRT_Res KRT_IOSocket_SendMsg(int32_t n, const void *msg, int flags, const KRT_sigset_t *m, KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opSendMsg, W(msg), W(flags));
}
KRT_Res KRT_IOStream_GetMsg(int32_t n, void *ctl, void *data, int *flags, const KRT_sigset_t *m, KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opGetMsg, W(ctl), W(data), W(flags));
}
KRT_Res KRT_IOStream_PutMsg(int32_t n, const void *ctl, const void *data, int flags, const KRT_sigset_t *m,
                            KRT_WakeTime w) {
  SOCK_OP(n, KRT_IO_opPutMsg, W(ctl), W(data), W(flags));
}
