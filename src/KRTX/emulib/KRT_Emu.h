// The host-library emulation: a thread-safe standard library of the kernel's
// own.  State the host keeps per process (environment, strtok position, rand
// seed, at-exit procedures) is kept per thread, errors go to the calling
// thread's errno cell, memory comes from the installed memory manager, and
// host calls with static state run inside the library critical section and
// have their results copied out.
#pragma once

#include <sys/socket.h>
#include <sys/times.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "KRT_EmuData.h"

struct hostent;
struct netent;
struct servent;
struct protoent;

// ---- numbers from text ----
// Base 0 chooses 16 after "0x", 8 after "0", else 10; no sign; 32 bits
// without an overflow check.
uint32_t KRT_strtoul(const char *text, char **end, int base);
// One "-" is taken; a "+" ends the number at once.  Clamped to 32 bits.
int32_t KRT_strtol(const char *text, char **end, int base);
int32_t KRT_atoi(const char *text);
int32_t KRT_atol(const char *text);

// ---- random numbers, per thread ----
void KRT_srand(uint32_t seed);
int KRT_rand();

// ---- memory, from the installed memory manager ----
void *KRT_malloc(size_t n);
void *KRT_calloc(size_t n, size_t m);
void *KRT_realloc(void *p, size_t n);
void KRT_free(void *p);

// ---- program control ----
[[noreturn]] void KRT_abort();
// Registers an at-exit procedure of the calling thread; 0 or -1 (ENOMEM).
int KRT_atexit(KRT_EmuData_AtexitProc proc);
// Ends the calling thread only, with exit code (status & 255) * 256.
[[noreturn]] void KRT_exit(int status);
int KRT_system(const char *command);

// ---- environment, per thread ----
char *KRT_getenv(const char *name);  // a fresh copy of the value, or null
int KRT_putenv(const char *string);  // "NAME=value" sets, "NAME" removes
void KRT_delenv(const char *string);
char **KRT__environ();
// Index of the variable, or the ones' complement of where it would go.
int KRT_lookupenv(KRT_EmuData_IData *record, const char *name);

// ---- strings ----
char *KRT_strtok(char *string, const char *delimiters);
char *KRT_strdup(const char *s);
const char *KRT_strerror(int n);
struct KRT_ErrListEntry {
  int code;
  const char *text;
};
extern const KRT_ErrListEntry KRT_krtErrList[1];
const char *KRT_StrError3(int n, const KRT_ErrListEntry *list, int count);

// ---- time ----
clock_t KRT_clock();
double KRT_difftime(time_t a, time_t b);
struct tm *KRT_gmtime(const time_t *t);
struct tm *KRT_localtime(const time_t *t);
char *KRT_asctime(const struct tm *tm);
char *KRT_ctime(const time_t *t);
time_t KRT_mktime(struct tm *tm);
size_t KRT_strftime(char *buf, size_t size, const char *format, const struct tm *tm);
void KRT_tzset();
time_t KRT_time(time_t *t);
clock_t KRT_times(struct tms *buf);

// ---- link anchors for code loaded at run time ----
void *KRT_EmuAmathDummy(int n);
double KRT_EmuAmathConversionsDummy(double d, float f, int i, unsigned u);
void *KRT_EmuHDieee_Dummy(int n);

// ---- sockets over the kernel's socket descriptors ----
int KRT_socket(int domain, int type, int protocol);
int KRT_socketpair(int domain, int type, int protocol, int sv[2]);
int KRT_bind(int fd, const struct sockaddr *addr, socklen_t len);
int KRT_connect(int fd, const struct sockaddr *addr, socklen_t len);
int KRT_listen(int fd, int backlog);
int KRT_accept(int fd, struct sockaddr *addr, socklen_t *len);
int KRT_getsockname(int fd, struct sockaddr *addr, socklen_t *len);
int KRT_getpeername(int fd, struct sockaddr *addr, socklen_t *len);
int KRT_getsockopt(int fd, int level, int opt, void *val, socklen_t *len);
int KRT_setsockopt(int fd, int level, int opt, const void *val, socklen_t len);
ssize_t KRT_send(int fd, const void *buf, size_t n, int flags);
ssize_t KRT_sendto(int fd, const void *buf, size_t n, int flags, const struct sockaddr *to, socklen_t toLen);
ssize_t KRT_sendmsg(int fd, const struct msghdr *msg, int flags);
ssize_t KRT_recv(int fd, void *buf, size_t n, int flags);
ssize_t KRT_recvfrom(int fd, void *buf, size_t n, int flags, struct sockaddr *from, socklen_t *fromLen);
ssize_t KRT_recvmsg(int fd, struct msghdr *msg, int flags);
int KRT_shutdown(int fd, int how);

// ---- network database: each result is the caller's own deep copy ----
struct hostent *KRT_gethostbyname(const char *name);
struct hostent *KRT_gethostbyaddr(const void *addr, socklen_t len, int type);
struct netent *KRT_getnetbyname(const char *name);
struct netent *KRT_getnetbyaddr(uint32_t net, int type);
struct servent *KRT_getservbyname(const char *name, const char *proto);
struct servent *KRT_getservbyport(int port, const char *proto);
struct protoent *KRT_getprotobyname(const char *name);
struct protoent *KRT_getprotobynumber(int number);
int *KRT_Get_h_errno_address();
// Host calls made by the last look-up (for tests).
extern int KRT_EmuHDnetdb_lastTries;

// ---- IEEE values ----
int fp_class(double x);
double min_subnormal();
double max_subnormal();
double min_normal();
double max_normal();
double infinity();
double quiet_nan();
double signaling_nan();
