// Sub-streams (against dd over a real file), dribble over a file, echo and
// edited streams, SetEcho layers and fan-out streams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "EchoStream.h"
#include "EditedStream.h"
#include "FanoutStream.h"
#include "IO.h"
#include "IOClasses.h"
#include "PXIO.h"
#include "SubStream.h"
#include "TestTempDir.h"
#include "ZMMonitor.h"

namespace {

using IO::STREAM;

// The lambda holds s and i by reference, so it is good only while this call runs, and the text
// comes out right only if FromProc asks for the characters in order.
ROPE R(const std::string &s) {
  size_t i = 0;
  return Rope::FromProc(INT(s.size()), [&]() -> CHAR { return s[i++]; });
}
std::string Str(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}
// A host command's standard output (its exit status is not to be had here:
// the runtime takes its children's ends itself).
std::string Host(const std::string &cmd) {
  // An empty result also stands for a command that could not be started; the cmp check below
  // expects "same" and so fails in that case.
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
std::string ClassOf(STREAM s) { return Str(Atom::GetPName(IO::GetInfo(s).klass)); }

// Runs f and turns the way it ended into text that a test can compare. If named is given, it
// receives the stream carried by the error; after "ok" it keeps its old value, so callers set it
// to nullptr first.
template <class F>
std::string Outcome(F &&f, STREAM *named = nullptr) {
  std::string what = "ok";
  ZM::Catch([&] { f(); }, [&](const ZM::Raised &r) {
    if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error)) {
      what = "IO.Error " + std::to_string(a->ec);
      if (named != nullptr) *named = a->stream;
    } else if (const IO::StreamArgs *e = r.ArgsOf(IO::EndOfStream)) {
      what = "EndOfStream";
      if (named != nullptr) *named = e->stream;
    } else if (const IO::StreamArgs *e2 = r.ArgsOf(IO::Rubout)) {
      what = "Rubout";
      if (named != nullptr) *named = e2->stream;
    } else {
      // Any other error is rejected here and goes on to outer handlers, so it can't pass for one
      // of the expected outcomes.
      return ZM::Reject();
    }
    return ZM::UnwindWith(0);
  });
  return what;
}
std::string Code(IO::ErrorCode ec) { return "IO.Error " + std::to_string(ec); }

// The loop condition does the reading: Catches yields true once GetChar raises EndOfStream, which
// ends the loop. Other errors are not caught here.
std::string ReadAll(STREAM s) {
  std::string out;
  while (!ZM::Catches(IO::EndOfStream, [&] { out += IO::GetChar(s); })) {
  }
  return out;
}

// Output that records what reaches it: characters as they are, an erasure
// of x as "~x".
struct RecorderLog {
  std::string text;
};
void RecPutChar(STREAM s, CHAR c) { static_cast<RecorderLog *>(static_cast<void *>(s->streamData))->text += c; }
void RecEraseChar(STREAM s, CHAR c) {
  auto *log = static_cast<RecorderLog *>(static_cast<void *>(s->streamData));
  log->text += '~';
  log->text += c;
}
// The log lives outside the heap (a std::string); the stream's data word
// points at it.
IO::StreamProcs recorderProcs;
// Only putChar and eraseChar are supplied, so the log sees other kinds of output only as far as
// they arrive through these two.
void MakeRecorderProcs() {
  recorderProcs =
      IO::CreateStreamProcs({.variety = IO::StreamVariety::output,
                             .klass = Atom::MakeAtom(Rope::FromCString("Recorder")), .putChar = &RecPutChar,
                             .eraseChar = &RecEraseChar});
}
ZM::LazyStart recorderStart{&MakeRecorderProcs};  // not a function-local static: its guard is a host lock
// Ensure has to come before CreateStream, because recorderProcs is not filled in until the start
// step has run. The stream merely points at the log, so the log must outlive its use.
STREAM Recorder(RecorderLog *log) {
  recorderStart.Ensure();
  return IO::CreateStream(recorderProcs, static_cast<REF>(static_cast<void *>(log)));
}

// ---- sub-streams ----

class SubStreamFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TestTemp::MakeDir("hio-sub-");
    ASSERT_FALSE(dir_.empty());
    file_ = dir_ + "/data";
    // The fixed seed gives the same 1048576 bytes on each run, so a failing window can be
    // reproduced.
    std::mt19937 gen(104);
    bytes_.resize(1 << 20);
    for (char &c : bytes_) c = char(gen());
    std::ofstream(file_, std::ios::binary).write(bytes_.data(), std::streamsize(bytes_.size()));
  }
  void TearDown() override { TestTemp::RemoveTree(dir_); }
  std::string dir_, file_, bytes_;
};

TEST_F(SubStreamFile, WindowsMatchDdWhileTheBaseIsReadInBetween) {
  STREAM base = PXIO::CreateFileStream(R(file_), 0);
  struct Window {
    INT start, length;
  };
  // The last three windows and the one before them are the edge cases: 1048000 plus 1000 passes
  // the end of the file and yields 576 bytes, length 0 yields nothing, and a start equal to the
  // file size is allowed but empty.
  const Window windows[] = {{0, 1000}, {12345, 100000}, {777777, 65536}, {1048000, 1000}, {500000, 0},
                            {1048576, 10}};
  std::mt19937 gen(7);
  for (const Window &w : windows) {
    STREAM sub = SubStream::FromStream(base, w.start, w.length);
    EXPECT_EQ(w.start, IO::GetIndex(sub));
    std::string got;
    REFTEXT block = RefText::New(5000);
    // Steps 0, 3, 6 and so on test for the end and read one character; the others read a block of
    // 1 to 5000 characters, where a count of 0 means the end. Mixing them checks that both ways of
    // reading share one position.
    for (int step = 0;; step++) {
      if (step % 3 == 0) {
        if (IO::EndOf(sub)) break;
        got += IO::GetChar(sub);
      } else {
        INT k = IO::GetBlock(sub, block, 0, INT(1 + gen() % 5000));
        if (k == 0) break;
        got.append(block->text, size_t(k));
      }
      // A read of the base elsewhere in between.
      INT at = INT(gen() % bytes_.size());
      // Moving the base must not disturb the sub-stream, which has to find its own place again at
      // its next read.
      IO::SetIndex(base, at);
      ASSERT_EQ(bytes_[size_t(at)], IO::GetChar(base)) << at;
    }
    // The index counts in positions of the base, not from the window's start: window 12345 with
    // 100000 characters ends at 112345.
    EXPECT_EQ(w.start + INT(got.size()), IO::GetIndex(sub));
    std::string mine = dir_ + "/mine", theirs = dir_ + "/theirs";
    std::ofstream(mine, std::ios::binary).write(got.data(), std::streamsize(got.size()));
    // With bs=1, skip and count are in bytes, so dd cuts the same window, including the short and
    // empty ones.
    std::string dd = "dd if=" + file_ + " of=" + theirs + " bs=1 skip=" + std::to_string(w.start) +
                     " count=" + std::to_string(w.length) + " 2>/dev/null";
    Host(dd);
    // The echo runs only if cmp succeeds, which carries its result back through the output.
    EXPECT_EQ("same\n", Host("cmp " + mine + " " + theirs + " && echo same"))
        << "start " << w.start << " length " << w.length << " got " << got.size();
    IO::Close(sub);
  }
  IO::Close(base);
}

TEST_F(SubStreamFile, DribbleOverAFileAndARopeStream) {
  std::string out = dir_ + "/dribbled";
  STREAM file = PXIO::CreateFileStream(R(out), 2);
  STREAM ros = IO::ROS();
  STREAM d = IOClasses::CreateDribbleOutputStream(file, ros);
  IO::PutRope(d, R("first line\n"));
  IO::PutChar(d, 'x');
  REFTEXT t = RefText::New(8);
  t = RefText::AppendRope(t, R("block"));
  // Start 1 and count 3 of "block" select "loc".
  IO::PutBlock(d, t, 1, 3);
  ROPE collected = IO::RopeFromROS(ros, false);
  IO::Close(d);
  std::ifstream in(out, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("first line\nxloc", written);
  EXPECT_EQ("first line\nxloc", Str(collected));
}

TEST(SubStream, WindowsOfARopeStream) {
  STREAM base = IO::RIS(R("0123456789"));
  STREAM s = SubStream::FromStream(base, 4, 100);
  // The window asks for 100 characters from position 4, but the base has 10, so the length is cut
  // to 6.
  EXPECT_EQ(6, IO::GetLength(s));
  EXPECT_EQ(4, IO::GetIndex(s));
  EXPECT_EQ("456789", ReadAll(s));
  EXPECT_EQ(10, IO::GetIndex(s));
  EXPECT_EQ("EndOfStream", Outcome([&] { IO::GetChar(s); }));

  STREAM t = SubStream::FromStream(base, 7, 3);
  EXPECT_EQ("789", ReadAll(t));
  IO::Backup(t, 'x');  // the character is not compared
  EXPECT_EQ('9', IO::GetChar(t));
  // Valid positions run from 7 to 10 inclusive, 10 being the end of the window. The calls below
  // with 6 and 11 raise BadIndex, and backing up at 7 fails even though the base has characters
  // before it.
  IO::SetIndex(t, 10);
  EXPECT_TRUE(IO::EndOf(t));
  IO::SetIndex(t, 7);
  EXPECT_EQ(Code(IO::IllegalBackup), Outcome([&] { IO::Backup(t, '7'); }));
  EXPECT_EQ(Code(IO::BadIndex), Outcome([&] { IO::SetIndex(t, 6); }));
  EXPECT_EQ(Code(IO::BadIndex), Outcome([&] { IO::SetIndex(t, 11); }));
  REFTEXT block = RefText::New(10);
  // The refused calls left the index at 7, so the whole window is still there to read.
  EXPECT_EQ(3, IO::GetBlock(t, block, 0, 10));
  EXPECT_EQ("789", std::string(block->text, block->length));
  IO::Reset(t);
  EXPECT_EQ(7, IO::GetIndex(t));
  EXPECT_EQ(3, IO::CharsAvail(t, true));

  EXPECT_EQ(base, SubStream::GetBase(t));
  EXPECT_EQ(nullptr, SubStream::GetBase(base));
  IO::Close(t);
  EXPECT_EQ(nullptr, SubStream::GetBase(t));
  EXPECT_EQ(Code(IO::StreamClosed), Outcome([&] { IO::GetChar(t); }));
  // A closed sub-stream keeps its class name, unlike a closed echo stream, whose class becomes
  // "Closed".
  EXPECT_EQ("SubStream", ClassOf(t));
  IO::SetIndex(base, 0);
  EXPECT_EQ('0', IO::GetChar(base));  // the base stays open

  SubStream::Alter(s, base, 10, 5);  // at the very end: empty
  EXPECT_TRUE(IO::EndOf(s));
  // A start of 11 is past the base's end and is refused even with length 0, while 10 was accepted
  // above.
  for (auto bad : {std::pair<INT, INT>{-1, 3}, {11, 0}, {2, -1}})
    EXPECT_EQ(Code(IO::Failure), Outcome([&] { SubStream::FromStream(base, bad.first, bad.second); }))
        << bad.first << " " << bad.second;
}

TEST(SubStream, CopyPassesShortBlocksOfTheBaseOn) {
  // A sub-stream's block reads stop at the window's end; Copy still takes
  // everything.
  std::string text(3000, 'q');
  // The letters repeat every 23 characters, so a lost or doubled stretch shifts the text and shows
  // up, unless its length is a multiple of 23.
  for (size_t i = 0; i < text.size(); i++) text[i] = char('a' + i % 23);
  STREAM sub = SubStream::FromStream(IO::RIS(R(text)), 100, 2500);
  STREAM to = IO::ROS();
  IOClasses::Copy(sub, to, true, false, 700);
  EXPECT_EQ(text.substr(100, 2500), Str(IO::RopeFromROS(to)));
}

// ---- echo streams ----
TEST(Echo, EchoesEachCharacterOnce) {
  STREAM out = IO::ROS();
  STREAM e = EchoStream::CreateEchoStream(IO::RIS(R("abc")), out, true, false, false, true, false);
  EXPECT_EQ("abc", ReadAll(e));
  EXPECT_EQ("abc", Str(IO::RopeFromROS(out)));

  for (bool erase : {false, true}) {
    RecorderLog log;
    STREAM in = IO::RIS(R("abcdef"));
    STREAM s = EchoStream::CreateEchoStream(in, Recorder(&log), true, erase, false, false, false);
    EXPECT_EQ('a', IO::GetChar(s));
    EXPECT_EQ('b', IO::GetChar(s));
    IO::Backup(s, 'b');
    EXPECT_EQ('b', IO::GetChar(s));
    EXPECT_EQ(2, IO::GetIndex(s));
    // With erase set, the backup shows as "~b" and the second read echoes b again. Without it, the
    // backup leaves no trace and the reread b is not echoed twice.
    EXPECT_EQ(erase ? "ab~bb" : "ab", log.text);
    // A block read after two backups shows only what was not shown before.
    IO::Backup(s, 'b');
    IO::Backup(s, 'a');
    REFTEXT block = RefText::New(4);
    EXPECT_EQ(4, IO::GetBlock(s, block, 0, 4));
    EXPECT_EQ("abcd", std::string(block->text, 4));
    // With erase, the two backups add "~b~a" to "ab~bb" and the block then echoes all of "abcd".
    // Without it, a and b were already shown, so only "cd" is added.
    EXPECT_EQ(erase ? "ab~bb~b~aabcd" : "abcd", log.text);
    EXPECT_EQ(4, IO::GetIndex(s));
    EXPECT_EQ(6, IO::GetLength(s));
    IO::Close(s);
    EXPECT_EQ("Closed", ClassOf(s));
    EXPECT_EQ("ROPE", ClassOf(in));  // closeIn FALSE
  }

  for (bool map : {true, false}) {
    STREAM in = IO::RIS(R(""));
    STREAM s = EchoStream::CreateEchoStream(in, IO::ROS(), map, false, false, true, false);
    STREAM named = nullptr;
    EXPECT_EQ("EndOfStream", Outcome([&] { IO::GetChar(s); }, &named));
    // The map flag decides which stream the error names: the echo stream when true, the input
    // beneath it when false.
    EXPECT_EQ(map ? s : in, named);
  }
  STREAM closedOut = IO::ROS();
  IO::Close(closedOut);
  STREAM s = EchoStream::CreateEchoStream(IO::RIS(R("z")), closedOut, true, false, false, true, false);
  STREAM named = nullptr;
  // The input has a character to give; the read fails because echoing it to the closed output
  // does, and the error names the echo stream.
  EXPECT_EQ(Code(IO::StreamClosed), Outcome([&] { IO::GetChar(s); }, &named));
  EXPECT_EQ(s, named);
  EXPECT_EQ(Code(IO::NotImplementedForThisStream), Outcome([&] { IO::PutChar(s, 'x'); }));
}

// ---- edited streams ----

struct Typed {
  std::string lines;  // every character the reader got
  std::string echo;
  std::string end;    // how reading ended
};
// Types input into an edited stream and collects what the reader gets and what is echoed. The
// optional prepare step runs before the first read, so it can set the mode for the first line.
Typed Type(const std::string &input, void (*prepare)(STREAM) = nullptr) {
  Typed t;
  RecorderLog log;
  STREAM s = EditedStream::Create(IO::RIS(R(input)), Recorder(&log));
  if (prepare != nullptr) prepare(s);
  for (;;) {
    CHAR c = 0;
    std::string what = Outcome([&] { c = IO::GetChar(s); });
    if (what != "ok") {
      t.end = what;
      // Reading goes on after a Rubout, so end holds the last outcome, not the first.
      if (what == "Rubout") continue;
      break;
    }
    t.lines += c;
  }
  t.echo = log.text;
  return t;
}

TEST(Edited, LineEditing) {
  struct Case {
    std::string input;
    void (*prepare)(STREAM);
    std::string lines, echo;
  };
  // The buffer starts out holding "default". Typing z erases it all before z goes in, a bare
  // newline accepts it, and a backspace edits it, leaving "defaul".
  auto setMode = [](STREAM s) { EditedStream::SetMode(s, R("default"), true, false); };
  // Echo shows asterisks but leaves blanks and newlines as they are. The mode lasts for one line:
  // "ab c" echoes as "** *", the following "de" in clear.
  auto asterisks = [](STREAM s) { EditedStream::SetMode(s, nullptr, false, true); };
  const std::string erased7 = "~t~l~u~a~f~e~d";
  // In these cases \b and \x01 erase a character, \x17 a word, \x11 the current line; \x1b brings
  // back the line handed over last, and \x7f raises Rubout and drops the pending text without
  // echoing erasures. Literals are split after some hex escapes because a following letter such as
  // c would be read as another hex digit.
  const Case cases[] = {
      {"ab\bc\n", nullptr, "ac\n", "ab~bc\n"},
      {"ab\x01" "c\n", nullptr, "ac\n", "ab~bc\n"},
      {"foo bar\x17\n", nullptr, "foo \n", "foo bar~r~a~b\n"},
      {"foo bar\x17\x17\n", nullptr, "\n", "foo bar~r~a~b~ ~o~o~f\n"},
      {"ab\ncd\x11" "e\n", nullptr, "ab\ne\n", "ab\ncd~d~ce\n"},
      {"x\n\x1b\n", nullptr, "x\nx\n", "x\nx\n"},
      {"\x1b" "a\n", nullptr, "a\n", "a\n"},  // nothing handed over yet: escape does nothing
      {"q\n\x1b" "\x1b\n", nullptr, "q\nq\n", "q\nq\n"},
      {"z\n", setMode, "z\n", "default" + erased7 + "z\n"},
      {"\n", setMode, "default\n", "default\n"},
      {"\b\n", setMode, "defaul\n", "default~t\n"},
      {"ab c\nde\n", asterisks, "ab c\nde\n", "** *\nde\n"},
      {"ab\x7f" "cd\n", nullptr, "cd\n", "abcd\n"},
      {"ab", nullptr, "ab", "ab"},
      {"a\rb\n", nullptr, "a\rb\n", "a\rb\n"},
  };
  for (const Case &c : cases) {
    Typed t = Type(c.input, c.prepare);
    EXPECT_EQ(c.lines, t.lines) << c.input;
    EXPECT_EQ(c.echo, t.echo) << c.input;
    EXPECT_EQ("EndOfStream", t.end) << c.input;
  }
}

// The first result says whether the character is kept, the second whether the buffer is handed to
// the reader: x is dropped, and a semicolon delivers. A newline does not deliver under this
// procedure.
EditedStream::DeliverWhenAnswer OnSemicolon(CHAR c, REFTEXT, STREAM, REF) { return {c != 'x', c == ';'}; }

TEST(Edited, OperationsThroughTheClass) {
  RecorderLog log;
  STREAM raw = IO::RIS(R("ax;b\nrest;"));
  STREAM echo = Recorder(&log);
  STREAM s = EditedStream::Create(raw, echo, &OnSemicolon, nullptr);
  EXPECT_EQ(&OnSemicolon, EditedStream::GetDeliverWhen(s).proc);
  EXPECT_EQ('a', IO::GetChar(s));
  EXPECT_EQ(';', IO::GetChar(s));  // x dropped
  IO::Backup(s, ';');
  EXPECT_EQ(1, IO::CharsAvail(s, false));
  EXPECT_EQ(';', IO::GetChar(s));
  // Unlike a sub-stream, an edited stream compares the character: ';' was accepted above because
  // it was the one last read, q is refused.
  EXPECT_EQ(Code(IO::IllegalBackup), Outcome([&] { IO::Backup(s, 'q'); }));
  EditedStream::AppendBufferChars(s, R("pre"));
  EditedStream::UnAppendBufferChars(s, 1);
  EXPECT_EQ("pr", ReadAll(s).substr(0, 2));
  // The dropped x is not echoed. Appending "pre" echoes it, taking one character back adds "~e",
  // and the rest of the input follows.
  EXPECT_EQ("a;pre~eb\nrest;", log.text);
  EXPECT_EQ(echo, EditedStream::GetEcho(s));
  // The raw input and other classes have none of these procedures.
  EXPECT_EQ(Code(IO::NotImplementedForThisStream), Outcome([&] { EditedStream::SetMode(raw, nullptr, false, false); }));
  EXPECT_EQ(Code(IO::NotImplementedForThisStream), Outcome([&] { EditedStream::GetDeliverWhen(raw); }));
}

// ---- SetEcho on any stream ----
TEST(SetEcho, LayerEchoesOnceAndGoesAway) {
  STREAM in = IO::RIS(R("hello"));
  EXPECT_EQ(nullptr, EditedStream::GetEcho(in));
  RecorderLog log;
  STREAM out = Recorder(&log);
  // The layer is put onto the same STREAM, so code already holding it reads through the echo from
  // now on; only its class name changes to "SetEcho".
  EditedStream::SetEcho(in, out);
  EXPECT_EQ("SetEcho", ClassOf(in));
  EXPECT_EQ(out, EditedStream::GetEcho(in));
  EXPECT_EQ('h', IO::GetChar(in));
  EXPECT_EQ('e', IO::GetChar(in));
  IO::Backup(in, 'e');
  EXPECT_EQ('e', IO::GetChar(in));
  IO::Backup(in, 'e');
  REFTEXT block = RefText::New(3);
  EXPECT_EQ(3, IO::GetBlock(in, block, 0, 3));
  EXPECT_EQ("ell", std::string(block->text, 3));
  // h and e were echoed when first read, so the block "ell" adds only "ll" after the backup.
  EXPECT_EQ("hell", log.text);
  EditedStream::SetEcho(in, nullptr);
  EXPECT_EQ("ROPE", ClassOf(in));
  EXPECT_EQ('o', IO::GetChar(in));
  EXPECT_EQ("hell", log.text);
  // With characters still pushed back the layer stays until they are read.
  STREAM in2 = IO::RIS(R("ab"));
  EditedStream::SetEcho(in2, IO::ROS());
  IO::GetChar(in2);
  IO::Backup(in2, 'a');
  // Removing the layer at once would lose the pushed-back a, since the input beneath has already
  // moved past it.
  EditedStream::SetEcho(in2, nullptr);
  EXPECT_EQ("SetEcho", ClassOf(in2));
  EXPECT_EQ("ab", ReadAll(in2));
}

// ---- fan-out ----
TEST(Fanout, SlavesGetEveryWrite) {
  STREAM f = FanoutStream::Create(true, true);
  STREAM a = IO::ROS(), b = IO::ROS();
  FanoutStream::AddSlave(f, a);
  FanoutStream::AddSlave(f, b);
  // Adding b a second time has no effect: it receives "xyz" once, not doubled.
  FanoutStream::AddSlave(f, b);
  IO::PutRope(f, R("xy"));
  FanoutStream::RemoveSlave(f, a);
  // Removing nullptr or a stream that was never added is accepted and changes nothing.
  FanoutStream::RemoveSlave(f, nullptr);
  FanoutStream::RemoveSlave(f, IO::ROS());
  IO::PutChar(f, 'z');
  EXPECT_EQ("xy", Str(IO::RopeFromROS(a, false)));
  EXPECT_EQ("xyz", Str(IO::RopeFromROS(b, false)));
  EXPECT_EQ("DribbleOutput", ClassOf(f));
  EXPECT_EQ(Code(IO::NotImplementedForThisStream), Outcome([&] { IO::GetChar(f); }));
  IO::Close(f);
  EXPECT_EQ("Closed", ClassOf(f));
  EXPECT_EQ("Closed", ClassOf(b));
  EXPECT_NE("Closed", ClassOf(a));  // no longer a slave
}

TEST(Fanout, AFailingSlave) {
  for (bool propagate : {false, true}) {
    STREAM f = FanoutStream::Create(propagate, false);
    STREAM good1 = IO::ROS(), bad = IO::ROS(), good2 = IO::ROS();
    FanoutStream::AddSlave(f, good1);
    FanoutStream::AddSlave(f, bad);
    // Slaves are written in the reverse of the order they were added: good2, then bad, then good1.
    FanoutStream::AddSlave(f, good2);  // written first
    IO::Close(bad);
    EXPECT_EQ(propagate ? "DribbleOutput" : "DribbleOutput2", ClassOf(f));
    std::string what = Outcome([&] { IO::PutRope(f, R("ab")); });
    if (propagate) {
      EXPECT_EQ(Code(IO::StreamClosed), what);
      EXPECT_EQ("ab", Str(IO::RopeFromROS(good2, false)));
      // The error from bad ends the write before good1's turn, so the slaves can differ after a
      // propagated failure.
      EXPECT_EQ("", Str(IO::RopeFromROS(good1, false)));  // after the failing slave
    } else {
      EXPECT_EQ("ok", what);
      IO::PutChar(f, 'c');
      IO::EraseChar(f, 'c');
      IO::Flush(f);
      // The c was put and then erased, so both good slaves are back at "ab"; the closed one was
      // passed over each time.
      EXPECT_EQ("ab", Str(IO::RopeFromROS(good2, false)));
      EXPECT_EQ("ab", Str(IO::RopeFromROS(good1, false)));
      IO::Close(f);  // closeSlaves FALSE
      EXPECT_NE("Closed", ClassOf(good1));
    }
  }
}

}  // namespace
