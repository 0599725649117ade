#include "KRT_Exec.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gc/gc.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KRT_BaseArgs.h"
#include "KRT_ExecAuth.h"
#include "KRT_ExecWire.h"
#include "KRT_IO.h"

extern char **environ;

int KRT_Exec_noExec = 0;

namespace {

pid_t serverpid = -1;
bool haveServer = false;
int keyPipe = -1;  // the write end of the running server's key pipe
// Why the calling thread's last request got no handle (null: it got one).
thread_local const char *lastFailure = nullptr;
std::atomic<unsigned> generation{0};  // servers started again
struct sockaddr_in serveraddr;
unsigned char key[KRT_EXEC_KEY_BYTES];
unsigned char serverkey[KRT_EXEC_KEY_BYTES];
char serverName[128];

void ClearClient() {
  haveServer = false;
  serverpid = -1;
  memset(&serveraddr, 0, sizeof serveraddr);
  memset(key, 0, sizeof key);
  memset(serverkey, 0, sizeof serverkey);
}

// Keys come from the host's random source, never from the clock.
bool DrawKey(unsigned char *k) {
  size_t got = 0;
  while (got < KRT_EXEC_KEY_BYTES) {
    ssize_t r = getrandom(k + got, KRT_EXEC_KEY_BYTES - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += (size_t)r;
  }
  return true;
}

bool HostWriteAll(int fd, const void *buf, size_t n) {
  size_t put = 0;
  while (put < n) {
    ssize_t r = write(fd, static_cast<const char *>(buf) + put, n - put);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    put += (size_t)r;
  }
  return true;
}

// Writes the server program into a fresh private directory (mode 0700, made
// by mkdtemp so nothing planted there is followed) as a new file.
bool WritePgm() {
  char dir[96];
  snprintf(dir, sizeof dir, "/tmp/KRT_ExecServer%d.XXXXXX", (int)getpid());
  if (mkdtemp(dir) == nullptr) return false;
  snprintf(serverName, sizeof serverName, "%s/KRT_ExecServer", dir);
  int fd = open(serverName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) {
    rmdir(dir);
    serverName[0] = 0;
    return false;
  }
  bool ok = HostWriteAll(fd, KRT_ExecServer_bytes, KRT_ExecServer_count);
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(serverName);
    rmdir(dir);
    serverName[0] = 0;
  }
  return ok;
}

void RemovePgm() {
  if (serverName[0] == 0) return;
  unlink(serverName);
  char *slash = strrchr(serverName, '/');
  if (slash != nullptr) {
    *slash = 0;
    rmdir(serverName);
  }
  serverName[0] = 0;
}

// Ends the server and collects it, so that it does not outlive us as a
// zombie; SIGTERM ends it at once.
void KRT_Exec_Done(void *) {
  if (serverpid <= 0) return;
  if (kill(serverpid, SIGTERM) == 0) {
    int st;
    while (waitpid(serverpid, &st, 0) < 0 && errno == EINTR) {
    }
  }
  serverpid = -1;
}

// ---- encoding ----
struct Enc {
  std::string b;
  void Int(int32_t v) {
    uint32_t n = htonl((uint32_t)v);
    b.append(reinterpret_cast<const char *>(&n), 4);
  }
  void Str(const char *s) {
    size_t l = s == nullptr ? 0 : strlen(s);
    Int((int32_t)l);
    b.append(s == nullptr ? "" : s, l);
    if (l % 4 != 0) b.append(4 - l % 4, '\0');
  }
  void StrArray(char *const *a, int n) {
    Int(n);
    for (int i = 0; i < n; i++) Str(a[i]);
  }
};

}  // namespace

// Writes until every byte is out: the bytes written, or the error when none
// went out.
KRT_Res tenacious_write(int32_t fd, const void *bytes, size_t count) {
  size_t put = 0;
  while (put < count) {
    KRT_Res r = KRT_IO_Write(fd, static_cast<const char *>(bytes) + put, count - put, nullptr, KRT_WAKE_FOREVER);
    if (r == 0) break;
    if (r < 0) return put > 0 ? (KRT_Res)put : r;
    put += (size_t)r;
  }
  return (KRT_Res)put;
}

namespace {

bool ReadAll(int32_t fd, void *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    KRT_Res r = KRT_IO_Read(fd, static_cast<char *>(buf) + got, n - got, nullptr, KRT_WAKE_FOREVER);
    if (r <= 0) return false;
    got += (size_t)r;
  }
  return true;
}

bool SendAll(int32_t fd, const void *buf, size_t n) { return tenacious_write(fd, buf, n) == (KRT_Res)n; }

// A kernel socket connected to addr; a negative errno on failure.
int32_t Connect(const struct sockaddr_in *addr) {
  KRT_Res s = KRT_IOSocket_Create(AF_INET, SOCK_STREAM, 0, nullptr, KRT_WAKE_FOREVER);
  if (s < 0) return (int32_t)s;
  KRT_Res cr = KRT_IOSocket_Connect(s, addr, sizeof *addr, nullptr, KRT_WAKE_FOREVER);
  if (cr < 0) {
    KRT_IO_Close(s, nullptr, KRT_WAKE_FOREVER);
    return (int32_t)cr;
  }
  return s;
}

// The two challenges of one main connection.
struct Session {
  unsigned char server[KRT_EXEC_CHALLENGE_BYTES];
  unsigned char client[KRT_EXEC_CHALLENGE_BYTES];
};

void Proof(const unsigned char *k, const char *label, const Session &ss, unsigned char *out) {
  KRT_ExecAuth::Proof(k, KRT_EXEC_KEY_BYTES, label, ss.server, ss.client, out);
}

// Answers the server's challenge and checks its proof: the connection, or a
// negative errno (-EPROTO: the server did not prove itself or closed first).
int32_t Authenticate(Session *ss, const struct sockaddr_in &at) {
  int32_t conn = Connect(&at);
  if (conn < 0) return conn;
  unsigned char answer[KRT_EXEC_CHALLENGE_BYTES + KRT_EXEC_PROOF_BYTES], want[KRT_EXEC_PROOF_BYTES],
      got[KRT_EXEC_PROOF_BYTES];
  bool ok = ReadAll(conn, ss->server, sizeof ss->server) && DrawKey(ss->client);
  if (ok) {
    memcpy(answer, ss->client, sizeof ss->client);
    Proof(key, "client", *ss, answer + sizeof ss->client);
    Proof(serverkey, "server", *ss, want);
    ok = SendAll(conn, answer, sizeof answer) && ReadAll(conn, got, sizeof got) &&
         KRT_ExecAuth::Same(want, got, sizeof want);
  }
  if (!ok) {
    KRT_IO_Close(conn, nullptr, KRT_WAKE_FOREVER);
    return -EPROTO;
  }
  return conn;
}

// A standard-stream connection: it proves itself with the session's hash
// and must get the server's back.
int32_t GetConnected(const struct sockaddr_in *addr, const Session &ss) {
  int32_t s = Connect(addr);
  if (s < 0) return -1;
  unsigned char mine[KRT_EXEC_PROOF_BYTES], want[KRT_EXEC_PROOF_BYTES], back[KRT_EXEC_PROOF_BYTES];
  Proof(key, "stream", ss, mine);
  Proof(serverkey, "stream-back", ss, want);
  if (!SendAll(s, mine, sizeof mine) || !ReadAll(s, back, sizeof back) ||
      !KRT_ExecAuth::Same(back, want, sizeof back)) {
    KRT_IO_Close(s, nullptr, KRT_WAKE_FOREVER);
    return -1;
  }
  return s;
}

void *WaitForChild(void *datum) {
  KRT_Exec_Handle *h = static_cast<KRT_Exec_Handle *>(datum);
  int32_t fds[3] = {h->in, h->out, h->err};
  for (int32_t fd : fds)
    if (fd >= 0) KRT_IO_Close(fd, nullptr, KRT_WAKE_FOREVER);
  unsigned char b[4];
  intptr_t status = -1;
  if (ReadAll(h->conn, b, 4))
    status = (int32_t)(((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3]);
  KRT_IO_Close(h->conn, nullptr, KRT_WAKE_FOREVER);
  KRT_Th_Exit(0, reinterpret_cast<void *>(status));
}

}  // namespace

namespace {

// Starts a server: its listening socket, its program file and the process,
// which gets the keys through a pipe.  At set-up the keys are drawn first;
// a server started again keeps them.  1: it runs; 0: no server could be had;
// -1: the process could not be started.
int StartServer() {
  // Listening starts here, so that requests made before the server runs
  // wait in the queue instead of being refused.
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  if (ls < 0) return 0;
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  int p[2] = {-1, -1};
  if (bind(ls, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(ls, reinterpret_cast<struct sockaddr *>(&a), &alen) != 0 || listen(ls, 128) != 0 || !WritePgm()) {
    close(ls);
    return 0;
  }
  if (pipe2(p, O_CLOEXEC) != 0) {
    close(ls);
    RemovePgm();
    return 0;
  }
  char lsText[16];
  snprintf(lsText, sizeof lsText, "%d", ls);
  char *argv[] = {serverName, lsText, const_cast<char *>("0"), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[0], 0);
  // The kernel blocks host signals in its threads; the server starts with
  // none blocked and every action at its default.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  // A spawn shares nothing with this large process's page tables: it costs
  // far less than a fork.
  int rc = posix_spawn(&pid, serverName, &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(p[0]);
  close(ls);
  if (rc != 0) {
    close(p[1]);
    RemovePgm();
    return -1;
  }
  // The server removes its own file once it runs; the name is no longer ours.
  serverName[0] = 0;
  if (!HostWriteAll(p[1], key, sizeof key) || !HostWriteAll(p[1], serverkey, sizeof serverkey)) {
    close(p[1]);
    kill(pid, SIGTERM);
    return -1;
  }
  // The write end stays open while the server is ours: when this process
  // ends, however it ends, the server sees the pipe hang up and ends too.
  keyPipe = p[1];
  serverpid = pid;
  serveraddr = a;
  haveServer = true;
  return 1;
}

KRT_Th_ML serverLock;  // guards a start again and the server's address
bool everStarted = false;  // a server was started at set-up
constexpr int kAttempts = 14;  // 100, 200, 300, 400 ms, then 500 ms between attempts

KRT_Exec_Handle *Failed(const char *why) {
  lastFailure = why;
  return nullptr;
}

struct sockaddr_in CurrentAddress(unsigned *gen) {
  KRT_Th_ML_Acquire(&serverLock);
  struct sockaddr_in a = serveraddr;
  *gen = generation.load();
  KRT_Th_ML_Release(&serverLock);
  return a;
}

// A server that refuses connections is gone (killed, or ended): the first
// thread that finds it so starts another, once for the server it found.
void StartAgain(unsigned gen) {
  KRT_Th_ML_Acquire(&serverLock);
  if (generation.load() == gen) {
    KRT_IOThPvt_BeginHostWait();
    if (keyPipe >= 0) close(keyPipe);  // an old server still there ends
    keyPipe = -1;
    if (serverpid > 0) kill(serverpid, SIGTERM);
    int started = StartServer();
    KRT_IOThPvt_EndHostWait();
    if (started != 1) haveServer = false;
    generation++;
  }
  KRT_Th_ML_Release(&serverLock);
}

}  // namespace

KRT_Res KRT_Exec_Setup() {
  ClearClient();
  KRT_Exec_noExec = 0;
  KRT_Th_ML_Init(&serverLock);
  if (KRT_Base_TestKRTArg("noexec")) {
    KRT_Exec_noExec = 1;
    return 0;
  }
  if (!DrawKey(key) || !DrawKey(serverkey)) {
    ClearClient();
    return 0;
  }
  int started = StartServer();
  if (started != 1) {
    ClearClient();
    if (started < 0) KRT_Exec_noExec = 1;
  }
  everStarted = started == 1;
  return 0;
}

void (*KRT_ExecGlue_atExit)(void (*proc)(void *datum), void *datum) = nullptr;

KRT_Res KRT_Exec_Run() {
  if (!KRT_Exec_noExec && serverpid > 0 && KRT_ExecGlue_atExit) KRT_ExecGlue_atExit(KRT_Exec_Done, nullptr);
  return 0;
}

int KRT_Exec_Available() { return KRT_Exec_noExec == 0 ? 1 : 0; }

const char *KRT_Exec_LastFailure() { return lastFailure; }

const char *KRT_Exec_GetExecServerName() { return serverName[0] != 0 ? serverName : nullptr; }

int KRT_ExecPvt_ServerPort() { return haveServer ? ntohs(serveraddr.sin_port) : -1; }
int KRT_ExecPvt_ServerPid() { return haveServer ? (int)serverpid : -1; }
const unsigned char *KRT_ExecPvt_ClientKey() { return key; }

KRT_Exec_PipeElement *KRT_Exec_BuildPipeElement(const char *program, int errToPipe, int argc, char **argv) {
  auto *e = static_cast<KRT_Exec_PipeElement *>(GC_MALLOC(sizeof(KRT_Exec_PipeElement)));
  auto **a = static_cast<char **>(GC_MALLOC(sizeof(char *) * ((size_t)argc + 1)));
  if (e == nullptr || a == nullptr) return nullptr;
  for (int i = 0; i < argc; i++) a[i] = argv[i];
  e->program = program;
  e->errToPipe = errToPipe;
  e->argc = argc;
  e->argv = a;
  return e;
}

KRT_Exec_Handle *KRT_Exec_SimplePipeline(const char *dir, char **env, const char *inFile, const char *outFile,
                                         int outAppend, int separateErr, const char *errFile, int errAppend,
                                         int nElements, KRT_Exec_PipeElement **elements) {
  lastFailure = nullptr;
  if (nElements <= 0) return Failed("no program to run");
  if (!everStarted) {
    return Failed(KRT_Exec_noExec ? "no exec server runs (-noexec given, or it could not be started)"
                                  : "no exec server runs (it could not be set up)");
  }
  std::string wd;
  if (dir != nullptr && dir[0] == '/') {
    wd = dir;
  } else {
    const char *cwd = nullptr;
    if (KRT_IO_GetCWD(&cwd) < 0 || cwd == nullptr) return nullptr;
    wd = cwd;
    if (wd.empty() || wd.back() != '/') wd += '/';
    if (dir != nullptr) wd += dir;
  }
  int32_t N = nElements, P = N - 1, S = 0;
  const char *files[3];
  int32_t flags[3];
  int32_t F = 0;
  // Stream kinds in order: input, output, error; each a file or a socket.
  int32_t inIdx, outIdx, errIdx;
  int fileSlot[3] = {-1, -1, -1}, sockSlot[3] = {-1, -1, -1};
  if (inFile != nullptr) {
    fileSlot[0] = F;
    files[F] = inFile;
    flags[F++] = O_RDONLY;
  } else {
    sockSlot[0] = S++;
  }
  if (outFile != nullptr) {
    fileSlot[1] = F;
    files[F] = outFile;
    flags[F++] = (separateErr ? O_WRONLY : O_RDWR) | O_CREAT | (outAppend ? O_APPEND : O_TRUNC);
  } else {
    sockSlot[1] = S++;
  }
  if (separateErr) {
    if (errFile != nullptr) {
      fileSlot[2] = F;
      files[F] = errFile;
      flags[F++] = O_RDWR | O_CREAT | (errAppend ? O_APPEND : O_TRUNC);
    } else {
      sockSlot[2] = S++;
    }
  }
  auto indexOf = [&](int which) { return fileSlot[which] >= 0 ? 2 * P + S + fileSlot[which] : 2 * P + sockSlot[which]; };
  inIdx = indexOf(0);
  outIdx = indexOf(1);
  errIdx = separateErr ? indexOf(2) : outIdx;

  Enc e;  // the request after its first field, the session's proof
  e.Str(wd.c_str());
  e.Int(N);
  for (int32_t k = 0; k < N; k++) {
    KRT_Exec_PipeElement *el = elements[k];
    int32_t in = k == 0 ? inIdx : 2 * (k - 1);
    int32_t out = k == N - 1 ? outIdx : 2 * k + 1;
    int32_t err = k == N - 1 ? errIdx : (el->errToPipe ? out : errIdx);
    e.Str(el->program == nullptr ? "" : el->program);
    e.Int(in);
    e.Int(out);
    e.Int(err);
    e.StrArray(el->argv, el->argc);
  }
  int32_t nEnv = 0;
  if (env != nullptr)
    while (env[nEnv] != nullptr) nEnv++;
  e.Int(env == nullptr ? 1 : 0);
  e.StrArray(env, nEnv);
  e.Int(P);
  e.Int(S);
  e.StrArray(const_cast<char *const *>(files), F);
  e.Int(F);
  for (int32_t i = 0; i < F; i++) e.Int(flags[i]);

  // A connection that a flood of others pushed out before it could answer
  // is tried again, for about 5 s in all; a server that refuses connections
  // is gone and is started again, once for this request.
  Session ss;
  int32_t conn = -1;
  bool startedAgain = false;
  for (int attempt = 0; attempt < kAttempts && conn < 0;) {
    unsigned gen;
    struct sockaddr_in at = CurrentAddress(&gen);
    if (haveServer) conn = Authenticate(&ss, at);
    if (conn >= 0) break;
    if (conn == -EINTR) return Failed("the request was interrupted");  // the caller was aborted
    if (!startedAgain && (!haveServer || conn == -ECONNREFUSED)) {
      StartAgain(gen);
      startedAgain = true;
      continue;
    }
    if (++attempt < kAttempts) KRT_Th_Pause(nullptr, KRT_Th_WakeMsec(attempt < 5 ? 100 * attempt : 500));
  }
  if (conn < 0) {
    if (!haveServer) return Failed("the exec server is gone and could not be started again");
    if (conn == -ECONNREFUSED) return Failed("the exec server refuses connections, also when started again");
    if (conn == -EPROTO)
      return Failed("the exec server did not take the request (busy with other connections for 5 s)");
    return Failed("cannot connect to the exec server");
  }
  unsigned char requestProof[KRT_EXEC_PROOF_BYTES];
  Proof(key, "request", ss, requestProof);
  struct sockaddr_in cp;
  if (!SendAll(conn, requestProof, sizeof requestProof) || !SendAll(conn, e.b.data(), e.b.size()) ||
      !ReadAll(conn, &cp, 16)) {
    KRT_IO_Close(conn, nullptr, KRT_WAKE_FOREVER);
    return Failed("the exec server closed the request before it started");
  }
  // The connecting point is on the loopback address whatever it says.
  cp.sin_family = AF_INET;
  cp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto *h = static_cast<KRT_Exec_Handle *>(GC_MALLOC(sizeof(KRT_Exec_Handle)));
  if (h == nullptr) {
    KRT_IO_Close(conn, nullptr, KRT_WAKE_FOREVER);
    return Failed("no memory for the request");
  }
  h->in = h->out = h->err = -1;
  h->conn = conn;
  int32_t *slots[3] = {&h->in, &h->out, &h->err};
  for (int which = 0; which < 3; which++) {
    if (sockSlot[which] < 0) continue;
    int32_t s = GetConnected(&cp, ss);
    if (s < 0) {
      for (int32_t *d : slots)
        if (*d >= 0) KRT_IO_Close(*d, nullptr, KRT_WAKE_FOREVER);
      KRT_IO_Close(conn, nullptr, KRT_WAKE_FOREVER);
      return Failed("the program's standard stream could not be connected");
    }
    *slots[which] = s;
  }
  h->waiter = KRT_Th_Fork(WaitForChild, h);
  if (h->waiter == nullptr) {
    for (int32_t *d : slots)
      if (*d >= 0) KRT_IO_Close(*d, nullptr, KRT_WAKE_FOREVER);
    KRT_IO_Close(conn, nullptr, KRT_WAKE_FOREVER);
    return Failed("no thread to wait for the request");
  }
  // The waiter holds its own reference to the main connection.
  KRT_IO_Close(conn, nullptr, KRT_WAKE_FOREVER);
  return h;
}

KRT_Exec_Handle *KRT_Exec_Execve(const char *dir, const char *program, char **env, const char *inFile,
                                 const char *outFile, int separateErr, const char *errFile, char **argv) {
  int argc = 0;
  while (argv != nullptr && argv[argc] != nullptr) argc++;
  KRT_Exec_PipeElement *el = KRT_Exec_BuildPipeElement(program, 0, argc, argv);
  if (el == nullptr || argc == 0) return nullptr;
  return KRT_Exec_SimplePipeline(dir, env, inFile, outFile, 0, separateErr, errFile, 0, 1, &el);
}

KRT_Exec_Handle *KRT_Exec_Execle(const char *dir, const char *program, char **env, const char *inFile,
                                 const char *outFile, int separateErr, const char *errFile, const char *arg0,
                                 ...) {
  int n = 1;
  va_list ap;
  va_start(ap, arg0);
  while (va_arg(ap, const char *) != nullptr) n++;
  va_end(ap);
  auto **argv = static_cast<char **>(GC_MALLOC(sizeof(char *) * ((size_t)n + 1)));
  if (argv == nullptr) return nullptr;
  argv[0] = const_cast<char *>(arg0);
  va_start(ap, arg0);
  for (int i = 1; i < n; i++) argv[i] = const_cast<char *>(va_arg(ap, const char *));
  va_end(ap);
  argv[n] = nullptr;
  return KRT_Exec_Execve(dir, program, env, inFile, outFile, separateErr, errFile, argv);
}

KRT_Res KRT_Exec_Join(KRT_Exec_Handle *h, int *status, const KRT_sigset_t *sigMask, KRT_WakeTime wake) {
  int exitCode = 0;
  void *result = nullptr;
  KRT_Res r = KRT_Th_T_Join(h->waiter, &exitCode, &result, sigMask, wake);
  if (r >= 0 && status != nullptr) *status = (int)reinterpret_cast<intptr_t>(result);
  return r;
}

int KRT_Exec_System(const char *command) {
  KRT_Exec_Handle *h = KRT_Exec_Execle(nullptr, "/bin/sh", nullptr, "/dev/null", "/dev/tty", 0, nullptr, "sh",
                                       "-c", command, nullptr);
  if (h == nullptr) return -1;
  int status = -1;
  if (KRT_Exec_Join(h, &status, nullptr, KRT_WAKE_FOREVER) < 0) return -1;
  return status;
}
