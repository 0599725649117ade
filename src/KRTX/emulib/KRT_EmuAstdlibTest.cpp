// The standard library, strings, environment, sockets and network database
// of the host-library emulation, in a live thread world.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KRT_Emu.h"
#include "KRT_Exec.h"
#include "KRT_IO.h"
#include "KRT_ThData.h"

void KRT_TestWorld_Start() { KRT_Emu_Setup(); }

namespace {

// A shell command's output, through the exec server (the kernel reaps the
// host's children itself, so the host's popen cannot wait for them).
std::string HostCommand(const std::string &cmd) {
  std::string out;
  if (KRT_Exec_Setup() < 0) return out;
  KRT_Exec_Handle *h = KRT_Exec_Execle(nullptr, "/bin/sh", nullptr, "/dev/null", nullptr, 0, nullptr, "sh", "-c",
                                       cmd.c_str(), nullptr);
  if (h == nullptr) return out;
  char buf[512];
  for (KRT_Res n; (n = KRT_IO_Read(h->out, buf, sizeof buf, nullptr, KRT_WAKE_FOREVER)) > 0;)
    out.append(buf, (size_t)n);
  KRT_IO_Close(h->out, nullptr, KRT_WAKE_FOREVER);
  int status;
  KRT_Exec_Join(h, &status, nullptr, KRT_WAKE_FOREVER);
  return out;
}

TEST(EmuStdlib, NumbersFromText) {
  struct Case {
    const char *text;
    int base;
    bool isSigned;
    int64_t want;
    int used;  // characters taken, -1: not checked
  } cases[] = {
      {" -2147483649", 10, true, INT32_MIN, 12},
      {"4294967296", 10, true, 0, 10},  // the unsigned step wraps
      {"+5", 10, true, 0, 0},
      {"  -17x", 10, true, -17, 5},
      {"2147483648", 10, true, 2147483647, -1},
      {"0x1F", 0, false, 31, 4},
      {"017", 0, false, 15, 3},
      {"0x1F", 16, false, 0, 1},  // stops at the x
      {"zz", 36, false, 35 * 36 + 35, 2},
      {"-5", 10, false, 0, 0},  // no sign
  };
  for (const Case &c : cases) {
    char *end = nullptr;
    int64_t got = c.isSigned ? (int64_t)KRT_strtol(c.text, &end, c.base)
                             : (int64_t)KRT_strtoul(c.text, &end, c.base);
    EXPECT_EQ(got, c.want) << c.text;
    if (c.used >= 0) {
      EXPECT_EQ(end - c.text, c.used) << c.text;
    }
  }
  EXPECT_EQ(KRT_atoi(" 42"), 42);
}

TEST(EmuStdlib, RandIsPerThreadAndSeeded) {
  // The thread's first number, unseeded: only on the test's first run (the
  // tests run on one thread).
  static bool firstRun = true;
  if (firstRun) {
    EXPECT_EQ(KRT_rand(), 16838);
  }
  firstRun = false;
  KRT_srand(1);
  EXPECT_EQ(KRT_rand(), 16838);
  KRT_srand(1);
  int first = KRT_rand(), second = KRT_rand();
  // A new thread starts with its own seed.
  static int childFirst;
  KRT_Th_T t = KRT_Th_Fork([](void *) -> void * { childFirst = KRT_rand(); return nullptr; }, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_GE(KRT_Th_T_Join(t, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER), 0);
  EXPECT_EQ(childFirst, first);
  EXPECT_NE(first, second);
}

TEST(EmuStdlib, EnvironmentIsSortedAndPerThread) {
  ASSERT_EQ(KRT_putenv("KRTEMU_A1=x"), 0);
  ASSERT_EQ(KRT_putenv("KRTEMU_A=y"), 0);
  char *a = KRT_getenv("KRTEMU_A");
  char *a1 = KRT_getenv("KRTEMU_A1");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a1, nullptr);
  EXPECT_STREQ(a, "y");
  EXPECT_STREQ(a1, "x");
  EXPECT_NE(KRT_getenv("KRTEMU_A"), a);  // each call a fresh copy
  // The array stays sorted by name, a prefix first.
  char **env = KRT__environ();
  for (int i = 0; env[i] && env[i + 1]; i++) {
    std::string n0(env[i], strcspn(env[i], "=")), n1(env[i + 1], strcspn(env[i + 1], "="));
    EXPECT_LT(n0, n1);
  }
  // Without "=" removes; removing a missing name does nothing.
  EXPECT_EQ(KRT_putenv("KRTEMU_A1"), 0);
  EXPECT_EQ(KRT_getenv("KRTEMU_A1"), nullptr);
  EXPECT_EQ(KRT_putenv("KRTEMU_NEVER"), 0);
  // The host's own environment is seen, and many additions grow the array.
  EXPECT_NE(KRT_getenv("PATH"), nullptr);
  for (int i = 0; i < 100; i++) {
    char s[64];
    snprintf(s, sizeof s, "KRTEMU_N%03d=%d", i, i);
    ASSERT_EQ(KRT_putenv(s), 0);
  }
  EXPECT_STREQ(KRT_getenv("KRTEMU_N057"), "57");
  EXPECT_STREQ(KRT_getenv("KRTEMU_A"), "y");

  // A child shares the array until it changes it; its change is its own.
  static char *childSaw;
  KRT_Th_T t = KRT_Th_Fork(
      [](void *) -> void * {
        childSaw = KRT_getenv("KRTEMU_A");
        KRT_putenv("KRTEMU_A=child");
        KRT_putenv("KRTEMU_ONLYCHILD=1");
        KRT_delenv("KRTEMU_N057");
        return nullptr;
      },
      nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_GE(KRT_Th_T_Join(t, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER), 0);
  ASSERT_NE(childSaw, nullptr);
  EXPECT_STREQ(childSaw, "y");
  EXPECT_STREQ(KRT_getenv("KRTEMU_A"), "y");
  EXPECT_EQ(KRT_getenv("KRTEMU_ONLYCHILD"), nullptr);
  EXPECT_STREQ(KRT_getenv("KRTEMU_N057"), "57");
  EXPECT_EQ(KRT_getenv(nullptr), nullptr);
}

int atexitOrder[4];
int atexitRan;
struct Witness {
  int *flag;
  ~Witness() { *flag = 1; }
};

TEST(EmuStdlib, ExitEndsOnlyItsThreadAndRunsItsAtexitProcs) {
  static int unwound;
  atexitRan = 0;
  KRT_Th_T t = KRT_Th_Fork(
      [](void *) -> void * {
        KRT_atexit([] { atexitOrder[atexitRan++] = 1; });
        KRT_atexit([] { atexitOrder[atexitRan++] = 2; });
        Witness w{&unwound};
        KRT_exit(3);
      },
      nullptr);
  ASSERT_NE(t, nullptr);
  int code = -1;
  ASSERT_GE(KRT_Th_T_Join(t, &code, nullptr, nullptr, KRT_WAKE_FOREVER), 0);
  EXPECT_EQ(code, 768);
  EXPECT_EQ(unwound, 1);
  ASSERT_EQ(atexitRan, 2);
  EXPECT_EQ(atexitOrder[0], 2);  // newest first
  EXPECT_EQ(atexitOrder[1], 1);
  // Many registrations grow the array by 16 at a time.
  for (int i = 0; i < 40; i++) ASSERT_EQ(KRT_atexit(nullptr), 0);
}

// The shell's output goes to the terminal: without one (ctest runs this case
// a second time under a pseudo-terminal) there is nothing to run it on.
TEST(EmuStdlib, SystemRunsThroughTheExecServer) {
  int tty = open("/dev/tty", O_WRONLY);
  if (tty < 0) GTEST_SKIP() << "no terminal";
  close(tty);
  ASSERT_EQ(KRT_Exec_Setup(), 0);
  EXPECT_EQ(KRT_system("exit 3"), 768);
  EXPECT_EQ(KRT_system("true"), 0);
  EXPECT_EQ(KRT_system(nullptr), 0);
}

TEST(EmuString, StrerrorStrtokStrdup) {
  struct Case {
    int n;
    std::string want;
  } cases[] = {
      {0, "ok"},
      {1025, "KRT timeout"},
      {-1025, "KRT timeout"},
      {ENOENT, strerror(ENOENT)},
      {-EBADF, strerror(EBADF)},
      {99999, "Unknown error 99999"},
  };
  for (const Case &c : cases) EXPECT_EQ(std::string(KRT_strerror(c.n)), c.want) << c.n;

  char text[] = ",,a,b;;c,";
  std::vector<std::string> toks;
  for (char *p = KRT_strtok(text, ",;"); p; p = KRT_strtok(nullptr, ",;")) toks.push_back(p);
  EXPECT_EQ(toks, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(KRT_strtok(nullptr, ","), nullptr);
  char none[] = ",,,";
  EXPECT_EQ(KRT_strtok(none, ","), nullptr);

  char *d = KRT_strdup("copy");
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "copy");
  EXPECT_EQ(KRT_strdup(nullptr), nullptr);
}

TEST(EmuTime, ConversionsAgreeWithTheHost) {
  EXPECT_EQ(KRT_difftime(100, 160), -60.0);
  EXPECT_EQ(KRT_clock(), (clock_t)-1);
  time_t t = 86400 * 365;
  struct tm *g = KRT_gmtime(&t);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->tm_year, 71);
  EXPECT_EQ(g->tm_yday, 0);
  struct tm *g2 = KRT_gmtime(&t);
  EXPECT_NE(g, g2);  // never the host's static record
  char *text = KRT_asctime(g);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Fri Jan  1 00:00:00 1971\n");
  time_t now = 0;
  EXPECT_EQ(KRT_time(&now), now);
  EXPECT_GT(now, 1600000000);
  char buf[64];
  EXPECT_EQ(KRT_strftime(buf, sizeof buf, "%Y-%m-%d", g), 10u);
  EXPECT_STREQ(buf, "1971-01-01");
}

TEST(EmuIeee, SpecialValues) {
  EXPECT_GT(infinity(), max_normal());
  double n = quiet_nan();
  EXPECT_NE(n, n);
  EXPECT_GT(min_subnormal(), 0.0);
  volatile double half = min_subnormal() / 2;
  EXPECT_EQ(half, 0.0);
  EXPECT_EQ(min_normal(), ldexp(1.0, -1022));
  EXPECT_EQ(max_subnormal(), ldexp(1.0, -1022) - ldexp(1.0, -1074));
  EXPECT_EQ(fp_class(max_subnormal()), FP_SUBNORMAL);
  EXPECT_TRUE(std::isnan(signaling_nan()));
}

TEST(EmuNetdb, LookupsAgreeWithTheHostAndAreCopies) {
  hostent *h = KRT_gethostbyname("localhost");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->h_addrtype, AF_INET);
  char addr[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, h->h_addr_list[0], addr, sizeof addr);
  // getent lists the addresses of the name; ours must be among them.
  std::string getent = HostCommand("getent ahostsv4 localhost");
  EXPECT_NE(getent.find(addr), std::string::npos) << getent;
  hostent *h2 = KRT_gethostbyname("localhost");
  ASSERT_NE(h2, nullptr);
  EXPECT_NE(h->h_name, h2->h_name);
  h2->h_name[0] = '#';
  EXPECT_NE(h->h_name[0], '#');
  ASSERT_NE(h->h_aliases, nullptr);

  servent *s = KRT_getservbyname("http", "tcp");
  ASSERT_NE(s, nullptr);
  std::ifstream services("/etc/services");
  std::string line;
  int port = -1;
  while (std::getline(services, line)) {
    std::istringstream in(line);
    std::string name, portProto;
    if (in >> name >> portProto && name == "http" && portProto.size() > 4 &&
        portProto.compare(portProto.size() - 4, 4, "/tcp") == 0)
      port = std::stoi(portProto);
  }
  EXPECT_EQ(ntohs((uint16_t)s->s_port), port);
  EXPECT_STREQ(s->s_proto, "tcp");
  protoent *p = KRT_getprotobyname("tcp");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->p_proto, 6);
}

TEST(EmuNetdb, AFailingLookupIsTriedElevenTimes) {
  hostent *h = KRT_gethostbyname("no-such-host.invalid");
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(KRT_EmuHDnetdb_lastTries, 11);
  EXPECT_NE(*KRT_Get_h_errno_address(), 0);
}

// A blocking connect and 100 KB through a peer that echoes them, while
// another kernel thread keeps counting.
TEST(EmuSocket, EchoThroughSocatWhileAnotherThreadRuns) {
  if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat not installed";
  // A free port: bind to 0 and ask.
  int probe = KRT_socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(KRT_bind(probe, (sockaddr *)&a, sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(KRT_getsockname(probe, (sockaddr *)&a, &len), 0);
  int port = ntohs(a.sin_port);
  KRT_IO_Close(probe, nullptr, KRT_WAKE_FOREVER);

  ASSERT_EQ(KRT_Exec_Setup(), 0);
  std::string cmd = "socat TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr EXEC:cat";
  KRT_Exec_Handle *server = KRT_Exec_Execle(nullptr, "/bin/sh", nullptr, "/dev/null", "/dev/null", 0, nullptr,
                                            "sh", "-c", cmd.c_str(), nullptr);
  ASSERT_NE(server, nullptr);

  // Shared with a thread on the other VP: atomics.
  static std::atomic<int> counting{1};
  static std::atomic<long> counted{0};
  counting = 1;
  KRT_Th_T counter = KRT_Th_Fork(
      [](void *) -> void * {
        while (counting.load(std::memory_order_relaxed)) {
          counted.fetch_add(1, std::memory_order_relaxed);
          KRT_Th_Yield();
        }
        return nullptr;
      },
      nullptr);
  ASSERT_NE(counter, nullptr);

  int fd = -1;
  for (int i = 0; i < 100; i++) {  // until socat listens
    fd = KRT_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    if (KRT_connect(fd, (sockaddr *)&a, sizeof a) == 0) break;
    KRT_IO_Close(fd, nullptr, KRT_WAKE_FOREVER);
    fd = -1;
    KRT_Th_Pause(&KRT_sigset_t_readonlyFull, KRT_Th_WakeMsec(50));
  }
  ASSERT_GE(fd, 0);
  long before = counted.load();
  const size_t kBytes = 100 * 1024;
  std::vector<unsigned char> sent(kBytes), got;
  for (size_t i = 0; i < kBytes; i++) sent[i] = (unsigned char)(i * 7 + i / 251);
  // The writer is a thread of its own, so that neither side waits for the other's buffer.
  struct Job {
    int fd;
    std::vector<unsigned char> *data;
  } job{fd, &sent};
  KRT_Th_T writer = KRT_Th_Fork(
      [](void *d) -> void * {
        Job *j = static_cast<Job *>(d);
        size_t off = 0;
        while (off < j->data->size()) {
          ssize_t n = KRT_send(j->fd, j->data->data() + off, j->data->size() - off, 0);
          if (n <= 0) break;
          off += (size_t)n;
        }
        KRT_shutdown(j->fd, SHUT_WR);
        return nullptr;
      },
      &job);
  ASSERT_NE(writer, nullptr);
  unsigned char buf[8192];
  for (;;) {
    ssize_t n = KRT_recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  ASSERT_GE(KRT_Th_T_Join(writer, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER), 0);
  // On a busy machine the exchange may end before the counter had its turn;
  // it must get one all the same.
  for (int i = 0; i < 500 && counted.load() == before; i++) KRT_Th_Pause(&KRT_sigset_t_readonlyFull, KRT_Th_WakeMsec(10));
  counting = 0;
  ASSERT_GE(KRT_Th_T_Join(counter, nullptr, nullptr, nullptr, KRT_WAKE_FOREVER), 0);
  KRT_IO_Close(fd, nullptr, KRT_WAKE_FOREVER);
  int status = 0;
  KRT_Exec_Join(server, &status, nullptr, KRT_WAKE_FOREVER);
  EXPECT_EQ(got.size(), kBytes);
  EXPECT_TRUE(got == sent);
  EXPECT_GT(counted.load(), before);
}

TEST(EmuSocket, ErrorsGoToTheErrnoCell) {
  KRT_ThErrno_Set(0);
  EXPECT_EQ(KRT_listen(999, 1), -1);
  EXPECT_EQ(KRT_ThErrno_Get(), EBADF);
  int sv[2];
  ASSERT_EQ(KRT_socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_EQ(KRT_send(sv[0], "hi", 2, 0), 2);
  char b[4];
  EXPECT_EQ(KRT_recv(sv[1], b, sizeof b, 0), 2);
  EXPECT_EQ(memcmp(b, "hi", 2), 0);
  // The thread's table has 16 numbers for every test of the binary.
  KRT_IO_Close(sv[0], nullptr, KRT_WAKE_FOREVER);
  KRT_IO_Close(sv[1], nullptr, KRT_WAKE_FOREVER);
}

}  // namespace
