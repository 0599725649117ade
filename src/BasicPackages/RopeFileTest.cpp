// File ropes over files and over sources of the test's own: the bytes read
// through the buffer cache (cmp against the file), the flat copies, short
// sources, shared sources and the activation limit.

#include <gtest/gtest.h>
#include <unistd.h>

#include <gc/gc.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

#include "Finalize.h"
#include "FinalizeOps.h"
#include "IOPackage.h"
#include "PXIO.h"
#include "RopeFile.h"
#include "VMPackage.h"
#include "AtomPackage.h"
#include "BasicTimePackage.h"
#include "ProcessProps.h"
#include "RopePackage.h"
#include "SysCallsPackage.h"
#include "ZMEnviron.h"
#include "SymTab.h"
#include "ZM_TestPackages.h"

// The packages this test binary starts, with everything below them.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(BasicPackages));


namespace {

using namespace RopeFile;

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }

std::string Bytes(INT n, unsigned seed) {
  std::string s(size_t(n), '\0');
  for (INT i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    s[size_t(i)] = char(seed >> 16);
  }
  return s;
}

struct TempFile {
  std::string path;
  explicit TempFile(const std::string &contents) {
    char name[] = "/tmp/ropefile_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ssize_t(contents.size()), write(fd, contents.data(), contents.size()));
    close(fd);
    path = name;
  }
  ~TempFile() { unlink(path.c_str()); }
};

std::string ToString(ROPE r) {
  std::string s(size_t(Rope::Size(r)), '\0');
  if (!s.empty()) Rope::UnsafeMoveChars(Rope::UnsafeBlock{s.data(), 0, INT(s.size())}, r, 0);
  return s;
}

ROPE FileRope(const std::string &path, BOOL flatten = false) {
  return FromStream(PXIO::CreateFileStream(R(path), 0), 0, Rope::MaxLen, flatten);
}

TEST(RopeFile, ReadsAcrossBufferBoundariesGiveTheFilesBytes) {
  const INT n = 5 * 8192 + 1234;
  std::string want = Bytes(n, 7);
  TempFile f(want);
  ROPE r = FileRope(f.path);
  ASSERT_EQ(n, Rope::Size(r));
  ASSERT_TRUE(Rope::IsNode(r));
  EXPECT_EQ(Rope::NodeKind::object, Rope::KindOf(r));
  // Single characters around every boundary.
  for (INT b = 0; b <= n; b += 8192) {
    for (INT i = b - 2; i <= b + 1; i++) {
      if (i >= 0 && i < n) {
        EXPECT_EQ(want[size_t(i)], Rope::Fetch(r, i)) << i;
      }
    }
  }
  // Small moves crossing a boundary, through the cache.
  for (INT start : {0, 8190, 8191, 16383, 5 * 8192 - 3, n - 10}) {
    char buf[100];
    INT len = std::min<INT>(100, n - start);
    EXPECT_EQ(len, Rope::UnsafeMoveChars(Rope::UnsafeBlock{buf, 0, len}, r, start));
    EXPECT_EQ(want.substr(size_t(start), size_t(len)), std::string(buf, size_t(len))) << start;
  }
  // Map over a range that spans three buffers.
  std::string mapped;
  Rope::Map(r, 8000, 17000, [&](CHAR c) {
    mapped += c;
    return false;
  });
  EXPECT_EQ(want.substr(8000, 17000), mapped);
  // The whole rope, moved in one block (past the cache), against the file
  // as the host reads it.
  std::ifstream in(f.path, std::ios::binary);
  std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(ToString(r) == onDisk);
  // A substring of the file rope at an odd place.
  EXPECT_EQ(want.substr(12345, 30000), ToString(Rope::Substr(r, 12345, 30000)));
}

TEST(RopeFile, SmallAndFlattenedSourcesAreFlatCopies) {
  std::string small = Bytes(32756, 3);
  TempFile f(small);
  ROPE r = FileRope(f.path);
  EXPECT_FALSE(Rope::IsNode(r));
  EXPECT_EQ(small, ToString(r));

  std::string big = Bytes(70001, 4);
  TempFile g(big);
  ROPE flat = FileRope(g.path, true);
  ASSERT_TRUE(Rope::IsNode(flat));
  EXPECT_EQ(Rope::NodeKind::concat, Rope::KindOf(flat));  // pieces of at most 32756
  EXPECT_EQ(big, ToString(flat));
  EXPECT_EQ(0, Rope::Size(FileRope(TempFile("").path)));
}

// A source of the test's own: bytes i % 251, a limit on what move answers,
// an activity flag and an identity for equal.
struct Fake {
  INT length;
  INT shortBy;  // move answers this many bytes fewer
  INT id;
  bool active;
  INT deactivations;
  static constexpr const char *kTypeString = "RopeFileTest.Fake";
};
Fake *F(ByteSequenceObject o) { return static_cast<Fake *>(o->data); }
BOOL FakeEqual(ByteSequenceObject a, ByteSequenceObject b) { return F(a)->id == F(b)->id; }
INT FakeDeactivate(ByteSequenceObject o, BOOL) {
  F(o)->active = false;
  F(o)->deactivations++;
  return 0;
}
Description FakeDescribe(ByteSequenceObject o) {
  return {R("fake" + std::to_string(F(o)->id)), R("info"), F(o)->active};
}
INT FakeMove(ByteSequenceObject o, Rope::UnsafeBlock b, INT start) {
  F(o)->active = true;
  INT n = b.count - F(o)->shortBy;
  if (n < 0) n = 0;
  for (INT i = 0; i < n; i++) b.base[b.startIndex + i] = char((start + i) % 251);
  return n;
}
ByteSequenceObject NewFake(INT length, INT id, INT shortBy = 0) {
  auto *d = ZM::New<Fake>();
  d->length = length;
  d->id = id;
  d->shortBy = shortBy;
  return CreateByteSequenceObject(length, d, ZM::ProcOf<&FakeEqual>(), ZM::ProcOf<&FakeDeactivate>(),
                                  ZM::ProcOf<&FakeDescribe>(), ZM::ProcOf<&FakeMove>());
}

// Equal sources share one rope for the life of the process: a test that
// needs sources of its own takes fresh identities, also when run again.
INT FreshId() {
  static INT next = 100000;
  return next++;
}

bool RaisesBadMove(Rope::ProcRef<void()> body) {
  std::string code;
  intptr_t r = ZM::Catch(
      [&] {
        body();
        return 0;
      },
      [&](const ZM::Raised &x) {
        if (const ErrorArgs *a = x.ArgsOf(Error)) {
          code = ToString(Atom::GetPName(a->code));
          return ZM::UnwindWith(1);
        }
        return ZM::Reject();
      }).Code();
  return r == 1 && code == "BadMove";
}

TEST(RopeFile, ShortSourcesRaiseBadMove) {
  // A flat copy would otherwise carry the text's stale bytes.
  EXPECT_TRUE(RaisesBadMove([] { FromByteSequenceObject(NewFake(100, 1, 1), false); }));
  EXPECT_TRUE(RaisesBadMove([] { FromByteSequenceObject(NewFake(40000, 2, 1), true); }));
  // Through the buffer cache.
  ROPE r = FromByteSequenceObject(NewFake(40000, 3, 1), false);
  EXPECT_TRUE(RaisesBadMove([&] { Rope::Fetch(r, 5); }));
}

TEST(RopeFile, EqualSourcesShareOneRope) {
  ROPE a = FromByteSequenceObject(NewFake(40000, 10), false);
  ROPE b = FromByteSequenceObject(NewFake(40000, 10), false);
  ROPE c = FromByteSequenceObject(NewFake(40000, 11), false);
  ROPE d = FromByteSequenceObject(NewFake(50000, 10), false);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, d);
  EXPECT_EQ(char(39999 % 251), Rope::Fetch(a, 39999));
}

TEST(RopeFile, OnlyTheMostRecentlyUsedSourcesStayActive) {
  ByteSequenceObject s[3];
  ROPE r[3];
  for (int i = 0; i < 3; i++) {
    s[i] = NewFake(40000, FreshId());
    r[i] = FromByteSequenceObject(s[i], false);
    Rope::Fetch(r[i], 100 + i);  // activates the source and puts it in front
  }
  for (int i = 0; i < 3; i++) EXPECT_TRUE(F(s[i])->active) << i;
  LimitActive(1);
  EXPECT_FALSE(F(s[0])->active);
  EXPECT_FALSE(F(s[1])->active);
  EXPECT_TRUE(F(s[2])->active);
  // Reading an inactive source makes it the one that stays active.
  Rope::Fetch(r[0], 30000);
  LimitActive(1);
  EXPECT_TRUE(F(s[0])->active);
  EXPECT_FALSE(F(s[2])->active);
  // Deactivate walks the rope's tree.
  Deactivate(Rope::Concat(Rope::Substr(r[0], 10, 20000), R("tail text of some length")));
  EXPECT_FALSE(F(s[0])->active);
  EXPECT_GE(RopeFilePrivate::ActivationLimit(), 1);
  EXPECT_EQ(RopeFilePrivate::ActivationLimit(), RopeFilePrivate::BufferLimit());
}

TEST(RopeFile, ListingNamesEverySourceOfALiveFileRope) {
  const INT id = FreshId();
  ROPE r = FromByteSequenceObject(NewFake(40000, id), false);
  Rope::Fetch(r, 0);
  std::string list = ToString(ListRopeFiles());
  EXPECT_NE(std::string::npos, list.find("fake" + std::to_string(id) + "\n O     40000  info\n")) << list;
  std::string text = Bytes(40000, 9);
  TempFile f(text);
  ROPE fr = FileRope(f.path);
  Rope::Fetch(fr, 1);
  list = ToString(ListRopeFiles());
  EXPECT_NE(std::string::npos, list.find("<anon: \"")) << list;
  EXPECT_NE(std::string::npos, list.find(" O     40000  ??\n")) << list;
}

}  // namespace

namespace {

std::atomic<int> finalDeactivations{0};
INT CountingDeactivate(RopeFile::ByteSequenceObject o, BOOL final) {
  F(o)->active = false;
  if (final) finalDeactivations++;
  return 0;
}

// Makes a file rope in a process of its own and reads from it; nothing of
// it stays reachable once the process has ended.
void MakeAndDropFileRopes(int n) {
  PROCESS p = ZM::Fork([n] {
    for (int i = 0; i < n; i++) {
      auto *d = ZM::New<Fake>();
      d->length = 40000;
      d->id = 1000 + i;
      RopeFile::ByteSequenceObject obj = RopeFile::CreateByteSequenceObject(
          40000, d, ZM::ProcOf<&FakeEqual>(), ZM::ProcOf<&CountingDeactivate>(),
          ZM::ProcOf<&FakeDescribe>(), ZM::ProcOf<&FakeMove>());
      ROPE r = RopeFile::FromByteSequenceObject(obj, false);
      Rope::Fetch(r, 12345);
    }
  });
  ZM_Join(p);
}

TEST(RopeFile, UnreachableRopesAndSourcesAreFinalized) {
  finalDeactivations = 0;
  MakeAndDropFileRopes(20);
  // The ropes go first (their sources are still referenced by the list's
  // buffers and handles), then the sources themselves.
  for (int i = 0; i < 100 && finalDeactivations.load() < 10; i++) {
    GC_gcollect();
    Finalize::InvokePendingFinalizers();
    Process::PauseMsec(20);
  }
  EXPECT_GE(finalDeactivations.load(), 10);  // the collector is conservative: most, not all
  std::string list = ToString(RopeFile::ListRopeFiles());
  EXPECT_EQ(std::string::npos, list.find("fake1000\n")) << list;
}

}  // namespace
