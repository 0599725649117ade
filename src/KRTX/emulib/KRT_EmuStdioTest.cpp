// File streams, the per-thread standard streams and temporary files of the
// host-library emulation, in a live thread world.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "KRT_Emu.h"
#include "KRT_EmuStdio.h"
#include "KRT_Exec.h"
#include "KRT_IO.h"
#include "KRT_ThData.h"

namespace {

std::string testDir;  // the running test's own directory
std::string TestDir() { return testDir; }

// Each test gets a new directory, which goes with the test.
class EmuStdio : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/krtemutestXXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    testDir = t;
  }
  void TearDown() override {
    if (!testDir.empty()) std::filesystem::remove_all(testDir);
    testDir.clear();
  }
};

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Points the calling thread's descriptor 1 at a new file.
void StdoutTo(const std::string &path) {
  KRT_Res fd = KRT_IO_Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644, nullptr, KRT_WAKE_FOREVER);
  ASSERT_GE(fd, 0);
  ASSERT_GE(KRT_IO_Dup2(fd, 1, nullptr, KRT_WAKE_FOREVER), 0);
  KRT_IO_Close(fd, nullptr, KRT_WAKE_FOREVER);
}

int Join(KRT_Th_T t) {
  int code = -1;
  EXPECT_GE(KRT_Th_T_Join(t, &code, nullptr, nullptr, KRT_WAKE_FOREVER), 0);
  return code;
}

struct Printer {
  std::string path;
  const char *tag;
  std::string seenBeforeNewline, seenAfterNewline;
};

void *PrintLines(void *d) {
  auto *p = static_cast<Printer *>(d);
  StdoutTo(p->path);
  for (int i = 0; i < 50; i++) {
    KRT_printf("%s line %d", p->tag, i);
    if (i == 7) p->seenBeforeNewline = Slurp(p->path);
    KRT_putchar('\n');
    if (i == 7) p->seenAfterNewline = Slurp(p->path);
    KRT_Th_Yield();
  }
  KRT_printf("%s last, no newline", p->tag);  // the exit's clean-up flushes it
  return nullptr;
}

TEST_F(EmuStdio, EachThreadPrintsToItsOwnStandardOutputLineByLine) {
  Printer a{TestDir() + "/a.out", "A", "", ""}, b{TestDir() + "/b.out", "B", "", ""};
  KRT_Th_T ta = KRT_Th_Fork(PrintLines, &a);
  KRT_Th_T tb = KRT_Th_Fork(PrintLines, &b);
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  Join(ta);
  Join(tb);
  for (Printer *p : {&a, &b}) {
    std::string want;
    for (int i = 0; i < 50; i++) want += std::string(p->tag) + " line " + std::to_string(i) + "\n";
    std::string upTo7 = want.substr(0, want.find(std::string(p->tag) + " line 8"));
    want += std::string(p->tag) + " last, no newline";
    EXPECT_EQ(Slurp(p->path), want);
    EXPECT_EQ(p->seenBeforeNewline, upTo7.substr(0, upTo7.size() - (std::string(p->tag) + " line 7\n").size()));
    EXPECT_EQ(p->seenAfterNewline, upTo7);
  }
}

TEST_F(EmuStdio, WrittenFileEqualsTheExpectedBytes) {
  std::string ours = TestDir() + "/ours.bin", want = TestDir() + "/want.bin";
  KRT_FILE *f = KRT_fopen(ours.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::string expected;
  for (int i = 0; i < 300; i++) {
    char line[64];
    snprintf(line, sizeof line, "line %d of the file\n", i);
    ASSERT_EQ(KRT_fputs(line, f), 0);
    expected += line;
    unsigned char block[37];
    for (size_t k = 0; k < sizeof block; k++) block[k] = (unsigned char)(i * 31 + k);
    ASSERT_EQ(KRT_fwrite(block, 1, sizeof block, f), (ssize_t)sizeof block);
    expected.append(reinterpret_cast<char *>(block), sizeof block);
    ASSERT_EQ(KRT_fputc(i & 255, f), i & 255);
    expected += (char)(i & 255);
  }
  EXPECT_EQ(KRT_fprintf(f, "%d-%s", 42, "end"), 6);
  expected += "42-end";
  ASSERT_EQ(KRT_fclose(f), 0);
  std::ofstream(want, std::ios::binary) << expected;
  // cmp through the exec server (the kernel reaps the host's children itself).
  ASSERT_EQ(KRT_Exec_Setup(), 0);
  KRT_Exec_Handle *cmp = KRT_Exec_Execle(nullptr, "/usr/bin/cmp", nullptr, "/dev/null", "/dev/null", 0, nullptr,
                                         "cmp", ours.c_str(), want.c_str(), nullptr);
  ASSERT_NE(cmp, nullptr);
  int status = -1;
  ASSERT_GE(KRT_Exec_Join(cmp, &status, nullptr, KRT_WAKE_FOREVER), 0);
  EXPECT_EQ(status, 0);

  // Read back: characters, lines, blocks, push-back, positioning.
  f = KRT_fopen(ours.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[64];
  ASSERT_NE(KRT_fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "line 0 of the file\n");
  EXPECT_EQ(KRT_ftell(f), 19);
  int c = KRT_fgetc(f);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(KRT_ungetc(c, f), c);
  EXPECT_EQ(KRT_ungetc(KRT_EOF, f), KRT_EOF);
  EXPECT_EQ(KRT_fgetc(f), c);
  ASSERT_EQ(KRT_fseek(f, -6, SEEK_END), 0);
  EXPECT_EQ(KRT_fread(buf, 1, 10, f), 6);
  EXPECT_EQ(std::string(buf, 6), "42-end");
  EXPECT_EQ(KRT_fgetc(f), KRT_EOF);
  EXPECT_EQ(KRT_feof(f), 1);
  KRT_rewind(f);
  EXPECT_EQ(KRT_feof(f), 0);
  EXPECT_EQ(KRT_fgetc(f), 'l');
  EXPECT_EQ(KRT_fclose(f), 0);
}

TEST_F(EmuStdio, ModesBuffersAndErrors) {
  std::string missing = TestDir() + "/made-by-r-plus";
  unlink(missing.c_str());
  KRT_FILE *f = KRT_fopen(missing.c_str(), "r+");  // creates a missing file
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(access(missing.c_str(), F_OK), 0);
  EXPECT_EQ(KRT_setvbuf(f, nullptr, 3, 0), -1);
  EXPECT_EQ(KRT_setvbuf(f, nullptr, KRT_Stdio_lineBuffered, 128), 0);
  EXPECT_EQ(KRT_fputs("x", f), 0);
  EXPECT_EQ(KRT_setvbuf(f, nullptr, KRT_Stdio_fullyBuffered, 0), -1);  // after the first write
  EXPECT_EQ(KRT_fclose(f), 0);

  struct ModeCase {
    const char *mode;
    int readable, writable, ok;
  } modes[] = {{"r", 1, 0, 1}, {"rx", 1, 0, 1}, {"rb+", 1, 1, 1}, {"a+b", 1, 1, 1}, {"w", 0, 1, 1},
               {"x", 0, 0, 0}, {"", 0, 0, 0},  {"+r", 0, 0, 0}};
  for (const ModeCase &m : modes) {
    int r = -1, w = -1, fl = 0;
    EXPECT_EQ(KRT_Stdio_ParseMode(m.mode, &r, &w, &fl) == 0, m.ok == 1) << m.mode;
    if (m.ok) {
      EXPECT_EQ(r, m.readable) << m.mode;
      EXPECT_EQ(w, m.writable) << m.mode;
    }
  }
  KRT_ThErrno_Set(0);
  EXPECT_EQ(KRT_fopen(missing.c_str(), "q"), nullptr);
  EXPECT_EQ(KRT_ThErrno_Get(), EINVAL);
  EXPECT_EQ(KRT_fopen((TestDir() + "/no/such/dir").c_str(), "r"), nullptr);
  EXPECT_EQ(KRT_ThErrno_Get(), ENOENT);

  // A write on a descriptor closed underneath: the indicator holds EBADF.
  KRT_Res fd = KRT_IO_Open((TestDir() + "/closed").c_str(), O_WRONLY | O_CREAT, 0644, nullptr, KRT_WAKE_FOREVER);
  ASSERT_GE(fd, 0);
  f = KRT_fdopen(fd, "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KRT_fileno(f), fd);
  KRT_IO_Close(fd, nullptr, KRT_WAKE_FOREVER);
  KRT_fputs("lost\n", f);
  EXPECT_EQ(KRT_fflush(f), -1);
  EXPECT_EQ(KRT_ferror(f), EBADF);
  KRT_clearerr(f);
  EXPECT_EQ(KRT_ferror(f), 0);
  // Closed, it leaves the global list (a later fflush of all streams would
  // fail on it), still reporting the lost write.
  EXPECT_EQ(KRT_fclose(f), -1);

  // A string stream has no descriptor.
  char text[8] = "abc";
  KRT_Stdio_StringText t{text, 3};
  KRT_Stdio_Stream s;
  KRT_Stdio_SetupStream(&s, 1, 0, &KRT_Stdio_stringStreamStreamProcs, &t);
  KRT_ThErrno_Set(0);
  EXPECT_EQ(KRT_fileno(&s), -1);
  EXPECT_EQ(KRT_ThErrno_Get(), EINVAL);
}

TEST_F(EmuStdio, ClosedStreamsLeaveTheGlobalList) {
  KRT_FILE *f = KRT_fopen((TestDir() + "/listed").c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KRT_Stdio_streams, f);
  EXPECT_EQ(KRT_fclose(f), 0);
  for (KRT_Stdio_Stream *s = KRT_Stdio_streams; s; s = s->next) EXPECT_NE(s, f);
  EXPECT_EQ(KRT_fflush(nullptr), 0);
}

TEST_F(EmuStdio, ReadingALineBufferedStreamFlushesLineBufferedOutput) {
  std::string out = TestDir() + "/prompt";
  static std::string path;
  path = out;
  static std::string seen;
  KRT_Th_T t = KRT_Th_Fork(
      [](void *) -> void * {
        StdoutTo(path);
        int32_t p[2];
        KRT_IO_Pipe(p, nullptr, KRT_WAKE_FOREVER);
        KRT_IO_Write(p[1], "reply\n", 6, nullptr, KRT_WAKE_FOREVER);
        KRT_IO_Dup2(p[0], 0, nullptr, KRT_WAKE_FOREVER);
        KRT_printf("prompt> ");
        char line[32];
        KRT_fgets(line, sizeof line, KRT_stdin);
        seen = Slurp(path);
        return nullptr;
      },
      nullptr);
  ASSERT_NE(t, nullptr);
  Join(t);
  EXPECT_EQ(seen, "prompt> ");
}

TEST_F(EmuStdio, AtexitOutputAppearsBeforeTheStreamsClose) {
  static std::string path;
  path = TestDir() + "/atexit";
  KRT_Th_T t = KRT_Th_Fork(
      [](void *) -> void * {
        StdoutTo(path);
        KRT_atexit([] { KRT_printf("from at-exit"); });
        KRT_printf("body\n");
        KRT_exit(0);
      },
      nullptr);
  ASSERT_NE(t, nullptr);
  Join(t);
  EXPECT_EQ(Slurp(path), "body\nfrom at-exit");
}

TEST_F(EmuStdio, MonitoredStreamsAndPerror) {
  std::string path = TestDir() + "/monitored";
  KRT_FILE *f = KRT_fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  KRT_FILE *m = KRT_Stdiom_Create(f);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(KRT_Stdiom_IsMonitored(m), 1);
  EXPECT_EQ(KRT_Stdiom_IsMonitored(f), 0);
  EXPECT_EQ(KRT_Stdiom_Lock(f, nullptr, nullptr, KRT_WAKE_FOREVER), -EINVAL);
  EXPECT_EQ(KRT_fprintf(m, "%s %d\n", "whole", 1), 8);
  EXPECT_EQ(KRT_fclose(m), 0);
  EXPECT_EQ(Slurp(path), "whole 1\n");

  static std::string out;
  out = TestDir() + "/perror";
  KRT_Th_T t = KRT_Th_Fork(
      [](void *) -> void * {
        StdoutTo(out);
        KRT_ThErrno_Set(ENOENT);
        KRT_perror("opening");
        KRT_ThErrno_Set(1025);
        KRT_perror("");
        return nullptr;
      },
      nullptr);
  Join(t);
  EXPECT_EQ(Slurp(out), std::string("opening: ") + strerror(ENOENT) + "\nKRT timeout\n");
}

std::string DirOf(const std::string &p) { return p.substr(0, p.rfind('/')); }

int Entries(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
  closedir(d);
  return n;
}

TEST_F(EmuStdio, TemporaryFilesArePrivateAndFollowNoLink) {
  char name[KRT_L_tmpnam];
  ASSERT_NE(KRT_tmpnam(name), nullptr);
  std::string priv = DirOf(name);
  struct stat st;
  ASSERT_EQ(stat(priv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());

  KRT_FILE *f = KRT_tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Entries(priv), 0);  // nothing left behind
  EXPECT_EQ(KRT_fputs("scratch", f), 0);
  KRT_rewind(f);
  char buf[16] = {};
  EXPECT_EQ(KRT_fread(buf, 1, sizeof buf, f), 7);
  EXPECT_STREQ(buf, "scratch");
  EXPECT_EQ(KRT_fclose(f), 0);

  // A link planted at the next name is taken as a file that exists, and
  // nothing is written through it.
  ASSERT_NE(KRT_tmpnam(name), nullptr);
  std::string next(name);
  unsigned counter = (unsigned)strtoul(next.substr(next.size() - 8).c_str(), nullptr, 16);
  char hex[9];
  snprintf(hex, sizeof hex, "%08x", counter + 1);
  next.replace(next.size() - 8, 8, hex);
  std::string victim = TestDir() + "/victim";
  unlink(victim.c_str());
  ASSERT_EQ(symlink(victim.c_str(), next.c_str()), 0);
  f = KRT_tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KRT_fputs("must not reach the victim", f), 0);
  EXPECT_EQ(KRT_fclose(f), 0);
  EXPECT_NE(access(victim.c_str(), F_OK), 0);
  unlink(next.c_str());

  // 1000 names per thread.
  static int nulls;
  nulls = 0;
  KRT_Th_T t = KRT_Th_Fork(
      [](void *) -> void * {
        char n[KRT_L_tmpnam];
        for (int i = 0; i < 1000; i++)
          if (KRT_tmpnam(n) == nullptr) nulls++;
        if (KRT_tmpnam(n) == nullptr) nulls += 1000;
        return nullptr;
      },
      nullptr);
  Join(t);
  EXPECT_EQ(nulls, 1000);
  rmdir(priv.c_str());
}

TEST_F(EmuStdio, AssertEndsTheThreadWithItsReport) {
  static std::string out;
  out = TestDir() + "/assert";
  KRT_Th_T t = KRT_Th_Fork(
      [](void *) -> void * {
        StdoutTo(out);
        KRT_assert(1);
        KRT_AssertFailed("here.c", 12);
      },
      nullptr);
  EXPECT_EQ(Join(t), 1);
  EXPECT_EQ(Slurp(out), "Assert failed: line 12 file here.c\n");
}

}  // namespace

namespace {
// A formatted read on a monitored stream holds its lock and takes the global
// lock at each refill; a flush of every stream meanwhile must not wait for
// the monitored stream's lock while it holds the global one.
TEST_F(EmuStdio, FlushAllDoesNotWaitForAMonitoredReader) {
  int32_t p[2];
  ASSERT_GE(KRT_IO_Pipe(p, nullptr, KRT_WAKE_FOREVER), 0);
  KRT_Res g = KRT_IO_GlobalFDFromFD(p[0]);  // shared by the threads below
  ASSERT_GE(g, 0);
  KRT_FILE *under = KRT_fdopen(g, "r+");
  ASSERT_NE(under, nullptr);
  ASSERT_EQ(KRT_setvbuf(under, nullptr, KRT_Stdio_lineBuffered, 0), 0);
  static KRT_FILE *m;
  m = KRT_Stdiom_Create(under);
  ASSERT_NE(m, nullptr);
  static int a, b, got;
  KRT_Th_T reader = KRT_Th_Fork([](void *) -> void * { got = KRT_fscanf(m, "%d %d", &a, &b); return nullptr; },
                                nullptr);
  ASSERT_NE(reader, nullptr);
  KRT_IO_Write(p[1], "1 ", 2, nullptr, KRT_WAKE_FOREVER);
  KRT_Th_Pause(&KRT_sigset_t_readonlyFull, KRT_Th_WakeMsec(50));
  static int flushed;
  KRT_Th_T flusher = KRT_Th_Fork([](void *) -> void * { flushed = KRT_fflush(nullptr) == 0; return nullptr; },
                                 nullptr);
  ASSERT_NE(flusher, nullptr);
  KRT_Th_Pause(&KRT_sigset_t_readonlyFull, KRT_Th_WakeMsec(50));
  KRT_IO_Write(p[1], "2", 1, nullptr, KRT_WAKE_FOREVER);
  KRT_Th_Pause(&KRT_sigset_t_readonlyFull, KRT_Th_WakeMsec(50));
  KRT_IO_Write(p[1], "\n", 1, nullptr, KRT_WAKE_FOREVER);
  EXPECT_GE(KRT_Th_T_Join(flusher, nullptr, nullptr, nullptr, KRT_Th_WakeMsec(5000)), 0);
  EXPECT_GE(KRT_Th_T_Join(reader, nullptr, nullptr, nullptr, KRT_Th_WakeMsec(5000)), 0);
  EXPECT_EQ(flushed, 1);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(a + b, 3);
  // The thread's table has 16 numbers for every test of the binary.
  KRT_IO_Close(p[0], nullptr, KRT_WAKE_FOREVER);
  KRT_IO_Close(p[1], nullptr, KRT_WAKE_FOREVER);
}
}  // namespace
