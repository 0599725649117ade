// The exec server: a small single-threaded host program that the kernel starts
// at set-up.  It accepts requests on a loopback TCP socket from the kernel,
// each connection proven by a keyed hash of a fresh challenge (KRT_ExecAuth.h),
// runs each request's pipeline in a request process of its own (its own
// process group) and reports the request process's wait status on the
// request's connection.  The programs end with the server: when the main
// process is gone, the server ends every request's process group.  It uses
// only the host's C library.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "KRT_ExecAuth.h"
#include "KRT_ExecWire.h"

extern char **environ;

namespace {

// Diagnostics go to the error output the server shares with the kernel, never
// to the standard output, which belongs to the user.
__attribute__((format(printf, 1, 2))) void Diag(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

unsigned char clientKey[KRT_EXEC_KEY_BYTES];
unsigned char serverKey[KRT_EXEC_KEY_BYTES];
pid_t parentPid;
sigset_t keptMask;
struct sigaction keptInt;

struct Child {
  pid_t pid;
  int conn;
  Child *next;
};
Child *children = nullptr;

// Reads exactly n bytes; returns the count read (short on end or error).
ssize_t ReadFull(int fd, void *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, static_cast<char *>(buf) + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += (size_t)r;
  }
  return (ssize_t)got;
}

bool WriteFull(int fd, const void *buf, size_t n) {
  size_t put = 0;
  while (put < n) {
    ssize_t r = write(fd, static_cast<const char *>(buf) + put, n - put);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    put += (size_t)r;
  }
  return true;
}

// A connection's two challenges and the proofs computed from them.
struct Session {
  unsigned char server[KRT_EXEC_CHALLENGE_BYTES];
  unsigned char client[KRT_EXEC_CHALLENGE_BYTES];
};
Session session;  // the request process's own

void Proof(const unsigned char *key, const char *label, const Session &ss, unsigned char *out) {
  KRT_ExecAuth::Proof(key, KRT_EXEC_KEY_BYTES, label, ss.server, ss.client, out);
}

// True when the proof under the client key for label matches.
bool ClientProved(const char *label, const Session &ss, const unsigned char *got) {
  unsigned char want[KRT_EXEC_PROOF_BYTES];
  Proof(clientKey, label, ss, want);
  return KRT_ExecAuth::Same(want, got, sizeof want);
}

bool FillRandom(unsigned char *b, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(b + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += (size_t)r;
  }
  return true;
}

// ---- reading a request ----
bool KRT_Exec_read_int(int fd, int32_t *v) {
  unsigned char b[4];
  ssize_t ans = ReadFull(fd, b, 4);
  if (ans != 4) {
    Diag("read_int failed ans=%d, errno=%d\n", (int)ans, errno);
    return false;
  }
  *v = (int32_t)(((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3]);
  return true;
}

bool KRT_Exec_read_string(int fd, char **s) {
  int32_t len;
  if (!KRT_Exec_read_int(fd, &len)) return false;
  if (len < 0 || len > KRT_EXEC_MAX_STRING) return false;
  int32_t rdlen = (len + 3) & ~3;
  char *buf = static_cast<char *>(malloc((size_t)rdlen + 1));
  if (buf == nullptr) {
    Diag("read_string malloc failed\n");
    return false;
  }
  ssize_t rd = ReadFull(fd, buf, (size_t)rdlen);
  if (rd != rdlen) {
    Diag("read_string failed rd=%d, rdlen=%d, errno=%d\n", (int)rd, rdlen, errno);
    free(buf);
    return false;
  }
  buf[len] = 0;
  *s = buf;
  return true;
}

bool KRT_Exec_read_string_array(int fd, int32_t *count, char ***arr) {
  int32_t n;
  if (!KRT_Exec_read_int(fd, &n)) return false;
  if (n < 0 || n > KRT_EXEC_MAX_COUNT) return false;
  char **a = static_cast<char **>(calloc((size_t)n + 1, sizeof(char *)));
  if (a == nullptr) return false;
  for (int32_t i = 0; i < n; i++)
    if (!KRT_Exec_read_string(fd, &a[i])) return false;
  *count = n;
  *arr = a;
  return true;
}

bool KRT_Exec_read_intarray(int fd, int32_t *count, int32_t **arr) {
  int32_t n;
  if (!KRT_Exec_read_int(fd, &n)) return false;
  if (n < 0 || n > KRT_EXEC_MAX_COUNT) return false;
  int32_t *a = static_cast<int32_t *>(calloc((size_t)n + 1, sizeof(int32_t)));
  if (a == nullptr) return false;
  for (int32_t i = 0; i < n; i++)
    if (!KRT_Exec_read_int(fd, &a[i])) return false;
  *count = n;
  *arr = a;
  return true;
}

struct Cmd {
  char *program;
  int32_t in, out, err;
  int32_t argc;
  char **argv;
};

bool KRT_Exec_read_onecmd(int fd, Cmd *c) {
  return KRT_Exec_read_string(fd, &c->program) && KRT_Exec_read_int(fd, &c->in) &&
         KRT_Exec_read_int(fd, &c->out) && KRT_Exec_read_int(fd, &c->err) &&
         KRT_Exec_read_string_array(fd, &c->argc, &c->argv);
}

bool KRT_Exec_read_cmd_array(int fd, int32_t *count, Cmd **cmds) {
  int32_t n;
  if (!KRT_Exec_read_int(fd, &n)) return false;
  if (n <= 0 || n > KRT_EXEC_MAX_COUNT) return false;
  Cmd *a = static_cast<Cmd *>(calloc((size_t)n, sizeof(Cmd)));
  if (a == nullptr) return false;
  for (int32_t i = 0; i < n; i++)
    if (!KRT_Exec_read_onecmd(fd, &a[i])) return false;
  *count = n;
  *cmds = a;
  return true;
}

struct Request {
  char *wd;
  int32_t nCmds;
  Cmd *cmds;
  int32_t serverEnviron;
  int32_t nEnv;
  char **env;
  int32_t nPipes, nSockets;
  int32_t nFiles;
  char **files;
  int32_t nFlags;
  int32_t *flags;
};

#define READ_FIELD(expr, msg) \
  do {                        \
    if (!(expr)) {            \
      Diag("%s", msg);      \
      return false;           \
    }                         \
  } while (0)

bool KRT_Exec_read_exec(int fd, Request *r) {
  unsigned char proof[KRT_EXEC_PROOF_BYTES];
  READ_FIELD(ReadFull(fd, proof, sizeof proof) == (ssize_t)sizeof proof, "read key failed\n");
  if (!ClientProved("request", session, proof)) {
    Diag("mismatched client key in exec\n");
    fflush(stdout);
    _exit(255);
  }
  READ_FIELD(KRT_Exec_read_string(fd, &r->wd), "read wd failed\n");
  READ_FIELD(KRT_Exec_read_cmd_array(fd, &r->nCmds, &r->cmds), "read cmds and args failed\n");
  READ_FIELD(KRT_Exec_read_int(fd, &r->serverEnviron), "read server_environ indicator failed\n");
  READ_FIELD(KRT_Exec_read_string_array(fd, &r->nEnv, &r->env), "read environ failed\n");
  READ_FIELD(KRT_Exec_read_int(fd, &r->nPipes), "read number of pipes failed\n");
  READ_FIELD(KRT_Exec_read_int(fd, &r->nSockets), "read number of sockets failed\n");
  READ_FIELD(KRT_Exec_read_string_array(fd, &r->nFiles, &r->files), "read file names failed\n");
  READ_FIELD(KRT_Exec_read_intarray(fd, &r->nFlags, &r->flags), "read file open flags failed\n");
  return true;
}

[[noreturn]] void Fail() {
  fflush(stdout);
  _exit(255);
}

// ---- the request process ----
// SIGTERM or SIGHUP (also the signal the server's death sends) ends the
// whole process group: the request process and every program it started.
volatile sig_atomic_t ownGroup = 0;
void EndGroup(int sig) {
  signal(sig, SIG_DFL);
  if (ownGroup) kill(0, sig);
  _exit(128 + sig);
}

// The connection has proven itself already (the server checked the client's
// answer to its challenge); the request process proves the server in turn.
[[noreturn]] void RunRequest(int conn, pid_t server) {
  sigaction(SIGINT, &keptInt, nullptr);
  // An end of its own (and of its process group, once it has one) should the
  // server be killed outright.
  struct sigaction end;
  memset(&end, 0, sizeof end);
  end.sa_handler = EndGroup;
  sigaction(SIGTERM, &end, nullptr);
  sigaction(SIGHUP, &end, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != server) EndGroup(SIGTERM);
  unsigned char key[KRT_EXEC_PROOF_BYTES];
  unsigned char mine[KRT_EXEC_PROOF_BYTES];
  Proof(serverKey, "server", session, mine);
  if (!WriteFull(conn, mine, sizeof mine)) Fail();
  Request r;
  memset(&r, 0, sizeof r);
  if (!KRT_Exec_read_exec(conn, &r)) {
    Diag("read exec failed\n");
    Fail();
  }
  if (r.nPipes < 0 || r.nSockets < 0 || r.nPipes > KRT_EXEC_MAX_COUNT || r.nSockets > 3 ||
      r.nFlags != r.nFiles)
    Fail();
  int32_t nTable = 2 * r.nPipes + r.nSockets + r.nFiles;
  for (int32_t k = 0; k < r.nCmds; k++) {
    const Cmd &c = r.cmds[k];
    if (c.in < 0 || c.in >= nTable || c.out < 0 || c.out >= nTable || c.err < 0 || c.err >= nTable ||
        c.argc < 1)
      Fail();
  }
  int *table = static_cast<int *>(calloc((size_t)nTable + 1, sizeof(int)));
  if (table == nullptr) Fail();
  if (chdir(r.wd) != 0) Fail();
  // The request's files are opened before the new session starts: a file
  // such as "/dev/tty" names the caller's terminal only while this process
  // still belongs to its session, and the descriptor stays usable after.
  int32_t fileBase = 2 * r.nPipes + r.nSockets;
  for (int32_t i = 0; i < r.nFiles; i++) {
    int fd = open(r.files[i], r.flags[i] | O_CLOEXEC, 0666);
    if (fd < 0) Fail();
    table[fileBase + i] = fd;
  }
  // Its own process group (with files a new session, which is one too): the
  // programs run in it, and the server ends it when the server ends.
  if (r.nFiles == 0 || setsid() < 0) setpgid(0, 0);
  ownGroup = 1;
  for (int32_t k = 0; k < r.nPipes; k++) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) Fail();
    table[2 * k] = p[0];
    table[2 * k + 1] = p[1];
  }
  // The connecting point for the standard streams: loopback only.
  int cp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (cp < 0) {
    Diag("couldn't make socket for connecting standard io\n");
    Fail();
  }
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(cp, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
    Diag("couldn't bind connecting point\n");
    Fail();
  }
  socklen_t alen = sizeof a;
  if (getsockname(cp, reinterpret_cast<struct sockaddr *>(&a), &alen) != 0) Fail();
  if (listen(cp, 1) != 0) Fail();
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!WriteFull(conn, &a, 16)) Fail();
  close(conn);
  for (int32_t s = 0; s < r.nSockets; s++) {
    for (;;) {
      int c = accept4(cp, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        Fail();
      }
      // Each stream proves itself with a hash of this connection's
      // challenges and gets the server's back.
      unsigned char back[KRT_EXEC_PROOF_BYTES];
      Proof(serverKey, "stream-back", session, back);
      if (ReadFull(c, key, sizeof key) == (ssize_t)sizeof key && ClientProved("stream", session, key) &&
          WriteFull(c, back, sizeof back)) {
        table[2 * r.nPipes + s] = c;
        break;
      }
      close(c);
    }
  }
  close(cp);
  char **env = r.serverEnviron == 1 ? environ : r.env;
  sigprocmask(SIG_SETMASK, &keptMask, nullptr);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sa.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, nullptr);
  // Keep the table clear of 0..2 so that the copies onto them cannot
  // overwrite a table entry.
  for (int32_t i = 0; i < nTable; i++) {
    if (table[i] < 3) {
      int n = fcntl(table[i], F_DUPFD_CLOEXEC, 3);
      if (n < 0) Fail();
      close(table[i]);
      table[i] = n;
    }
  }
  fflush(stdout);
  pid_t *pids = static_cast<pid_t *>(calloc((size_t)r.nCmds, sizeof(pid_t)));
  if (pids == nullptr) Fail();
  for (int32_t k = 0; k < r.nCmds; k++) {
    const Cmd &c = r.cmds[k];
    pid_t pid = fork();
    if (pid < 0) Fail();
    if (pid == 0) {
      // Table descriptors are close-on-exec; the copies onto 0..2 are not.
      if (dup2(table[c.in], 0) < 0 || dup2(table[c.out], 1) < 0 || dup2(table[c.err], 2) < 0) _exit(255);
      environ = env;
      execvp(c.program[0] != 0 ? c.program : c.argv[0], c.argv);
      _exit(errno & 255);
    }
    pids[k] = pid;
  }
  for (int32_t i = 0; i < nTable; i++) close(table[i]);
  pid_t last = pids[r.nCmds - 1];
  for (;;) {
    int st;
    pid_t p = waitpid(-1, &st, 0);
    if (p < 0) {
      if (errno == EINTR) continue;
      sleep(15);
      _exit(255);
    }
    if (p != last) continue;
    if (WIFEXITED(st)) _exit(WEXITSTATUS(st));
    if (WIFSIGNALED(st)) _exit(128 + WTERMSIG(st));
  }
}

// ---- serving ----
void NoteChild(int) {}
volatile sig_atomic_t ending = 0;
void NoteEnd(int) { ending = 1; }

long long NowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// A connection that has not proven itself yet: it got its challenge and has
// KRT_EXEC_AUTH_MS to send the client's challenge and proof.
struct Pending {
  int fd;  // -1: a free slot
  long long deadline, order;
  Session ss;
  unsigned char answer[KRT_EXEC_CHALLENGE_BYTES + KRT_EXEC_PROOF_BYTES];
  size_t got;
};
Pending pending[KRT_EXEC_PENDING_LIMIT];
long long accepted = 0;

// Refusals are counted and reported in one line at most once a minute.
unsigned long refused = 0, reported = 0;
long long lastReport = -1;
constexpr long long kReportMs = 60000;

void Report(bool now) {
  if (refused == reported) return;
  long long t = NowMs();
  if (!now && lastReport >= 0 && t - lastReport < kReportMs) return;
  Diag("exec server: %lu connection%s refused (mismatched client key, or none within %d s)\n",
       refused - reported, refused - reported == 1 ? "" : "s", KRT_EXEC_AUTH_MS / 1000);
  reported = refused;
  lastReport = t;
}

void Refuse(Pending &p, bool withStatus) {
  if (withStatus) {
    // The failure status a refused request reports (255 in bits 8..15).
    static const unsigned char st[4] = {0, 0, 0xFF, 0};
    ssize_t w = write(p.fd, st, 4);
    (void)w;
  }
  close(p.fd);
  p.fd = -1;
  refused++;
}

// Process groups of ended requests that may still hold programs (run in the
// background); kept while any process is in them.
struct Group {
  pid_t pgid;
  Group *next;
};
Group *groups = nullptr;

void KeepGroup(pid_t pgid) {
  if (kill(-pgid, 0) != 0 && errno == ESRCH) return;
  Group *g = static_cast<Group *>(malloc(sizeof(Group)));
  if (g == nullptr) return;
  g->pgid = pgid;
  g->next = groups;
  groups = g;
}

void PruneGroups() {
  for (Group **pg = &groups; *pg != nullptr;) {
    if (kill(-(*pg)->pgid, 0) != 0 && errno == ESRCH) {
      Group *g = *pg;
      *pg = g->next;
      free(g);
    } else {
      pg = &(*pg)->next;
    }
  }
}

void SignalAll(int sig) {
  // A request process without its group yet has no programs either.
  for (Child *c = children; c != nullptr; c = c->next)
    if (kill(-c->pid, sig) != 0) kill(c->pid, sig);
  for (Group *g = groups; g != nullptr; g = g->next) kill(-g->pgid, sig);
}

void Reap() {
  int st;
  pid_t p;
  while ((p = waitpid(-1, &st, WNOHANG)) > 0) {
    for (Child **pc = &children; *pc != nullptr; pc = &(*pc)->next) {
      if ((*pc)->pid != p) continue;
      Child *c = *pc;
      unsigned char b[4] = {(unsigned char)((uint32_t)st >> 24), (unsigned char)((uint32_t)st >> 16),
                            (unsigned char)((uint32_t)st >> 8), (unsigned char)st};
      WriteFull(c->conn, b, 4);
      close(c->conn);
      KeepGroup(c->pid);
      *pc = c->next;
      free(c);
      break;
    }
  }
  PruneGroups();
}

// The server's end: every request's programs end with it (TERM, then KILL
// for those still there after a second).
void EndAll() {
  SignalAll(SIGTERM);
  for (int i = 0; i < 20 && (children != nullptr || groups != nullptr); i++) {
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    Reap();
  }
  SignalAll(SIGKILL);
  Reap();
}

void StartRequest(Pending &p, int listenFd) {
  Session ss = p.ss;
  int conn = p.fd;
  p.fd = -1;
  int fl = fcntl(conn, F_GETFL);
  if (fl >= 0) fcntl(conn, F_SETFL, fl & ~O_NONBLOCK);
  pid_t server = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    close(listenFd);
    close(0);
    for (Pending &q : pending)
      if (q.fd >= 0) close(q.fd);
    session = ss;
    sigprocmask(SIG_SETMASK, &keptMask, nullptr);
    RunRequest(conn, server);
  }
  if (pid < 0) {
    close(conn);
    return;
  }
  Child *c = static_cast<Child *>(malloc(sizeof(Child)));
  if (c == nullptr) {
    close(conn);
    return;
  }
  c->pid = pid;
  c->conn = conn;
  c->next = children;
  children = c;
}

// A new connection gets its challenge.  When every slot is taken, the oldest
// waiting connection makes room once it has had kFairMs to answer (the
// kernel answers at once), so a flood of idle connections cannot keep the
// kernel's own requests out; before that, the new one is closed (the kernel
// tries again).
constexpr long long kFairMs = 100;

void Admit(int conn) {
  Pending *slot = nullptr, *oldest = nullptr;
  for (Pending &p : pending) {
    if (p.fd < 0) {
      slot = &p;
      break;
    }
    if (oldest == nullptr || p.order < oldest->order) oldest = &p;
  }
  if (slot == nullptr) {
    if (oldest->deadline - KRT_EXEC_AUTH_MS + kFairMs > NowMs()) {
      close(conn);
      refused++;
      return;
    }
    Refuse(*oldest, false);
    slot = oldest;
  }
  Pending &p = *slot;
  if (!FillRandom(p.ss.server, sizeof p.ss.server) || !WriteFull(conn, p.ss.server, sizeof p.ss.server)) {
    close(conn);
    return;
  }
  p.fd = conn;
  p.deadline = NowMs() + KRT_EXEC_AUTH_MS;
  p.order = accepted++;
  p.got = 0;
}

// Reads what a waiting connection sent; a whole answer is checked.
void Hear(Pending &p, int listenFd) {
  ssize_t r = read(p.fd, p.answer + p.got, sizeof p.answer - p.got);
  if (r < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (r <= 0) {
    Refuse(p, false);
    return;
  }
  p.got += (size_t)r;
  if (p.got < sizeof p.answer) return;
  memcpy(p.ss.client, p.answer, KRT_EXEC_CHALLENGE_BYTES);
  if (!ClientProved("client", p.ss, p.answer + KRT_EXEC_CHALLENGE_BYTES)) {
    Refuse(p, true);
    return;
  }
  StartRequest(p, listenFd);
}

void Serve(int listenFd) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = NoteChild;
  sigaction(SIGCHLD, &sa, nullptr);
  sa.sa_handler = NoteEnd;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGINT, &sa, &keptInt);
  sigaction(SIGTSTP, &sa, nullptr);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGPOLL);
  sigprocmask(SIG_BLOCK, &block, nullptr);
  sigprocmask(SIG_BLOCK, nullptr, &keptMask);
  // SIGCHLD, SIGTERM and SIGHUP stay blocked except inside the wait, so the
  // lists are never changed under the loop; a signal then ends the wait.
  sigset_t waitOnly = keptMask;
  sigaddset(&waitOnly, SIGCHLD);
  sigaddset(&waitOnly, SIGTERM);
  sigaddset(&waitOnly, SIGHUP);
  sigprocmask(SIG_SETMASK, &waitOnly, nullptr);
  // Programs left running by ended requests come back to this process when
  // their parents end, so their groups stay known until they are empty.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (Pending &p : pending) p.fd = -1;
  int fl = fcntl(listenFd, F_GETFL);
  if (fl >= 0) fcntl(listenFd, F_SETFL, fl | O_NONBLOCK);
  if (listen(listenFd, 128) != 0) return;
  // The parent is gone once we have been handed to another parent.
  while (getppid() == parentPid && !ending) {
    struct pollfd pfd[2 + KRT_EXEC_PENDING_LIMIT];
    int map[KRT_EXEC_PENDING_LIMIT];
    int n = 0;
    pfd[n++] = {listenFd, POLLIN, 0};
    pfd[n++] = {0, POLLIN, 0};
    long long now = NowMs(), wake = now + 60000;
    for (int i = 0; i < KRT_EXEC_PENDING_LIMIT; i++) {
      if (pending[i].fd < 0) continue;
      map[n - 2] = i;
      pfd[n++] = {pending[i].fd, POLLIN, 0};
      if (pending[i].deadline < wake) wake = pending[i].deadline;
    }
    if (refused != reported && lastReport >= 0 && lastReport + kReportMs < wake) wake = lastReport + kReportMs;
    long long left = wake > now ? wake - now : 0;
    struct timespec ts = {(time_t)(left / 1000), (long)(left % 1000) * 1000000};
    int k = ppoll(pfd, (nfds_t)n, &ts, &keptMask);
    if (ending) break;
    if (k > 0 && (pfd[1].revents & (POLLIN | POLLHUP | POLLERR))) break;
    if (k > 0) {
      for (int i = 2; i < n; i++)
        if (pfd[i].revents != 0 && pending[map[i - 2]].fd == pfd[i].fd) Hear(pending[map[i - 2]], listenFd);
      if (pfd[0].revents & POLLIN) {
        // A few at a time, so that the answers of those just admitted are
        // heard before newer ones push them out.
        for (int accepts = 0; accepts < KRT_EXEC_PENDING_LIMIT / 2; accepts++) {
          int conn = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (conn < 0) {
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) sleep(1);
            break;
          }
          Admit(conn);
        }
      }
    }
    now = NowMs();
    for (Pending &p : pending)
      if (p.fd >= 0 && p.deadline <= now) Refuse(p, false);
    Reap();
    Report(false);
  }
  Report(true);
  EndAll();
}

}  // namespace

int main(int argc, char **argv) {
  parentPid = getppid();
  // Start from a clean signal state whatever the starter had blocked.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; sig++)
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  // The program file lies alone in a private directory; both go once we run.
  static const char kPrefix[] = "/tmp/KRT_ExecServer";
  if (argc > 0 && strncmp(argv[0], kPrefix, sizeof kPrefix - 1) == 0) {
    unlink(argv[0]);
    char *slash = strrchr(argv[0], '/');
    if (slash != nullptr && slash != argv[0]) {
      *slash = 0;
      rmdir(argv[0]);
      *slash = '/';
    }
  }
  if (argc < 2) return 255;
  int listenFd;
  if (sscanf(argv[1], "%d", &listenFd) != 1) return 255;
  if (ReadFull(0, clientKey, sizeof clientKey) != (ssize_t)sizeof clientKey ||
      ReadFull(0, serverKey, sizeof serverKey) != (ssize_t)sizeof serverKey)
    return 255;
  // Descriptor 0 stays open: it hangs up when the main process ends.
  fcntl(0, F_SETFD, FD_CLOEXEC);
  if (geteuid() == 0) {
    if (setgid(getgid()) != 0 || setuid(getuid()) != 0) return 255;
  }
  Serve(listenFd);
  return 0;
}
