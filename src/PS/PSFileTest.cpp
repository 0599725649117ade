// File objects: the special names, opening real files, the hexadecimal,
// line and string reads, writes to closed files, end of file, string files
// beyond a text's length, and the restore record of a file made in a save.

#include <gtest/gtest.h>

#include <fstream>

#include "IO.h"
#include "PSDebug.h"
#include "PSInterpreter.h"
#include "PSPrelude.h"
#include "PSTestRoot.h"
#include "RefText.h"
#include "TestTempDir.h"

namespace {

using namespace PSPrelude;
using PSTest::Chars;
using PSTest::ErrorOf;

PSObject Str(Root root, const std::string &s) {
  return PI::StringCreateFromChars(root, s.data(), static_cast<CARD>(s.size()));
}
PSObject Input(Root root, const std::string &s) { return PI::FileFromString(root, 0, Str(root, s)).file; }

std::string noted;
void Note(ROPE where, ROPE what) { noted += PSTest::S(where) + ": " + PSTest::S(what) + "\n"; }

Root WithStdio() {
  Root root = PSTest::BareRoot();
  root->stdIn = PI::FileFromStream(root, 0, IO::RIS(Rope::FromCString("line one\nrest")), PI::TextFromChars("%stdin"), true);
  IO::STREAM out = IO::ROS();
  root->stdOut = PI::FileFromStream(root, 1, out, PI::TextFromChars("%stdout"), true);
  root->stdErr = PI::FileFromStream(root, 1, out, PI::TextFromChars("%stderr"), true);
  return root;
}

TEST(PSFile, SpecialNamesAndOpening) {
  Root root = WithStdio();
  EXPECT_TRUE(Same(root->stdIn, PI::FileCreate(root, Str(root, "%stdin"), 0)));
  EXPECT_TRUE(Same(root->stdIn, PI::FileCreate(root, Str(root, "%stdin"), 0)));
  EXPECT_TRUE(Same(root->stdOut, PI::FileCreate(root, Str(root, "%stdout"), 1)));
  struct Row {
    const char *name;
    CARD mode;
    INT error;
  } rows[] = {{"%stdin", 1, invalidfileaccess}, {"%stdout", 0, invalidfileaccess}, {"%stderr", 0, invalidfileaccess},
              {"%lineedit", 1, invalidfileaccess}, {"%stdinx", 0, undefinedfilename}, {"%etc/passwd", 0, undefinedfilename},
              {"/nonexistent/surely/not", 0, undefinedfilename}};
  for (const Row &r : rows) EXPECT_EQ(r.error, ErrorOf([&] { PI::FileCreate(root, Str(root, r.name), r.mode); })) << r.name;

  noted.clear();
  PSDebug::Spy old = PSDebug::SetWarningSpy(ZM::ProcOf<&Note>());
  ErrorOf([&] { PI::FileCreate(root, Str(root, "/nonexistent/file"), 0); });
  PSDebug::SetWarningSpy(old);
  EXPECT_EQ("FileCreate (opening): /nonexistent/file\nFileCreate (undefinedfilename): /nonexistent/file\n", noted);

  // Line input: one line of standard input.
  PSObject line = PI::FileCreate(root, Str(root, "%lineedit"), 0);
  PI::ReadResult r = PI::ReadString(root, line, PI::StringCreate(root, 20));
  EXPECT_EQ("line one", Chars(r.string));
  EXPECT_FALSE(r.full);

  // A real file, written and read back; one opened in a save is recorded.
  TestTemp::Dir d("psfile");
  std::string path = d / "out.txt";
  root->saveLevel = 1;
  PSObject w = PI::FileCreate(root, Str(root, path), 1);
  EXPECT_EQ(restoreFile, root->restoreLists->heads[1]->kind);
  EXPECT_EQ(w.ref, root->restoreLists->heads[1]->body);
  root->saveLevel = 0;
  PI::WriteString(w, Str(root, "hello"));
  PI::WriteHexString(w, Str(root, std::string("\x00\xff", 2)));
  EXPECT_EQ(-1, PI::BytesAvailable(w));
  PI::CloseFile(w);
  EXPECT_FALSE(PI::Status(w));
  EXPECT_EQ(ioerror, ErrorOf([&] { PI::Write(w, 'x'); }));
  EXPECT_EQ(ioerror, ErrorOf([&] { PI::WriteString(w, Str(root, "x")); }));
  PSObject rd = PI::FileCreate(root, Str(root, path), 0);
  EXPECT_EQ("hello00ff", Chars(PI::ReadString(root, rd, PI::StringCreate(root, 20)).string));

  // Closing a standard file leaves its stream open.
  PI::CloseFile(root->stdOut);
  IO::PutChar(PI::FileBodyOf(root->stdErr)->stream, 'x');
}

TEST(PSFile, ReadsOfHexLinesAndBytes) {
  Root root = PSTest::BareRoot();
  struct Hex {
    const char *input;
    CARD size;
    std::string bytes;
    bool full;
  } hex[] = {{"4a f\n", 2, "\x4a\xf0", false}, {"4A6b", 2, "\x4a\x6b", true}, {"", 3, "", false},
             {"zz41zz", 1, "A", true}, {"4", 2, "\x40", false}};
  for (const Hex &h : hex) {
    PI::ReadResult r = PI::ReadHexString(root, Input(root, h.input), PI::StringCreate(root, h.size));
    EXPECT_EQ(h.bytes, Chars(r.string)) << h.input;
    EXPECT_EQ(h.full, r.full) << h.input;
  }
  PSObject f = Input(root, "ab\r\ncd\ref\n\ngh");
  std::string lines;
  for (;;) {
    PI::ReadResult r = PI::ReadLine(root, f, PI::StringCreate(root, 10));
    lines += Chars(r.string) + (r.full ? "|" : "$");
    if (!r.full) break;
  }
  EXPECT_EQ("ab|cd|ef||gh$", lines);
  EXPECT_EQ(rangecheck, ErrorOf([&] { PI::ReadLine(root, Input(root, "abcdef\n"), PI::StringCreate(root, 3)); }));

  PSObject b = Input(root, "xy");
  EXPECT_EQ(static_cast<CARD>('x'), PI::Read(b));
  EXPECT_EQ(static_cast<CARD>('y'), PI::Read(b));
  EXPECT_TRUE(PI::Status(b));
  EXPECT_FALSE(ZM::Catch([&] { PI::Read(b); }, [](const ZM::Raised &r) {
                 return r.Is(PI::EndOfFile) ? ZM::UnwindWith(0) : ZM::Reject();
               }).Completed());
  EXPECT_FALSE(PI::Status(b));

  // Reads store straight into the body: no restore record.
  PSObject s = PI::StringCreate(root, 4);
  root->saveLevel = 1;
  PI::ReadString(root, Input(root, "wxyz"), s);
  EXPECT_EQ("wxyz", Chars(s));
  EXPECT_EQ(nullptr, root->restoreLists->heads[1]);
  root->saveLevel = 0;

  // A string file longer than a text holds reads whole.
  std::string big(100000, 'q');
  big[99999] = 'Z';
  PSObject bf = Input(root, big);
  PSObject into = PI::StringCreate(root, 100001);
  PI::ReadResult r = PI::ReadString(root, bf, into);
  EXPECT_FALSE(r.full);
  EXPECT_EQ(100000u, Length(r.string));
  EXPECT_EQ('Z', PI::StringGet(r.string, 99999));

  // A string file for writing collects what is written in its text.
  PI::StringFile out = PI::FileFromString(root, 1, Str(root, "ab"));
  PI::WriteString(out.file, Str(root, "cd"));
  PI::FlushFile(out.file);
  Rope::REFTEXT t = IO::TextFromTOS(PI::FileBodyOf(out.file)->stream);
  EXPECT_EQ("cd", std::string(t->text, t->length));
}

// closefile and run drop the restore record of the file they close, so a job
// that opens and closes files without end keeps no record of them; a file
// left open keeps its record and the restore closes it.
TEST(PSFile, CloseFileDropsItsRestoreRecord) {
  Root root = PSTest::NewInstance();
  TestTemp::Dir d("psfile");
  const std::string dir = d.path();
  std::ofstream(dir + "/a") << "(ran) ";
  auto Files = [&] {
    CARD n = 0;
    for (CARD l = 0; l <= kMaxLevel; l++)
      for (RestoreRecord r = root->restoreLists->heads[l]; r != nullptr; r = r->next) n += r->kind == restoreFile;
    return n;
  };
  EXPECT_EQ("", PSTest::Run(root, "/level save def"));
  const std::string a = "(" + dir + "/a)";
  EXPECT_EQ("", PSTest::Run(root, "1 1 500 { pop " + a + " (r) file closefile } for"));
  EXPECT_EQ(0u, Files());
  EXPECT_EQ("(ran)", PSTest::Run(root, a + " run"));
  EXPECT_EQ(0u, Files());
  EXPECT_EQ("", PSTest::Run(root, "/kept " + a + " (r) file def /shut " + a + " (r) file def shut closefile"));
  EXPECT_EQ(1u, Files());
  PSObject kept = PI::DictGetText(root->userDict, PI::TextFromChars("kept"));
  EXPECT_EQ("", PSTest::Run(root, "level restore"));
  EXPECT_FALSE(PI::Status(kept));
  EXPECT_EQ(0u, Files());
}

}  // namespace
