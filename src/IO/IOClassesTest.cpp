// Copying, the comment filter, concatenated input, dribble output and the
// in-memory pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "IO.h"
#include "IOClasses.h"
#include "Process.h"
#include "ZMMonitor.h"

namespace {

using IO::STREAM;

// The lambda ignores any position and hands out the next character on each call. It refers to the
// locals i and s, so the rope comes out right only if FromProc makes its calls in order and before
// R returns.
ROPE R(const std::string &s) {
  size_t i = 0;
  return Rope::FromProc(INT(s.size()), [&]() -> CHAR { return s[i++]; });
}
std::string Str(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}

// What f raised: "ok", "EndOfStream", "IO.Error <code>" or "Bounds".
template <class F>
std::string Outcome(F &&f) {
  std::string what = "ok";
  // The handler picks the word first and then unwinds, so f ends at the point of the raise and
  // Outcome returns normally. An error that is not in the list is rejected and travels on to the
  // caller, where it is not mistaken for a result.
  ZM::Catch([&] { f(); }, [&](const ZM::Raised &r) {
    if (const IO::ErrorArgs *a = r.ArgsOf(IO::Error)) what = "IO.Error " + std::to_string(a->ec);
    else if (r.Is(IO::EndOfStream)) what = "EndOfStream";
    else if (r.Is(RuntimeError::BoundsFault)) what = "Bounds";
    else if (r.Is(RuntimeError::Aborted)) what = "Aborted";
    else return ZM::Reject();
    return ZM::UnwindWith(0);
  });
  return what;
}
const std::string kClosed = "IO.Error " + std::to_string(IO::StreamClosed);

// Every character up to the end, one GetChar at a time.
std::string ReadAll(STREAM s) {
  // A character is appended after GetChar has returned, so the raise that ends the loop adds
  // nothing to the result.
  std::string out;
  while (!ZM::Catches(IO::EndOfStream, [&] { out += IO::GetChar(s); })) {
  }
  return out;
}

// ---- comment filter ----
TEST(CommentFilter, Table) {
  struct Case {
    std::string in, out;
  };
  // A comment closed by a second "--" or by ">>" leaves one blank in its place: "a -- x - y --b"
  // becomes "a ", a blank and "b". A comment ended by a line end leaves no blank, but the line end
  // itself comes through, so "a -- note\nb" gives "a \nb". Nested brackets count as one comment,
  // and the two bracket spellings can be mixed.
  const Case cases[] = {
      {"a -- note\nb", "a \nb"},
      {"a -- note\rb", "a \rb"},
      {"a -- note -- b", "a   b"},
      {"a --\nb", "a \nb"},
      {"a -- x-\nb", "a \nb"},      // a single minus before the line end
      {"a -- x - y --b", "a  b"},   // single minus signs inside are skipped
      {"x << y << z >> w >> v", "x   v"},
      {"x \xAB y \xAB z \xBB w \xBB v", "x   v"},
      {"x << y \xAB z >> w \xBB v", "x   v"},
      {"x < y > z", "x < y > z"},
      {"p << a < b > c >> q", "p   q"},
      {"s \"a -- b\" t", "s \"a -- b\" t"},
      {"s \"a \\\" -- b\" t", "s \"a \\\" -- b\" t"},
      {"c '-- d", "c '-- d"},
      {"c '\\\" -- d\n", "c '\\\" \n"},  // the escaped quote opens no string
      {"e - f", "e - f"},
      {"e-", "e-"},
      {"e<", "e<"},
  };
  for (const Case &c : cases) {
    STREAM s = IOClasses::CreateCommentFilterStream(IO::RIS(R(c.in)));
    EXPECT_EQ(c.out, ReadAll(s)) << c.in;
  }
  // A comment still open at the end ends in the input's end of stream.
  STREAM open = IOClasses::CreateCommentFilterStream(IO::RIS(R("a << b")));
  // The two characters before the comment still arrive; the third read runs into the open comment
  // and raises instead of returning a blank.
  EXPECT_EQ('a', IO::GetChar(open));
  EXPECT_EQ(' ', IO::GetChar(open));
  EXPECT_EQ("EndOfStream", Outcome([&] { IO::GetChar(open); }));
  // Block reads go through the filter; the flags carry over between calls.
  STREAM blocks = IOClasses::CreateCommentFilterStream(IO::RIS(R("\"-- in\" -- out\nz")));
  // Blocks of 4 cut the 10 output characters into 4, 4 and 2. The first block ends inside the
  // string and the second just before the comment, so the filter must remember between calls that
  // it is in a string.
  REFTEXT t = RefText::New(4);
  std::string got;
  for (INT k; (k = IO::GetBlock(blocks, t, 0, 4)) > 0;) got.append(t->text, size_t(k));
  EXPECT_EQ("\"-- in\" \nz", got);
}

// ---- concatenation ----
TEST(Concatenated, ReadsBothAndChangesOverOnce) {
  STREAM s = IOClasses::CreateCatInputStream(IO::RIS(R("")), IO::RIS(R("xy")));
  // With an empty first stream EndOf has to look at the second one before it answers.
  EXPECT_FALSE(IO::EndOf(s));
  EXPECT_EQ("xy", ReadAll(s));
  EXPECT_TRUE(IO::EndOf(s));

  STREAM t = IOClasses::CreateCatInputStream(IO::RIS(R("ab")), IO::RIS(R("cd")));
  EXPECT_EQ('a', IO::GetChar(t));
  EXPECT_EQ('b', IO::GetChar(t));
  EXPECT_EQ('c', IO::GetChar(t));
  // Backing up works again after the change-over as long as the character came from the second
  // stream, and it can be repeated once the character has been read again.
  IO::Backup(t, 'c');
  EXPECT_EQ('c', IO::GetChar(t));
  IO::Backup(t, 'c');
  IO::GetChar(t);
  // A character of the first stream cannot be backed up after the change-over.
  STREAM u = IOClasses::CreateCatInputStream(IO::RIS(R("ab")), IO::RIS(R("cd")));
  IO::GetChar(u);
  IO::GetChar(u);
  EXPECT_FALSE(IO::EndOf(u));  // changes over
  EXPECT_EQ("IO.Error " + std::to_string(IO::IllegalBackup), Outcome([&] { IO::Backup(u, 'b'); }));

  // Block reads: an empty block from the first stream goes on to the second.
  STREAM v = IOClasses::CreateCatInputStream(IO::RIS(R("abc")), IO::RIS(R("defg")));
  REFTEXT buf = RefText::New(100);
  // A block read does not join the two streams: 100 characters are asked for, but the first call
  // stops at the 3 of "abc". The next gives the 4 of "defg", and 0 is returned when both are used
  // up.
  EXPECT_EQ(3, IO::GetBlock(v, buf, 0, 100));
  EXPECT_EQ(4, IO::GetBlock(v, buf, 0, 100));
  EXPECT_EQ(0, IO::GetBlock(v, buf, 0, 100));
  EXPECT_EQ("EndOfStream", Outcome([&] { IO::GetChar(v); }));

  STREAM in1 = IO::RIS(R("1")), in2 = IO::RIS(R("2"));
  STREAM w = IOClasses::CreateCatInputStream(in1, in2);
  IO::Close(w, true);
  EXPECT_EQ("Closed", Str(Atom::GetPName(IO::GetInfo(w).klass)));
  EXPECT_EQ("Closed", Str(Atom::GetPName(IO::GetInfo(in1).klass)));
  EXPECT_EQ("Closed", Str(Atom::GetPName(IO::GetInfo(in2).klass)));
  // Both inputs are already closed here, yet the expected code is not StreamClosed: the
  // concatenated class itself has no output, so the write must fail before an input is reached.
  EXPECT_EQ("IO.Error " + std::to_string(IO::NotImplementedForThisStream),
            Outcome([&] { IO::PutChar(IOClasses::CreateCatInputStream(in1, in2), 'x'); }));
}

// ---- dribble ----
TEST(Dribble, BothStreamsHoldWhatWasWritten) {
  STREAM ros = IO::ROS();
  STREAM tos = IO::TOS();
  STREAM d = IOClasses::CreateDribbleOutputStream(ros, tos);
  IO::PutRope(d, R("hello"));
  IO::PutChar(d, '!');
  char bytes[] = "xyz";
  // The block starts at index 1 and has 2 characters, so "yz" is written and the 'x' is left out.
  IO::UnsafePutBlock(d, IO::UnsafeBlock{bytes, 1, 2});
  IO::Flush(d);
  EXPECT_EQ("hello!yz", Str(IO::RopeFromROS(ros, false)));
  REFTEXT t = IO::TextFromTOS(tos);
  EXPECT_EQ("hello!yz", std::string(t->text, t->length));
  // Close passes to both; the dribble stream keeps its class and then
  // reaches the two closed streams.
  IO::Close(d);
  EXPECT_EQ("Dribble", Str(Atom::GetPName(IO::GetInfo(d).klass)));
  EXPECT_EQ(kClosed, Outcome([&] { IO::PutChar(d, 'x'); }));
  EXPECT_EQ("Closed", Str(Atom::GetPName(IO::GetInfo(tos).klass)));
}

// ---- copy ----

// Input whose block reads deliver at most 7 characters at a time.
struct Trickle {
  ROPE text;
  INT pos;
  static constexpr const char *kTypeString = "IOClassesTest.Trickle";
};
INT TrickleGetBlock(STREAM s, REFTEXT block, INT startIndex, INT count) {
  auto *t = static_cast<Trickle *>(s->streamData);
  // The smallest of the request, 7 and what is left. At the end of the text this is 0, the count
  // that tells a reader to stop. The 5000 characters of the copy test arrive as 714 blocks of 7
  // and one of 2 when the buffer has room for 7.
  INT n = std::min(std::min(count, INT(7)), Rope::Size(t->text) - t->pos);
  for (INT i = 0; i < n; i++) block->text[startIndex + i] = Rope::Fetch(t->text, t->pos++);
  block->length = uint16_t(startIndex + n);
  return n;
}
BOOL TrickleEndOf(STREAM s) {
  auto *t = static_cast<Trickle *>(s->streamData);
  return t->pos >= Rope::Size(t->text);
}
// Stream classes are made once through a lazy start, not a function-local
// static (whose host-lock guard can stall a processor).
IO::StreamProcs trickleProcs;
void MakeTrickleProcs() {
  trickleProcs = IO::CreateStreamProcs({.variety = IO::StreamVariety::input,
                                        .klass = Atom::MakeAtom(Rope::FromCString("Trickle")),
                                        .getBlock = &TrickleGetBlock, .endOf = &TrickleEndOf});
}
ZM::LazyStart trickleStart{&MakeTrickleProcs};
STREAM TrickleStream(ROPE r) {
  // trickleProcs is null until this has run, so it must come before CreateStream.
  trickleStart.Ensure();
  Trickle *t = ZM::New<Trickle>();
  t->text = r;
  return IO::CreateStream(trickleProcs, t);
}

std::string Pattern(size_t n) {
  std::string s;
  // Steps of 7 run through all 26 letters before one repeats, and i / 26 shifts every further row
  // by one letter. Index 0 gives 'a' and index 26 gives 'b', so text that was lost or doubled in a
  // row of 26 shows up. The pattern repeats after 676 characters.
  for (size_t i = 0; i < n; i++) s += char('a' + (i * 7 + i / 26) % 26);
  return s;
}

TEST(Copy, CopiesEverythingAndClosesAsAsked) {
  const std::string text = Pattern(5000);
  struct Case {
    INT bufferBytes;
    bool trickle;
  };
  // The sizes cover 0, a single character, a size that does not divide the text (9 blocks of 512
  // and a rest of 392) and 32767. With the trickling input a short block must not be taken for the
  // end.
  for (Case c : {Case{0, false}, Case{1, false}, Case{512, false}, Case{512, true}, Case{32767, true}}) {
    STREAM from = c.trickle ? TrickleStream(R(text)) : IO::RIS(R(text));
    STREAM to = IO::ROS();
    IOClasses::Copy(from, to, false, false, c.bufferBytes);
    EXPECT_EQ(text, Str(IO::RopeFromROS(to))) << c.bufferBytes << (c.trickle ? " short blocks" : "");
  }
  STREAM from = IO::RIS(R("")), to = IO::ROS();
  IOClasses::Copy(from, to, true, true, 100);
  EXPECT_EQ("Closed", Str(Atom::GetPName(IO::GetInfo(from).klass)));
  EXPECT_EQ("Closed", Str(Atom::GetPName(IO::GetInfo(to).klass)));
  STREAM keep = IO::ROS();
  // A buffer size of 40000 is refused before anything is copied: the output is still open and
  // empty afterwards.
  EXPECT_EQ("Bounds", Outcome([&] { IOClasses::Copy(IO::RIS(R("abc")), keep, false, false, 40000); }));
  EXPECT_EQ("", Str(IO::RopeFromROS(keep)));
}

// ---- pipes ----

// Waits in 10 ms pauses, at most ms, until cond() holds.
template <class C>
bool WaitUntil(C cond, int ms = 5000) {
  for (int i = 0; i < ms / 10; i++) {
    if (cond()) return true;
    Process::PauseMsec(10);
  }
  // One last look after the final pause, which also gives a wait of less than 10 ms its single
  // check.
  return cond();
}

// The value depends on the position alone, so writer and reader compute it separately and a
// shifted or lost character shows as a mismatch.
CHAR Byte(INT i) { return CHAR((uint32_t(i) * 2654435761u) >> 13); }

TEST(Pipe, AMegabyteArrivesUnchanged) {
  constexpr INT kTotal = 1 << 20;
  IOClasses::Pipe p = IOClasses::CreatePipe(100);
  STREAM push = p.push;
  // The writer needs its own process: the pipe is far smaller than the data, so it has to wait for
  // room while the test reads.
  PROCESS writer = ZM::Fork([push] {
    REFTEXT block = RefText::New(1000);
    INT i = 0, round = 0;
    while (i < kTotal) {
      // Every third round writes one character and the others a block, so both ways into the pipe
      // are mixed. The second round writes 1 + 2 * 37 = 75 characters, the third 112. Sizes stay
      // within 1 to 1000, the length of the block, and the last one is cut to what is left.
      if (round++ % 3 == 0) {
        IO::PutChar(push, Byte(i++));
        continue;
      }
      INT n = std::min(INT(1 + round * 37 % 1000), kTotal - i);
      for (INT j = 0; j < n; j++) block->text[j] = Byte(i + j);
      block->length = uint16_t(n);
      IO::PutBlock(push, block, 0, n);
      i += n;
    }
    // The close gives the reader its end of stream; without it the GetBlock loop below would go on
    // waiting.
    IO::Close(push);
    return 1;
  });
  REFTEXT buf = RefText::New(4096);
  // bad keeps the position of the first wrong character, and -1 means that none was found.
  INT got = 0, bad = -1;
  for (INT k; (k = IO::GetBlock(p.pull, buf, 0, 4096)) > 0;) {
    for (INT j = 0; j < k && bad < 0; j++)
      if (buf->text[j] != Byte(got + j)) bad = got + j;
    got += k;
  }
  // The join has to follow the read loop. Before it, the writer could not finish, because nobody
  // would be making room.
  EXPECT_EQ(1, intptr_t(ZM_Join(writer)));
  EXPECT_EQ(kTotal, got);
  EXPECT_EQ(-1, bad);
  EXPECT_TRUE(IO::EndOf(p.pull));
}

TEST(Pipe, SizesAndShortReads) {
  // Size 0 makes a pipe of two positions that holds one character.
  IOClasses::Pipe p = IOClasses::CreatePipe(0);
  IO::PutChar(p.push, 'a');
  std::atomic<bool> second{false};
  STREAM push = p.push;
  PROCESS w = ZM::Fork([push, &second] {
    IO::PutChar(push, 'b');
    second = true;
  });
  // The pause gives the writer time to get to its write, so that a false flag below means it is
  // waiting and not merely late.
  Process::PauseMsec(100);
  EXPECT_FALSE(second.load());
  EXPECT_EQ('a', IO::GetChar(p.pull));
  EXPECT_TRUE(WaitUntil([&] { return second.load(); }));
  EXPECT_EQ('b', IO::GetChar(p.pull));
  ZM_Join(w);

  EXPECT_EQ("Bounds", Outcome([] { IOClasses::CreatePipe(40000); }));

  IOClasses::Pipe q = IOClasses::CreatePipe(100);
  EXPECT_EQ(0, IO::CharsAvail(q.pull, false));
  IO::PutRope(q.push, R("abc"));
  EXPECT_EQ(3, IO::CharsAvail(q.pull, false));
  // The abort-close does not wait for the reader, which matters here because this same process
  // reads afterwards. The three characters already in the pipe stay readable.
  IO::Close(q.push, true);
  REFTEXT buf = RefText::New(10);
  EXPECT_EQ(3, IO::GetBlock(q.pull, buf, 0, 10));
  EXPECT_EQ("abc", std::string(buf->text, buf->length));
  // At the end of a closed pipe the answer is 1 and not 0, since a read would raise at once
  // instead of waiting.
  EXPECT_EQ(1, IO::CharsAvail(q.pull, false));
  EXPECT_TRUE(IO::EndOf(q.pull));
  EXPECT_EQ("EndOfStream", Outcome([&] { IO::GetChar(q.pull); }));
  EXPECT_EQ(0, IO::GetBlock(q.pull, buf, 0, 10));
  EXPECT_EQ(kClosed, Outcome([&] { IO::PutChar(q.push, 'x'); }));

  // A record that is no pipe end.
  STREAM fake = IO::CreateStream(p.pull->streamProcs, nullptr);
  EXPECT_EQ("IO.Error " + std::to_string(IO::Failure), Outcome([&] { IO::GetChar(fake); }));
}

TEST(Pipe, CloseOfThePushEndWaitsForTheReader) {
  IOClasses::Pipe p = IOClasses::CreatePipe(100);
  std::atomic<bool> closed{false};
  STREAM push = p.push;
  PROCESS w = ZM::Fork([push, &closed] {
    IO::PutRope(push, Rope::FromCString("hello"));
    IO::Close(push, false);
    closed = true;
  });
  // Four of the five characters stay unread, so the writer's close cannot finish yet.
  EXPECT_EQ('h', IO::GetChar(p.pull));
  Process::PauseMsec(100);
  EXPECT_FALSE(closed.load());
  EXPECT_EQ("ello", ReadAll(p.pull).substr(0, 4));
  ZM_Join(w);
  EXPECT_TRUE(closed.load());
  EXPECT_TRUE(IO::EndOf(p.pull));
}

TEST(Pipe, ClosingThePullEndFailsAWaitingWriter) {
  IOClasses::Pipe p = IOClasses::CreatePipe(4);
  std::atomic<int> writerResult{0};
  STREAM push = p.push;
  PROCESS w = ZM::Fork([push, &writerResult] {
    std::string what = Outcome([&] { IO::PutRope(push, Rope::FromCString("0123456789")); });
    writerResult = what == kClosed ? 1 : 2;
  });
  // A pipe of 4 positions holds 3 characters, so the writer has put "012" and waits with '3'.
  EXPECT_TRUE(WaitUntil([&] { return IO::CharsAvail(p.pull, false) == 3; }));
  Process::PauseMsec(50);
  EXPECT_EQ(0, writerResult.load());  // waiting for room
  // Unread characters: the close marks the end closed and raises.
  EXPECT_EQ(kClosed, Outcome([&] { IO::Close(p.pull, false); }));
  EXPECT_TRUE(WaitUntil([&] { return writerResult.load() != 0; }, 1000));
  // The result is checked before the abort below, because an aborted writer would set it to 2 and
  // hide that it was never woken.
  EXPECT_EQ(1, writerResult.load());
  if (writerResult.load() == 0) Process::Abort(w);  // do not hang on a writer nobody woke
  ZM_Join(w);
  // From here on both ends answer with StreamClosed, and so does a second ordinary close of the
  // push end.
  EXPECT_EQ(kClosed, Outcome([&] { IO::GetChar(p.pull); }));
  EXPECT_EQ(kClosed, Outcome([&] { IO::Flush(p.push); }));
  EXPECT_EQ(kClosed, Outcome([&] { IO::Close(p.push, false); }));

  // The same with an abort-close: the writer's next write fails.
  IOClasses::Pipe q = IOClasses::CreatePipe(10);
  IO::PutChar(q.push, 'a');
  IO::Close(q.pull, true);
  EXPECT_EQ(kClosed, Outcome([&] { IO::PutChar(q.push, 'b'); }));
}

TEST(Pipe, AbortEndsAReadersWait) {
  IOClasses::Pipe p = IOClasses::CreatePipe(10);
  STREAM pull = p.pull;
  PROCESS r = ZM::Fork([pull] { return Outcome([&] { IO::GetChar(pull); }) == "Aborted" ? 1 : 2; });
  Process::PauseMsec(50);
  Process::Abort(r);
  EXPECT_EQ(1, intptr_t(ZM_Join(r)));
  // The monitor was released on the way out.
  IO::PutChar(p.push, 'z');
  EXPECT_EQ('z', IO::GetChar(p.pull));
}

}  // namespace
