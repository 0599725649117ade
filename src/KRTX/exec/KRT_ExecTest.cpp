// The exec server and its client, run in a live thread world: requests go to
// a real server program written out of the kernel's own bytes.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KRT_Exec.h"
#include "KRT_ExecAuth.h"
#include "KRT_ExecWire.h"
#include "KRT_IO.h"
#include "TestTempDir.h"

namespace {

class ExecTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(KRT_Exec_Setup(), 0);
    ASSERT_EQ(KRT_Exec_Available(), 1);
    ASSERT_GT(KRT_ExecPvt_ServerPort(), 0);
  }
};

std::string ReadToEnd(int32_t fd) {
  std::string s;
  char buf[256];
  for (;;) {
    KRT_Res n = KRT_IO_Read(fd, buf, sizeof buf, nullptr, KRT_WAKE_FOREVER);
    if (n <= 0) break;
    s.append(buf, (size_t)n);
  }
  return s;
}

// Runs a shell command with both streams as sockets; returns its output and
// sets the wait status.
std::string Shell(const char *cmd, int *status, const char *input = nullptr) {
  KRT_Exec_Handle *h = KRT_Exec_Execle(nullptr, "/bin/sh", nullptr, nullptr, nullptr, 0, nullptr, "sh", "-c",
                                       cmd, nullptr);
  if (h == nullptr) {
    *status = -2;
    return "";
  }
  if (input != nullptr) KRT_IO_Write(h->in, input, strlen(input), nullptr, KRT_WAKE_FOREVER);
  KRT_IO_Close(h->in, nullptr, KRT_WAKE_FOREVER);
  std::string out = ReadToEnd(h->out);
  KRT_IO_Close(h->out, nullptr, KRT_WAKE_FOREVER);
  EXPECT_EQ(h->err, -1);
  EXPECT_GE(KRT_Exec_Join(h, status, nullptr, KRT_WAKE_FOREVER), 0);
  return out;
}

TEST_F(ExecTest, EchoThroughSockets) {
  KRT_Exec_Handle *h =
      KRT_Exec_Execle("/", "echo", nullptr, nullptr, nullptr, 0, nullptr, "echo", "hi", nullptr);
  ASSERT_NE(h, nullptr);
  KRT_IO_Close(h->in, nullptr, KRT_WAKE_FOREVER);
  EXPECT_EQ(ReadToEnd(h->out), "hi\n");
  KRT_IO_Close(h->out, nullptr, KRT_WAKE_FOREVER);
  int status = -1;
  ASSERT_GE(KRT_Exec_Join(h, &status, nullptr, KRT_WAKE_FOREVER), 0);
  EXPECT_EQ(status, 0);
}

TEST_F(ExecTest, StatusAndStreams) {
  struct Case {
    const char *cmd, *input, *out;
    int status;
  } cases[] = {
      {"exit 3", nullptr, "", 768},
      {"kill -9 $$", nullptr, "", 35072},
      {"echo err 1>&2", nullptr, "err\n", 0},  // error joins the output
      {"tr a-z A-Z", "abc\n", "ABC\n", 0},
      {"pwd", nullptr, "", 0},
  };
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  cases[4].out = nullptr;
  for (const Case &c : cases) {
    int status = -1;
    std::string out = Shell(c.cmd, &status, c.input);
    EXPECT_EQ(status, c.status) << c.cmd;
    if (c.out != nullptr) {
      EXPECT_EQ(out, c.out) << c.cmd;
    }
  }
  int status = -1;
  EXPECT_EQ(Shell("pwd", &status), std::string(cwd) + "\n");
}

TEST_F(ExecTest, MissingProgramReportsErrno) {
  KRT_Exec_Handle *h = KRT_Exec_Execle(nullptr, "/nonexistent/prog", nullptr, "/dev/null", "/dev/null", 0, nullptr,
                                       "prog", nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->in, -1);
  EXPECT_EQ(h->out, -1);
  int status = -1;
  ASSERT_GE(KRT_Exec_Join(h, &status, nullptr, KRT_WAKE_FOREVER), 0);
  EXPECT_EQ(status, ENOENT << 8);
}

// A pipeline of three with an output file in a relative directory; the middle
// command ends early, the status is the last one's.
TEST_F(ExecTest, PipelineIntoFile) {
  const TestTemp::Dir tmp("krt_exec_test");
  ASSERT_TRUE(tmp.ok());
  std::string sub = tmp / "sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  char *a1[] = {(char *)"printf", (char *)"one\\ntwo\\n", nullptr};
  char *a2[] = {(char *)"sh", (char *)"-c", (char *)"head -n 1; exit 5", nullptr};
  char *a3[] = {(char *)"sh", (char *)"-c", (char *)"cat > out.txt; pwd >> out.txt; exit 2", nullptr};
  KRT_Exec_PipeElement *els[] = {KRT_Exec_BuildPipeElement("printf", 0, 2, a1),
                                 KRT_Exec_BuildPipeElement("sh", 0, 3, a2),
                                 KRT_Exec_BuildPipeElement("sh", 0, 3, a3)};
  std::string log = sub + "/log";
  KRT_Exec_Handle *h = KRT_Exec_SimplePipeline(sub.c_str(), nullptr, "/dev/null", log.c_str(), 0, 0, nullptr, 0,
                                               3, els);
  ASSERT_NE(h, nullptr);
  int status = -1;
  ASSERT_GE(KRT_Exec_Join(h, &status, nullptr, KRT_WAKE_FOREVER), 0);
  EXPECT_EQ(status, 2 << 8);
  FILE *f = fopen((sub + "/out.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[512] = {0};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), "one\n" + sub + "\n");
}

sockaddr_in ServerAddress() {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)KRT_ExecPvt_ServerPort());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A host socket connected to the server (the test plays an outside peer).
int Dial() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = ServerAddress();
  if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Everything the peer sends until it closes, or until ms have passed
// (timedOut then set).
std::string Drain(int s, int ms, bool *timedOut = nullptr) {
  std::string got;
  if (timedOut) *timedOut = false;
  for (;;) {
    struct pollfd p = {s, POLLIN, 0};
    int n = poll(&p, 1, ms);
    if (n <= 0) {
      if (timedOut) *timedOut = true;
      return got;
    }
    char b[256];
    ssize_t r = read(s, b, sizeof b);
    if (r <= 0) return got;
    got.append(b, (size_t)r);
  }
}

// Exactly n bytes, waiting at most ms for each piece; fewer when the peer
// closed or went quiet.
std::string ReadExactly(int s, size_t n, int ms) {
  std::string got;
  while (got.size() < n) {
    struct pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    char b[64];
    ssize_t r = read(s, b, std::min(sizeof b, n - got.size()));
    if (r <= 0) break;
    got.append(b, (size_t)r);
  }
  return got;
}

uint32_t Word(const std::string &s, size_t at) {
  return ((uint32_t)(unsigned char)s[at] << 24) | ((uint32_t)(unsigned char)s[at + 1] << 16) |
         ((uint32_t)(unsigned char)s[at + 2] << 8) | (unsigned char)s[at + 3];
}

std::string Bytes(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

std::string Hex(const std::string &b) {
  std::string h;
  char t[3];
  for (unsigned char c : b) {
    snprintf(t, sizeof t, "%02x", c);
    h += t;
  }
  return h;
}

// The standard's and RFC 4231's values: the hash and keyed hash both sides
// compute.
TEST(ExecAuth, KnownHashes) {
  struct Case {
    std::string key, data, sha, hmac;
  } cases[] = {
      {"", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", ""},
      {"", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", ""},
      {"", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", ""},
      {std::string(20, '\x0b'), "Hi There", "",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First", "",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case &c : cases) {
    unsigned char out[32];
    if (!c.sha.empty()) {
      KRT_ExecAuth::Sha256 h;
      KRT_ExecAuth::Sha256Init(&h);
      // In two pieces, so that a block split inside the data is covered.
      KRT_ExecAuth::Sha256Add(&h, c.data.data(), c.data.size() / 3);
      KRT_ExecAuth::Sha256Add(&h, c.data.data() + c.data.size() / 3, c.data.size() - c.data.size() / 3);
      KRT_ExecAuth::Sha256End(&h, out);
      EXPECT_EQ(c.sha, Hex(Bytes(out, 32))) << c.data;
    }
    if (!c.hmac.empty()) {
      KRT_ExecAuth::Part part = {c.data.data(), c.data.size()};
      KRT_ExecAuth::Hmac(reinterpret_cast<const unsigned char *>(c.key.data()), c.key.size(), &part, 1, out);
      EXPECT_EQ(c.hmac, Hex(Bytes(out, 32))) << c.data;
    }
  }
}

// A peer that knows the client key, speaking the protocol by hand: one
// request that runs "sh -c cmd" with its output into a file.  Answers what
// it sent after the challenge (a recording of the conversation) and what the
// server answered.
struct Conversation {
  std::string sent, heard;
};

void PutInt(std::string &b, int32_t v) {
  uint32_t n = htonl((uint32_t)v);
  b.append(reinterpret_cast<const char *>(&n), 4);
}
void PutStr(std::string &b, const std::string &s) {
  PutInt(b, (int32_t)s.size());
  b += s;
  b.append((4 - s.size() % 4) % 4, '\0');
}

Conversation Converse(int s, const std::string &cmd, const std::string &outFile, const std::string *replay) {
  Conversation c;
  unsigned char ns[KRT_EXEC_CHALLENGE_BYTES];
  std::string challenge = ReadExactly(s, sizeof ns, 10000);
  if (challenge.size() != sizeof ns) return c;
  memcpy(ns, challenge.data(), sizeof ns);
  if (replay != nullptr) {
    c.sent = *replay;
  } else {
    unsigned char nc[KRT_EXEC_CHALLENGE_BYTES];
    for (size_t i = 0; i < sizeof nc; i++) nc[i] = (unsigned char)(i * 37 + 1);
    const unsigned char *key = KRT_ExecPvt_ClientKey();
    unsigned char proof[KRT_EXEC_PROOF_BYTES];
    c.sent = Bytes(nc, sizeof nc);
    KRT_ExecAuth::Proof(key, KRT_EXEC_KEY_BYTES, "client", ns, nc, proof);
    c.sent += Bytes(proof, sizeof proof);
    KRT_ExecAuth::Proof(key, KRT_EXEC_KEY_BYTES, "request", ns, nc, proof);
    c.sent += Bytes(proof, sizeof proof);
    PutStr(c.sent, "/");
    PutInt(c.sent, 1);
    PutStr(c.sent, "/bin/sh");
    PutInt(c.sent, 0);  // input: the first file
    PutInt(c.sent, 1);  // output and error: the second
    PutInt(c.sent, 1);
    PutInt(c.sent, 3);
    PutStr(c.sent, "sh");
    PutStr(c.sent, "-c");
    PutStr(c.sent, cmd);
    PutInt(c.sent, 1);  // the server's environment
    PutInt(c.sent, 0);
    PutInt(c.sent, 0);  // pipes
    PutInt(c.sent, 0);  // sockets
    PutInt(c.sent, 2);
    PutStr(c.sent, "/dev/null");
    PutStr(c.sent, outFile);
    PutInt(c.sent, 2);
    PutInt(c.sent, O_RDONLY);
    PutInt(c.sent, O_WRONLY | O_CREAT | O_TRUNC);
  }
  if (write(s, c.sent.data(), c.sent.size()) != (ssize_t)c.sent.size()) return c;
  c.heard = Drain(s, 10000);
  return c;
}

// A recorded conversation played again on a new connection is refused: the
// new challenge makes every recorded proof wrong.  The original ran.
TEST_F(ExecTest, ReplayedRequestIsRefused) {
  const TestTemp::Dir tmp("krt_exec_replay");
  ASSERT_TRUE(tmp.ok());
  std::string out = tmp / "ran";
  int s = Dial();
  ASSERT_GE(s, 0);
  Conversation first = Converse(s, "echo ran", out, nullptr);
  close(s);
  // The server's proof, the connecting point and the status 0.
  ASSERT_EQ(first.heard.size(), (size_t)KRT_EXEC_PROOF_BYTES + 16 + 4);
  EXPECT_EQ(Word(first.heard, KRT_EXEC_PROOF_BYTES + 16), 0u);
  FILE *f = fopen(out.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[16] = {0};
  EXPECT_EQ(fread(buf, 1, sizeof buf - 1, f), 4u);
  fclose(f);
  ASSERT_EQ(unlink(out.c_str()), 0);

  s = Dial();
  ASSERT_GE(s, 0);
  Conversation again = Converse(s, "", out, &first.sent);
  close(s);
  ASSERT_EQ(again.heard.size(), 4u) << "only the failure status";
  EXPECT_EQ(Word(again.heard, 0), 65280u);
  EXPECT_NE(access(out.c_str(), F_OK), 0) << "the replayed command ran";
}

// Connections that do not prove themselves get no proof of the server, only
// the failure status (a wrong answer) or nothing (no answer within the time),
// and are closed; the server goes on serving.
TEST_F(ExecTest, UnprovenConnectionsAreClosed) {
  struct Case {
    const char *name;
    size_t bytes;  // sent after the challenge
    bool status;   // the failure status comes back
  } cases[] = {
      {"wrong proof", KRT_EXEC_CHALLENGE_BYTES + KRT_EXEC_PROOF_BYTES, true},
      {"the key itself", KRT_EXEC_KEY_BYTES, false},
      {"silent", 0, false},
  };
  for (const Case &c : cases) {
    int s = Dial();
    ASSERT_GE(s, 0) << c.name;
    std::string challenge = ReadExactly(s, KRT_EXEC_CHALLENGE_BYTES, 10000);
    ASSERT_EQ(challenge.size(), (size_t)KRT_EXEC_CHALLENGE_BYTES) << c.name;
    std::string send(c.bytes, 'x');
    if (c.bytes == KRT_EXEC_KEY_BYTES) send = Bytes(KRT_ExecPvt_ClientKey(), KRT_EXEC_KEY_BYTES);
    ASSERT_EQ(write(s, send.data(), send.size()), (ssize_t)send.size());
    bool timedOut = false;
    std::string got = Drain(s, 4 * KRT_EXEC_AUTH_MS, &timedOut);
    close(s);
    EXPECT_FALSE(timedOut) << c.name << ": not closed";
    if (c.status) {
      ASSERT_EQ(got.size(), 4u) << c.name;
      EXPECT_EQ(Word(got, 0), 65280u) << c.name;
    } else {
      EXPECT_EQ(got.size(), 0u) << c.name;
    }
  }
  int status = -1;
  EXPECT_EQ(Shell("echo still", &status), "still\n");
  EXPECT_EQ(status, 0);
}

// The request processes of the server now (each connection that proved
// itself has one; an unproven one none).
int CountServerChildren() {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task/%d/children", KRT_ExecPvt_ServerPid(), KRT_ExecPvt_ServerPid());
  FILE *f = fopen(path, "r");
  if (f == nullptr) return -1;
  int n = 0, pid;
  while (fscanf(f, "%d", &pid) == 1) n++;
  fclose(f);
  return n;
}

// A flood of idle connections: the server keeps at most its pending limit of
// them (and makes no process for any), real requests still answer, and
// after the time for an answer none is left.
TEST_F(ExecTest, FloodOfIdleConnections) {
  const int kFlood = 1000;
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_cur < (rlim_t)kFlood + 200) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, (rlim_t)kFlood + 200);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur < (rlim_t)kFlood + 200) GTEST_SKIP() << "too few descriptors for the flood";
  std::vector<int> flood;
  sockaddr_in a = ServerAddress();
  for (int i = 0; i < kFlood; i++) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    flood.push_back(s);
  }
  int status = -1;
  EXPECT_EQ(Shell("echo during", &status), "during\n");
  EXPECT_EQ(status, 0);
  EXPECT_LE(CountServerChildren(), KRT_EXEC_PENDING_LIMIT);
  KRT_Th_Pause(nullptr, KRT_Th_WakeMsec(KRT_EXEC_AUTH_MS + 1000));
  EXPECT_EQ(CountServerChildren(), 0);
  for (int s : flood) close(s);
  EXPECT_EQ(Shell("echo after", &status), "after\n");
}

// Requests while idle connections keep coming (a flooder that connects again
// as soon as the server lets one go): every request is served.  Once the
// server's few waiting places and the client's second of retries let about
// one in twenty fail.
TEST_F(ExecTest, RequestsDuringAFloodOfReconnectingPeers) {
  struct Flood {
    sockaddr_in at;
    std::atomic<bool> stop{false};
  } flood;
  flood.at = ServerAddress();
  KRT_Th_T flooder = KRT_Th_Fork(
      [](void *datum) -> void * {
        auto *f = static_cast<Flood *>(datum);
        std::vector<int> held;
        while (!f->stop) {
          // Those the server let go (closed, or refused) connect again.
          for (size_t i = 0; i < held.size();) {
            char c[64];
            ssize_t r = recv(held[i], c, sizeof c, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
              close(held[i]);
              held.erase(held.begin() + (long)i);
            } else {
              i++;
            }
          }
          while (held.size() < 100) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (s < 0) break;
            connect(s, reinterpret_cast<const sockaddr *>(&f->at), sizeof f->at);
            held.push_back(s);
          }
          KRT_Th_Pause(nullptr, KRT_Th_WakeMsec(10));
        }
        for (int s : held) close(s);
        return nullptr;
      },
      &flood);
  ASSERT_NE(flooder, nullptr);
  KRT_Th_Pause(nullptr, KRT_Th_WakeMsec(300));
  int served = 0;
  for (int i = 0; i < 20; i++) {
    int status = -1;
    if (Shell("echo during", &status) == "during\n" && status == 0) served++;
  }
  flood.stop = true;
  KRT_Th_T_Join(flooder, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER);
  EXPECT_EQ(served, 20);
}

// A killed server is started again by the next request, on a port of its
// own (it once stayed gone, and every request failed).
TEST_F(ExecTest, KilledServerIsStartedAgain) {
  int pid = KRT_ExecPvt_ServerPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // Its descriptors close when it dies, before anyone collects it.
  for (int i = 0; i < 500; i++) {
    char path[64], state = 0;
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE *f = fopen(path, "r");
    if (f == nullptr) break;
    int got = fscanf(f, "%*d %*s %c", &state);
    fclose(f);
    if (got == 1 && state == 'Z') break;
    KRT_Th_Pause(nullptr, KRT_Th_WakeMsec(10));
  }
  int status = -1;
  EXPECT_EQ(Shell("echo again", &status), "again\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(KRT_Exec_LastFailure(), nullptr);
  EXPECT_NE(KRT_ExecPvt_ServerPid(), pid);
  EXPECT_EQ(Shell("echo and again", &status), "and again\n");
}

// The program file and its private directory are gone once the server runs.
TEST_F(ExecTest, ProgramFileRemoved) {
  int status = -1;
  Shell("true", &status);
  EXPECT_EQ(KRT_Exec_GetExecServerName(), nullptr);
  char prefix[64];
  snprintf(prefix, sizeof prefix, "KRT_ExecServer%d.", (int)getpid());
  DIR *d = opendir("/tmp");
  ASSERT_NE(d, nullptr);
  int found = 0;
  while (struct dirent *e = readdir(d))
    if (strncmp(e->d_name, prefix, strlen(prefix)) == 0) found++;
  closedir(d);
  EXPECT_EQ(found, 0);
}

TEST_F(ExecTest, ConcurrentRequests) {
  KRT_Exec_Handle *hs[4];
  for (int i = 0; i < 4; i++) {
    char cmd[32];  // the request is encoded before the call returns
    snprintf(cmd, sizeof cmd, "sleep 0.05; exit %d", i + 1);
    hs[i] = KRT_Exec_Execle(nullptr, "/bin/sh", nullptr, "/dev/null", "/dev/null", 0, nullptr, "sh", "-c", cmd,
                            nullptr);
    ASSERT_NE(hs[i], nullptr);
  }
  for (int i = 0; i < 4; i++) {
    int status = -1;
    ASSERT_GE(KRT_Exec_Join(hs[i], &status, nullptr, KRT_WAKE_FOREVER), 0);
    EXPECT_EQ(status, (i + 1) << 8);
  }
}

}  // namespace

namespace {

// With a separate error stream, standard error is a third socket.
TEST_F(ExecTest, SeparateErrorSocket) {
  KRT_Exec_Handle *h = KRT_Exec_Execle(nullptr, "/bin/sh", nullptr, "/dev/null", nullptr, 1, nullptr, "sh", "-c",
                                       "echo out; echo err 1>&2; exit 4", nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->in, -1);
  ASSERT_GE(h->out, 0);
  ASSERT_GE(h->err, 0);
  EXPECT_EQ(ReadToEnd(h->out), "out\n");
  EXPECT_EQ(ReadToEnd(h->err), "err\n");
  KRT_IO_Close(h->out, nullptr, KRT_WAKE_FOREVER);
  KRT_IO_Close(h->err, nullptr, KRT_WAKE_FOREVER);
  int status = -1;
  ASSERT_GE(KRT_Exec_Join(h, &status, nullptr, KRT_WAKE_FOREVER), 0);
  EXPECT_EQ(status, 4 << 8);
}

}  // namespace
