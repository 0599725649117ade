// Streams on host descriptors, checked against the host's files.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "IO.h"
#include "IOPackage.h"
#include "PXIO.h"
#include "PosixSysCalls.h"
#include "Process.h"
#include "ProcessProps.h"
#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "RopePackage.h"
#include "SysCallsPackage.h"
#include "TestTempDir.h"
#include "ZMEnviron.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PXIOImpl));


namespace {

using IO::STREAM;

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(Rope::FromCString(s)); }

std::string Slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The IO::Error a body raises: its code and message ("" when none).
struct Caught {
  bool raised = false;
  IO::ErrorCode ec = IO::Null;
  std::string msg;
};
template <class B>
Caught CatchIOError(B body) {
  Caught c;
  ZM::Catch(
      [&] { body(); },
      [&](const ZM::Raised &r) {
        if (auto *a = r.ArgsOf(IO::Error)) {
          c.raised = true;
          c.ec = a->ec;
          for (INT i = 0; i < Rope::Size(a->msg); i++) c.msg += Rope::Fetch(a->msg, i);
          return ZM::UnwindWith(1);
        }
        return ZM::Reject();
      });
  return c;
}

class PXIOFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = TestTemp::MakeDir("pxio-test-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { TestTemp::RemoveTree(dir_); }
  std::string Path(const char *leaf) const { return dir_ + "/" + leaf; }
  static void Put(STREAM s, const std::string &text) {
    for (char c : text) IO::PutChar(s, c);
  }
  static std::string ReadAll(STREAM s) {
    std::string out;
    while (!IO::EndOf(s)) out += IO::GetChar(s);
    return out;
  }
  std::string dir_;
};

TEST_F(PXIOFiles, WriteThenReadBack) {
  STREAM out = PXIO::CreateFileStream(R(Path("f")), 2);
  Put(out, "abc");
  IO::Close(out);
  EXPECT_EQ("abc", Slurp(Path("f")));
  STREAM in = PXIO::CreateFileStream(R(Path("f")), 0);
  EXPECT_EQ(A("PXFileIO"), IO::GetInfo(in).klass);
  EXPECT_EQ(IO::StreamVariety::input, IO::GetInfo(in).variety);
  EXPECT_EQ(3, IO::GetLength(in));
  EXPECT_EQ("abc", ReadAll(in));
  EXPECT_TRUE(IO::EndOf(in));
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetChar(in); }));
  IO::SetIndex(in, 1);
  EXPECT_EQ(1, IO::GetIndex(in));
  EXPECT_EQ('b', IO::GetChar(in));
  IO::Backup(in, 'b');
  EXPECT_EQ('b', IO::GetChar(in));
  Rope::REFTEXT t = RefText::New(8);
  EXPECT_EQ(1, IO::GetBlock(in, t, 0, 8));
  EXPECT_EQ('c', t->text[0]);
  // The properties of a file stream.
  EXPECT_TRUE(Rope::Equal(R(Path("f")), Rope::NarrowRope(IOUtils::LookupData(in, A("FileName")))));
  auto *fd = static_cast<INT *>(IOUtils::LookupData(in, A("FD")));
  ASSERT_NE(nullptr, fd);
  EXPECT_EQ(PXIO::OpenFileFromStream(in)->fd, *fd);
  IO::Close(in);
}

TEST_F(PXIOFiles, MissingFileAndEmptyNames) {
  Caught c = CatchIOError([&] { PXIO::CreateFileStream(R(Path("missing")), 0); });
  EXPECT_TRUE(c.raised);
  EXPECT_EQ(IO::Failure, c.ec);
  EXPECT_EQ("open failed in RopeOpen", c.msg);
  EXPECT_EQ("empty name in RopeOpen", CatchIOError([] { PXIO::CreateFileStream(nullptr, 0); }).msg);
  EXPECT_EQ("unlink failed in RopeDelete", CatchIOError([&] { PXIO::Delete(R(Path("missing"))); }).msg);
  EXPECT_EQ("empty name in RopeDelete", CatchIOError([] { PXIO::Delete(nullptr); }).msg);
  std::string huge = "/" + std::string(32766, 'x');  // with its terminator one beyond a text
  EXPECT_TRUE(ZM::Catches(RuntimeError::BoundsFault, [&] { PXIO::CreateFileStream(R(huge), 0); }));
}

TEST_F(PXIOFiles, AppendCreatesThenAppends) {
  STREAM a = PXIO::CreateFileStream(R(Path("log")), 1);
  Put(a, "one ");
  IO::Close(a);
  a = PXIO::CreateFileStream(R(Path("log")), 1);
  Put(a, "two");
  IO::Flush(a);
  IO::Close(a);
  EXPECT_EQ("one two", Slurp(Path("log")));
  STREAM w = PXIO::CreateFileStream(R(Path("log")), 2);  // write truncates
  Put(w, "3");
  IO::Close(w);
  EXPECT_EQ("3", Slurp(Path("log")));
  PXIO::Delete(R(Path("log")));
  EXPECT_NE(0, access(Path("log").c_str(), F_OK));
}

TEST_F(PXIOFiles, BlockWritesAndCreateTime) {
  STREAM w = PXIO::CreateFileStream(R(Path("b")), 2);
  Rope::REFTEXT t = RefText::New(8);
  for (char c : std::string("blocks")) t->text[t->length++] = c;
  IO::PutBlock(w, t, 0, t->length);
  IO::UnsafePutBlock(w, Rope::UnsafeBlock{t->text, 1, 2});
  EXPECT_EQ(8, IO::GetIndex(w));
  PXIO::OpenFile h = PXIO::OpenFileFromStream(w);
  EXPECT_TRUE(Rope::Equal(R(Path("b")), PXIO::GetName(h)));
  struct stat st;
  ASSERT_EQ(0, stat(Path("b").c_str(), &st));
  EXPECT_EQ(INT(st.st_mtime) + BasicTime::kHostEpochOffset, PXIO::GetCreateTime(h));
  IO::Close(w);
  EXPECT_EQ("blockslo", Slurp(Path("b")));
}

TEST_F(PXIOFiles, BackupAtTheStartFails) {
  std::ofstream(Path("x")) << "x";
  STREAM in = PXIO::CreateFileStream(R(Path("x")), 0);
  EXPECT_EQ("lseek failed in Backup", CatchIOError([&] { in->streamProcs->backup(in, 'x'); }).msg);
  IO::Close(in);
}

// Reading, seeking and backing up over a file larger than a stream's
// buffer keeps every position and byte of the file (a model of it answers
// for each step), and reading it a character at a time costs one read per
// buffer, not one per character.
long ThreadReadCalls() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  long value;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

TEST_F(PXIOFiles, BufferedReadsKeepPositions) {
  std::string text;
  for (int i = 0; i < 40000; i++) text += char('a' + (i * 7 + i / 13) % 26);
  std::ofstream(Path("big"), std::ios::binary) << text;
  STREAM in = PXIO::CreateFileStream(R(Path("big")), 0);
  long before = ThreadReadCalls();
  std::string got;
  while (!IO::EndOf(in)) got += IO::GetChar(in);
  long reads = ThreadReadCalls() - before;
  EXPECT_EQ(text, got);
  if (before >= 0) {
    EXPECT_LE(reads, 12) << "reads for " << text.size() << " bytes";
  }
  EXPECT_EQ(40000, IO::GetIndex(in));
  struct Step {
    char op;  // s: set index, g: get chars, b: back up one, k: block of n, e: end-of
    INT n;
  };
  const Step steps[] = {{'s', 16380}, {'g', 10}, {'b', 0}, {'b', 0}, {'g', 3},  {'k', 20000}, {'g', 1},
                        {'s', 0},     {'b', 0},  {'g', 1}, {'b', 0}, {'k', 5},  {'k', 16384}, {'g', 2},
                        {'s', 39998}, {'e', 0},  {'g', 2}, {'e', 0}, {'b', 0},  {'e', 0},     {'k', 9},
                        {'s', 32768}, {'g', 1},  {'b', 0}, {'b', 0}, {'g', 2}};
  INT pos = 40000;
  Rope::REFTEXT t = RefText::New(32000);
  for (const Step &st : steps) {
    std::string where = std::string(1, st.op) + " " + std::to_string(st.n) + " at " + std::to_string(pos);
    switch (st.op) {
      case 's':
        IO::SetIndex(in, st.n);
        pos = st.n;
        break;
      case 'g':
        for (INT i = 0; i < st.n; i++) EXPECT_EQ(text[size_t(pos++)], IO::GetChar(in)) << where;
        break;
      case 'b':
        if (pos == 0) {
          EXPECT_EQ("lseek failed in Backup", CatchIOError([&] { IO::Backup(in, 'x'); }).msg) << where;
        } else {
          pos--;
          IO::Backup(in, text[size_t(pos)]);
        }
        break;
      case 'k': {
        INT want = std::min<INT>(st.n, INT(text.size()) - pos);
        INT n = 0;
        while (n < want) {
          INT r = IO::UnsafeGetBlock(in, Rope::UnsafeBlock{t->text, n, want - n});
          ASSERT_GT(r, 0) << where;
          n += r;
        }
        EXPECT_EQ(text.substr(size_t(pos), size_t(want)), std::string(t->text, size_t(want))) << where;
        pos += want;
        break;
      }
      case 'e': EXPECT_EQ(pos >= INT(text.size()), IO::EndOf(in)) << where; break;
    }
    EXPECT_EQ(pos, IO::GetIndex(in)) << where;
  }
  IO::Close(in);
}

// Lost output is reported, not passed over: a descriptor closed under the
// stream fails its close, and writes after the close fail at once.
TEST_F(PXIOFiles, WritesOnAFailingDescriptorRaise) {
  STREAM w = PXIO::CreateFileStream(R(Path("gone")), 2);
  ASSERT_EQ(0, PosixSysCalls::Close(PXIO::OpenFileFromStream(w)->fd));
  EXPECT_EQ("close failed", CatchIOError([&] { IO::Close(w); }).msg);
  Caught c = CatchIOError([&] { IO::PutChar(w, 'a'); });
  EXPECT_TRUE(c.raised);
  EXPECT_EQ(IO::Failure, c.ec);
  EXPECT_EQ("write failed to write any bytes in PutChar", c.msg);
  EXPECT_EQ("write failed to write any bytes in UnsafePutBlock",
            CatchIOError([&] { IO::UnsafePutBlock(w, Rope::UnsafeBlock{(char *)"ab", 0, 2}); }).msg);
}

// Written bytes wait in the stream's buffer; a full disk (/dev/full) fails
// the operation that writes them out, under that operation's name, and the
// bytes stay pending so that the close fails too.  An aborting close gives
// them up quietly.
TEST_F(PXIOFiles, DeferredWriteErrorsSurfaceByName) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::string big(20000, 'x');
  struct Case {
    const char *op;
    std::function<void(STREAM)> body;
  };
  const Case cases[] = {
      {"Flush", [](STREAM s) { IO::Flush(s); }},
      {"Close", [](STREAM s) { IO::Close(s); }},
      {"GetIndex", [](STREAM s) { IO::GetIndex(s); }},
      {"SetIndex", [](STREAM s) { IO::SetIndex(s, 0); }},
      {"GetLength", [](STREAM s) { IO::GetLength(s); }},
      {"PutChar", [&](STREAM s) { Put(s, big); }},
      {"UnsafePutBlock", [&](STREAM s) { IO::UnsafePutBlock(s, Rope::UnsafeBlock{big.data(), 0, INT(big.size())}); }},
  };
  for (const Case &k : cases) {
    STREAM s = PXIO::CreateFileStream(R("/dev/full"), 2);
    Put(s, "abc");
    Caught c = CatchIOError([&] { k.body(s); });
    EXPECT_TRUE(c.raised) << k.op;
    EXPECT_EQ(IO::Failure, c.ec) << k.op;
    EXPECT_EQ(std::string("write failed to write any bytes in ") + k.op, c.msg);
    if (std::string(k.op) != "Close") {
      EXPECT_EQ("write failed to write any bytes in Close", CatchIOError([&] { IO::Close(s); }).msg) << k.op;
    }
  }
  STREAM s = PXIO::CreateFileStream(R("/dev/full"), 2);
  Put(s, "abc");
  EXPECT_FALSE(CatchIOError([&] { IO::Close(s, true); }).raised);
}

long ThreadWriteCalls() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  long value;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  return -1;
}

// Characters, small and large blocks, repositioning and length queries on
// a write stream and an append stream leave the file a model of them
// predicts, and a character at a time costs one write per buffer.
TEST_F(PXIOFiles, BufferedWritesKeepPositions) {
  std::ofstream(Path("app"), std::ios::binary) << "old";
  struct Step {
    char op;  // c: n characters, k: a block of n, s: set index, l: length
    INT n;
  };
  const Step steps[] = {{'c', 40000}, {'l', 0}, {'k', 10},    {'s', 5},  {'c', 3}, {'k', 20000},
                        {'s', 16383}, {'c', 2}, {'k', 16384}, {'l', 0},  {'s', 60010}, {'c', 1}};
  for (INT access : {2, 1}) {
    const char *leaf = access == 2 ? "w" : "app";
    std::string model = access == 2 ? "" : "old";
    STREAM w = PXIO::CreateFileStream(R(Path(leaf)), access);
    INT pos = access == 2 ? 0 : -1;  // an append stream's first write lands at the end
    INT serial = 0;
    long before = ThreadWriteCalls();
    for (const Step &st : steps) {
      std::string where = std::string(leaf) + " " + st.op + " " + std::to_string(st.n);
      if (pos < 0 && st.op != 'l') pos = INT(model.size());
      std::string bytes;
      switch (st.op) {
        case 'c':
        case 'k':
          for (INT i = 0; i < st.n; i++) bytes += char('a' + (serial++ * 7) % 26);
          if (st.op == 'c') Put(w, bytes);
          else IO::UnsafePutBlock(w, Rope::UnsafeBlock{bytes.data(), 0, st.n});
          if (access == 1) pos = INT(model.size());  // appends go to the end
          if (size_t(pos) + bytes.size() > model.size()) model.resize(size_t(pos) + bytes.size());
          model.replace(size_t(pos), bytes.size(), bytes);
          pos += st.n;
          break;
        case 's':
          IO::SetIndex(w, st.n);
          pos = st.n;
          break;
        case 'l': EXPECT_EQ(INT(model.size()), IO::GetLength(w)) << where; break;
      }
      // GetIndex writes the buffer out: asked only after some steps, so
      // that the others meet bytes still pending.
      if (access == 2 && (st.op == 's' || st.op == 'l')) {
        EXPECT_EQ(pos, IO::GetIndex(w)) << where;
      }
      if (st.op == 'c' && st.n == 40000 && before >= 0) {
        // About three buffer loads; unbuffered it would be 40000.  The host
        // thread's count also holds writes other module threads on it make.
        EXPECT_LE(ThreadWriteCalls() - before, 100) << "writes for " << st.n << " characters";
      }
    }
    IO::Close(w);
    EXPECT_EQ(model, Slurp(Path(leaf))) << leaf;
  }
}

TEST_F(PXIOFiles, RelativeNamesUseTheWorkingDirectory) {
  mkdir(Path("a").c_str(), 0755);
  std::ofstream(Path("a/b")) << "rel";
  std::string wd = dir_ + "/";
  Atom::PropList props = Atom::PutPropOnList(nullptr, A("WorkingDirectory"), R(wd));
  std::string got;
  ProcessProps::PushPropList(props, [&] {
    EXPECT_TRUE(Rope::Equal(R(Path("a/b")), PXIO::ExpandName(R("a/b"))));
    STREAM in = PXIO::CreateFileStream(R("a/b"), 0);
    got = ReadAll(in);
    IO::Close(in);
  });
  EXPECT_EQ("rel", got);
  // Without the property the name is taken against $PWD while it names the
  // process's working directory (a link to it too, kept as the name), else
  // against getcwd's directory: a stale PWD, a missing or relative one.
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  std::string here = cwd;
  if (here.back() != '/') here += '/';
  ASSERT_EQ(0, symlink(cwd, Path("here").c_str()));
  struct Row {
    std::string pwd;  // "" unset
    std::string wdir;
  } rows[] = {{cwd, here},
              {Path("here"), Path("here/")},
              {dir_, here},
              {"", here},
              {".", here},
              {Path("missing"), here}};
  for (const Row &row : rows) {
    std::string entry = "PWD=" + row.pwd;
    char *env[] = {row.pwd.empty() ? nullptr : entry.data(), nullptr};
    char **saved = ZM_environ;
    ZM_environ = env;
    std::string s;
    ProcessProps::PushPropList(nullptr, [&] {
      ROPE e = PXIO::ExpandName(R("a/b"));
      for (INT i = 0; i < Rope::Size(e); i++) s += Rope::Fetch(e, i);
    });
    ZM_environ = saved;
    EXPECT_EQ(row.wdir + "a/b", s) << "PWD=" << row.pwd;
  }
  EXPECT_TRUE(Rope::Equal(R("/abs"), PXIO::ExpandName(R("/abs"))));
}

// Reads from a FIFO whose writer stays silent block until an abort comes.
TEST_F(PXIOFiles, AbortOfABlockedRead) {
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0600));
  // A silent writer first (opening for reading alone would wait for one).
  int writer = open(Path("fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  STREAM in = PXIO::CreateFileStream(R(Path("fifo")), 0);
  for (bool block : {false, true}) {
    std::atomic<int> state{0};
    bool pending = false;
    PROCESS p = ZM::Fork([&] {
      state = 1;
      bool aborted = ZM::Catches(RuntimeError::Aborted, [&] {
        if (block) {
          char c;
          IO::UnsafeGetBlock(in, Rope::UnsafeBlock{&c, 0, 1});
        } else {
          IO::GetChar(in);
        }
      });
      pending = Process::AbortPending();
      Process::CancelAbort(Process::GetCurrent());
      state = aborted ? 2 : 3;
    });
    for (int i = 0; i < 500 && state.load() == 0; i++) Process::PauseMsec(10);
    Process::PauseMsec(30);
    Process::Abort(p);
    ZM_Join(p);
    EXPECT_EQ(2, state.load()) << "block read: " << block;
    // A character read leaves the abort pending; a block read consumes it.
    EXPECT_EQ(!block, pending) << "block read: " << block;
  }
  close(writer);
  IO::Close(in);
}

TEST(PXIOStandard, StandardStreams) {
  EXPECT_EQ(nullptr, PXIO::CreateStandardStream(3));
  STREAM in = PXIO::CreateStandardStream(0);
  EXPECT_EQ(A("PXStdIO"), IO::GetInfo(in).klass);
  EXPECT_FALSE(IO::EndOf(in));
  IO::Reset(in);
  EXPECT_EQ(0, IO::CharsAvail(in));
  EXPECT_EQ(0x7FFFFFFF, IO::CharsAvail(in));
  STREAM err = PXIO::CreateStandardStream(2);
  EXPECT_EQ(IO::StreamVariety::output, IO::GetInfo(err).variety);
  EXPECT_EQ(A("PXStdIO"), IO::GetInfo(StandardStreams::CreateStandardOutputStream()).klass);
  EXPECT_NE(StandardStreams::CreateStandardInputStream(), StandardStreams::CreateStandardInputStream());
}

// Output on descriptor 2 arrives there, kept in its buffer until a flush:
// checked through a pipe put in its place.
TEST(PXIOStandard, ErrorStreamWritesDescriptorTwo) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  int saved = dup(2);
  ASSERT_EQ(2, dup2(p[1], 2));
  STREAM err = PXIO::CreateStandardStream(2);
  for (char c : std::string("to-two")) IO::PutChar(err, c);
  int avail = -1;
  ASSERT_EQ(0, ioctl(p[0], FIONREAD, &avail));
  EXPECT_EQ(0, avail) << "buffered";
  IO::Flush(err);
  dup2(saved, 2);
  close(saved);
  close(p[1]);
  char buf[16] = {};
  EXPECT_EQ(6, read(p[0], buf, sizeof buf));
  close(p[0]);
  EXPECT_STREQ("to-two", buf);
}

}  // namespace
