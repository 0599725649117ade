// The versioned Unix view through /vux/, checked against ls, stat, cmp and
// cp --backup=numbered in a scratch directory whose path is all lower case.
#include <gc/gc.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "PFSFileTestSupport.h"
#include "Process.h"
#include "VUXFiles.h"

namespace {

using namespace PFSFileTest;
using PFSTest::CatchPFSError;
using PFSTest::Failure;

// Fixture for the tests below. A name is reached in two ways: V gives it in the versioned view, F
// gives the host path of the same place, so what one side writes can be checked from the other.
class VUX : public ScratchDir {
 protected:
  // d begins with a slash, so with d as /tmp/s the name Work/Notes becomes /vux/tmp/s/Work/Notes.
  std::string V(const std::string &rest) const { return "/vux" + d + "/" + rest; }
};

// Lists the host directory with dot files, because the .~case~ files are part of what the tests
// check. Names keep the order in which ls prints them, which depends on the locale.
std::vector<std::string> ListA(const std::string &dir) {
  std::vector<std::string> v;
  std::string out = Sh("ls -a " + dir);
  size_t p = 0;
  while (p < out.size()) {
    // The loop counts on a newline after the last name too: p then lands on out.size() and the
    // loop ends.
    size_t e = out.find('\n', p);
    std::string name = out.substr(p, e - p);
    if (name != "." && name != "..") v.push_back(name);
    p = e + 1;
  }
  return v;
}

// Makes one new version holding the given bytes. An error raised by Open passes through to the
// caller, which the tests of refused creates use. A failed ASSERT_EQ leaves this helper but not
// the calling test.
void Create(const std::string &name, const std::string &bytes) {
  PFS::OpenFile f = PFS::Open(P(name), PFS::AccessOptions::create);
  ASSERT_EQ(INT(bytes.size()), PFS::Write(f, 0, INT(bytes.size()), bytes.data(), 0));
  PFS::Close(f);
}

std::string ReadAll(const std::string &name) {
  IO::STREAM s = PFS::StreamOpen(P(name));
  std::string all;
  while (!IO::EndOf(s)) all += IO::GetChar(s);
  IO::Close(s);
  return all;
}

// Collects names in the order of enumeration; the callback returns true to go on to the next one.
std::vector<std::string> Names(const std::string &pattern) {
  std::vector<std::string> v;
  PFS::EnumerateForNames(P(pattern), [&](PATH n) -> BOOL {
    v.push_back(T(n));
    return true;
  });
  return v;
}

TEST_F(VUX, VersionsCaseFilesAndModes) {
  // The directory Work does not exist yet and is made on the way. The same name created twice
  // gives versions 1 and 2.
  Create(V("Work/Notes"), "first");
  Create(V("Work/Notes"), "second");
  // The host names are lower case, and the .~case~ file beside them keeps the spelling that the
  // view gives back.
  EXPECT_EQ((std::vector<std::string>{".~case~Notes", "notes.~1~", "notes.~2~"}), ListA(F("work")));
  EXPECT_EQ((std::vector<std::string>{".~case~Work", "work"}), ListA(d));
  EXPECT_EQ((std::vector<std::string>{V("Work/Notes!1"), V("Work/Notes!2")}), Names(V("Work/*")));
  EXPECT_EQ((std::vector<std::string>{V("Work/Notes!2")}), Names(V("Work/*!H")));
  EXPECT_EQ((std::vector<std::string>{V("Work/Notes!1")}), Names(V("work/*!L")));
  EXPECT_EQ("first", ReadAll(V("Work/Notes!L")));
  EXPECT_EQ("second", ReadAll(V("work/notes")));
  // The file goes into d, not into work, so the count of files in work further down is not
  // disturbed.
  WriteHost(F("want"), "second");
  EXPECT_EQ("same\n", Sh("cmp " + F("want") + " " + F("work/notes.~2~") + " && echo same"));
  EXPECT_EQ(F("work/notes.~2~"), Str(PFS::PFSNameToUnixName(P(V("Work/Notes!2")))));
  EXPECT_EQ(2u, PFSNames::ShortName(PFS::FileInfo(P(V("WORK/NOTES"))).fullFName).version.number);
  // No .~fsmode~ up to the root: files 440, directories 2750.
  EXPECT_EQ("440\n", Sh("stat -c %a " + F("work/notes.~1~")));
  EXPECT_EQ("2750\n", Sh("stat -c %a " + F("work")));
  EXPECT_FALSE(PFS::CaseSensitive(P(V("Work/Notes"))));
  // A create refuses !L, and both lookup and enumeration refuse !N.
  EXPECT_EQ("versionSpecified", CatchPFSError([&] { PFS::Open(P(V("Work/Notes!L")), PFS::AccessOptions::create); }).code);
  EXPECT_EQ("versionSpecified", CatchPFSError([&] { PFS::FileInfo(P(V("Work/Notes!N"))); }).code);
  EXPECT_EQ("versionSpecified", CatchPFSError([&] { Names(V("Work/*!N")); }).code);
  EXPECT_EQ("inconsistent", CatchPFSError([&] { Create(V("Work/Notes!2"), "again"); }).code);
  // The refused creates left nothing behind: still the case file and two versions.
  EXPECT_EQ(3u, ListA(F("work")).size());
  // The mode as a client property; the unique id is the modification time.
  PFS::OpenFile f = PFS::Open(P(V("Work/Notes!1")));
  // The octal mode includes the file type: 100000 for a regular file plus the 440 seen by stat
  // above.
  EXPECT_EQ("100440B", Str(PFS::GetClientProperty(f, R("UnixMode"))));
  // The id's count runs 63158400 ahead of the Unix time that stat prints.
  EXPECT_EQ(long(f->uniqueID.egmt), std::stol(Sh("stat -c %Y " + F("work/notes.~1~"))) + 63158400);
  PFS::Close(f);
}

TEST_F(VUX, FilesMadeOutsideRenameAndDelete) {
  // Each cp moves the previous x to the next numbered backup. After three rounds x.~1~ holds one,
  // x.~2~ holds two and the plain x holds three.
  for (const char *content : {"one", "two", "three"}) {
    WriteHost(F("src"), content);
    Sh("cp --backup=numbered " + F("src") + " " + F("x"));
  }
  ASSERT_EQ(0, unlink(F("src").c_str()));
  EXPECT_EQ((std::vector<std::string>{"x", "x.~1~", "x.~2~"}), ListA(d));
  // The unversioned x is listed as a directory name (translated back
  // without its directory flag).
  EXPECT_EQ((std::vector<std::string>{V("x"), V("x!1"), V("x!2")}), Names(V("*")));
  // An equal inode number after the rename shows that the file itself was moved, not copied. The
  // target y has no versions yet, so x!2 becomes y.~1~.
  std::string inode = Sh("stat -c %i " + F("x.~2~"));
  PFS::Rename(P(V("x!2")), P(V("y")));
  EXPECT_EQ(inode, Sh("stat -c %i " + F("y.~1~")));
  EXPECT_FALSE(Exists(F("x.~2~")));
  EXPECT_TRUE(Exists(F(".~case~y")));
  EXPECT_EQ("two", ReadAll(V("y!1")));
  EXPECT_EQ("versionSpecified", CatchPFSError([&] { PFS::Rename(P(V("x!1")), P(V("z!L"))); }).code);
  // This is the last version of y, so its case file must go with it and the name becomes unknown.
  PFS::Delete(P(V("y!1")));
  EXPECT_FALSE(Exists(F("y.~1~")));
  EXPECT_FALSE(Exists(F(".~case~y")));
  EXPECT_EQ("unknownFile", CatchPFSError([&] { PFS::FileInfo(P(V("y"))); }).code);
}

// Leaves the open file unclosed on purpose. Kept out of line so that its reference to f lives in a
// frame that is gone on return; a copy left in the caller's frame could keep the collector from
// finding the file unreachable.
__attribute__((noinline)) void CreateAndDrop(const std::string &name) {
  PFS::OpenFile f = PFS::Open(P(name), PFS::AccessOptions::create);
  PFS::Write(f, 0, 7, "dropped", 0);
}

// Globals, because the temp name hook is a plain function pointer and cannot capture anything.
std::string planted;
int tempCalls = 0;
// The first call returns the planted name and later ones a fresh name: the second call finds
// tempCalls at 1, raises it to 2 and returns fs.test.2.
Rope::ROPE PlantedFirst() {
  return R(tempCalls++ == 0 ? planted.c_str() : ("fs.test." + std::to_string(tempCalls)).c_str());
}

TEST_F(VUX, AbandonedCreatesLeaveNoVersionAndTempNamesAreFresh) {
  Create(V("notes"), "1");
  Create(V("notes"), "2");
  PFS::OpenFile aborted = PFS::Open(P(V("notes")), PFS::AccessOptions::create);
  // Passing true abandons the create instead of completing it.
  PFSExtras::NewClose(aborted, true);
  CreateAndDrop(V("notes"));
  bool gone = false;
  // One collection may not be enough to clean up the dropped file, so this tries up to 200 times
  // with 20 ms pauses, about four seconds. The dropped version may have had number 3 or 4, so both
  // are checked.
  for (int i = 0; i < 200 && !gone; i++) {
    GC_gcollect();
    Process::PauseMsec(20);
    gone = !Exists(F("notes.~3~")) && !Exists(F("notes.~4~"));
  }
  EXPECT_TRUE(gone) << Sh("ls -a " + d);
  EXPECT_EQ("2", ReadAll(V("notes")));
  // A first-time create that is abandoned takes its case file with it.
  PFS::OpenFile fresh = PFS::Open(P(V("Other")), PFS::AccessOptions::create);
  PFSExtras::NewClose(fresh, true);
  EXPECT_EQ((std::vector<std::string>{".~case~notes", "notes.~1~", "notes.~2~"}), ListA(d));
  // ... unless a version of the name was made meanwhile.
  PFS::OpenFile first = PFS::Open(P(V("Third")), PFS::AccessOptions::create);
  // The open create of Third holds number 1, so this one gets 2. Abandoning the first then removes
  // its version but must leave the case file, still spelled Third.
  Create(V("third"), "made meanwhile");
  PFSExtras::NewClose(first, true);
  std::vector<std::string> listed = ListA(d);
  // Sorted by bytes, which puts T before n whatever the locale of ls.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ((std::vector<std::string>{".~case~Third", ".~case~notes", "notes.~1~", "notes.~2~", "third.~2~"}),
            listed);
  EXPECT_EQ("made meanwhile", ReadAll(V("Third")));

  WriteHost(F("victim"), "keep");
  planted = "fs.planted";
  // A link to victim waits under the first temp name to be tried. Writing through it would put 3
  // into victim; the create has to move on to another name instead.
  ASSERT_EQ(0, symlink(F("victim").c_str(), F("fs.planted").c_str()));
  VUXFilesBackdoor::SetTempNameProc(&PlantedFirst);
  Create(V("notes"), "3");
  VUXFilesBackdoor::SetTempNameProc(nullptr);
  EXPECT_EQ("keep", ReadHost(F("victim")));
  // Number 3 is free again because the abandoned creates left no file.
  EXPECT_EQ("3", ReadHost(F("notes.~3~")));
}

// Versions made outside between the listing and the link: the next free
// number is taken, also when more were made than there are attempts (the
// listing, trusted for minutes, is read again after a taken number: every
// new version was refused until it expired).
TEST_F(VUX, NextVersionSkipsVersionsMadeMeanwhile) {
  Create(V("n"), "1");
  Create(V("n"), "2");
  // Written behind the view's back, after it has already made versions 1 and 2 itself, so the next
  // create must pass 3 to 5 and take 6.
  for (int i = 3; i <= 5; i++) WriteHost(F("n.~" + std::to_string(i) + "~"), "outside");
  Create(V("n"), "6");
  EXPECT_EQ("6", ReadHost(F("n.~6~")));
  // 34 more versions, 7 to 40, to exceed the number of attempts.
  for (int i = 7; i <= 40; i++) WriteHost(F("n.~" + std::to_string(i) + "~"), "outside");
  Create(V("n"), "41");
  EXPECT_EQ("41", ReadHost(F("n.~41~")));
  EXPECT_EQ("outside", ReadHost(F("n.~40~")));
  std::vector<std::string> names = ListA(d);
  // Attempts that met a taken number must not leave their temp files behind, nor take a second
  // number.
  EXPECT_EQ(0, std::count_if(names.begin(), names.end(), [](const std::string &n) { return n.rfind("fs.", 0) == 0; }));
  EXPECT_FALSE(Exists(F("n.~42~")));

  // A link among the versions is an attachment to a plain-view name.
  ASSERT_EQ(0, symlink("../b/c", F("l.~1~").c_str()));
  std::vector<std::string> attached;
  PFS::EnumerateForInfo(P(V("l*")), [&](PATH, PATH to, PFS::UniqueID, int64_t, PFS::Mutability, INT) -> BOOL {
    attached.push_back(to == nullptr ? "NIL" : T(to));
    return true;
  });
  EXPECT_EQ((std::vector<std::string>{"-ux:" + d + "/../b/c"}), attached);
}

TEST_F(VUX, CopyStoreRetrieveAndAttach) {
  WriteHost(F("plain"), Bytes(20000, 9));
  // An old fixed time, so that equal times below prove that the copy carried the time over and was
  // not merely made in the same second.
  Sh("touch -d 2003-08-27T10:00:00 " + F("plain"));
  PFS::Copy(P(F("plain")), P(V("Copied")));
  EXPECT_EQ("same\n", Sh("cmp " + F("plain") + " " + F("copied.~1~") + " && echo same"));
  EXPECT_EQ(Sh("stat -c %Y " + F("plain")), Sh("stat -c %Y " + F("copied.~1~")));
  EXPECT_TRUE(Exists(F(".~case~Copied")));
  std::string got;
  // The first retrieve checks the byte count given to the callback; the second keeps the stream so
  // that the contents can be compared.
  PFS::Retrieve(P(V("copied")), PFS::nullUniqueID, [&](PATH, INT bytes, PFS::UniqueID) -> IO::STREAM {
    EXPECT_EQ(20000, bytes);
    return IO::ROS();
  });
  IO::STREAM out = IO::ROS();
  PFS::Retrieve(P(V("copied")), PFS::nullUniqueID, [&](PATH, INT, PFS::UniqueID) -> IO::STREAM { return out; });
  EXPECT_EQ(ReadHost(F("plain")), Str(IO::RopeFromROS(out)));
  PATH made = PFS::Attach(P(V("Att")), P(F("plain")));
  EXPECT_EQ(1u, PFSNames::ShortName(made).version.number);
  // On the host the attachment is a symbolic link under a version number. Reading follows it to
  // the plain file, while appending through it is refused.
  EXPECT_EQ(F("plain") + "\n", Sh("readlink " + F("att.~1~")));
  EXPECT_EQ(ReadHost(F("plain")), ReadAll(V("att")));
  EXPECT_EQ("accessDenied", CatchPFSError([&] { PFS::Open(P(V("att!1")), PFS::AccessOptions::append); }).code);
}

// Creates go through the process's own links; every way the view makes a
// file or a directory (a new version, a store, a rename, an attachment, a
// missing directory) and a write into an existing version refuse a
// directory reached through another user's link, naming the file, and make
// nothing there.
TEST_F(VUX, CreatesRefuseAnotherUsersLinks) {
  ASSERT_EQ(0, mkdir(F("secret").c_str(), 0700));
  ASSERT_EQ(0, symlink(F("secret").c_str(), F("mine").c_str()));
  // The process's own link is followed. The listing taken next is the baseline for the check after
  // the refused cases.
  Create(V("mine/Own"), "own");
  EXPECT_EQ("own", ReadHost(F("secret/own.~1~")));
  const std::vector<std::string> made = ListA(F("secret"));
  EXPECT_EQ((std::vector<std::string>{".~case~Own", "own.~1~"}), made);

  // Giving a link to another user needs root, so other users stop here with the first half already
  // checked.
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  ASSERT_EQ(0, mkdir(F("open").c_str(), 0777));
  // The mode given to mkdir is cut by the umask, for example to 755 with 022; chmod sets it in
  // full.
  ASSERT_EQ(0, chmod(F("open").c_str(), 0777));
  ASSERT_EQ(0, symlink(F("secret").c_str(), F("open/dir").c_str()));
  // lchown changes the owner of the link itself, not of the secret directory it points to.
  ASSERT_EQ(0, lchown(F("open/dir").c_str(), 65534, 65534));
  WriteHost(F("plain"), "plain");
  Create(V("Source"), "source");
  const std::string create = "VUXDirImpl.FollowDirPath: Will not write through a link of another user: " + d;
  // One way of writing through the link: a label for the trace, the name below d, the action, and
  // the start of the expected message, to which the name is added.
  struct Case {
    const char *what, *name;
    std::function<void(PATH)> make;
    std::string explanation;
  } cases[] = {
      {"create", "open/dir/New", [](PATH n) { PFS::Open(n, PFS::AccessOptions::create); }, create},
      {"new directory", "open/dir/Sub/New", [](PATH n) { PFS::Open(n, PFS::AccessOptions::create); }, create},
      {"store", "open/dir/Copied", [&](PATH n) { PFS::Copy(P(F("plain")), n); }, create},
      {"rename", "open/dir/Moved", [&](PATH n) { PFS::Rename(P(V("Source")), n); }, create},
      {"attach", "open/dir/Att", [&](PATH n) { PFS::Attach(n, P(F("plain"))); }, create},
      {"append", "open/dir/Own", [](PATH n) { PFS::Open(n, PFS::AccessOptions::append); },
       "VUXFileImpl.VUXOpen: Will not write through a link of another user: " + d},
  };
  // The append case reaches a version that exists, so its refusal comes from VUXOpen; the others
  // are stopped while the directory path is followed.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Failure f = CatchPFSError([&] { c.make(P(V(c.name))); });
    EXPECT_EQ("accessDenied", f.code);
    EXPECT_EQ(c.explanation + "/" + c.name, f.explanation);
  }
  EXPECT_EQ(made, ListA(F("secret")));
  EXPECT_EQ("own", ReadHost(F("secret/own.~1~")));
  // The refused rename must leave its source in place.
  EXPECT_EQ("source", ReadHost(F("source.~1~")));
}

// Looks at the cached nodes, not at the disk: a directory can be missing here and still exist.
bool HasChild(VUXFiles::DirNode parent, const char *name) {
  for (VUXFiles::DirNode c = parent->firstChild; c != nullptr; c = c->nextSibling)
    if (Str(c->name) == name) return true;
  return false;
}

TEST_F(VUX, DirectoryCacheListsSeesOutsideChangesAndAges) {
  ASSERT_EQ(0, mkdir(F("c").c_str(), 0755));
  for (const char *n : {"a.~1~", "A.~2~", ".~case~A", "a"}) WriteHost(F("c/") + n, "");
  VUXFiles::DirNode dir = VUXFiles::FollowDirPath(P(d + "/c/"), false);
  auto list = [&] {
    std::vector<std::string> v;
    VUXFiles::EnumerateDirectory(dir, [&](VUXFiles::DirEntry e) -> BOOL {
      std::string n = Str(e->unixName);
      if (n != "." && n != "..") v.push_back(n);
      return true;
    }, nullptr, false);
    return v;
  };
  // The order ignores case: a.~1~ comes before A.~2~ because 1 precedes 2, where plain byte order
  // would put A first.
  EXPECT_EQ((std::vector<std::string>{".~case~A", "a", "a.~1~", "A.~2~"}), list());
  // Removed behind the cache's back; the next listing through the same node must notice.
  ASSERT_EQ(0, unlink(F("c/a.~1~").c_str()));
  EXPECT_EQ((std::vector<std::string>{".~case~A", "a", "A.~2~"}), list());
  VUXFiles::UnPinDirPath(dir);
  // Taken before the sweeps, since the checks look for c from above.
  VUXFiles::DirNode parent = dir->parent;
  VUXFiles::DirNode root = VUXFiles::GetDirRoot();
  // The order matters: the sweep with 1194 must keep c, and the one with 6 must drop it.
  VUXFiles::SweepDirCache(root, 1194);
  EXPECT_TRUE(HasChild(parent, "c"));
  VUXFiles::SweepDirCache(root, 6);
  EXPECT_FALSE(HasChild(parent, "c"));
  VUXFiles::UnPinDir(root);
}

}  // namespace
