// File objects: the confinement of names to the permitted directories
// (against the host's view of a scratch directory), the special files,
// transfers through real files, the documented read cases, delete and rename,
// and the open and close notes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Atom.h"
#include "IO.h"
#include "PS2Interpreter.h"
#include "PS2Prelude.h"
#include "PS2TestRoot.h"
#include "ProcessProps.h"
#include "RefText.h"
#include "SystemSwitch.h"
#include "TestTempDir.h"

namespace {

using namespace PS2Prelude;

PS2Object Str(PS2Root root, const std::string &t) {
  return PI::StringCreateFromChars(root, t.data(), static_cast<CARD>(t.size()));
}
// Copies the bytes out by length, so zero bytes survive and the result stays valid when the
// PostScript string is overwritten. An empty string is answered without asking for its bytes.
std::string Bytes(PS2Object s) {
  return Length(s) == 0 ? std::string() : std::string(reinterpret_cast<const char *>(PI::StringBytes(s)), Length(s));
}
// The length field has 16 bits, so this suits texts of up to 65535 bytes; the long read test
// builds its stream another way.
Rope::REFTEXT Text(const std::string &t) {
  Rope::REFTEXT x = RefText::New(static_cast<INT>(t.size()));
  if (!t.empty()) std::memcpy(x->text, t.data(), t.size());
  x->length = static_cast<uint16_t>(t.size());
  return x;
}
// Runs f and answers the name of the language error it raised, EndOfFile for the end of a file, or
// an empty string when f finished. Any other raise is rejected and passes on, so that an
// unexpected failure is not mistaken for an expected one. The integers handed back are ignored.
template <typename F>
std::string ErrorOf(F f) {
  std::string name;
  ZM::Catch(
      [&] {
        f();
        return INT(0);
      },
      [&](const ZM::Raised &r) {
        if (const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error)) {
          name = ErrorName(*c);
          return ZM::UnwindWith(1);
        }
        if (r.Is(PI::EndOfFile)) {
          name = "EndOfFile";
          return ZM::UnwindWith(1);
        }
        return ZM::Reject();
      });
  return name;
}
// Reads through the host's own streams, so the result does not depend on the file code under test.
// A missing file reads as empty, which is why tests that care also call Exists.
std::string ReadHost(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// lstat does not follow links, so a dangling link itself counts as existing while its target does
// not.
bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
// An input file without a name over a text in memory, for the read cases that need exact input and
// no directory.
PS2Object InputOver(PS2Root root, const std::string &t) { return PI::FileFromStream(root, false, IO::TIS(Text(t)), nullptr, false); }

// The fixture lives in memory the collector does not scan: what it refers
// to is kept here as well (volatile, so that the stores stay).
struct {
  PS2Root volatile root;
  IO::STREAM volatile out;
} kept;

// An instance with systemdict, the standard files over rope streams, and a
// scratch directory D (lower case, removed afterwards) plus a directory O
// outside it.

class Files : public ::testing::Test {
 protected:
  // The collector does not scan the fixture (host heap): the instance and the
  // output stream are kept in static storage, which it does scan.
  static inline PS2Root root = nullptr;
  std::string d, o;
  static inline IO::STREAM out = nullptr;

  // A fresh directory whose path is all lower case.
  static std::string Scratch() { return TestTemp::MakeDir("ps2filetest.", true); }
  // Sets no prefixes and no phase: each test puts in what it needs. The system dictionary must
  // exist before Prefixes can store into it.
  void SetUp() override {
    root = PS2Test::BareRoot();
    kept.root = root;
    root->systemDict = PI::DictCreate(root, 50);
    out = IO::ROS();
    kept.out = out;
    // These two lines are a budget for SpecialFiles: one line-edit file takes the first, another
    // takes the second, and a third open finds nothing left.
    root->stdIn = PI::FileFromStream(root, false, IO::RIS(Rope::FromCString("first line\nsecond\n")),
                                     Text("%stdin"), true);
    root->stdOut = PI::FileFromStream(root, true, out, Text("%stdout"), true);
    root->stdErr = PI::FileFromStream(root, true, IO::ROS(), Text("%stderr"), true);
    d = Scratch();
    o = Scratch();
  }
  void TearDown() override {
    TestTemp::RemoveTree(d);
    TestTemp::RemoveTree(o);
  }

  // Replaces whatever the key held before. An empty list stores an empty array, which is not the
  // same as a missing key: the array permits nothing, while a missing key falls back to the
  // switches or the private directory.
  void Prefixes(const char *key, std::initializer_list<std::string> dirs) {
    PS2Object a = PI::ArrayCreate(root, static_cast<CARD>(dirs.size()));
    CARD i = 0;
    for (const std::string &s : dirs) PI::ArrayPut(root, a, i++, Str(root, s));
    PI::DictPutText(root, root->systemDict, Text(key), a);
  }
  // What the file operators do: check the name, then open what the check
  // answers.
  PS2Object Open(const std::string &name, INT mode) {
    return PI::FileCreate(root, PI::CheckFileName(root, Str(root, name), mode != 0), mode);
  }
  // Folds the accepted name and the error name into one string, so that a table row needs only one
  // expected value.
  std::string Checked(const std::string &name, bool forWrite) {
    std::string r;
    std::string e = ErrorOf([&] { r = Bytes(PI::CheckFileName(root, Str(root, name), forWrite)); });
    return e.empty() ? r : e;
  }
};

// The rows try every name against both prefix lists. A relative name is completed with the prefix,
// and an absolute one must lie below it. Parts such as . and .. are refused even where they would
// stay inside, and the prefix's closing slash keeps out a sibling directory whose name merely
// starts with the same letters.
TEST_F(Files, NamesAreConfinedToThePermittedDirectories) {
  Prefixes("writePrefixes", {d + "/"});
  Prefixes("readPrefixes", {d + "/"});
  ASSERT_EQ(0, symlink("/etc", (d + "/etc").c_str()));
  // The target does not exist yet, so opening this link for writing would create a file outside
  // the permitted directory. The check has to refuse it although there is nothing there to find.
  ASSERT_EQ(0, symlink((o + "/planted").c_str(), (d + "/dangling").c_str()));
  ASSERT_EQ(0, symlink(o.c_str(), (d + "/out").c_str()));
  ASSERT_EQ(0, mkdir((d + "/sub").c_str(), 0700));
  struct Row {
    std::string name, expect;
  } rows[] = {
      {"x.ps", d + "/x.ps"},
      {"sub/y.ps", d + "/sub/y.ps"},
      {d + "/sub/new/z", d + "/sub/new/z"},
      {"%os%" + d + "/z", "%os%" + d + "/z"},
      {"%OS%x.ps", d + "/x.ps"},
      {"%stdout", "%stdout"},
      {"%stderr", "%stderr"},
      {"/etc/x", "undefinedfilename"},
      {"../x", "undefinedfilename"},
      {"./x", "undefinedfilename"},
      {d + "/../etc/x", "undefinedfilename"},
      {d + "/sub/..", "undefinedfilename"},
      {"%os%/etc/passwd", "undefinedfilename"},
      {"%pipe%rm -rf /", "undefinedfilename"},
      {"etc/passwd", "undefinedfilename"},
      {d + "/etc/passwd", "undefinedfilename"},
      {"dangling", "undefinedfilename"},
      {"out/f", "undefinedfilename"},
      {d + "x/f", "undefinedfilename"},
      {d, "undefinedfilename"},
      {"", "undefinedfilename"},
  };
  for (bool forWrite : {true, false}) {
    // Phase 2 stands for a running job; without it the pass with forWrite false would not be
    // checked at all.
    root->flags.store(2u << kPhaseShift);
    for (const Row &r : rows) EXPECT_EQ(r.expect, Checked(r.name, forWrite)) << r.name << " write " << forWrite;
  }
  // Refused names are never opened: nothing appears where the links lead.
  for (const char *n : {"dangling", "out/f"}) EXPECT_EQ("undefinedfilename", ErrorOf([&] { Open(n, 1); })) << n;
  // Goes through Open, so a name that slipped past the check would really create something; the
  // two Exists tests below look for it on the host.
  EXPECT_FALSE(Exists(o + "/planted"));
  EXPECT_FALSE(Exists(o + "/f"));
  // Reads are checked only while a job runs.
  root->flags.store(1u << kPhaseShift);
  EXPECT_EQ("/etc/passwd", Checked("/etc/passwd", false));
  // Writes stay confined in the phase in which reads are free.
  EXPECT_EQ("undefinedfilename", Checked("/etc/passwd", true));
  // Prefix elements must be strings; an empty array permits nothing.
  PI::DictPutText(root, root->systemDict, Text("writePrefixes"), PI::ArrayCreate(root, 1));
  // The array was created with one element that was never filled in, so what the check finds there
  // is not a string.
  EXPECT_EQ("typecheck", Checked("x.ps", true));
  Prefixes("writePrefixes", {});
  EXPECT_EQ("undefinedfilename", Checked("x.ps", true));
  EXPECT_EQ("undefinedfilename", Checked(d + "/x.ps", true));
}

// With no prefix arrays in the dictionary, names are confined to the instance's private directory
// until the switch lists directories, and from then on to those.
TEST_F(Files, WithoutPrefixesTheSwitchesOrThePrivateDirectoryApply) {
  // The directory exists once this call has returned, as the stat below relies on.
  std::string priv = PS2Test::S(PI::PrivateFileDirectory(root));
  TestTemp::RemoveAtExit(priv);  // a bare instance runs no job that would end it
  struct stat st;
  ASSERT_EQ(0, stat(priv.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Only the owner may enter, list or write the directory.
  EXPECT_EQ(0700u, st.st_mode & 0777u);
  EXPECT_EQ(priv + "/x.ps", Checked("x.ps", true));
  EXPECT_EQ("undefinedfilename", Checked(d + "/x.ps", true));
  // Opening for writing and closing at once leaves an empty file, enough to show where a relative
  // name ends up.
  PI::CloseFile(Open("x.ps", 1));
  EXPECT_TRUE(Exists(priv + "/x.ps"));
  unlink((priv + "/x.ps").c_str());

  auto *list = static_cast<PI::FilePrefixesRep *>(
      SystemSwitch::Find(Atom::MakeAtom(Rope::FromCString("PS2")), Atom::MakeAtom(Rope::FromCString("writePrefixes"))));
  // Find hands back the switch's own storage, so the assignment below changes the setting itself.
  ASSERT_NE(nullptr, list);
  // Directories are separated by colons and here carry no closing slash. A relative name goes to
  // the first of them, while an absolute name may lie in either.
  list->directories = Rope::Concat(Rope::FromCString((o + ":").c_str()), Rope::FromCString(d.c_str()));
  EXPECT_EQ(o + "/x.ps", Checked("x.ps", true));
  EXPECT_EQ(d + "/y", Checked(d + "/y", true));
  // The switch replaces the private directory instead of adding to it.
  EXPECT_EQ("undefinedfilename", Checked(priv + "/y", true));
  // The switch outlives this test and its scratch directories, so it is cleared for the tests that
  // follow in the same process.
  list->directories = nullptr;
}

// Modes are 0 to read, 1 to write and 2 to append, and an empty expectation means that the open
// succeeds. The names go straight to FileCreate, so the refusals come from the open and not from
// the name check.
TEST_F(Files, SpecialFiles) {
  struct Row {
    const char *name;
    INT mode;
    const char *expect;
  } rows[] = {
      {"%stdin", 1, "invalidfileaccess"}, {"%stdin", 2, "invalidfileaccess"},
      {"%stdout", 0, "invalidfileaccess"}, {"%stderr", 0, "invalidfileaccess"},
      {"%lineedit", 1, "invalidfileaccess"}, {"%statementedit", 2, "invalidfileaccess"},
      {"%stdout", 1, ""}, {"%stderr", 2, ""}, {"%stdin", 0, ""},
      {"%nosuchdevice", 0, "undefinedfilename"},
  };
  for (const Row &r : rows) EXPECT_EQ(r.expect, ErrorOf([&] { PI::FileCreate(root, Str(root, r.name), r.mode); })) << r.name;

  // Closing a file opened as %stdout leaves stdout open.
  PS2Object f = PI::FileCreate(root, Str(root, "%stdout"), 1);
  // This file has its own record over the stream of the standard output. Closing it ends only that
  // record, which is why both texts arrive in one stream, in order.
  PI::WriteString(f, Str(root, "one "));
  PI::CloseFile(f);
  EXPECT_FALSE(PI::Status(f));
  EXPECT_EQ("ioerror", ErrorOf([&] { PI::Write(f, 'x'); }));
  EXPECT_TRUE(PI::Status(root->stdOut));
  PI::WriteString(root->stdOut, Str(root, "two"));
  EXPECT_EQ("one two", PS2Test::S(IO::RopeFromROS(out, false)));

  // %statementedit: one line of the standard input, named %lineedit.
  PS2Object e = PI::FileCreate(root, Str(root, "%statementedit"), 0);
  EXPECT_EQ("%lineedit", std::string(PI::FileRecord(e)->name->text, PI::FileRecord(e)->name->length));
  PS2Object buf = PI::StringCreate(root, 40);
  PI::ReadResult r = PI::ReadString(root, e, buf);
  // The line has 10 characters and the buffer 40, so the read stops at the end of the line file
  // and reports false. The line break is not part of the file.
  EXPECT_EQ("first line", Bytes(r.string));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("second", Bytes(PI::ReadString(root, PI::FileCreate(root, Str(root, "%lineedit"), 0), buf).string));
  // Both input lines are used up, so the open itself fails rather than giving an empty file.
  EXPECT_EQ("undefinedfilename", ErrorOf([&] { PI::FileCreate(root, Str(root, "%lineedit"), 0); }));
}

// One file is carried through the whole test: written, read back, renamed and deleted. The steps
// depend on their order, and the expected bytes of the first write serve the reads further down.
TEST_F(Files, TransfersThroughRealFiles) {
  Prefixes("writePrefixes", {d + "/"});
  // In this phase reads are checked too, so the read prefixes have to be set before the first file
  // is opened for reading.
  root->flags.store(2u << kPhaseShift);
  PS2Object w = Open("a.txt", 1);
  // An output file has no count of waiting bytes and answers -1; an input file that has reached
  // its end answers the same.
  EXPECT_EQ(-1, PI::BytesAvailable(w));
  PI::WriteString(w, Str(root, "ab"));
  PI::Write(w, '\n');
  // Three bytes become six lower-case digits with no separators, 01abff.
  PI::WriteHexString(w, Str(root, "\x01\xAB\xff"));
  PI::CloseFile(w);
  PI::CloseFile(w);  // closing twice does nothing
  EXPECT_EQ("ioerror", ErrorOf([&] { PI::Write(w, 'x'); }));
  EXPECT_EQ("ioerror", ErrorOf([&] { PI::WriteString(w, Str(root, "x")); }));
  EXPECT_EQ("ioerror", ErrorOf([&] { PI::WriteHexString(w, Str(root, "x")); }));
  EXPECT_EQ("ab\n01abff", ReadHost(d + "/a.txt"));

  // Appending to a missing file creates it; to an existing one appends.
  PS2Object a = Open("b.txt", 2);
  PI::WriteString(a, Str(root, "1"));
  PI::CloseFile(a);
  a = Open("b.txt", 2);
  PI::WriteString(a, Str(root, "2"));
  PI::CloseFile(a);
  EXPECT_EQ("12", ReadHost(d + "/b.txt"));

  // Reading byte by byte; the end closes the file.
  Prefixes("readPrefixes", {d + "/"});
  PS2Object r = Open("a.txt", 0);
  EXPECT_EQ('a', PI::Peek(r));
  // The peek consumed nothing, so all 9 bytes are still there: two letters, the line break and six
  // digits.
  EXPECT_EQ(9, PI::BytesAvailable(r));
  std::string got;
  std::string e = ErrorOf([&] {
    // The loop has no exit but the EndOfFile raise, and got keeps what was read up to then because
    // it is captured by reference.
    for (;;) got += char(PI::Read(r));
  });
  EXPECT_EQ("EndOfFile", e);
  EXPECT_EQ("ab\n01abff", got);
  EXPECT_FALSE(PI::Status(r));
  // At the end, peeking answers 0 without raising, while Read raises EndOfFile each time.
  EXPECT_EQ(0, PI::Peek(r));
  EXPECT_EQ(-1, PI::BytesAvailable(r));
  EXPECT_EQ("EndOfFile", ErrorOf([&] { PI::Read(r); }));
  EXPECT_EQ("undefinedfilename", ErrorOf([&] { Open("missing", 0); }));

  // Flushing an input file discards the rest.
  r = Open("a.txt", 0);
  PI::Read(r);
  PI::FlushFile(r);
  EXPECT_EQ("EndOfFile", ErrorOf([&] { PI::Read(r); }));

  // Delete and rename, confined like writes.
  PI::RenameFile(root, PI::CheckFileName(root, Str(root, "a.txt"), true), PI::CheckFileName(root, Str(root, "c.txt"), true));
  EXPECT_FALSE(Exists(d + "/a.txt"));
  EXPECT_EQ("ab\n01abff", ReadHost(d + "/c.txt"));
  // Full paths go in without the check, so the error comes from the rename itself: the source was
  // renamed away above.
  EXPECT_EQ("undefinedfilename", ErrorOf([&] { PI::RenameFile(root, Str(root, d + "/a.txt"), Str(root, d + "/e.txt")); }));
  PI::DeleteFile(PI::CheckFileName(root, Str(root, "c.txt"), true));
  EXPECT_FALSE(Exists(d + "/c.txt"));
  EXPECT_EQ("undefinedfilename", ErrorOf([&] { PI::DeleteFile(Str(root, d + "/c.txt")); }));
  // A name beginning with % stands for no file that could be deleted.
  EXPECT_EQ("undefinedfilename", ErrorOf([&] { PI::DeleteFile(Str(root, "%device")); }));
  std::string outside = o + "/keep";
  std::ofstream(outside) << "k";
  EXPECT_EQ("undefinedfilename", ErrorOf([&] { PI::DeleteFile(PI::CheckFileName(root, Str(root, outside), true)); }));
  EXPECT_TRUE(Exists(outside));
}

// In the hexadecimal rows other characters are skipped and a lone last digit is filled up with 0,
// so 4a 6 gives 4a 60, yet without success because the input ended. A line ends at LF or CR LF,
// while a CR by itself is data. Three characters fit a buffer of 3, and a fourth is a rangecheck.
// A string of size 0 succeeds at once for hexadecimal and string reads.
TEST_F(Files, ReadHexStringReadLineReadString) {
  struct Row {
    const char *what, *input;
    CARD size;
    const char *expect;  // the bytes read, then "+" when ok
  } rows[] = {
      {"hex", "4a 6", 2, "\x4a\x60"},
      {"hex", "4A6f\n7x0", 2, "\x4a\x6f+"},
      {"hex", "  z", 2, ""},
      {"hex", "0102", 0, "+"},
      {"line", "ab\r\ncd", 10, "ab+"},
      {"line", "a\rb\n", 10, "a\rb+"},
      {"line", "abc\n", 3, "abc+"},
      {"line", "abcd\n", 3, "rangecheck"},
      {"line", "", 3, ""},
      {"string", "abc", 3, "abc+"},
      {"string", "abcdef", 4, "abcd+"},
      {"string", "ab", 4, "ab"},
      {"string", "", 4, ""},
      {"string", "x", 0, "+"},
  };
  for (const Row &r : rows) {
    // Each row gets a fresh file and buffer, so one that stops in the middle of its input cannot
    // disturb the next.
    PS2Object f = InputOver(root, r.input);
    PS2Object s = PI::StringCreate(root, r.size);
    std::string got;
    std::string e = ErrorOf([&] {
      PI::ReadResult x = std::string(r.what) == "hex"    ? PI::ReadHexString(root, f, s)
                         : std::string(r.what) == "line" ? PI::ReadLine(root, f, s)
                                                         : PI::ReadString(root, f, s);
      got = Bytes(x.string) + (x.ok ? "+" : "");
    });
    EXPECT_EQ(r.expect, e.empty() ? got : e) << r.what << " " << r.input;
  }
  // The next line after CR LF, and the end without one.
  PS2Object f = InputOver(root, "ab\r\ncd");
  PS2Object s = PI::StringCreate(root, 10);
  // Bytes copies the line before the next read fills the same buffer again.
  EXPECT_EQ("ab", Bytes(PI::ReadLine(root, f, s).string));
  PI::ReadResult last = PI::ReadLine(root, f, s);
  EXPECT_EQ("cd", Bytes(last.string));
  // The characters are delivered, but no line end followed them, so the flag is false.
  EXPECT_FALSE(last.ok);
  // Long reads cross the stream's buffer.
  std::string big(100000, 'q');
  // Every seventh byte is a changing letter, so a byte lost or doubled where one buffer meets the
  // next shifts the pattern and fails the comparison.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = char('a' + i % 26);
  // The rope is produced by a procedure because Text cannot hold 100000 bytes: its 16-bit length
  // would be cut to 34464. The counter inside the lambda yields the bytes strictly in sequence.
  PS2Object in = PI::FileFromStream(root, false, IO::RIS(Rope::FromProc(INT(big.size()), [&, i = size_t(0)]() mutable { return big[i++]; })), nullptr, false);
  PS2Object whole = PI::StringCreate(root, 100000);
  PI::ReadResult x = PI::ReadString(root, in, whole);
  EXPECT_TRUE(x.ok);
  EXPECT_EQ(big, Bytes(x.string));
}

TEST_F(Files, OpenAndCloseNotes) {
  Prefixes("writePrefixes", {d + "/"});
  Atom::ATOM group = Atom::MakeAtom(Rope::FromCString("PS2"));
  // Points at the live switch, so storing through it turns the notes on; both switches are set
  // back to 0 after the calls.
  INT *open = static_cast<INT *>(SystemSwitch::Find(group, Atom::MakeAtom(Rope::FromCString("noteFileOpen"))));
  INT *close = static_cast<INT *>(SystemSwitch::Find(group, Atom::MakeAtom(Rope::FromCString("noteFileClose"))));
  ASSERT_NE(nullptr, open);
  ASSERT_NE(nullptr, close);
  EXPECT_EQ(0, *open);
  EXPECT_EQ(0, *close);
  IO::STREAM notes = IO::ROS();
  *open = 1;
  *close = 1;
  // The notes go to the stream found under StdOut in the property list, which is in force only
  // while this lambda runs.
  ProcessProps::PushPropList(Atom::PutPropOnList(nullptr, Atom::MakeAtom(Rope::FromCString("StdOut")), notes), [&] {
    PI::CloseFile(Open("n.ps", 1));
    // ErrorOf is here only to keep an error of this open from ending the test; its answer is not
    // used, as only the note matters.
    ErrorOf([&] { PI::FileCreate(root, Str(root, d + "/none/x"), 0); });
    PS2Object f = PI::FileFromString(root, Str(root, "abc"), false).file;
    PI::CloseFile(f);
  });
  *open = 0;
  *close = 0;
  EXPECT_EQ("FileCreate[" + d + "/n.ps, w] => ok\nCloseFile[" + d + "/n.ps]\nFileCreate[" + d +
                "/none/x, r] => ok\nCloseFile[??]\n",
            PS2Test::S(IO::RopeFromROS(notes)));
}

// The flag chooses the direction: false gives an input file with read-only access, true an output
// file with unlimited access.
TEST_F(Files, FilesOverStrings) {
  PI::FileFromStringResult r = PI::FileFromString(root, Str(root, "xyz"), false);
  EXPECT_EQ(readOnly, r.file.word);
  EXPECT_EQ('x', PI::Read(r.file));
  PI::FileFromStringResult w = PI::FileFromString(root, Str(root, ""), true);
  EXPECT_EQ(unlimited, w.file.word);
  PI::WriteString(w.file, Str(root, "out"));
  // The output collects in the stream's own text, not in the empty string that was passed in.
  EXPECT_EQ("out", std::string(IO::TextFromTOS(PI::FileRecord(w.file)->stream)->text, 3));
  PS2Object x = PI::FileSetAccess(r.file, executeOnly);
  EXPECT_EQ(executeOnly, x.word);
  // The object with the new access refers to the same file record; only the access word differs.
  EXPECT_EQ(r.file.ref, x.ref);
}

}  // namespace
