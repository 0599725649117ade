// The client interface over the plain Unix view, checked against the host's
// own tools (ls, stat, cmp) in a scratch directory.
#include <gc/gc.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "Arpa.h"
#include "PFSClass.h"
#include "PFSFileTestSupport.h"
#include "PFSPrefixMap.h"
#include "PosixFSPrivate.h"
#include "PreDebug.h"
#include "Process.h"
#include "StorageTestUtil.h"
#include "ZMEnviron.h"

namespace {

using namespace PFSFileTest;
using PFSTest::CatchPFSError;
using PFSTest::Failure;

// Tests on this fixture work in the directory d, and F(name) is the path of a name in it. Several
// of them compare the complete listing of d, so a helper file written there must be in the
// expected list or be made after the listing is taken.
class UX : public ScratchDir {};

// Gives the names in the order ls prints them, without the two dot entries. The loop counts on
// each name ending in a newline.
std::vector<std::string> ListA(const std::string &dir) {
  std::vector<std::string> v;
  std::string out = Sh("ls -a " + dir);
  size_t p = 0;
  while (p < out.size()) {
    size_t e = out.find('\n', p);
    // For ".\n..\nf\n" the rounds see e = 1, 4 and 6 and cut out ".", ".." and "f"; then p is 7,
    // the size, and the loop ends.
    std::string name = out.substr(p, e - p);
    if (name != "." && name != "..") v.push_back(name);
    p = e + 1;
  }
  return v;
}

size_t CountPrefix(const std::vector<std::string> &v, const std::string &prefix) {
  // rfind with start position 0 can match at the very beginning of s and nowhere else, so this
  // tests for a prefix without searching the rest of the name.
  return size_t(std::count_if(v.begin(), v.end(),
                              [&](const std::string &s) { return s.rfind(prefix, 0) == 0; }));
}

bool Has(const std::vector<std::string> &v, const std::string &s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// -1 when stat fails (a missing file).
long StatNumber(const std::string &format, const std::string &path) {
  // Without -L, stat describes a symbolic link itself and not what it points to. stol stops at the
  // newline that ends the output.
  std::string out = Sh("stat -c " + format + " " + path);
  return out.empty() ? -1 : std::stol(out);
}

// cmp -s prints nothing and succeeds when the files are equal, so "same" appears just in that
// case. A missing file makes cmp fail and counts as different.
bool SameBytes(const std::string &a, const std::string &b) {
  return Sh("cmp -s " + a + " " + b + " && echo same") == "same\n";
}

// ASSERT_EQ needs a void function, and a failure leaves this helper but not the test that called
// it. The caller goes on and may report follow-up failures.
void WriteAll(PFS::OpenFile f, const std::string &bytes, INT at = 0) {
  ASSERT_EQ(INT(bytes.size()), PFS::Write(f, at, INT(bytes.size()), bytes.data(), 0));
}

// Creating over an old file: while open, the old content stays under f as
// it was and the new one is in a file without a name (nothing of it is
// listed, so an interrupted run leaves nothing); Close keeps the old content
// as f~ and puts the new one in place stamped with the unique id seen at
// Open; an aborted Close leaves nothing; keep = 1 makes no backup.
TEST_F(UX, CreateReplacesTheFileOnlyAtClose) {
  WriteHost(F("f"), "old content");
  // A second copy of the old bytes to compare with, since f itself is replaced further down.
  WriteHost(F("wantold"), "old content");
  // The set-user-id bit is put on here so that the mode check after Close can show that it was
  // dropped while 755 was carried over.
  ASSERT_EQ(0, chmod(F("f").c_str(), 04755));
  PFS::OpenFile f = PFS::Open(P(F("f")), PFS::AccessOptions::create);
  WriteAll(f, "new bytes");
  // The exact list is compared while the new content is already written, so a temporary name or an
  // early f~ would show up here.
  EXPECT_EQ((std::vector<std::string>{"f", "wantold"}), ListA(d));
  EXPECT_TRUE(SameBytes(F("f"), F("wantold")));
  EXPECT_EQ(F("f"), T(PFS::GetName(f).fullFName));
  // Read from the open file before Close, because the stamp on the finished file is compared with
  // the id as it was while open.
  PFS::UniqueID uid = f->uniqueID;
  PFS::Close(f);
  WriteHost(F("want"), "new bytes");
  EXPECT_TRUE(SameBytes(F("f"), F("want")));
  EXPECT_TRUE(SameBytes(F("f~"), F("wantold"))) << ReadHost(F("f~"));
  // egmt runs ahead of the host's seconds by 63158400: a file time of 1000000000 corresponds to an
  // egmt of 1063158400.
  EXPECT_EQ(long(uid.egmt), StatNumber("%Y", F("f")) + 63158400);
  EXPECT_EQ(0u, CountPrefix(ListA(d), "fs."));
  // The old mode without its set-user-id bit.
  EXPECT_EQ("755\n", Sh("stat -c %a " + F("f")));

  PFS::OpenFile g = PFS::Open(P(F("g")), PFS::AccessOptions::create);
  WriteAll(g, "abandoned");
  // The second argument true makes this the aborting Close; g did not exist before, so afterwards
  // there must be no g at all.
  PFSExtras::NewClose(g, true);
  std::vector<std::string> after = ListA(d);
  EXPECT_FALSE(Has(after, "g"));
  EXPECT_EQ(0u, CountPrefix(after, "fs."));

  // The backup from the first Close has to go, or the later check that keep = 1 makes no f~ would
  // find this old one.
  ASSERT_EQ(0, unlink(F("f~").c_str()));
  PFS::CreateOptions keep;
  keep.keep = 1;
  PFS::OpenFile k = PFS::Open(P(F("f")), PFS::AccessOptions::create, PFS::nullUniqueID, false, 0, keep);
  EXPECT_TRUE(SameBytes(F("f"), F("want")));
  EXPECT_EQ(0u, CountPrefix(ListA(d), "fs."));
  // Nothing was written to k, so closing it puts an empty file in place of f. That is why the size
  // expected below is 0.
  PFS::Close(k);
  EXPECT_FALSE(Exists(F("f~")));
  EXPECT_EQ(0, StatNumber("%s", F("f")));
  EXPECT_EQ(0u, CountPrefix(ListA(d), "fs."));
}

// A create through a symbolic link replaces the file the links end at (a
// relative link text is read from the link's directory, a dangling link
// makes its target) and the links stay; a link that another user planted
// is not followed.
TEST_F(UX, CreateWritesThroughLinks) {
  ASSERT_EQ(0, mkdir(F("sub").c_str(), 0755));
  WriteHost(F("sub/target"), "old target");
  // The text "target" holds from sub, where the link stands. Read from d it would name a file that
  // does not exist, so the chain far, sub/near, sub/target tests how a relative link text is
  // resolved.
  ASSERT_EQ(0, symlink("target", F("sub/near").c_str()));
  ASSERT_EQ(0, symlink(F("sub/near").c_str(), F("far").c_str()));
  ASSERT_EQ(0, symlink("sub/made", F("dangling").c_str()));
  for (const char *name : {"far", "dangling"}) {
    SCOPED_TRACE(name);
    PFS::OpenFile f = PFS::Open(P(F(name)), PFS::AccessOptions::create);
    WriteAll(f, std::string("through ") + name);
    PFS::Close(f);
    // stat prints "symbolic link" for a link, and sed cuts that to "link". A replaced link would
    // give "regular file" instead.
    EXPECT_EQ("link\n", Sh("stat -c %F " + F(name) + " | sed 's/symbolic //'"));
  }
  EXPECT_EQ("through far", ReadHost(F("sub/target")));
  EXPECT_EQ("old target", ReadHost(F("sub/target~")));
  EXPECT_EQ("through dangling", ReadHost(F("sub/made")));
  // The backup stands beside the final target and not beside the links. There is no made~, because
  // the dangling link had no old file to keep.
  EXPECT_EQ((std::vector<std::string>{"made", "near", "target", "target~"}), ListA(F("sub")));

  // Giving a link to another user takes root's rights. The part above has run by now for every
  // user, and its failures still count after the skip.
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  // Another user's link is not followed wherever it stands: in a shared
  // directory, sticky or not, or as a directory on the way.
  ASSERT_EQ(0, mkdir(F("shared").c_str(), 01777));
  // The mode given to mkdir is reduced by the umask, so chmod sets the exact bits, the sticky one
  // included.
  ASSERT_EQ(0, chmod(F("shared").c_str(), 01777));
  ASSERT_EQ(0, mkdir(F("open").c_str(), 0777));
  ASSERT_EQ(0, chmod(F("open").c_str(), 0777));
  for (const char *link : {"shared/planted", "open/planted", "open/dir"}) {
    // open/dir points to the directory sub, so open/dir/target meets the foreign link in the
    // middle of the path. The other two links are the last part of theirs.
    ASSERT_EQ(0, symlink(F(std::string(link) == "open/dir" ? "sub" : "sub/target").c_str(), F(link).c_str()));
    // lchown changes the owner of the link itself; chown would follow it and change sub or
    // sub/target.
    ASSERT_EQ(0, lchown(F(link).c_str(), 65534, 65534));
  }
  for (const char *name : {"shared/planted", "open/planted", "open/dir/target", "open/dir/new"}) {
    SCOPED_TRACE(name);
    Failure planted = CatchPFSError([&] { PFS::Open(P(F(name)), PFS::AccessOptions::create); });
    EXPECT_EQ("accessDenied", planted.code);
    EXPECT_EQ("PFSUXImpl.UXOpen: Will not write through a link of another user: " + F(name), planted.explanation);
  }
  // Append goes through the same refusal as create, with the same text.
  Failure append = CatchPFSError([&] { PFS::Open(P(F("open/dir/target")), PFS::AccessOptions::append); });
  EXPECT_EQ("PFSUXImpl.UXOpen: Will not write through a link of another user: " + F("open/dir/target"),
            append.explanation);
  // The bytes from the first half of the test must still be there, and no new file may have come
  // into being, so the refusal has to come before anything is written.
  EXPECT_EQ("through far", ReadHost(F("sub/target")));
  EXPECT_FALSE(Exists(F("sub/new")));
  // Root's links are followed.
  ASSERT_EQ(0, lchown(F("open/dir").c_str(), 0, 0));
  // The path is one that was refused above. The owner of the link open/dir is all that changed, so
  // the owner is what decides.
  PFS::OpenFile f = PFS::Open(P(F("open/dir/new")), PFS::AccessOptions::create);
  WriteAll(f, "through root's link");
  PFS::Close(f);
  EXPECT_EQ("through root's link", ReadHost(F("sub/new")));
}

// Creating over a FIFO writes into it where it stands: it is not moved aside
// and replaced by a plain file (a device such as /dev/null would be).  With
// no reader the open fails at once instead of waiting for one.
TEST_F(UX, CreateOverAFifoWritesIntoIt) {
  ASSERT_EQ(0, mkfifo(F("p").c_str(), 0600));
  // A non-blocking open of a FIFO for writing fails with ENXIO while nobody has it open for
  // reading.
  Failure alone = CatchPFSError([&] { PFS::Open(P(F("p")), PFS::AccessOptions::create); });
  EXPECT_EQ("PFSUXImpl.UXOpen: Open failed for " + F("p") + " (ENXIO)", alone.explanation);
  // The reader: this process, opened before the writer comes.
  int reader = open(F("p").c_str(), O_RDONLY | O_NONBLOCK);
  // The read end opens at once although there is no writer yet, because of O_NONBLOCK. It must
  // stay open until the read below, or the bytes in the pipe would be lost.
  ASSERT_GE(reader, 0);
  PFS::OpenFile f = PFS::Open(P(F("p")), PFS::AccessOptions::create);
  WriteAll(f, "through the pipe");
  PFS::Close(f);
  // Zeroed, so that the 16 bytes read are followed by a terminator when got is turned into a
  // string.
  char got[64] = {};
  EXPECT_EQ(16, read(reader, got, sizeof got));
  close(reader);
  EXPECT_EQ("through the pipe", std::string(got));
  EXPECT_EQ("fifo\n", Sh("stat -c %F " + F("p")));
  EXPECT_FALSE(Exists(F("p~")));
  EXPECT_EQ(0u, CountPrefix(ListA(d), "fs."));
}

// A created file dropped without Close is abandoned by finalization.
__attribute__((noinline)) void CreateAndDrop(const std::string &name) {
  // Kept out of line so that f lives in a frame that has ended when the caller starts to collect.
  // Inlined, the pointer could stay on the caller's stack and keep the file reachable.
  PFS::OpenFile f = PFS::Open(P(name), PFS::AccessOptions::create);
  WriteAll(f, "dropped");
}

TEST_F(UX, DroppedCreateIsAbandonedByFinalization) {
  CreateAndDrop(F("dropped"));
  bool gone = false;
  // At most 200 rounds with pauses of 20 ms, about four seconds. Finalization need not be finished
  // when GC_gcollect returns, so each round collects, waits and looks again.
  for (int i = 0; i < 200 && !gone; i++) {
    GC_gcollect();
    Process::PauseMsec(20);
    gone = CountPrefix(ListA(d), "fs.") == 0;
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(Exists(F("dropped")));
}

// A create over an existing file that is abandoned (aborted Close, or a file
// or stream dropped unclosed) leaves the existing file as it was, with or
// without keep = 1; nothing of the abandoned content stays.
__attribute__((noinline)) void StreamCreateAndDrop(const std::string &name, PFS::CreateOptions options) {
  IO::STREAM s = PFS::StreamOpen(P(name), PFS::AccessOptions::create, PFS::nullUniqueID, false, 0, options);
  IO::PutRope(s, R("dropped stream content"));
  // Flushed before the stream is dropped, so that the text does not just sit in the stream's
  // buffer when the create is abandoned.
  IO::Flush(s);
}

__attribute__((noinline)) void FileCreateAndDrop(const std::string &name, PFS::CreateOptions options) {
  PFS::OpenFile f = PFS::Open(P(name), PFS::AccessOptions::create, PFS::nullUniqueID, false, 0, options);
  WriteAll(f, "dropped");
}

// Three ways to abandon, each with keep 0 and keep 1. Each case has a file name of its own, so one
// case cannot hide what another left behind.
TEST_F(UX, AbandonedCreateKeepsTheFileItReplaces) {
  enum How { kAbort, kDropFile, kDropStream };
  struct Case {
    const char *name;
    How how;
    INT keep;
  } cases[] = {
      {"abort", kAbort, 0},       {"abortkeep", kAbort, 1},         {"dropfile", kDropFile, 0},
      {"dropfilekeep", kDropFile, 1}, {"dropstream", kDropStream, 0}, {"dropstreamkeep", kDropStream, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = F(c.name);
    WriteHost(name, "the existing content");
    // Mode and modification time are fixed before the create. A file that was rebuilt from a copy
    // could have the right content and still differ in these two.
    ASSERT_EQ(0, chmod(name.c_str(), 0640));
    long mtime = StatNumber("%Y", name);
    PFS::CreateOptions options;
    options.keep = c.keep;
    switch (c.how) {
      case kAbort: {
        PFS::OpenFile f = PFS::Open(P(name), PFS::AccessOptions::create, PFS::nullUniqueID, false, 0, options);
        WriteAll(f, "abandoned");
        // Holds for keep = 1 as well: giving up the backup does not mean that the old file goes
        // away at Open.
        EXPECT_EQ("the existing content", ReadHost(name));
        PFSExtras::NewClose(f, true);
        break;
      }
      // Dropped in a process of its own, so that no word of this stack
      // still points to the file or stream.
      case kDropFile: StorageTest::InOwnProcess([&] { FileCreateAndDrop(name, options); }); break;
      case kDropStream: StorageTest::InOwnProcess([&] { StreamCreateAndDrop(name, options); }); break;
    }
    // After an aborted Close the condition is normally false at once. For the dropped cases it
    // allows about four seconds, and running out of rounds is not an error here: the checks below
    // decide.
    for (int i = 0; i < 200 && (CountPrefix(ListA(d), "fs.") != 0 || !Exists(name)); i++) {
      GC_gcollect();
      Process::PauseMsec(20);
    }
    EXPECT_EQ(0u, CountPrefix(ListA(d), "fs."));
    EXPECT_EQ("the existing content", ReadHost(name));
    EXPECT_EQ("640\n", Sh("stat -c %a " + name));
    EXPECT_EQ(mtime, StatNumber("%Y", name));
    EXPECT_FALSE(Exists(name + "~"));
  }
}

// A file put under the name by someone else while the create was open
// stays there when the create is abandoned.
TEST_F(UX, AbandonedCreateLeavesANameMadeMeanwhile) {
  WriteHost(F("f"), "old");
  PFS::OpenFile f = PFS::Open(P(F("f")), PFS::AccessOptions::create);
  WriteHost(F("f.new"), "made meanwhile");
  // rename swaps the directory entry, so f is now another file than the one Open saw, although the
  // name is the same.
  ASSERT_EQ(0, rename(F("f.new").c_str(), F("f").c_str()));
  PFSExtras::NewClose(f, true);
  EXPECT_EQ("made meanwhile", ReadHost(F("f")));
  // Neither f~ nor a second name may appear: abandoning does not bring back the content "old"
  // under any name.
  EXPECT_EQ(std::vector<std::string>{"f"}, ListA(d));
}

TEST_F(UX, RefusalsAndHostFailuresCarryTheirTexts) {
  ASSERT_EQ(0, mkdir(F("d").c_str(), 0755));
  Failure del = CatchPFSError([&] { PFS::Delete(P(F("d"))); });
  EXPECT_EQ("accessDenied", del.code);
  EXPECT_EQ("PFSUXImpl.UXDelete: " + F("d") + "  not deleted:  can't delete a directory.", del.explanation);

  Failure open = CatchPFSError([&] { PFS::Open(P(F("m"))); });
  EXPECT_EQ("unknownFile", open.code);
  EXPECT_EQ(PFS::ErrorGroup::user, open.group);
  EXPECT_EQ("PFSUXImpl.UXOpen: Open failed for " + F("m") + " (ENOENT)", open.explanation);
  // The errno travels along in info as a typed box, so a caller can get at it without parsing the
  // explanation.
  ASSERT_TRUE(ZM::IsType<PosixFSPrivate::ErrnoBox>(open.info));

  Failure create = CatchPFSError([&] { PFS::Open(P(F("d")), PFS::AccessOptions::create); });
  EXPECT_EQ("accessDenied", create.code);
  EXPECT_EQ("Creating a file with the same name (" + F("d") + " ) as an existing directory is not allowed.",
            create.explanation);

  // Once the ".." has cancelled d, the directory x is missing, which gives unknownFile. Below,
  // plain exists but is a file and not a directory, which gives fileTypeMismatch.
  Failure below = CatchPFSError([&] { PFS::FileInfo(P(F("d/../x/y"))); });
  EXPECT_EQ("unknownFile", below.code);
  WriteHost(F("plain"), "p");
  Failure notDir = CatchPFSError([&] { PFS::FileInfo(P(F("plain/x"))); });
  EXPECT_EQ("fileTypeMismatch", notDir.code);
  // FileLookup answers nullptr for the same name on which FileInfo raises.
  EXPECT_EQ(nullptr, PFS::FileLookup(P(F("plain/x"))));

  Failure attr = CatchPFSError([&] {
    PFS::OpenFile f = PFS::Open(P(F("plain")));
    PFS::SetAttributes(f, {});
  });
  EXPECT_EQ("SetAttributes not implemented in UX view", attr.explanation);
  Failure owner = CatchPFSError([&] {
    PFS::SetClientProperty(PFS::Open(P(F("plain"))), R("UnixOwner"), R("0"));
  });
  EXPECT_EQ("The UnixOwner cannot be changed in the UX view", owner.explanation);
  Failure wide = CatchPFSError([&] {
    // The mode text is octal, without the B that reading the property shows. 200000 is refused,
    // and the mode on disk must stay as it was.
    PFS::SetClientProperty(PFS::Open(P(F("plain"))), R("UnixMode"), R("200000"));
  });
  EXPECT_TRUE(wide.raised);
  EXPECT_EQ("644\n", Sh("stat -c %a " + F("plain")));
}

// The read-only flavor refuses every change, and the file stays as it was.
TEST_F(UX, ReadOnlyFlavorRefusesEveryChange) {
  WriteHost(F("x"), "keep me");
  // Mode, modification time and size in one string, compared again at the end; the content is
  // checked against copy.
  std::string before = Sh("stat -c '%a %Y %s' " + F("x"));
  WriteHost(F("copy"), "keep me");
  std::string ro = "-uxro:" + F("x");
  Failure del = CatchPFSError([&] { PFS::Delete(P(ro)); });
  EXPECT_EQ("accessDenied", del.code);
  EXPECT_EQ("FS for []" + F("x") + " is read-only.", del.explanation);
  EXPECT_EQ("accessDenied", CatchPFSError([&] { PFS::Open(P(ro), PFS::AccessOptions::create); }).code);
  EXPECT_EQ("accessDenied", CatchPFSError([&] { PFS::Open(P(ro), PFS::AccessOptions::write); }).code);
  EXPECT_EQ("accessDenied", CatchPFSError([&] { PFS::Rename(P(ro), P("-uxro:" + F("y"))); }).code);
  // Opening for reading is allowed, but the open file is no way round the refusal: the two changes
  // tried through it below fail as well.
  PFS::OpenFile f = PFS::Open(P(ro));
  EXPECT_EQ("accessDenied", CatchPFSError([&] { PFS::SetClientProperty(f, R("UnixMode"), R("777")); }).code);
  EXPECT_EQ("accessDenied", CatchPFSError([&] { PFS::SetByteCountAndUniqueID(f, 0); }).code);
  char buf[16];
  // Asks for 16 bytes and gets 7, the whole of "keep me": a read that reaches the end of the file
  // returns a short count and raises nothing.
  EXPECT_EQ(7, PFS::Read(f, 0, 16, buf, 0));
  PFS::Close(f);
  EXPECT_TRUE(SameBytes(F("x"), F("copy")));
  EXPECT_EQ(before, Sh("stat -c '%a %Y %s' " + F("x")));
  EXPECT_FALSE(Exists(F("x~")));
}

// One entry as EnumerateForInfo reports it. attached says that the entry came with a target name,
// as symbolic links do.
struct Listed {
  std::string name;
  int64_t bytes;
  INT fileType;
  bool attached;
  PFS::UniqueID uid;
};

std::vector<Listed> Enumerate(const std::string &pattern) {
  std::vector<Listed> v;
  PFS::EnumerateForInfo(P(pattern), [&](PATH name, PATH attachedTo, PFS::UniqueID uid, int64_t bytes,
                                        PFS::Mutability, INT fileType) -> BOOL {
    // T turns the name into a string of its own, so the list does not depend on the PATH after the
    // callback returns.
    v.push_back({T(name), bytes, fileType, attachedTo != nullptr, uid});
    return true;
  });
  return v;
}

TEST_F(UX, EnumerationListsEntriesInCaseFreeOrder) {
  // The names tell the orders apart: by bytes B would come before a, while without regard to case
  // it stands between a.ps and c.
  for (const char *n : {"c", "a", "B", ".h", "a.ps"}) WriteHost(F(n), std::string(n) + "-data");
  ASSERT_EQ(0, symlink(F("missing").c_str(), F("dangling").c_str()));
  ASSERT_EQ(0, symlink("/", F("dirlink").c_str()));
  WriteHost(F("far"), "far away");
  Sh("touch -d 2040-06-01 " + F("far"));
  std::vector<Listed> all = Enumerate(d + "/*");
  std::vector<std::string> names;
  // The 1 skips the slash between the directory and the name.
  for (const Listed &l : all) names.push_back(l.name.substr(d.size() + 1));
  EXPECT_EQ((std::vector<std::string>{".h", "a", "a.ps", "B", "c", "dangling", "dirlink", "far"}), names);
  std::vector<std::string> ls = ListA(d);
  // Compared as sets, because ls may sort differently from the enumeration.
  EXPECT_EQ(std::set<std::string>(ls.begin(), ls.end()), std::set<std::string>(names.begin(), names.end()));
  for (const Listed &l : all) {
    std::string base = l.name.substr(d.size() + 1);
    if (base == "dangling") {
      EXPECT_EQ(-1, l.bytes);
      EXPECT_TRUE(l.attached);
    } else if (base == "dirlink") {
      // A link to a directory has file type 1, while the plain files below have 0.
      EXPECT_EQ(1, l.fileType);
      EXPECT_TRUE(l.attached);
    } else {
      EXPECT_EQ(StatNumber("%s", l.name), l.bytes) << base;
      EXPECT_EQ(0, l.fileType);
    }
  }
  // far sorts last, so back() is its entry. Its time lies beyond what egmt can hold and is
  // reported as lastGMT.
  EXPECT_EQ(BasicTime::lastGMT, all.back().uid.egmt);
  // Matching does regard case, although the order does not: *.PS finds nothing, *.ps finds a.ps.
  EXPECT_TRUE(Enumerate(d + "/*.PS").empty());
  ASSERT_EQ(1u, Enumerate(d + "/*.ps").size());
  EXPECT_EQ(all.size(), Enumerate(d + "/").size());
  EXPECT_TRUE(Enumerate(d + "/nonexistent/*").empty());

  // The bounds, in the names' own terms; names only.
  std::vector<std::string> bounded;
  // Both bounds are included. B falls between a.ps and c because the bounds use the same case-free
  // order as the listing.
  PFS::EnumerateForNames(P(d + "/*"), [&](PATH name) -> BOOL { bounded.push_back(T(name)); return true; },
                         P(F("a.ps")), P(F("c")));
  EXPECT_EQ((std::vector<std::string>{F("a.ps"), F("B"), F("c")}), bounded);

  PFS::FileInfoRecord link = PFS::FileInfo(P(F("dangling")));
  EXPECT_EQ(-1, link.bytes);
  EXPECT_EQ("-ux:" + F("missing"), T(link.attachedTo));
}

TEST_F(UX, NamesWorkingDirectoriesAndLookups) {
  EXPECT_EQ("/x/a/c", T(PFS::AbsoluteName(P("a/./b/../c"), P("/x/"))));
  // A version on ".." does not stop it from cancelling the part before it: /x/a/..!3/b becomes
  // /x/b.
  EXPECT_EQ("/x/b", T(PFS::AbsoluteName(P("/x/a/..!3/b"))));
  EXPECT_EQ("illegalName", CatchPFSError([&] { PFS::AbsoluteName(P("/../..")); }).code);

  PFS::DoInWDir(P(d + "/"), [&] {
    EXPECT_EQ(d + "/", T(PFS::GetWDir()));
    EXPECT_EQ(F("rel"), T(PFS::AbsoluteName(P("./rel"))));
    // The error leaves the inner DoInWDir by unwinding, and the outer directory must be back in
    // force afterwards.
    Failure f = CatchPFSError([&] {
      PFS::DoInWDir(P("/elsewhere/"), [&] {
        EXPECT_EQ("/elsewhere/", T(PFS::GetWDir()));
        PFSBackdoor::ProduceError(PFS::ErrorCode::ioError, R("out"));
      });
    });
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(d + "/", T(PFS::GetWDir()));
  });
  // Without one of its own a process's working directory is $PWD while that
  // names the host's working directory, else getcwd's.
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  std::string here = std::string(cwd) + (std::string(cwd) == "/" ? "" : "/");
  // A PWD that is right, one that names another directory, and none at all: each has to give the
  // host's directory.
  for (const std::string &pwd : {std::string(cwd), d, std::string()}) {
    std::string entry = "PWD=" + pwd;
    char *env[] = {pwd.empty() ? nullptr : entry.data(), nullptr};
    char **saved = ZM_environ;
    ZM_environ = env;
    std::string got = T(PFS::GetWDir());
    // Put back right after the call, since env and entry live on this stack and end with the
    // round.
    ZM_environ = saved;
    EXPECT_EQ(here, got) << "PWD=" << pwd;
  }

  WriteHost(F("readme.doc"), "doc");
  List::LIST exts = List::Cons(R("txt"), List::Cons(R("doc"), nullptr));
  // The extensions are tried in list order: readme.txt is missing, so readme.doc is found. With a
  // null list just readme itself is tried, and that does not exist.
  EXPECT_EQ(F("readme.doc"), T(PFS::FileLookup(P(F("readme")), exts)));
  EXPECT_EQ("/ux" + F("readme.doc"), T(PFS::FileLookup(P("/ux" + F("readme")), exts)));
  EXPECT_EQ(nullptr, PFS::FileLookup(P(F("readme")), nullptr));
  // The first directory does not exist and is passed over without an error.
  List::LIST rules = List::Cons(P("/nowhere/"), List::Cons(P(d + "/"), nullptr));
  EXPECT_EQ(F("readme.doc"), T(PFS::FileSearch(P("readme.doc"), rules)));

  // Versions are dropped on the way to the host.
  PFS::FileInfoRecord info = PFS::FileInfo(P("-ux:" + F("readme.doc!7")));
  EXPECT_EQ(PFSNames::VersionKind::none, PFSNames::ShortName(info.fullFName).version.kind);
  EXPECT_EQ(3, info.bytes);
  // The name conversion keeps "!7" in the text; FileInfo above found the file without it.
  EXPECT_EQ(F("readme.doc!7"), Str(PFS::PFSNameToUnixName(P(F("readme.doc!7")))));
  EXPECT_TRUE(PFS::CaseSensitive(P(F("readme.doc"))));
  EXPECT_EQ("unknownFile", CatchPFSError([&] { PFS::FileInfo(P("host-ux:" + F("readme.doc"))); }).code);
}

// The test moves this time by hand, so no real minute has to pass.
BasicTime::Pulses fakeNow = 0;
BasicTime::Pulses FakeClock() { return fakeNow; }

PFSClass::GetHandleResult NoSuchHandle(Rope::ROPE, BOOL) {
  return {nullptr, R("down for a test")};
}

// Gives the reason and the message of the PFSClass::Error that GetFS raises, or two empty strings
// when it raises none. Any other signal is rejected and goes on to outer handlers.
std::pair<std::string, std::string> ClassError(const char *fsName) {
  std::pair<std::string, std::string> got;
  ZM::Catch([&] { PFSClass::GetFS(R(fsName)); },
            [&](const ZM::Raised &r) {
              if (const PFSClass::ErrorArgs *a = r.ArgsOf(PFSClass::Error)) {
                got = {Str(Atom::GetPName(a->reason)), Str(a->msg)};
                return ZM::UnwindWith(1);
              }
              return ZM::Reject();
            });
  return got;
}

// Gives up after about five seconds without saying so; the caller has to check the count itself.
void WaitForPasses(INT n) {
  for (int i = 0; i < 500 && PFSClassBackdoor::SweeperPasses() < n; i++) Process::PauseMsec(10);
}

TEST(UXClass, DownHandlesExpireAfterSixtySweptSeconds) {
  // The down handle of a name stays known after the test: a fresh name on every run.
  static int run = 0;
  const std::string flavor = "NOSUCH" + std::to_string(run), fs = "-nosuch" + std::to_string(run);
  run++;
  EXPECT_EQ(PFSClass::GetFS(R("-ux")), PFSClass::GetFS(R("-UX")));
  // The fake clock must be in place before the first failing GetFS, so that the down handle is
  // dated by it.
  PFSClassBackdoor::SetClock(&FakeClock);
  EXPECT_EQ(std::make_pair(std::string("serverNotKnown"), std::string("unknown fs")), ClassError(fs.c_str()));
  // A class that would now answer is not asked while the down handle lives.
  PFSClass::Register(Atom::MakeAtom(R(flavor.c_str())), ZM::ProcOf<&NoSuchHandle>());
  EXPECT_EQ(std::make_pair(std::string("serverNotKnown"), std::string("unknown fs")), ClassError(fs.c_str()));
  // Taken before the poke; read afterwards, the count could already include the pass that is
  // waited for.
  INT passes = PFSClassBackdoor::SweeperPasses();
  // A second is 1000000 pulses, so this moves the clock 30 seconds. The handle is still down after
  // this pass and gone after the next one, at 60.
  fakeNow += 30 * 1000000u;
  PFSClassBackdoor::PokeSweeper();
  WaitForPasses(passes + 1);
  EXPECT_EQ("unknown fs", ClassError(fs.c_str()).second);
  fakeNow += 30 * 1000000u;
  PFSClassBackdoor::PokeSweeper();
  WaitForPasses(passes + 2);
  EXPECT_EQ(passes + 2, PFSClassBackdoor::SweeperPasses());
  // With the down handle swept away the registered procedure is asked at last, and its null handle
  // and message become serverNotAvailable.
  EXPECT_EQ(std::make_pair(std::string("serverNotAvailable"), std::string("down for a test")),
            ClassError(fs.c_str()));
  // Registration and clock outlast the test, so both are put back for the tests that follow.
  PFSClass::Register(Atom::MakeAtom(R(flavor.c_str())), nullptr);
  PFSClassBackdoor::SetClock(nullptr);
}

// data carries the letter by which a test recognizes who answered. The maintenance procedures are
// borrowed from the -ux handle, which gives the class layer a working set.
PFSClass::GetHandleResult HandleNamed(const char *data) {
  PFSClass::FileSystemHandle h = ZM::New<PFSClass::FileSystemHandleRep>();
  h->flavor = Atom::MakeAtom(R(data));
  h->data = R(data);
  h->maintenanceProcs = PFSClass::GetFS(R("-ux"))->maintenanceProcs;
  return {h, nullptr};
}
PFSClass::GetHandleResult HandleA(Rope::ROPE, BOOL) { return HandleNamed("A"); }
PFSClass::GetHandleResult HandleB(Rope::ROPE, BOOL) { return HandleNamed("B"); }
PFSClass::GetHandleResult HandleC(Rope::ROPE, BOOL) { return HandleNamed("C"); }

// Suffixes compare without regard to case, so flavors Zz and ZZ both serve
// -zz: the newer registration is asked first; registering again replaces,
// registering NIL removes.
TEST(UXClass, RegistrationsReplaceAndTheNewestIsAskedFirst) {
  auto which = [] {
    // Without this GetFS could answer from the handle it found last time, and a new registration
    // would not show.
    PFSClass::ClearCachedServer(R("-zz"));
    return Str(static_cast<Rope::ROPE>(PFSClass::GetFS(R("-ZZ"))->data));
  };
  PFSClass::Register(Atom::MakeAtom(R("Zz")), ZM::ProcOf<&HandleA>());
  PFSClass::Register(Atom::MakeAtom(R("ZZ")), ZM::ProcOf<&HandleB>());
  EXPECT_EQ("B", which());
  EXPECT_EQ("-ZZ", Str(PFSClass::GetFS(R("-zz"))->name));
  PFSClass::Register(Atom::MakeAtom(R("ZZ")), ZM::ProcOf<&HandleC>());
  EXPECT_EQ("C", which());
  // Removing ZZ leaves Zz alone: the suffixes compare without case, but the registrations are
  // separate entries.
  PFSClass::Register(Atom::MakeAtom(R("ZZ")), nullptr);
  EXPECT_EQ("A", which());
  // A rename between two file systems needs a copy.
  PFSTest::Failure across = CatchPFSError([] { PFS::Rename(P("/ux/etc/hostname"), P("-zz:/y")); });
  EXPECT_EQ("notImplemented", across.code);
  EXPECT_EQ("File rename requiring copying is not yet implemented", across.explanation);
}

TEST_F(UX, ClientPropertiesReadWriteAndAppend) {
  WriteHost(F("m"), "0123456789");
  ASSERT_EQ(0, chmod(F("m").c_str(), 0644));
  PFS::OpenFile f = PFS::Open(P(F("m")), PFS::AccessOptions::write);
  // Reading gives the whole mode word, file type bits included, in octal with a B at the end;
  // setting takes the bare digits, as in 755 below.
  EXPECT_EQ("100644B", Str(PFS::GetClientProperty(f, R("UnixMode"))));
  EXPECT_EQ(Sh("stat -c %u " + F("m")), Str(PFS::GetClientProperty(f, R("UnixOwner"))) + "\n");
  EXPECT_EQ(nullptr, PFS::GetClientProperty(f, R("Other")));
  PFS::SetClientProperty(f, R("UnixMode"), R("755"));
  EXPECT_EQ("755\n", Sh("stat -c %a " + F("m")));
  std::vector<std::string> props;
  PFS::EnumerateClientProperties(f, [&](Rope::ROPE n, Rope::ROPE) -> BOOL {
    props.push_back(Str(n));
    return true;
  });
  EXPECT_EQ((std::vector<std::string>{"UnixGroup", "UnixMode", "UnixOwner"}), props);
  WriteAll(f, "AB", 4);
  char buf[4];
  // The file has 10 bytes, so from position 7 there are 3 left of the 4 asked for. The last
  // argument is the start in buf, so they land in buf[1] to buf[3].
  EXPECT_EQ(3, PFS::Read(f, 7, 4, buf, 1));
  EXPECT_EQ("789", std::string(buf + 1, 3));
  // Cuts 0123AB6789 to its first 6 bytes and sets the time: egmt minus 63158400 is 1000000000,
  // which the file must still have after Close.
  PFS::SetByteCountAndUniqueID(f, 6, PFS::UniqueID{63158400 + 1000000000, {0, 0, 0}});
  EXPECT_EQ(6, PFS::GetInfo(f).bytes);
  PFS::Close(f);
  EXPECT_EQ("0123AB", ReadHost(F("m")));
  EXPECT_EQ(1000000000, StatNumber("%Y", F("m")));

  PFS::OpenFile a = PFS::Open(P(F("m")), PFS::AccessOptions::append);
  WriteAll(a, "++", 6);
  PFS::Close(a);
  EXPECT_EQ("0123AB++", ReadHost(F("m")));

  ASSERT_EQ(0, symlink(F("m").c_str(), F("lm").c_str()));
  // Writing in place through a link is refused, although the same link may be opened for reading
  // below.
  EXPECT_EQ("accessDenied", CatchPFSError([&] { PFS::Open(P(F("lm")), PFS::AccessOptions::write); }).code);
  PFS::OpenFile viaLink = PFS::Open(P(F("lm")));
  EXPECT_EQ(8, PFS::Read(viaLink, 0, 4, buf, 0) + 4);
  PFS::Close(viaLink);
}

TEST_F(UX, DeleteRenameAndAttach) {
  WriteHost(F("x"), "x");
  PFS::UniqueID wrong{1000, {0, 0, 0}};
  // A wanted unique id is honoured without a confirmation procedure too.
  EXPECT_EQ("unknownUniqueID", CatchPFSError([&] { PFS::Delete(P(F("x")), wrong); }).code);
  EXPECT_TRUE(Exists(F("x")));
  // A declined delete returns quietly and leaves the file, whereas the declined rename further
  // down raises an error.
  PFS::Delete(P(F("x")), PFS::nullUniqueID, [&](PATH, PFS::UniqueID) -> BOOL { return false; });
  EXPECT_TRUE(Exists(F("x")));
  std::string confirmed;
  // The confirmation procedure is given the old name, not the new one.
  PFS::Rename(P(F("x")), P(F("y")), PFS::nullUniqueID, {}, [&](PATH n, PFS::UniqueID) -> BOOL {
    confirmed = T(n);
    return true;
  });
  EXPECT_EQ(F("x"), confirmed);
  EXPECT_FALSE(Exists(F("x")));
  EXPECT_TRUE(Exists(F("y")));
  Failure declined = CatchPFSError([&] {
    PFS::Rename(P(F("y")), P(F("z")), PFS::nullUniqueID, {}, [](PATH, PFS::UniqueID) -> BOOL { return false; });
  });
  EXPECT_EQ("File rename requiring copying is not yet implemented", declined.explanation);
  // A host rename that fails reports its errno.
  Failure into = CatchPFSError([&] { PFS::Rename(P(F("y")), P(F("nodir/z"))); });
  EXPECT_EQ("unknownFile", into.code);
  EXPECT_NE(std::string::npos, into.explanation.find("(ENOENT)"));

  EXPECT_EQ(F("l"), T(PFS::Attach(P(F("l")), P(F("y")))));
  EXPECT_EQ(F("y") + "\n", Sh("readlink " + F("l")));
  PFS::Delete(P(F("y")));
  EXPECT_FALSE(Exists(F("y")));
}

TEST(UXErrors, TranslationTableExplanationsAndAddress) {
  using PFS::ErrorCode;
  using namespace PosixErrno;
  const std::pair<Errno, ErrorCode> table[] = {
      {None, ErrorCode::ok}, {kEACCES, ErrorCode::accessDenied}, {kEROFS, ErrorCode::accessDenied},
      {kEXDEV, ErrorCode::inconsistent}, {kEMFILE, ErrorCode::resourceLimitExceeded},
      {kESPIPE, ErrorCode::fileTypeMismatch}, {kENOENT, ErrorCode::unknownFile},
      {kENOSPC, ErrorCode::volumeFull}, {kEIO, ErrorCode::ioError}, {kEBUSY, ErrorCode::ioError}};
  // Several errnos share one code, so the table cannot be read backwards; the errno is printed to
  // show which row failed.
  for (const auto &[e, code] : table) EXPECT_EQ(code, PosixFSPrivate::TranslateErrno(e)) << e;
  Failure f = CatchPFSError([] { PosixFSPrivate::ReportFailure(kEACCES, R("Open failed for x")); });
  EXPECT_EQ(PFS::ErrorGroup::environment, f.group);
  EXPECT_EQ("accessDenied", f.code);
  EXPECT_EQ("Open failed for x (EACCES)", f.explanation);

  PFS::ErrorDesc desc{PFS::ErrorGroup::user, Atom::MakeAtom(R("unknownFile")), R("x"), P("/a/b")};
  // Message and file name are joined to the prefix with colons; when both are null, as in bare,
  // the prefix stands without one.
  EXPECT_STREQ("PFS Error: x: /a/b", PreDebug::Explain(&PFS::Error, &desc));
  PFS::ErrorDesc bare{PFS::ErrorGroup::user, Atom::MakeAtom(R("unknownFile")), nullptr, nullptr};
  EXPECT_STREQ("PFS Error", PreDebug::Explain(&PFS::Error, &bare));

  // Connecting a datagram socket sends nothing; it makes the host choose a route, and getsockname
  // then tells the local address for it. With no route the script prints the all-zero address.
  std::string oracle = Sh(
      "python3 -c \"import socket\ns=socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
      "try:\n s.connect(('192.0.2.1', 9)); print(s.getsockname()[0])\n"
      "except OSError:\n print('0.0.0.0')\"");
  CARD a = Arpa::MyAddress();
  char text[32];
  // The address is held with its first part in the highest byte, so the shifts go 24, 16, 8, 0.
  std::snprintf(text, sizeof text, "%u.%u.%u.%u\n", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  EXPECT_EQ(oracle, text);
}

TEST_F(UX, EventsAreRecordedOnceAsked) {
  WriteHost(F("e"), "e");
  PFSBackdoor::Event got = nullptr;
  // NextEvent waits for an event, so it runs in a process of its own while this one causes them.
  PROCESS p = ZM::Fork([&] { got = PFSBackdoor::NextEvent(nullptr); });
  // Repeated because the forked process may not be asking yet when the first FileInfo runs, and an
  // event from before the asking is not recorded.
  for (int i = 0; i < 500 && got == nullptr; i++) {
    PFS::FileInfo(P(F("e")));
    Process::PauseMsec(10);
  }
  // Joined before got is examined, so that the other process has finished with it.
  ZM_Join(p);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(PFSBackdoor::fileInfoRead, got->kind);
  EXPECT_EQ(F("e"), T(got->name));
}

}  // namespace
