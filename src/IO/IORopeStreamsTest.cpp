// Rope and text streams, the null streams, GetRope and PutRope.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "IO.h"

namespace {

using IO::STREAM;

std::string Str(Rope::ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}
// Goes through a C string, so a pattern must not contain a zero character.
Rope::ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
std::string Pattern(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += char('a' + i % 26);
  return s;
}
// Runs f and answers the code of the IO::Error it raises. The value 255 means that none was
// raised, which keeps this apart from an error whose code is Null; other errors are passed on.
IO::ErrorCode CodeOf(std::function<void()> f) {
  IO::ErrorCode ec = IO::Null;
  bool raised = false;
  ZM::Catch([&] { f(); },
             [&](const ZM::Raised &r) {
               if (auto *a = r.ArgsOf(IO::Error)) {
                 ec = a->ec;
                 raised = true;
                 return ZM::UnwindWith(1);
               }
               return ZM::Reject();
             });
  return raised ? ec : IO::ErrorCode(255);
}

TEST(RopeStreams, EmptyRope) {
  STREAM s = IO::RIS(nullptr);
  EXPECT_TRUE(IO::EndOf(s));
  EXPECT_EQ(0, IO::GetLength(s));
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetChar(s); }));
}

TEST(RopeStreams, ReadsEveryCharacterThenEnds) {
  // 128 and 129 lie on either side of the buffer size choice in RIS, and 5000 is more than the
  // 2048 characters it asks for.
  for (int n : {1, 128, 129, 300, 5000}) {
    std::string want = Pattern(n);
    STREAM s = IO::RIS(R(want));
    std::string got;
    while (!IO::EndOf(s)) got += IO::GetChar(s);
    EXPECT_EQ(want, got) << n;
    // The failed read below must not be what sets the position: at the end of input it already
    // equals the rope's size.
    EXPECT_EQ(n, IO::GetIndex(s));
    EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetChar(s); }));
  }
}

TEST(RopeStreams, IndexBlocksAndBackup) {
  STREAM s = IO::RIS(R("0123456789"));
  EXPECT_EQ('0', IO::GetChar(s));
  // The first read has buffered all ten characters, so this seek to the end stays within the
  // window.
  IO::SetIndex(s, 10);
  EXPECT_TRUE(IO::EndOf(s));
  EXPECT_EQ(IO::BadIndex, CodeOf([&] { IO::SetIndex(s, 11); }));
  // A refused seek leaves the position as it was.
  EXPECT_EQ(10, IO::GetIndex(s));
  IO::SetIndex(s, 3);
  Rope::REFTEXT t = RefText::New(16);
  // Reads from position 3 to 7, past the emptied buffer.
  EXPECT_EQ(4, IO::GetBlock(s, t, 0, 4));
  EXPECT_EQ("3456", std::string(t->text, t->length));
  IO::Backup(s, '6');  // the class backup after a block read
  EXPECT_EQ('6', IO::GetChar(s));
  // Calls the class procedure directly; the character before the position is '6', so 'x' is
  // refused.
  EXPECT_EQ(IO::IllegalBackup, CodeOf([&] { s->streamProcs->backup(s, 'x'); }));
  // Reset goes to the end of the input, hence the end test.
  IO::Reset(s);
  EXPECT_TRUE(IO::EndOf(s));
  IO::Close(s);
  EXPECT_EQ(IO::StreamClosed, CodeOf([&] { IO::GetChar(s); }));
  // a closed record becomes a fresh stream
  STREAM again = IO::RIS(R("xy"), s);
  EXPECT_EQ(s, again);
  EXPECT_EQ('x', IO::GetChar(again));
}

TEST(RopeStreams, OutputCollectsAcrossBufferChanges) {
  STREAM s = IO::ROS();
  // Nothing has been written, so the collected rope is still null.
  EXPECT_EQ(nullptr, IO::RopeFromROS(s, false));
  // 600 characters are more than the 256 that ROS asks for.
  std::string want = Pattern(600);
  for (char c : want) IO::PutChar(s, c);
  EXPECT_EQ(600, IO::GetIndex(s));
  EXPECT_EQ(want, Str(IO::RopeFromROS(s, false)));
  // right after the buffer was moved onto the rope, erase shortens the rope
  IO::EraseChar(s, 'z');
  EXPECT_EQ(want.substr(0, 599), Str(IO::RopeFromROS(s, false)));
  IO::PutChar(s, '!');
  // This time the character is still in the buffer and is erased there, without touching the rope.
  IO::EraseChar(s, '!');
  IO::PutRope(s, R("tail"));
  EXPECT_EQ(want.substr(0, 599) + "tail", Str(IO::RopeFromROS(s, true)));
  // Closing replaced the procedure table, so the stream no longer counts as a rope output stream.
  EXPECT_EQ(IO::NotImplementedForThisStream, CodeOf([&] { IO::RopeFromROS(s, false); }));
  STREAM t = IO::ROS();
  // The rope output table has no setIndex.
  EXPECT_EQ(IO::NotImplementedForThisStream, CodeOf([&] { IO::SetIndex(t, 0); }));
  EXPECT_EQ(IO::NotImplementedForThisStream, CodeOf([&] { IO::RopeFromROS(IO::RIS(R("a")), false); }));
}

TEST(TextStreams, OutputGrowsIntoNewText) {
  // The fifth character finds the text full and forces a larger one.
  Rope::REFTEXT small = RefText::New(4);
  STREAM s = IO::TOS(small);
  for (char c : std::string("0123456789")) IO::PutChar(s, c);
  Rope::REFTEXT got = IO::TextFromTOS(s);
  EXPECT_NE(small, got);
  EXPECT_EQ("0123456789", std::string(got->text, got->length));
  IO::EraseChar(s, '9');
  // For an output stream the length is the write position, so it follows the erase.
  EXPECT_EQ(9, IO::GetLength(s));
  EXPECT_EQ(IO::NotImplementedForThisStream, CodeOf([&] { IO::TextFromTOS(IO::ROS()); }));
}

TEST(TextStreams, ARopeStreamMadeOnATextStreamLeavesTheTextAlone) {
  Rope::REFTEXT t = RefText::New(512);
  for (char c : std::string("keep")) t->text[t->length++] = c;
  STREAM s = IO::TIS(t);
  // 300 characters make RIS ask for a 2048 buffer, which the 512 text could not serve anyway.
  STREAM r = IO::RIS(R(Pattern(300)), s);
  EXPECT_EQ(s, r);
  EXPECT_NE(t, r->buffer);
  EXPECT_EQ('a', IO::GetChar(r));
  IO::Close(r);
  EXPECT_EQ("keep", std::string(t->text, t->length));
  // Here size alone would allow the text, as ROS accepts any buffer of 10 or more; only the check
  // of the stream's class protects it.
  STREAM w = IO::ROS(IO::TOS(t));
  EXPECT_NE(t, w->buffer);
  IO::PutChar(w, 'x');
  EXPECT_EQ("x", Str(IO::RopeFromROS(w, true)));
  EXPECT_EQ("keep", std::string(t->text, 4));
  // a rope stream's own buffer is taken over
  STREAM a = IO::ROS();
  Rope::REFTEXT b = a->buffer;
  // ROS asked for 256 characters and a one-character rope needs 128, so the buffer is large enough
  // to stay.
  EXPECT_EQ(b, IO::RIS(R("x"), a)->buffer);
}

TEST(TextStreams, InputReadsInPlace) {
  Rope::REFTEXT t = RefText::New(16);
  for (char c : std::string("hello")) t->text[t->length++] = c;
  STREAM s = IO::TIS(t);
  EXPECT_EQ(5, IO::GetLength(s));
  std::string got;
  for (int i = 0; i < 5; i++) got += IO::GetChar(s);
  EXPECT_EQ("hello", got);
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetChar(s); }));
  IO::SetIndex(s, 1);
  EXPECT_EQ(IO::BadIndex, CodeOf([&] { IO::SetIndex(s, 6); }));
  EXPECT_EQ("ell", Str(IO::GetRope(s, 3, true)));
  // Only the final 'o' is left. It is consumed before the error is raised, which the end test
  // below confirms.
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetRope(s, 3, true); }));
  EXPECT_TRUE(IO::EndOf(s));
}

TEST(RopeStreams, GetRopeOfLongInputs) {
  std::string want = Pattern(20000);
  STREAM r = IO::RIS(R(want));
  // Puts the position inside a filled buffer, so that GetRope has to add bufferIndex to find its
  // start.
  IO::GetChar(r);
  EXPECT_EQ(want.substr(1, 9000), Str(IO::GetRope(r, 9000)));
  EXPECT_EQ(9001, IO::GetIndex(r));
  // a text output stream's text read back through blocks
  Rope::REFTEXT t = RefText::New(32767);
  for (int i = 0; i < 20000; i++) t->text[t->length++] = want[i];
  STREAM s = IO::TIS(t);
  // A text stream has no rope to cut from, so the 20000 characters come in blocks of 8192, 8192
  // and 3616.
  Rope::ROPE all = IO::GetRope(s);
  EXPECT_EQ(want, Str(all));
}

TEST(RopeStreams, PutRopeRangesAndTargets) {
  STREAM s = IO::ROS();
  IO::PutRope(s, R("abc"), 5, 2);  // start beyond the rope
  IO::PutRope(s, R("abcdef"), 2, 100);
  // Joining two ropes gives PutRope an argument of 150 characters that was not made from a single
  // string.
  Rope::ROPE big = Rope::Concat(R(Pattern(100)), R(Pattern(50)));
  STREAM t = IO::TOS();
  IO::PutRope(t, big, 10, 120);
  Rope::REFTEXT got = IO::TextFromTOS(t);
  EXPECT_EQ((Pattern(100) + Pattern(50)).substr(10, 120), std::string(got->text, got->length));
  IO::PutRope(s, big, 0, 3);
  // The first call wrote nothing, the second was cut to "cdef", and the last added three
  // characters of the long rope.
  EXPECT_EQ("cdefabc", Str(IO::RopeFromROS(s)));
}

TEST(NullStreams, DiscardAndEnd) {
  for (int i = 0; i < 1000; i++) IO::PutChar(IO::noWhereStream, 'x');
  IO::PutRope(IO::noWhereStream, R("gone"));
  IO::Close(IO::noWhereStream);
  // Writing after the close shows that closing a shared stream has no effect.
  IO::PutChar(IO::noWhereStream, 'y');
  EXPECT_EQ(IO::NotImplementedForThisStream, CodeOf([&] { IO::GetChar(IO::noWhereStream); }));
  STREAM in = IO::noInputStream;
  EXPECT_TRUE(IO::EndOf(in));
  EXPECT_TRUE(ZM::Catches(IO::EndOfStream, [&] { IO::GetChar(in); }));
  EXPECT_EQ(IO::IllegalBackup, CodeOf([&] { IO::Backup(in, 'a'); }));
  IO::Close(in);
  EXPECT_TRUE(IO::EndOf(in));
  // At the end of input the count is the largest INT, not zero.
  EXPECT_EQ(2147483647, IO::CharsAvail(in));
  EXPECT_EQ(0, IO::GetBlock(in, RefText::New(8), 0, 8));
  EXPECT_EQ(nullptr, IO::GetRope(in, 5));
  EXPECT_EQ(IO::NotImplementedForThisStream, CodeOf([&] { IO::PutChar(in, 'a'); }));
}

}  // namespace
