// Socket calls over the kernel's socket descriptors: only the calling thread
// blocks, under its own signal mask and without a time limit.
#include "KRT_Emu.h"
#include "KRT_IO.h"

// Hands each host-style socket call to its kernel I/O counterpart with the arguments unchanged,
// and passes the single kernel result through KRT_Emu_ResToHost, which gives the host's form: the
// value itself, or -1 with the thread's errno set. The nullptr and KRT_WAKE_FOREVER that end each
// argument list are the mask and the time limit. No state is kept here, so order matters only as
// it does for the host's sockets.
int KRT_socket(int domain, int type, int protocol) {
  return KRT_Emu_ResToHost(KRT_IOSocket_Create(domain, type, protocol, nullptr, KRT_WAKE_FOREVER));
}
int KRT_socketpair(int domain, int type, int protocol, int sv[2]) {
  // The kernel call fills this local pair, so sv is written only after success and keeps its old
  // contents on failure.
  int32_t pair[2];
  KRT_Res r = KRT_IOSocket_CreatePair(domain, type, protocol, pair, nullptr, KRT_WAKE_FOREVER);
  if (r >= 0) {
    sv[0] = pair[0];
    sv[1] = pair[1];
  }
  return KRT_Emu_ResToHost(r);
}
int KRT_bind(int fd, const struct sockaddr *addr, socklen_t len) {
  return KRT_Emu_ResToHost(KRT_IOSocket_Bind(fd, addr, len, nullptr, KRT_WAKE_FOREVER));
}
int KRT_connect(int fd, const struct sockaddr *addr, socklen_t len) {
  return KRT_Emu_ResToHost(KRT_IOSocket_Connect(fd, addr, len, nullptr, KRT_WAKE_FOREVER));
}
int KRT_listen(int fd, int backlog) {
  return KRT_Emu_ResToHost(KRT_IOSocket_Listen(fd, backlog, nullptr, KRT_WAKE_FOREVER));
}
int KRT_accept(int fd, struct sockaddr *addr, socklen_t *len) {
  // len goes on as a pointer because it works both ways: the room at addr on entry, the length of
  // the peer's address on return.
  return KRT_Emu_ResToHost(KRT_IOSocket_Accept(fd, addr, len, nullptr, KRT_WAKE_FOREVER));
}
int KRT_getsockname(int fd, struct sockaddr *addr, socklen_t *len) {
  return KRT_Emu_ResToHost(KRT_IOSocket_GetName(fd, addr, len, nullptr, KRT_WAKE_FOREVER));
}
int KRT_getpeername(int fd, struct sockaddr *addr, socklen_t *len) {
  return KRT_Emu_ResToHost(KRT_IOSocket_GetPeerName(fd, addr, len, nullptr, KRT_WAKE_FOREVER));
}
int KRT_getsockopt(int fd, int level, int opt, void *val, socklen_t *len) {
  return KRT_Emu_ResToHost(KRT_IOSocket_GetOpt(fd, level, opt, val, len, nullptr, KRT_WAKE_FOREVER));
}
int KRT_setsockopt(int fd, int level, int opt, const void *val, socklen_t len) {
  return KRT_Emu_ResToHost(KRT_IOSocket_SetOpt(fd, level, opt, val, len, nullptr, KRT_WAKE_FOREVER));
}
ssize_t KRT_send(int fd, const void *buf, size_t n, int flags) {
  // An -EPIPE result is converted here like other errors; raising the PIPE trap is something
  // KRT_write does for itself.
  return KRT_Emu_ResToHost(KRT_IOSocket_Send(fd, buf, n, flags, nullptr, KRT_WAKE_FOREVER));
}
ssize_t KRT_sendto(int fd, const void *buf, size_t n, int flags, const struct sockaddr *to, socklen_t toLen) {
  return KRT_Emu_ResToHost(KRT_IOSocket_SendTo(fd, buf, n, flags, to, toLen, nullptr, KRT_WAKE_FOREVER));
}
ssize_t KRT_sendmsg(int fd, const struct msghdr *msg, int flags) {
  return KRT_Emu_ResToHost(KRT_IOSocket_SendMsg(fd, msg, flags, nullptr, KRT_WAKE_FOREVER));
}
ssize_t KRT_recv(int fd, void *buf, size_t n, int flags) {
  return KRT_Emu_ResToHost(KRT_IOSocket_Recv(fd, buf, n, flags, nullptr, KRT_WAKE_FOREVER));
}
ssize_t KRT_recvfrom(int fd, void *buf, size_t n, int flags, struct sockaddr *from, socklen_t *fromLen) {
  return KRT_Emu_ResToHost(KRT_IOSocket_RecvFrom(fd, buf, n, flags, from, fromLen, nullptr, KRT_WAKE_FOREVER));
}
ssize_t KRT_recvmsg(int fd, struct msghdr *msg, int flags) {
  return KRT_Emu_ResToHost(KRT_IOSocket_RecvMsg(fd, msg, flags, nullptr, KRT_WAKE_FOREVER));
}
int KRT_shutdown(int fd, int how) {
  return KRT_Emu_ResToHost(KRT_IOSocket_Shutdown(fd, how, nullptr, KRT_WAKE_FOREVER));
}
