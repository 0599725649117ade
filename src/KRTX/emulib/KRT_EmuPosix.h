// The POSIX calls of the host-library emulation, with the host's names,
// arguments and results under the prefix KRT_.  Descriptor and file calls go
// to kernel I/O (only the calling thread blocks); host calls without static
// state run on the thread's processor (kind 2 of the library section), calls
// with static state under the library lock with their results copied out.
// Signals are the calling thread's kernel signals (1..26).  Errors go to the
// thread's errno cell with -1 (or null).
#pragma once

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/times.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <termios.h>

#include <cstdint>

#include "KRT_EmuData.h"
#include "KRT_IO.h"

// ---- kernel I/O ----
int KRT_open(const char *path, int flags, mode_t mode);
int KRT_creat(const char *path, mode_t mode);
int KRT_close(int fd);
int KRT_dup(int fd);
int KRT_dup2(int fd, int target);
int KRT_pipe(int fds[2]);
// A write that fails with EPIPE first raises kernel trap 8 (PIPE) in the thread.
ssize_t KRT_read(int fd, void *buf, size_t n);
ssize_t KRT_write(int fd, const void *buf, size_t n);
int64_t KRT_lseek(int fd, int64_t offset, int whence);
int KRT_fcntl(int fd, int cmd, intptr_t arg);
// The kernel's status record (struct KRT_stat, KRT_IO.h).
int KRT_stat(const char *path, struct KRT_stat *st);
int KRT_lstat(const char *path, struct KRT_stat *st);
int KRT_fstat(int fd, struct KRT_stat *st);
int KRT_mkdir(const char *path, mode_t mode);
int KRT_mkfifo(const char *path, mode_t mode);
int KRT_rmdir(const char *path);
int KRT_unlink(const char *path);
int KRT_link(const char *path, const char *newPath);
int KRT_readlink(const char *path, char *buf, int32_t size);
int KRT_chdir(const char *path);
int KRT_chmod(const char *path, mode_t mode);
int KRT_chown(const char *path, uid_t owner, gid_t group);
int KRT_access(const char *path, int mode);
int KRT_utime(const char *path, const struct utimbuf *times);
mode_t KRT_umask(mode_t mask);
long KRT_pathconf(const char *path, int name);
long KRT_fpathconf(int fd, int name);
char *KRT_getcwd(char *buf, size_t size);

// ---- host calls without static state ----
pid_t KRT_getpid();
pid_t KRT_getppid();
uid_t KRT_getuid();
uid_t KRT_geteuid();
gid_t KRT_getgid();
gid_t KRT_getegid();
pid_t KRT_getpgrp();
int KRT_setuid(uid_t uid);
int KRT_setgid(gid_t gid);
int KRT_setpgid(pid_t pid, pid_t pgid);
int KRT_getgroups(int size, gid_t *list);
int KRT_kill(pid_t pid, int sig);
int KRT_uname(struct utsname *name);
long KRT_sysconf(int name);

// ---- host calls with static state ----
DIR *KRT_opendir(const char *path);
struct dirent *KRT_readdir(DIR *dir);
int KRT_closedir(DIR *dir);
void KRT_rewinddir(DIR *dir);
char *KRT_getlogin();
// The results are the calling thread's own record, overwritten by its next look-up.
struct passwd *KRT_getpwnam(const char *name);
struct passwd *KRT_getpwuid(uid_t uid);
struct group *KRT_getgrnam(const char *name);
struct group *KRT_getgrgid(gid_t gid);
char *KRT_cuserid(char *buf);

// ---- terminals ----
int KRT_tcgetattr(int fd, struct termios *t);
int KRT_tcsetattr(int fd, int when, const struct termios *t);
int KRT_tcdrain(int fd);
int KRT_tcflow(int fd, int action);
int KRT_tcflush(int fd, int queue);
int KRT_tcsendbreak(int fd, int duration);
pid_t KRT_tcgetpgrp(int fd);
int KRT_tcsetpgrp(int fd, pid_t pgrp);
speed_t KRT_cfgetispeed(const struct termios *t);
speed_t KRT_cfgetospeed(const struct termios *t);
int KRT_cfsetispeed(struct termios *t, speed_t s);
int KRT_cfsetospeed(struct termios *t, speed_t s);

// ---- kernel signals ----
// The emulation's own action record: handler 0 default, 1 ignore, else a
// procedure taking the signal number.
struct KRT_sigaction_t {
  void (*handler)(int sig);
  KRT_sigset_t mask;
  int flags;
};
#define KRT_SIG_DFL ((void (*)(int))0)
#define KRT_SIG_IGN ((void (*)(int))1)
constexpr int KRT_SIG_SETMASK = 0, KRT_SIG_BLOCK = 1, KRT_SIG_UNBLOCK = 2;
int KRT_sigaction(int sig, const KRT_sigaction_t *act, KRT_sigaction_t *old);
int KRT_sigprocmask(int how, const KRT_sigset_t *set, KRT_sigset_t *old);
int KRT_sigpending(KRT_sigset_t *set);
int KRT_sigsuspend(const KRT_sigset_t *mask);
int KRT_raise(int sig);
int KRT_pause();
// Delivers kernel signal 2 (ALRM) to the calling thread after seconds; 0
// cancels.  -> the seconds the previous alarm had left.
unsigned KRT_alarm(unsigned seconds);
unsigned KRT_sleep(unsigned seconds);
// For tests: how often the thread is on the alarm list, and its delay.
int KRT_EmuPunistd_AlarmListCount(KRT_Th_T thread, unsigned *dueIn);

// ---- poll ----
struct KRT_pollfd {
  int fd;
  short events;
  short revents;
};
constexpr short KRT_POLLIN = 1, KRT_POLLPRI = 2, KRT_POLLOUT = 4, KRT_POLLERR = 8, KRT_POLLHUP = 16,
                KRT_POLLNVAL = 32;
int KRT_poll(KRT_pollfd *fds, unsigned long n, int timeout);
// Workers forked by the last KRT_poll of any thread (for tests).
extern int KRT_EmuCPoll_workersForked;

// ---- not provided: programs run through the exec server ----
char *KRT_ctermid(char *s);
char *KRT_ttyname(int fd);
int KRT_execl(const char *path, const char *arg, ...);
int KRT_execle(const char *path, const char *arg, ...);
int KRT_execlp(const char *file, const char *arg, ...);
int KRT_execv(const char *path, char *const argv[]);
int KRT_execve(const char *path, char *const argv[], char *const envp[]);
int KRT_execvp(const char *file, char *const argv[]);
pid_t KRT_fork();
int KRT_isatty(int fd);
pid_t KRT_setsid();
pid_t KRT_wait(int *status);
pid_t KRT_waitpid(pid_t pid, int *status, int options);
