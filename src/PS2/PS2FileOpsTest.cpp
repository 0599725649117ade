// The file operators in a scratch directory that is the read and write
// prefix: snippets against Ghostscript (-dNOSAFER, run in the same
// directory), the refusals outside the prefixes (nothing made, read, deleted
// or listed there), and the documented cases.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "IO.h"
#include "PFS.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2Restore.h"
#include "PS2TestCanon.h"
#include "PS2TestRoot.h"
#include "RefText.h"
#include "TestTempDir.h"
#include "VM.h"

namespace {

using namespace PS2Prelude;
using PS2Test::PsRun;

Rope::REFTEXT Text(const std::string &t) {
  Rope::REFTEXT x = RefText::New(static_cast<INT>(t.size()));
  if (!t.empty()) std::memcpy(x->text, t.data(), t.size());
  x->length = static_cast<uint16_t>(t.size());
  return x;
}
PS2Object Str(PS2Root root, const std::string &t) {
  return PI::StringCreateFromChars(root, t.data(), static_cast<CARD>(t.size()));
}
bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
void WriteHost(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string ReadHost(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FileOps : public ::testing::Test {
 protected:
  // Kept in static storage, which the collector scans (the fixture is not).
  static inline PS2Root root = nullptr;
  static inline IO::STREAM out = nullptr;
  std::string d, o;

  // A fresh directory whose path is all lower case.
  static std::string Scratch() { return TestTemp::MakeDir("ps2fileops.", true); }
  void SetUp() override {
    root = PS2Test::LanguageRoot();
    out = IO::ROS();
    root->stdOut = PI::FileFromStream(root, true, out, Text("%stdout"), true);
    d = Scratch();
    o = Scratch();
    Prefixes("readPrefixes", {d + "/"});
    Prefixes("writePrefixes", {d + "/"});
    root->flags.store(2u << kPhaseShift);  // a job runs: reads are checked too
  }
  void TearDown() override {
    TestTemp::RemoveTree(d);
    TestTemp::RemoveTree(o);
  }
  void Prefixes(const char *key, std::initializer_list<std::string> dirs) {
    PS2Object a = PI::ArrayCreate(root, static_cast<CARD>(dirs.size()));
    CARD i = 0;
    for (const std::string &s : dirs) PI::ArrayPut(root, a, i++, Str(root, s));
    PI::DictPutText(root, root->systemDict, Text(key), a);
  }
  std::string Out() {
    std::string s = PS2Test::S(IO::RopeFromROS(out, false));
    return s;
  }
};

// Each snippet's stack (or error) after the same snippets ran before it, in
// both interpreters: the directory evolves the same way in both.
TEST_F(FileOps, AgreeWithGhostscriptInTheSameDirectory) {
  if (!PS2Test::HaveGs()) GTEST_SKIP() << "no /usr/bin/gs";
  const std::vector<std::string> snippets = {
      // write, with the low 8 bits of the integer (256 writes 0, -1 writes 255)
      "(a.txt) (w) file dup (hello\\nworld\\n) writestring dup 65 write dup 256 write dup -1 write dup 300 write "
      "closefile",
      "(a.txt) status { pop pop exch pop } if",
      "(a.txt) (r) file dup 20 string readstring 3 -1 roll closefile",
      "(a.txt) (r) file dup 12 string readstring 3 -1 roll closefile",
      "(a.txt) (r) file dup 100 string readline 3 -1 roll dup 100 string readline 3 -1 roll dup 100 string "
      "readline 3 -1 roll closefile",
      "(a.txt) (r) file dup 3 string readline",
      "(a.txt) (r+) file dup read 3 -1 roll closefile",
      // read at the end, twice
      "(b.txt) (w) file dup (xy) writestring closefile (b.txt) (r) file dup read pop pop dup read pop pop dup read "
      "exch dup read exch pop",
      "(h.txt) (w) file dup (41 42 4\\n3z44) writestring closefile (h.txt) (r) file dup 10 string readhexstring 3 -1 "
      "roll closefile",
      "(h.txt) (r) file dup 2 string readhexstring 3 -1 roll closefile",
      "(h.txt) (r) file dup 3 string readhexstring 3 -1 roll closefile",
      "(w.txt) (w) file dup (\\001\\377\\020) writehexstring closefile (w.txt) (r) file dup 10 string readstring 3 -1 "
      "roll closefile",
      "(a.txt) (r) file dup read pop pop dup bytesavailable exch closefile",
      "(a.txt) (r) file dup closefile bytesavailable",
      "(a.txt) (r) file dup flushfile dup read exch closefile",
      "(c.txt) (w) file dup (abc) writestring dup flushfile closefile (c.txt) status { pop pop exch pop } if",
      "(a.txt) (r) file dup 5 string readstring pop pop dup fileposition exch dup 2 setfileposition dup read pop "
      "exch closefile",
      "(d.txt) (w) file dup (abc) writestring dup fileposition exch closefile",
      "(a.txt) (r) file dup status exch dup closefile status",
      // append
      "(d.txt) (a) file dup (def) writestring closefile (d.txt) (r) file dup 10 string readstring 3 -1 roll "
      "closefile",
      "(new.txt) (a) file dup (n) writestring closefile (new.txt) status { pop pop exch pop } if",
      // run
      "(r.ps) (w) file dup (1 2 add 3 mul /runvar 7 def) writestring closefile (r.ps) run runvar",
      "(e.ps) (w) file dup (1 0 idiv) writestring closefile 5 (e.ps) run",
      "(nonexist.ps) run",
      // delete, rename, status
      "(a2.txt) (w) file closefile (a2.txt) deletefile (a2.txt) status",
      "(r1.txt) (w) file dup (q) writestring closefile (r1.txt) (r2.txt) renamefile (r1.txt) status (r2.txt) status "
      "{ pop pop exch pop } if",
      "(nonexist) status",
      // the documented open cases
      "(x) () file",
      "(x) (q) file",
      "(nonexist.txt) (r) file",
      "(a.txt) (r) file 5 write",
      "(a.txt) (r) file (abc) writestring",
      "(a.txt) (r) file (abc) readonly readstring",
      "5 (a.txt) status pop pop pop exch pop",  // pages: counted in the host's pages here
      "5 status",
      // file names
      "(a.t?t) { dup length string copy } 100 string filenameforall",
      "0 (?.txt) { pop 1 add } 100 string filenameforall",
      "0 (*.txt) { length add } 100 string filenameforall",
      "(nomatch*) { } 100 string filenameforall count",
      "(a.t\\\\xt) { dup length string copy } 100 string filenameforall",
      "(a.t?t) { } 3 string filenameforall",
      "0 (*.txt) { pop 1 add dup 2 eq { exit } if } 100 string filenameforall",
      // closefile then restore (a file left open on the stack: ours are
      // global, gs's local and refused by restore; gs keeps the object format
      // over a restore; both in CloseFileAndRestore)
      "save (s1.txt) (w) file dup (z) writestring closefile restore (s1.txt) status { pop pop exch pop } if",
      // last: files left open after an error (ours abandons a file being
      // made that is never closed)
      "(c2.txt) (w) file read",
      "(c3.txt) (w) file 3 string readstring",
  };
  std::vector<std::string> ours;
  for (const std::string &s : snippets) ours.push_back(PsRun(root, s));
  // The same snippets from the start, in a fresh copy of the directory.
  const TestTemp::Dir fresh("ps2fileops.", true);
  const std::string g = fresh.path();
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(g.c_str()));
  std::vector<std::string> gs = PS2Test::GsRun(snippets, true);
  ASSERT_EQ(0, chdir(cwd));
  std::vector<std::string> gsFiles, ourFiles;
  for (const char *f : {"a.txt", "b.txt", "c.txt", "d.txt", "h.txt", "w.txt", "new.txt", "r2.txt", "r.ps"}) {
    EXPECT_EQ(ReadHost(g + "/" + f), ReadHost(d + "/" + f)) << f;
    EXPECT_TRUE(Exists(d + "/" + f)) << f;
  }
  ASSERT_EQ(snippets.size(), gs.size());
  for (size_t i = 0; i < snippets.size(); i++) EXPECT_EQ(gs[i], ours[i]) << snippets[i];
  EXPECT_EQ(std::string("hello\nworld\nA\0\xff,", 16), ReadHost(d + "/a.txt"));
}

// Where Ghostscript answers otherwise, the documented answers.
TEST_F(FileOps, DocumentedWhereGhostscriptDiffers) {
  WriteHost(d + "/a.txt", "hello");
  struct Row {
    const char *text, *result;
  } rows[] = {
      {"(a.txt) (R) file dup read 3 -1 roll closefile", "i104 btrue"},         // gs: invalidfileaccess
      {"(c.txt) (w) file dup bytesavailable exch closefile", "i-1"},           // gs: invalidaccess
      {"(a.txt) (r) file -1 setfileposition", "Erangecheck"},                  // gs: ioerror
      {"(nonexist.txt) deletefile", "Eundefinedfilename"},                     // gs: ioerror
      {"(nonexist.txt) (r3.txt) renamefile", "Eundefinedfilename"},            // gs: ioerror
  };
  for (const Row &r : rows) EXPECT_EQ(r.result, PsRun(root, r.text)) << r.text;
}

TEST_F(FileOps, RefusedOutsideThePrefixes) {
  WriteHost(o + "/keep", "outside");
  WriteHost(d + "/in.txt", "inside");
  ASSERT_EQ(0, symlink(o.c_str(), (d + "/out").c_str()));
  ASSERT_EQ(0, symlink((o + "/planted").c_str(), (d + "/dangling").c_str()));
  ASSERT_EQ(0, symlink((o + "/keep").c_str(), (d + "/keeplink").c_str()));
  struct Row {
    std::string text, result;
  } rows[] = {
      {"(/etc/passwd) (r) file", "Eundefinedfilename"},
      {"(%os%/etc/passwd) (r) file", "Eundefinedfilename"},
      {"(../x) (w) file", "Eundefinedfilename"},
      {"(%pipe%touch " + o + "/piped) (w) file", "Eundefinedfilename"},
      {"(%pipe%ls) (r) file", "Eundefinedfilename"},
      {"(out/new) (w) file", "Eundefinedfilename"},
      {"(out/keep) (r) file", "Eundefinedfilename"},
      {"(keeplink) (r) file", "Eundefinedfilename"},
      {"(dangling) (w) file", "Eundefinedfilename"},
      {"(dangling) (a) file", "Eundefinedfilename"},
      {"(" + o + "/new) (a) file", "Eundefinedfilename"},
      {"(" + o + "/keep) run", "Eundefinedfilename"},
      {"(out/keep) run", "Eundefinedfilename"},
      {"(" + o + "/keep) deletefile", "Eundefinedfilename"},
      {"(out/keep) deletefile", "Eundefinedfilename"},
      {"(keeplink) deletefile", "Eundefinedfilename"},
      {"(in.txt) (out/moved) renamefile", "Eundefinedfilename"},
      {"(out/keep) (stolen) renamefile", "Eundefinedfilename"},
      {"(" + o + "/keep) status", "bfalse"},
      {"(out/keep) status", "bfalse"},
      {"(" + o + "/*) { } 100 string filenameforall", "Eundefinedfilename"},
      {"(out/*) { } 100 string filenameforall", "Eundefinedfilename"},
      {"(/etc/*) { } 100 string filenameforall", "Eundefinedfilename"},
      {"(%pipe%*) { } 100 string filenameforall", ""},  // names nothing
      {"(%font%x) { } 100 string filenameforall", ""},
      {"(%) { } 100 string filenameforall", ""},
      {"() { } 100 string filenameforall", "Erangecheck"},
      // inside: the links that lead out are not handed out
      {"(*) { dup length string copy } 100 string filenameforall", "s696e2e747874"},
      {"(in.txt) status { pop pop exch pop } if", "i6"},
  };
  for (const Row &r : rows) EXPECT_EQ(r.result, PsRun(root, r.text)) << r.text;
  EXPECT_EQ("outside", ReadHost(o + "/keep"));
  EXPECT_EQ("inside", ReadHost(d + "/in.txt"));
  EXPECT_FALSE(Exists(o + "/new"));
  EXPECT_FALSE(Exists(o + "/moved"));
  EXPECT_FALSE(Exists(o + "/planted"));
  EXPECT_FALSE(Exists(o + "/piped"));
  EXPECT_FALSE(Exists(d + "/stolen"));

  // A name that may be read but not written is not deleted (the delete is
  // checked as a write).
  Prefixes("readPrefixes", {d + "/", o + "/"});
  EXPECT_EQ("i7", PsRun(root, "(" + o + "/keep) status { pop pop exch pop } if"));
  EXPECT_EQ("Eundefinedfilename", PsRun(root, "(" + o + "/keep) deletefile"));
  EXPECT_EQ("Eundefinedfilename", PsRun(root, "(" + o + "/keep) (mine) renamefile"));
  EXPECT_TRUE(Exists(o + "/keep"));
}

TEST_F(FileOps, DocumentedCases) {
  WriteHost(d + "/one", "x");
  WriteHost(d + "/ab", "abcdef");
  // status of a 1-byte file: one page, whatever the host's page size.
  CARD page = static_cast<CARD>(VM::BytesPerPage());
  EXPECT_EQ("i1 i1", PsRun(root, "(one) status pop pop pop"));
  EXPECT_EQ("bfalse", PsRun(root, "(none) status"));
  WriteHost(d + "/page", std::string(page + 1, 'p'));
  EXPECT_EQ("i2 i" + std::to_string(page + 1), PsRun(root, "(page) status pop pop pop"));
  // Both times are the file's, in seconds since 1970.
  struct stat st;
  ASSERT_EQ(0, stat((d + "/one").c_str(), &st));
  std::string t = std::to_string(st.st_mtime);
  EXPECT_EQ("i" + t + " i" + t + " btrue", PsRun(root, "(one) status 5 -2 roll pop pop"));
  // A read at the end closes the file; reading again gives false again.
  EXPECT_EQ("i120 btrue bfalse bfalse bfalse", PsRun(root, "(one) (r) file dup read 3 -1 roll dup read exch dup read exch status"));
  // resetfile leaves the buffered input in place.
  EXPECT_EQ("i5 i5 i98", PsRun(root, "(ab) (r) file dup read pop pop dup bytesavailable exch dup resetfile dup bytesavailable exch read pop"));
  // The object format.
  EXPECT_EQ("i0 i3", PsRun(root, "currentobjectformat 3 setobjectformat currentobjectformat 0 setobjectformat"));
  EXPECT_EQ("Erangecheck", PsRun(root, "5 setobjectformat"));
  EXPECT_EQ("Erangecheck", PsRun(root, "-1 setobjectformat"));
  EXPECT_EQ("Erangecheck", PsRun(root, "1 setobjectformat 5 256 printobject"));
  EXPECT_EQ("Eundefined", PsRun(root, "0 setobjectformat 5 0 printobject"));
  EXPECT_EQ("Etypecheck", PsRun(root, "1 setobjectformat 5 (t) printobject"));
  // print, flush and printobject go to the standard output.
  EXPECT_EQ("", PsRun(root, "(printed) print flush 1 setobjectformat 5 0 printobject 0 setobjectformat"));
  EXPECT_EQ(std::string("printed\x80\x01\x00\x0c\x01\x00\x00\x00\x00\x00\x00\x05", 19), Out());
  EXPECT_EQ("Einvalidaccess", PsRun(root, "(x) noaccess print"));
  // writeobject to a file, read back as a token.
  EXPECT_EQ("p1 a2 i1 s78 e e", PsRun(root, "2 setobjectformat (obj) (w) file dup [1 (x)] 0 writeobject closefile "
                                              "(obj) (r) file token pop 0 setobjectformat"));
  EXPECT_EQ("Einvalidaccess", PsRun(root, "1 setobjectformat (one) (r) file 5 0 writeobject"));
  // echo sets its bit.
  EXPECT_EQ("", PsRun(root, "true echo"));
  EXPECT_NE(0u, root->flags.load() & kEchoFlag);
  EXPECT_EQ("", PsRun(root, "false echo"));
  EXPECT_EQ(0u, root->flags.load() & kEchoFlag);
  // currentfile with no file running: the standard input, literal.
  PsRun(root, "currentfile /cf exch def");
  PS2Object cf = PI::Load(root, PI::NameFromChars(root, "cf", 2));
  EXPECT_EQ(PI::FileRecord(root->stdIn), PI::FileRecord(cf));
  EXPECT_FALSE(IsExec(cf));
  // run closes its file also when an error ends it.
  WriteHost(d + "/bad.ps", "currentfile /runfile exch def 1 0 idiv");
  EXPECT_EQ("Eundefinedresult", PsRun(root, "(bad.ps) run"));
  EXPECT_EQ("bfalse", PsRun(root, "runfile status"));
  // Filters come from FilterDict.
  EXPECT_EQ("Eundefined", PsRun(root, "/NoSuchFilter filter"));
  EXPECT_EQ("i1 i2 i3", PsRun(root, "systemdict /FilterDict << /Test { 2 3 } /Lit [4] >> put 1 /Test filter"));
  EXPECT_EQ("Eundefined", PsRun(root, "/Lit filter"));
  EXPECT_EQ("Eundefined", PsRun(root, "/Other filter"));
  // An output file's position, and positions of closed files.
  EXPECT_EQ("Eioerror", PsRun(root, "(one) (r) file dup closefile fileposition"));
  EXPECT_EQ("Eioerror", PsRun(root, "(one) (r) file dup closefile 0 setfileposition"));
  EXPECT_EQ("Etypecheck", PsRun(root, "5 fileposition"));
  EXPECT_EQ("Etypecheck", PsRun(root, "5 resetfile"));
  EXPECT_EQ("Estackunderflow", PsRun(root, "closefile"));
}

// Outside a job reads are not confined; a relative template is enumerated in
// the working directory and hands out relative names.
TEST_F(FileOps, RelativeTemplatesOutsideAJob) {
  WriteHost(o + "/abc.ps", "1");
  WriteHost(o + "/abd.ps", "2");
  root->flags.store(1u << kPhaseShift);
  std::string names;
  PFS::DoInWDir(PFS::PathFromRope(Rope::FromCString((o + "/").c_str())), [&] {
    names = PsRun(root, "0 (ab?.ps) { length add } 100 string filenameforall (abc.p\\s) { dup length string copy } 100 string filenameforall");
  });
  EXPECT_EQ("i12 s6162632e7073", names);
  EXPECT_EQ("s" + PS2Test::Hex(o + "/abd.ps"),
            PsRun(root, "(" + o + "/abd.*) { dup length string copy } 100 string filenameforall"));
  EXPECT_EQ("s" + PS2Test::Hex("%os%" + o + "/abd.ps"),
            PsRun(root, "(%os%" + o + "/abd.*) { dup length string copy } 100 string filenameforall"));
  EXPECT_EQ("s" + PS2Test::Hex("%os%" + o + "/abd.ps"),
            PsRun(root, "(%*%" + o + "/abd.*) { dup length string copy } 100 string filenameforall"));
}

// closefile drops the restore record of the file; restore closes what was
// opened since its save and brings the object format back.
TEST_F(FileOps, CloseFileAndRestore) {
  auto FileRecords = [&](CARD level) {
    CARD live = 0, cleared = 0;
    auto *rs = static_cast<PS2Restore::RestoreStack>(root->restoreStack);
    for (PS2Restore::RestoreItem r = rs->lists[level]; r != nullptr; r = r->next) {
      if (r->kind != PS2Restore::kFile) continue;
      (r->link == nullptr ? cleared : live)++;
    }
    return std::make_pair(live, cleared);
  };
  // Opened after a save and closed: the record is dropped, so that files
  // opened and closed without end leave no records behind (each close
  // would otherwise look through all of them).
  CARD level = PS2Restore::Save(root);
  EXPECT_EQ("", PsRun(root, "(f0) (w) file pop (f1) (w) file dup (x) writestring closefile"));
  ASSERT_EQ(1u, root->saveLevel);
  EXPECT_EQ(std::make_pair(1u, 0u), FileRecords(1));  // f0 is still open
  auto *rs = static_cast<PS2Restore::RestoreStack>(root->restoreStack);
  const CARD held = rs->count;
  EXPECT_EQ("", PsRun(root, "1 1 500 { pop (f3) (w) file closefile } for"));
  EXPECT_EQ(held, rs->count);
  EXPECT_EQ(std::make_pair(1u, 0u), FileRecords(1));
  PS2Restore::Restore(root, level);
  EXPECT_EQ("x", ReadHost(d + "/f1"));
  // Opened after a save and left open: the restore closes it.
  EXPECT_EQ("bfalse i0", PsRun(root, "save (f2) (w) file dup (y) writestring exch restore status currentobjectformat"));
  EXPECT_EQ("y", ReadHost(d + "/f2"));
  EXPECT_EQ("i1 i0", PsRun(root, "1 setobjectformat save 2 setobjectformat restore currentobjectformat "
                                 "0 setobjectformat currentobjectformat"));
  EXPECT_EQ("i3", PsRun(root, "save 3 setobjectformat currentobjectformat exch restore"));
}

}  // namespace
