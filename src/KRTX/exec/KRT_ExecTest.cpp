// The exec server and its client, run in a live thread world: requests go to
// a real server program written out of the kernel's own bytes.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KRT_Exec.h"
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

// Connections that do not present the key get no server key, only the
// failure status, and the server goes on serving.
TEST_F(ExecTest, WrongKeyIsRefused) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)KRT_ExecPvt_ServerPort());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int variant = 0; variant < 2; variant++) {
    KRT_Res s = KRT_IOSocket_Create(AF_INET, SOCK_STREAM, 0, nullptr, KRT_WAKE_FOREVER);
    ASSERT_GE(s, 0);
    ASSERT_GE(KRT_IOSocket_Connect(s, &a, sizeof a, nullptr, KRT_WAKE_FOREVER), 0);
    unsigned char bad[KRT_EXEC_KEY_BYTES];
    memcpy(bad, KRT_ExecPvt_ClientKey(), sizeof bad);
    bad[variant == 0 ? 0 : KRT_EXEC_KEY_BYTES - 1] ^= 1;
    ASSERT_EQ(KRT_IO_Write(s, bad, sizeof bad, nullptr, KRT_WAKE_FOREVER), (KRT_Res)sizeof bad);
    unsigned char b[64];
    std::string got;
    for (;;) {
      KRT_Res n = KRT_IO_Read(s, b, sizeof b, nullptr, KRT_WAKE_FOREVER);
      if (n <= 0) break;
      got.append(reinterpret_cast<char *>(b), (size_t)n);
    }
    KRT_IO_Close(s, nullptr, KRT_WAKE_FOREVER);
    ASSERT_EQ(got.size(), 4u);
    uint32_t st = ((uint32_t)(unsigned char)got[0] << 24) | ((uint32_t)(unsigned char)got[1] << 16) |
                  ((uint32_t)(unsigned char)got[2] << 8) | (unsigned char)got[3];
    EXPECT_EQ(st, 65280u);
  }
  int status = -1;
  EXPECT_EQ(Shell("echo still", &status), "still\n");
  EXPECT_EQ(status, 0);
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
